#include "board/semihosting.h"

#include <ctime>
#include <stdexcept>

namespace orlix::sim {
namespace {

namespace op {
inline constexpr std::uint32_t kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05,
                               kRead = 0x06, kReadC = 0x07, kIsTty = 0x09, kClock = 0x10, kTime = 0x11,
                               kErrno = 0x13, kHeapInfo = 0x16, kExit = 0x18, kExitExtended = 0x20;
}
// The reason SYS_EXIT gives for a normal end of the program.
constexpr std::uint32_t kApplicationExit = 0x20026;
constexpr std::uint32_t kFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxString = 4096;  // a runaway string stops here

// Console handles SYS_OPEN of ":tt" gives out, by mode: read, write, append.
constexpr std::uint32_t kStdin = 0x100, kStdout = 0x101, kStderr = 0x102;

}  // namespace

std::uint32_t Semihosting::word(std::uint32_t address) const { return board_.read_u32(address); }

std::string Semihosting::bytes(std::uint32_t address, std::uint32_t length) const {
  const auto b = board_.read_block(address, length);
  return std::string(b.begin(), b.end());
}

std::string Semihosting::c_string(std::uint32_t address) const {
  std::string s;
  for (std::uint32_t n = 0; n < kMaxString; ++n) {
    const char c = static_cast<char>(board_.read_u8(address + n));
    if (c == '\0') break;
    s.push_back(c);
  }
  return s;
}

int Semihosting::handle_fd(std::uint32_t handle) const {
  switch (handle) {
    case 1:
    case kStdout: return 1;
    case 2:
    case kStderr: return 2;
    case 0:
    case kStdin: return 0;
    default: return -1;
  }
}

BkptAction Semihosting::call() {
  CpuBackend& cpu = board_.cpu();
  const std::uint32_t operation = cpu.reg(0);
  const std::uint32_t arg = cpu.reg(1);
  std::uint32_t result = 0;
  try {
    switch (operation) {
      case op::kOpen: {
        const std::string name = bytes(word(arg), word(arg + 8));
        const std::uint32_t mode = word(arg + 4);
        result = name != ":tt" ? kFailed : mode < 4 ? kStdin : mode < 8 ? kStdout : kStderr;
        break;
      }
      case op::kClose: result = handle_fd(word(arg)) >= 0 ? 0 : kFailed; break;
      case op::kWriteC: console_.write(1, std::string(1, static_cast<char>(board_.read_u8(arg)))); break;
      case op::kWrite0: console_.write(1, c_string(arg)); break;
      case op::kWrite: {
        const int fd = handle_fd(word(arg));
        const std::uint32_t length = word(arg + 8);
        if (fd != 1 && fd != 2) {
          result = length;  // nothing written
          break;
        }
        console_.write(fd, bytes(word(arg + 4), length));
        result = 0;
        break;
      }
      case op::kReadC: result = static_cast<std::uint32_t>(console_.read()); break;
      case op::kRead: {
        const std::uint32_t buffer = word(arg + 4), length = word(arg + 8);
        if (handle_fd(word(arg)) != 0) {
          result = kFailed;
          break;
        }
        std::uint32_t n = 0;
        while (n < length) {
          const int c = console_.read();
          if (c < 0) break;
          board_.write_u8(buffer + n++, static_cast<std::uint8_t>(c));
          if (c == '\n') break;
        }
        result = length - n;  // what was not read
        break;
      }
      case op::kIsTty: result = handle_fd(word(arg)) >= 0 ? 1 : 0; break;
      case op::kClock: result = static_cast<std::uint32_t>(board_.clock().now() / (kCoreClockHz / 100)); break;
      case op::kTime: result = static_cast<std::uint32_t>(std::time(nullptr)); break;
      case op::kErrno: result = 0; break;
      case op::kHeapInfo:
        for (int n = 0; n < 4; ++n) board_.write_u32(word(arg) + 4 * n, 0);
        break;
      case op::kExit:
        exit_status_ = arg == kApplicationExit ? 0 : 1;
        return BkptAction::Stop;
      case op::kExitExtended:
        exit_status_ = word(arg) == kApplicationExit ? static_cast<int>(word(arg + 4) & 0xFF) : 1;
        return BkptAction::Stop;
      default:
        if (console_.note) console_.note("semihosting operation " + std::to_string(operation) + " is not supported");
        result = kFailed;
        break;
    }
  } catch (const std::out_of_range&) {
    // A parameter block or buffer outside flash and RAM.
    result = kFailed;
  }
  cpu.set_reg(0, result);
  return BkptAction::Continue;
}

}  // namespace orlix::sim
