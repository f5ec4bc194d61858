#include "gdb/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace orlix::sim::gdb {

std::variant<std::unique_ptr<GdbServer>, std::string> GdbServer::listen(const ListenAddress& where) {
  auto l = Listener::open(where);
  if (auto* err = std::get_if<std::string>(&l)) return *err;
  return std::unique_ptr<GdbServer>(new GdbServer(std::move(std::get<std::unique_ptr<Listener>>(l))));
}

void GdbServer::close_client() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

bool GdbServer::flush(Session& s) {
  const std::string out = s.take_output();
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
      if (waited_ms >= kStalledClientMs && hooks_.note) hooks_.note("the debugger stopped reading: dropped");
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
  if (hooks_.note) hooks_.note("a second debugger connected and was turned away: one at a time");
}

bool GdbServer::pump(Session& s, bool block) {
  if (!flush(s)) return false;
  pollfd p[2] = {{client_, POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
  const int n = ::poll(p, 2, block ? -1 : 0);
  if (n < 0) return errno == EINTR;
  if (p[1].revents & POLLIN) turn_away_extra_client();
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    std::uint8_t buf[4096];
    const ssize_t got = ::recv(client_, buf, sizeof buf, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    s.receive(std::span(buf, static_cast<std::size_t>(got)));
  }
  return flush(s);
}

StopReason GdbServer::run(DebugTarget& target, const MemoryLayout& layout, bool wait, const Hooks& hooks) {
  hooks_ = hooks;
  const auto note = [&](const std::string& line) {
    if (hooks.note) hooks.note(line);
  };
  std::unique_ptr<Session> session;
  const auto attach = [&](int fd) {
    client_ = fd;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    session = std::make_unique<Session>(target, layout);
    note("debugger attached");
  };
  const auto detach = [&](const char* why) {
    close_client();
    session.reset();
    note(why);
  };
  if (wait) {
    note("waiting for a debugger on " + name());
    while (client_ < 0) {
      const int c = listener_->accept(true);
      if (c >= 0) attach(c);
      else return {.kind = StopReason::Kind::Interrupted, .message = "stopped on request"};
    }
  }
  while (true) {
    if (!session) {
      if (const int c = listener_->accept(false); c >= 0) attach(c);
    }
    if (session) {
      // A debugger that connects finds the target halted.
      if (!pump(*session, session->mode() == Session::Mode::Halted)) {
        detach("debugger connection closed; the board runs on");
        continue;
      }
      if (hooks.interrupted && hooks.interrupted()) {
        detach("stopped on request");
        return {.kind = StopReason::Kind::Interrupted, .message = "stopped on request"};
      }
      switch (session->mode()) {
        case Session::Mode::Halted: continue;
        case Session::Mode::Killed:
          detach("killed by the debugger");
          return {.kind = StopReason::Kind::Exited, .message = "killed by the debugger"};
        case Session::Mode::Detached:
          flush(*session);
          detach("debugger detached; the board runs on");
          continue;
        case Session::Mode::Stepping: {
          const StopReason e = target.step();
          session->stopped(e);
          if (e.kind == StopReason::Kind::Interrupted) return e;
          continue;
        }
        case Session::Mode::Running:
        case Session::Mode::Free: break;
      }
    }
    const StopReason e = target.resume(kRunSlice);
    if (hooks.between_slices) hooks.between_slices();
    if (runs_on(e.kind)) continue;
    if (e.kind == StopReason::Kind::Interrupted) {  // orlix-sim itself was interrupted
      if (session) {
        session->stopped({.kind = StopReason::Kind::Exited});
        flush(*session);
      }
      return e;
    }
    if (!session) return e;
    session->stopped(e);
    if (e.kind == StopReason::Kind::Exited) {
      flush(*session);
      detach("the program ended");
      return e;
    }
  }
}

}  // namespace orlix::sim::gdb
