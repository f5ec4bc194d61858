// Runs the core layer's NVIC_EnableIRQ, cross-compiled at the firmware's
// optimisation level, inside an emulated Cortex-M3 and records every store
// it makes: one 32-bit store of the interrupt's bit into its set-enable word,
// and no other access to the system control space (no read-modify-write).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arm/core.h"

namespace {

using orlix::sim::arm::Access;
using orlix::sim::arm::AccessResult;
using orlix::sim::arm::Core;
using orlix::sim::arm::CoreState;
using orlix::sim::arm::DirectRegion;
using orlix::sim::arm::MemoryPort;
using orlix::sim::StopReason;

constexpr std::uint32_t kCodeBase = 0x00000000;
constexpr std::uint32_t kReturnAddress = 0x00000800;  // inside the code page
constexpr std::uint32_t kStackBase = 0x20000000;
constexpr std::uint32_t kSystemControlBase = 0xE000E000;
constexpr std::uint32_t kPage = 0x1000;

struct Recorded {
  bool write;
  std::uint32_t address;
  int size;
  std::uint32_t value;
};

// The system control space as plain memory that records every access; the
// code and the stack are host memory (the literal-pool loads from the code
// page are no register accesses). Anything else is a bus error.
class ScsRecorder final : public MemoryPort {
 public:
  AccessResult read(const Access& a, std::uint32_t& value) override {
    if (a.address - kSystemControlBase >= kPage) return AccessResult::BusError;
    value = 0;
    accesses.push_back({false, a.address, a.size, value});
    return AccessResult::Ok;
  }
  AccessResult write(const Access& a, std::uint32_t value) override {
    if (a.address - kSystemControlBase >= kPage) return AccessResult::BusError;
    accesses.push_back({true, a.address, a.size, value});
    return AccessResult::Ok;
  }
  std::vector<Recorded> accesses;
};

std::vector<std::uint8_t> ReadProbe() {
  std::ifstream file(ORLIX_NVIC_PROBE, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Calls the probe with `irq` in r0 and returns its accesses to the system
// control space.
std::vector<Recorded> RunProbe(int irq) {
  std::vector<std::uint8_t> code = ReadProbe();
  EXPECT_FALSE(code.empty()) << "no probe image at " << ORLIX_NVIC_PROBE;
  EXPECT_LT(code.size(), kReturnAddress);
  code.resize(kPage);
  std::vector<std::uint8_t> stack(kPage);

  CoreState state;
  ScsRecorder port;
  Core core(state, port);
  core.set_direct_regions({DirectRegion{kCodeBase, kPage, code.data(), false},
                           DirectRegion{kStackBase, kPage, stack.data(), true}});
  state.r[0] = static_cast<std::uint32_t>(irq);
  state.r[13] = kStackBase + kPage;
  state.r[14] = kReturnAddress | 1;
  state.r[15] = kCodeBase;
  const StopReason stop = core.run(1000, kReturnAddress);
  EXPECT_EQ(stop.kind, StopReason::Kind::Reached) << "the probe did not return";
  return port.accesses;
}

struct EnableCase {
  const char *name;
  int irq;
  std::uint32_t word;
  std::uint32_t value;
};

void PrintTo(const EnableCase &c, std::ostream *os) { *os << c.name << " (" << c.irq << ")"; }

class CoreLayerEnableIrq : public ::testing::TestWithParam<EnableCase> {};

TEST_P(CoreLayerEnableIrq, StoresOneWordIntoTheSetEnableRegister) {
  const EnableCase &c = GetParam();
  const std::vector<Recorded> accesses = RunProbe(c.irq);
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_TRUE(accesses[0].write);
  EXPECT_EQ(accesses[0].address, c.word);
  EXPECT_EQ(accesses[0].size, 4);
  EXPECT_EQ(accesses[0].value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, CoreLayerEnableIrq,
                         ::testing::Values(EnableCase{"wake_up_timer", 0, 0xE000E100, 0x00000001},
                                           EnableCase{"uart", 17, 0xE000E100, 0x00020000},
                                           EnableCase{"dma_dac", 31, 0xE000E100, 0x80000000},
                                           EnableCase{"dma_adc0", 32, 0xE000E104, 0x00000001},
                                           EnableCase{"pwm_pair2", 38, 0xE000E104, 0x00000040}),
                         [](const ::testing::TestParamInfo<EnableCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
