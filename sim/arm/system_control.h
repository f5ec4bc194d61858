// The architecture's numbers that the core and the system control space
// share: exception numbers, the fault status bits, and the bits of CCR and
// SCR that change what the core does.
#pragma once

#include <cstdint>
#include <string>

namespace orlix::sim {

// Exception numbers; device interrupt n is kFirstIrq + n.
namespace exception {
inline constexpr int kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6,
                     kSvcall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
}

// For reports: "HardFault", "IRQ 17", "thread mode" for 0.
inline std::string exception_name(int e) {
  switch (e) {
    case 0: return "thread mode";
    case exception::kNmi: return "NMI";
    case exception::kHardFault: return "HardFault";
    case exception::kMemManage: return "MemManage";
    case exception::kBusFault: return "BusFault";
    case exception::kUsageFault: return "UsageFault";
    case exception::kSvcall: return "SVCall";
    case exception::kDebugMonitor: return "DebugMonitor";
    case exception::kPendSv: return "PendSV";
    case exception::kSysTick: return "SysTick";
    default:
      return e >= exception::kFirstIrq ? "IRQ " + std::to_string(e - exception::kFirstIrq)
                                       : "exception " + std::to_string(e);
  }
}

// CFSR: MMFSR (bits 7..0), BFSR (15..8), UFSR (31..16).
namespace cfsr {
inline constexpr std::uint32_t kIaccViol = 1u << 0, kDaccViol = 1u << 1, kMUnstkErr = 1u << 3, kMStkErr = 1u << 4,
                               kMmarValid = 1u << 7;
inline constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10,
                               kUnstkErr = 1u << 11, kStkErr = 1u << 12, kBfarValid = 1u << 15;
inline constexpr std::uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19,
                               kUnaligned = 1u << 24, kDivByZero = 1u << 25;
}  // namespace cfsr

namespace hfsr {
inline constexpr std::uint32_t kVectTbl = 1u << 1, kForced = 1u << 30, kDebugEvt = 1u << 31;
}

namespace dfsr {
inline constexpr std::uint32_t kBkpt = 1u << 1;
}

namespace ccr {
inline constexpr std::uint32_t kNonBaseThrdEna = 1u << 0, kUserSetMPend = 1u << 1, kUnalignTrp = 1u << 3,
                               kDiv0Trp = 1u << 4, kBfHfNmIgn = 1u << 8, kStkAlign = 1u << 9;
}

namespace scr {
inline constexpr std::uint32_t kSleepOnExit = 1u << 1, kSleepDeep = 1u << 2, kSevOnPend = 1u << 4;
}

}  // namespace orlix::sim
