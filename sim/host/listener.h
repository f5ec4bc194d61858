// A listening TCP socket on the host, the one network end of orlix-sim: the
// GDB server and the UART's tcp end each own one. Loopback unless a host is
// given; one pending connection at a time (the callers serve one client).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orlix::sim {

struct ListenAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Only this machine reaches it (127.0.0.0/8, ::1, "localhost"); a wildcard
  // or any other address is reachable from outside.
  bool loopback() const;
};
// "PORT", "HOST:PORT" or ":PORT"; nullopt if malformed.
std::optional<ListenAddress> parse_listen_address(const std::string& text);

class Listener {
 public:
  // The listener, or one line saying why it cannot listen ("cannot listen on
  // 127.0.0.1:1234: Address already in use").
  static std::variant<std::unique_ptr<Listener>, std::string> open(const ListenAddress& where);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  // The port bound (the free one chosen for port 0).
  std::uint16_t port() const { return port_; }
  // "HOST:PORT" with the port bound, for notes on stderr.
  std::string name() const { return host_ + ":" + std::to_string(port_); }
  // A connection if one is waiting (or, with `block`, once one comes); -1 if
  // none, or if a signal came while blocked.
  int accept(bool block);

 private:
  Listener(int fd, std::string host, std::uint16_t port) : fd_(fd), host_(std::move(host)), port_(port) {}
  int fd_;
  std::string host_;
  std::uint16_t port_;
};

}  // namespace orlix::sim
