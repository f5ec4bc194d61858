#include "gdb/server.h"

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
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t w = ::send(client_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

bool GdbServer::pump(Session& s, bool block) {
  if (!flush(s)) return false;
  pollfd p[2] = {{client_, POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
  const int n = ::poll(p, 2, block ? -1 : 0);
  if (n < 0) return errno == EINTR;
  if (p[1].revents & POLLIN) {
    // One debugger at a time: a second one is turned away.
    if (const int extra = listener_->accept(false); extra >= 0) ::close(extra);
  }
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    std::uint8_t buf[4096];
    const ssize_t got = ::recv(client_, buf, sizeof buf, 0);
    if (got <= 0) return got < 0 && errno == EINTR;
    s.receive(std::span(buf, static_cast<std::size_t>(got)));
  }
  return flush(s);
}

StopEvent GdbServer::run(DebugTarget& target, const MemoryLayout& layout, bool wait, const Hooks& hooks) {
  const auto note = [&](const std::string& line) {
    if (hooks.note) hooks.note(line);
  };
  std::unique_ptr<Session> session;
  const auto attach = [&](int fd) {
    client_ = fd;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
      else return {StopEvent::Kind::Interrupted, 0, WatchKind::Write, 0, "stopped on request"};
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
        return {StopEvent::Kind::Interrupted, 0, WatchKind::Write, 0, "stopped on request"};
      }
      switch (session->mode()) {
        case Session::Mode::Halted: continue;
        case Session::Mode::Killed:
          detach("killed by the debugger");
          return {StopEvent::Kind::Exited, 0, WatchKind::Write, 0, "killed by the debugger"};
        case Session::Mode::Detached:
          flush(*session);
          detach("debugger detached; the board runs on");
          continue;
        case Session::Mode::Stepping: {
          const StopEvent e = target.step();
          session->stopped(e);
          if (e.kind == StopEvent::Kind::Interrupted) return e;
          continue;
        }
        case Session::Mode::Running: break;
      }
    }
    const StopEvent e = target.resume(kRunSlice);
    if (hooks.between_slices) hooks.between_slices();
    if (e.kind == StopEvent::Kind::Running) continue;
    if (e.kind == StopEvent::Kind::Interrupted) {  // orlix-sim itself was interrupted
      if (session) {
        session->stopped({StopEvent::Kind::Exited, 0, WatchKind::Write, 0, {}});
        flush(*session);
      }
      return e;
    }
    if (!session) return e;
    session->stopped(e);
    if (e.kind == StopEvent::Kind::Exited) {
      flush(*session);
      detach("the program ended");
      return e;
    }
  }
}

}  // namespace orlix::sim::gdb
