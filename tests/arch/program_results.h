// What each architecture program must leave in arch_results[], word by word,
// from the ARMv7-M Architecture Reference Manual and the Cortex-M3 TRM.
//
// A word that QEMU's mps2-an385 may legitimately give differently
// (implementation-defined, UNPREDICTABLE, or a difference of the memory maps)
// carries QEMU's value and the reason beside the manual's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace arch {

struct Word {
  std::string name;
  std::uint32_t value;
  std::optional<std::uint32_t> qemu;  // QEMU's, where it may differ
  std::string why;                    // why it may
  bool on_qemu = true;                // false: the program records it on our board only (why says why)
};

struct Program {
  std::string name;  // the image: <name>.elf
  std::vector<Word> words;
  bool locks_up = false;    // ends locked up instead of at arch_done
  std::string not_on_qemu;  // why the program does not run on QEMU (empty: it does)
};

inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const std::vector<Program>& programs();
// The programs that run on QEMU too.
std::vector<Program> qemu_programs();

// Exception numbers and register bits the expectations are written in.
namespace exc {
inline constexpr std::uint32_t kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvc = 11,
                               kPendSv = 14, kSysTick = 15, kIrq0 = 16;
}
namespace cfsr {
inline constexpr std::uint32_t kIaccViol = 1u << 0, kDaccViol = 1u << 1, kMmarValid = 1u << 7, kIBusErr = 1u << 8,
                               kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10, kUnstkErr = 1u << 11,
                               kStkErr = 1u << 12, kBfarValid = 1u << 15, kUndefInstr = 1u << 16, kInvState = 1u << 17,
                               kInvPc = 1u << 18, kNoCp = 1u << 19, kUnaligned = 1u << 24, kDivByZero = 1u << 25;
}
namespace hfsr {
inline constexpr std::uint32_t kVectTbl = 1u << 1, kForced = 1u << 30;
}

}  // namespace arch
