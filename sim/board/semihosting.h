// ARM semihosting for programs that print and exit through the debugger
// interface: BKPT 0xAB with the operation in r0 and its argument (a value or
// the address of a parameter block) in r1; the result goes to r0.
//
// Operations: SYS_OPEN of ":tt" (the console: read modes give standard
// input, write modes standard output, append modes standard error),
// SYS_CLOSE, SYS_WRITEC, SYS_WRITE0, SYS_WRITE (handles 1 and 2 as well as
// the ones SYS_OPEN returned), SYS_READC, SYS_READ, SYS_ISTTY, SYS_CLOCK (the
// board's virtual time in centiseconds, so it is deterministic), SYS_TIME
// (the host's calendar time, as the operation defines it), SYS_ERRNO,
// SYS_HEAPINFO (what the linker script leaves: none, all zeros), SYS_EXIT
// and SYS_EXIT_EXTENDED. Any other operation returns -1 with a note.
//
// Host I/O happens here, at the edge: console reads block until the host's
// standard input has a byte (or is at its end, when they return -1).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace orlix::sim {

class Semihosting {
 public:
  struct Console {
    std::function<void(int fd, const std::string& bytes)> write;  // fd 1 or 2
    std::function<int()> read;                                    // a byte, or -1 at the end
    std::function<void(const std::string&)> note;                 // a line for stderr
  };
  Semihosting(Board& board, Console console) : board_(board), console_(std::move(console)) {}

  static constexpr std::uint8_t kBkptImmediate = 0xAB;

  // Carries out the call at a BKPT 0xAB: Continue after it, or Stop when the
  // program exited (exit_status() says how).
  BkptAction call();
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  std::uint32_t word(std::uint32_t address) const;
  std::string bytes(std::uint32_t address, std::uint32_t length) const;
  std::string c_string(std::uint32_t address) const;
  int handle_fd(std::uint32_t handle) const;

  Board& board_;
  Console console_;
  std::optional<int> exit_status_;
};

}  // namespace orlix::sim
