// Whole debugger sessions against the real board: each line of the input is
// one packet a client sends (framed here, so that the fuzzer spends its time
// on what the server does with requests rather than on checksums); a byte
// 0x03 at the start of a line is a Ctrl-C. The board runs between packets as
// the server's loop would run it, a few slices at most. Whatever a client
// asks — any register value, any address, any breakpoint, reset, flash
// writes, monitor commands — the simulator must neither crash nor hang.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "board/board.h"
#include "gdb/board_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"
#include "gdb/session.h"

namespace sim = orlix::sim;
namespace gdb = orlix::sim::gdb;

namespace {

sim::Board& board() {
  static std::unique_ptr<sim::Board> b = [] {
    const char* path = std::getenv("ORLIX_FUZZ_IMAGE");
    auto loaded = sim::Board::load(path ? path : ORLIX_FUZZ_IMAGE, {});
    if (!std::holds_alternative<std::unique_ptr<sim::Board>>(loaded)) {
      std::fprintf(stderr, "fuzz-gdb-session: %s (set ORLIX_FUZZ_IMAGE)\n", std::get<std::string>(loaded).c_str());
      std::abort();
    }
    return std::move(std::get<std::unique_ptr<sim::Board>>(loaded));
  }();
  return *b;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Board& b = board();
  b.reset(/*reload_flash=*/true);
  gdb::BoardTarget target(b, gdb::RunLimits{sim::kCoreClockHz / 100, nullptr, nullptr});
  {
    gdb::Session session(target, gdb::BoardTarget::layout());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at <= input.size() && session.mode() != gdb::Session::Mode::Killed) {
      const std::size_t end = std::min(input.find('\n', at), input.size());
      std::string_view line = input.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line[0] == '\x03') {
        session.receive(bytes("\x03"));
        line.remove_prefix(1);
      }
      if (!line.empty()) session.receive(bytes(gdb::frame(std::string(line))));
      // The server's part: run or step the target a little, then look again.
      for (int slice = 0; slice < 4; ++slice) {
        const auto mode = session.mode();
        if (mode != gdb::Session::Mode::Running && mode != gdb::Session::Mode::Stepping &&
            mode != gdb::Session::Mode::Free) {
          break;
        }
        const sim::StopReason e =
            mode == gdb::Session::Mode::Stepping ? target.step() : target.resume(gdb::kRunSlice);
        if (!gdb::runs_on(e.kind)) session.stopped(e);
        if (e.kind == sim::StopReason::Kind::Exited) break;
      }
      session.take_output();
    }
  }
  return 0;
}
