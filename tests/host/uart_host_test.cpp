// The UART's host ends against a real peer: a TCP client that sends far
// faster than the wire is pushed back, not queued without bound.
#include "host/uart_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace orlix::sim {
namespace {

TEST(UartEndpoint, ParsesEveryForm) {
  using K = UartEndpoint::Kind;
  const struct {
    const char* text;
    std::optional<K> kind;
    const char* path = "";
    bool wait = false;
  } cases[] = {
      {"stdio", K::Stdio},
      {"none", K::None},
      {"file:out.txt", K::File, "out.txt"},
      {"file:a,wait", K::File, "a,wait"},  // a file's name is its own
      {"pty", K::Pty},
      {"pty,wait", K::Pty, "", true},
      {"pty:/tmp/board", K::Pty, "/tmp/board"},
      {"pty:/tmp/board,wait", K::Pty, "/tmp/board", true},
      {"tcp:5555", K::Tcp},
      {"tcp:0.0.0.0:5555,wait", K::Tcp, "", true},
      {"pty:", std::nullopt},
      {"file:", std::nullopt},
      {"tcp:,wait", std::nullopt},
      {"stdio,wait", std::nullopt},
      {"serial", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto e = parse_uart_endpoint(c.text);
    ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->kind, *c.kind) << c.text;
    EXPECT_EQ(e->path, c.path) << c.text;
    EXPECT_EQ(e->wait, c.wait) << c.text;
  }
}

TEST(UartHost, TcpInputIsTakenAtTheWiresPace) {
  auto opened = UartHost::open(*parse_uart_endpoint("tcp:127.0.0.1:0,wait"));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<UartHost>>(opened));
  UartHost& host = *std::get<std::unique_ptr<UartHost>>(opened);
  const std::string& name = host.name();
  const int port = std::stoi(name.substr(name.rfind(':') + 1));

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(host.wait_for_client());
  // A flood: as much as the kernel takes at once.
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  const std::vector<char> flood(1 << 16, 'x');
  std::size_t sent = 0;
  for (ssize_t n; (n = ::send(client, flood.data(), flood.size(), MSG_NOSIGNAL)) > 0;) sent += static_cast<std::size_t>(n);
  ASSERT_GT(sent, 1000u);

  auto loaded = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf", {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Board>>(loaded));
  Board& board = *std::get<std::unique_ptr<Board>>(loaded);
  board.run_for(kCoreClockHz / 10);  // the firmware has set the UART to 9600 baud
  const Cycles spacing = board.uart().character_time();
  const std::uint64_t ahead = UartHost::kRxAhead / spacing;
  ASSERT_GE(ahead, 10u);  // a run slice's worth of characters at least
  ASSERT_LE(ahead, 20u);

  // However often it is polled at one instant, it takes only what fills the
  // time ahead; the rest stays with the peer.
  for (int i = 0; i < 100; ++i) host.poll(board.clock(), board.uart());
  EXPECT_EQ(host.received(), ahead);
  // As time passes, one more for every character time.
  for (int i = 0; i < 50; ++i) {
    board.run_for(spacing);
    host.poll(board.clock(), board.uart());
  }
  EXPECT_NEAR(static_cast<double>(host.received()), static_cast<double>(ahead + 50), 1.0);
  ::close(client);
}

}  // namespace
}  // namespace orlix::sim
