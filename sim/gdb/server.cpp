#include "gdb/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orlix::sim::gdb {

std::variant<std::unique_ptr<GdbServer>, std::string> GdbServer::listen(const ListenAddress& where) {
  auto l = Listener::open(where);
  if (auto* err = std::get_if<std::string>(&l)) return *err;
  return std::unique_ptr<GdbServer>(new GdbServer(std::move(std::get<std::unique_ptr<Listener>>(l))));
}

GdbServer::~GdbServer() {
  if (client_ >= 0) ::close(client_);
}

void GdbServer::serve(DebugTarget& target, const MemoryLayout& layout, bool wait, Hooks hooks) {
  target_ = &target;
  layout_ = layout;
  wait_ = wait;
  hooks_ = std::move(hooks);
}

void GdbServer::note(const std::string& line) const {
  if (hooks_.note) hooks_.note(line);
}

void GdbServer::attach(int fd) {
  client_ = fd;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  session_ = std::make_unique<Session>(*target_, layout_);
  note("debugger attached");
}

void GdbServer::detach(const std::string& why) {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  session_.reset();
  if (!why.empty()) note(why);
}

bool GdbServer::flush() {
  const std::string out = session_->take_output();
  int waited_ms = 0;
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t w = ::send(client_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
      waited_ms = 0;
      continue;
    }
    if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The client's window is full: wait a little at a time, so that a stop
    // request is acted on and a client that stopped reading is let go.
    if ((hooks_.interrupted && hooks_.interrupted()) || waited_ms >= kStalledClientMs) {
      if (waited_ms >= kStalledClientMs) note("the debugger stopped reading: dropped");
      return false;
    }
    pollfd p{client_, POLLOUT, 0};
    constexpr int kWaitMs = 50;
    ::poll(&p, 1, kWaitMs);
    waited_ms += kWaitMs;
  }
  return true;
}

void GdbServer::turn_away_extra_client() {
  const int extra = listener_->accept(false);
  if (extra < 0) return;
  // One debugger at a time. The second one is told why before it is closed
  // (GDB shows an error reply to its first request), and so is the user.
  const std::string reply = frame("E.another debugger is attached to this board");
  [[maybe_unused]] const ssize_t w = ::send(extra, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(extra);
  note("a second debugger connected and was turned away: one at a time");
}

bool GdbServer::pump(bool block) {
  if (!flush()) return false;
  pollfd p[2] = {{client_, POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
  const int n = ::poll(p, 2, block ? -1 : 0);
  if (n < 0) return errno == EINTR;
  if (p[1].revents & POLLIN) turn_away_extra_client();
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    std::uint8_t buf[4096];
    const ssize_t got = ::recv(client_, buf, sizeof buf, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    session_->receive(std::span(buf, static_cast<std::size_t>(got)));
  }
  return flush();
}

GdbServer::Next GdbServer::finish(StopReason::Kind kind, const std::string& why) {
  end_ = {.kind = kind, .message = why};
  return Next::End;
}

GdbServer::Next GdbServer::next() {
  if (wait_) {
    wait_ = false;
    note("waiting for a debugger on " + name());
    const int c = listener_->accept(true);
    if (c < 0) return finish(StopReason::Kind::Interrupted, "stopped on request");
    attach(c);
  }
  while (true) {
    if (!session_) {
      const int c = listener_->accept(false);
      if (c < 0) return Next::Run;
      attach(c);
    }
    // A debugger that connects finds the target halted.
    if (!pump(session_->mode() == Session::Mode::Halted)) {
      detach("debugger connection closed; the board runs on");
      continue;
    }
    // The summary says how the run ended: no note of it.
    if (hooks_.interrupted && hooks_.interrupted()) {
      detach({});
      return finish(StopReason::Kind::Interrupted, "stopped on request");
    }
    switch (session_->mode()) {
      case Session::Mode::Halted: continue;
      case Session::Mode::Killed:
        detach({});
        return finish(StopReason::Kind::Exited, "killed by the debugger");
      case Session::Mode::Detached:
        flush();
        detach("debugger detached; the board runs on");
        continue;
      case Session::Mode::Stepping: return Next::Step;
      case Session::Mode::Running:
      case Session::Mode::Free: return Next::Run;
    }
  }
}

bool GdbServer::stepped(const StopReason& e) {
  session_->stopped(e);
  return e.kind == StopReason::Kind::Interrupted;
}

bool GdbServer::stopped(const StopReason& e) {
  if (!session_) return true;
  if (e.kind == StopReason::Kind::Interrupted) {  // orlix-sim itself was interrupted
    session_->stopped({.kind = StopReason::Kind::Exited});
    flush();
    return true;
  }
  session_->stopped(e);
  if (e.kind != StopReason::Kind::Exited) return false;
  flush();
  detach({});
  return true;
}

}  // namespace orlix::sim::gdb
