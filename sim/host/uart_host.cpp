#include "host/uart_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace orlix::sim {

std::optional<UartEndpoint> parse_uart_endpoint(const std::string& text) {
  UartEndpoint e;
  if (text == "stdio") return e;
  if (text == "pty") {
    e.kind = UartEndpoint::Kind::Pty;
    return e;
  }
  if (text == "none") {
    e.kind = UartEndpoint::Kind::None;
    return e;
  }
  if (text.starts_with("file:") && text.size() > 5) {
    e.kind = UartEndpoint::Kind::File;
    e.path = text.substr(5);
    return e;
  }
  if (text.starts_with("tcp:")) {
    const auto where = parse_listen_address(text.substr(4));
    if (!where) return std::nullopt;
    e.kind = UartEndpoint::Kind::Tcp;
    e.tcp = *where;
    return e;
  }
  return std::nullopt;
}

std::variant<std::unique_ptr<UartHost>, std::string> UartHost::open(const UartEndpoint& where) {
  std::unique_ptr<UartHost> h(new UartHost);
  h->kind_ = where.kind;
  switch (where.kind) {
    case UartEndpoint::Kind::Stdio:
    case UartEndpoint::Kind::None: break;
    case UartEndpoint::Kind::File:
      h->fd_ = ::open(where.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (h->fd_ < 0) return "cannot write the UART file " + where.path + ": " + std::strerror(errno);
      h->name_ = where.path;
      break;
    case UartEndpoint::Kind::Pty: {
      h->fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (h->fd_ < 0 || ::grantpt(h->fd_) != 0 || ::unlockpt(h->fd_) != 0) {
        return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      }
      const char* name = ::ptsname(h->fd_);
      if (!name) return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      h->name_ = name;
      // Raw both ways: the bytes pass as they are, no echo, no line editing.
      h->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (h->slave_ < 0) return "cannot open " + h->name_ + ": " + std::strerror(errno);
      termios t{};
      ::tcgetattr(h->slave_, &t);
      ::cfmakeraw(&t);
      ::cfsetspeed(&t, B9600);
      ::tcsetattr(h->slave_, TCSANOW, &t);
      break;
    }
    case UartEndpoint::Kind::Tcp: {
      auto l = Listener::open(where.tcp);
      if (auto* err = std::get_if<std::string>(&l)) return "UART: " + *err;
      h->listener_ = std::move(std::get<std::unique_ptr<Listener>>(l));
      h->name_ = h->listener_->name();
      break;
    }
  }
  return h;
}

UartHost::~UartHost() {
  if (fd_ >= 0) ::close(fd_);
  if (slave_ >= 0) ::close(slave_);
}

bool UartHost::wait_for_client() {
  if (kind_ != UartEndpoint::Kind::Tcp || fd_ >= 0) return true;
  fd_ = listener_->accept(true);
  if (fd_ < 0) return false;
  ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  return true;
}

void UartHost::drop_client() {
  ::close(fd_);
  fd_ = -1;
  notes_ += "UART client disconnected\n";
}

void UartHost::send(std::uint8_t ch) {
  if (fd_ < 0) {
    ++dropped_;
    return;
  }
  ssize_t n;
  do {
    n = kind_ == UartEndpoint::Kind::Tcp ? ::send(fd_, &ch, 1, MSG_NOSIGNAL) : ::write(fd_, &ch, 1);
  } while (n < 0 && errno == EINTR && kind_ == UartEndpoint::Kind::File);
  if (n == 1) return;
  if (kind_ == UartEndpoint::Kind::File) {
    if (error_.empty()) error_ = "cannot write the UART file " + name_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
    ++dropped_;
    return;
  }
  if (n < 0 && kind_ == UartEndpoint::Kind::Tcp && errno != EAGAIN && errno != EWOULDBLOCK) return drop_client();
  ++dropped_;
  if (!dropped_noted_) {
    dropped_noted_ = true;
    notes_ += "the UART's host side does not keep up: characters are dropped\n";
  }
}

void UartHost::poll(Board& board) {
  if (kind_ == UartEndpoint::Kind::Tcp && fd_ < 0) {
    fd_ = listener_->accept(false);
    if (fd_ >= 0) {
      ::fcntl(fd_, F_SETFL, O_NONBLOCK);
      notes_ += "UART client connected\n";
    }
  }
  if (fd_ < 0 || (kind_ != UartEndpoint::Kind::Tcp && kind_ != UartEndpoint::Kind::Pty)) return;
  // One character time apart, from now or from the last byte still due (a
  // reset of the board starts its time again, and the pacing with it).
  const Cycles now = board.clock().now();
  if (now < last_now_) next_rx_ = 0;
  last_now_ = now;
  const Cycles spacing = board.uart().character_time();
  const Cycles due = std::max(next_rx_, now);
  const std::size_t room = due - now >= kRxAhead ? 0 : static_cast<std::size_t>((kRxAhead - (due - now)) / spacing);
  std::uint8_t buf[256];
  if (room == 0) return;
  const ssize_t n = ::read(fd_, buf, std::min(room, sizeof buf));
  if (n == 0 && kind_ == UartEndpoint::Kind::Tcp) return drop_client();
  if (n <= 0) {
    if (n < 0 && kind_ == UartEndpoint::Kind::Tcp && errno != EAGAIN && errno != EWOULDBLOCK) drop_client();
    return;
  }
  received_ += static_cast<std::uint64_t>(n);
  for (ssize_t i = 0; i < n; ++i) {
    next_rx_ = std::max(next_rx_, now) + spacing;
    const std::uint8_t byte = buf[i];
    board.clock().schedule_at(next_rx_, [&board, byte] { board.uart().inject_rx(byte); });
  }
}

std::string UartHost::take_notes() {
  std::string s;
  s.swap(notes_);
  return s;
}

}  // namespace orlix::sim
