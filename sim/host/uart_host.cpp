#include "host/uart_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace orlix::sim {

std::optional<UartEndpoint> parse_uart_endpoint(const std::string& text) {
  UartEndpoint e;
  if (text == "stdio") return e;
  if (text == "none") {
    e.kind = UartEndpoint::Kind::None;
    return e;
  }
  if (text.starts_with("file:") && text.size() > 5) {
    e.kind = UartEndpoint::Kind::File;
    e.path = text.substr(5);
    return e;
  }
  std::string rest = text;
  if (rest.ends_with(",wait")) {
    e.wait = true;
    rest.resize(rest.size() - 5);
  }
  if (rest == "pty" || (rest.starts_with("pty:") && rest.size() > 4)) {
    e.kind = UartEndpoint::Kind::Pty;
    if (rest.size() > 4) e.path = rest.substr(4);
    return e;
  }
  if (rest.starts_with("tcp:")) {
    const auto where = parse_listen_address(rest.substr(4));
    if (!where) return std::nullopt;
    e.kind = UartEndpoint::Kind::Tcp;
    e.tcp = *where;
    return e;
  }
  return std::nullopt;
}

namespace {

// Points `link` at `target`, replacing a symbolic link left by an earlier
// run but never any other file. Empty, or why not.
std::string make_link(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    return link + " exists and is no symbolic link: refused, so as not to replace it";
  }
  // A new link beside it, renamed over the old one: never a moment without.
  const std::string fresh = link + ".orlix-sim-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(fresh.c_str());
    return "cannot make the link " + link + ": " + why;
  }
  return {};
}

}  // namespace

std::variant<std::unique_ptr<UartHost>, std::string> UartHost::open(const UartEndpoint& where) {
  std::unique_ptr<UartHost> h(new UartHost);
  h->kind_ = where.kind;
  h->wait_ = where.wait;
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
      if (where.wait) {
        // Closed again, the pty reports a hang-up until someone opens it:
        // that is what wait_for_client() waits for.
        ::close(h->slave_);
        h->slave_ = -1;
      }
      if (!where.path.empty()) {
        if (std::string why = make_link(where.path, h->name_); !why.empty()) return "UART: " + why;
        h->link_ = where.path;
      }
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
  // The link goes with the pty, unless another run has taken it over.
  char target[256];
  const ssize_t n = link_.empty() ? -1 : ::readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == name_) ::unlink(link_.c_str());
}

bool UartHost::wait_for_client() {
  if (!wait_) return true;
  if (kind_ == UartEndpoint::Kind::Tcp) {
    if (fd_ >= 0) return true;
    fd_ = listener_->accept(true);
    if (fd_ < 0) return false;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    return true;
  }
  if (kind_ != UartEndpoint::Kind::Pty || slave_ >= 0) return true;
  // Hung up until a terminal opens the other side; then held open here as
  // well, so that the terminal may come and go.
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 && errno == EINTR) return false;
    if (!(p.revents & POLLHUP)) break;
    const timespec pause{0, 20'000'000};
    if (::nanosleep(&pause, nullptr) != 0) return false;  // a signal
  }
  slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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

void UartHost::poll(VirtualClock& clock, Uart& uart) {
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
  const Cycles now = clock.now();
  if (now < last_now_) next_rx_ = 0;
  last_now_ = now;
  const Cycles spacing = uart.character_time();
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
    clock.schedule_at(next_rx_, [&uart, byte] { uart.inject_rx(byte); });
  }
}

std::string UartHost::take_notes() {
  std::string s;
  s.swap(notes_);
  return s;
}

}  // namespace orlix::sim
