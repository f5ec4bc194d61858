// The network listener the GDB server and the UART's tcp end share: the
// [HOST:]PORT text, a free port, accepting without blocking, a port in use.
#include "host/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orlix::sim {
namespace {

TEST(ListenAddress, LoopbackOnlyWhereNoOtherMachineReaches) {
  for (const auto& [host, loopback] : {std::pair{"127.0.0.1", true}, std::pair{"127.255.0.9", true},
                                       std::pair{"localhost", true}, std::pair{"::1", true},
                                       std::pair{"0.0.0.0", false}, std::pair{"::", false},
                                       std::pair{"192.168.1.2", false}, std::pair{"128.0.0.1", false},
                                       std::pair{"example.org", false}}) {
    EXPECT_EQ((ListenAddress{host, 0}.loopback()), loopback) << host;
  }
}

TEST(ListenAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint16_t>> expected;
  };
  const Case cases[] = {
      {"3333", {{"127.0.0.1", 3333}}},
      {":3333", {{"127.0.0.1", 3333}}},
      {"0.0.0.0:65535", {{"0.0.0.0", 65535}}},
      {"0x1F90", {{"127.0.0.1", 8080}}},
      {"0x", std::nullopt},
      {"+80", std::nullopt},
      {"localhost:0", {{"localhost", 0}}},
      {"65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:12ab", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_listen_address(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->host, c.expected->first) << c.text;
      EXPECT_EQ(got->port, c.expected->second) << c.text;
    }
  }
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(Listener, AcceptsOnAFreePortAndRefusesOneInUse) {
  auto opened = Listener::open({});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(opened)) << std::get<std::string>(opened);
  Listener& l = *std::get<std::unique_ptr<Listener>>(opened);
  ASSERT_NE(l.port(), 0);
  EXPECT_EQ(l.name(), "127.0.0.1:" + std::to_string(l.port()));

  EXPECT_EQ(l.accept(false), -1);  // nobody waiting: no blocking
  const int client = connect_to(l.port());
  const int served = l.accept(true);
  EXPECT_GE(served, 0);
  ::close(served);
  ::close(client);

  const auto again = Listener::open({"127.0.0.1", l.port()});
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  EXPECT_EQ(std::get<std::string>(again), "cannot listen on 127.0.0.1:" + std::to_string(l.port()) +
                                              ": Address already in use");
}

}  // namespace
}  // namespace orlix::sim
