// Our core as the board holds it (Armv7mCpu): what reaches the core's
// memory through the bus rather than through its own stores.
#include "board/armv7m_cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asm_cases.h"

namespace orlix::sim::arm {
namespace {

constexpr MemoryRegion kFlash{0x00000000, 0x1000};
constexpr MemoryRegion kRam{0x20000000, 0x1000};
constexpr std::uint32_t kCode = 0x100;

struct BoardCore {
  explicit BoardCore(const std::string& name) {
    const AsmCase* c = nullptr;
    for (const AsmCase& k : kAsmCases) {
      if (name == k.name) c = &k;
    }
    if (!c) throw std::runtime_error("no case " + name + " in cases.S");
    const std::uint32_t vectors[2] = {kRam.base + kRam.size, kCode | 1u};
    std::memcpy(cpu.flash_memory(), vectors, sizeof vectors);
    std::memcpy(cpu.flash_memory() + kCode, c->code.data(), 2 * c->code.size());
    end = kCode + 2 * static_cast<std::uint32_t>(c->code.size());
    cpu.reset_core();
  }
  void ram(std::uint32_t address, const std::vector<std::uint16_t>& halfwords) {
    std::memcpy(cpu.ram_memory() + (address - kRam.base), halfwords.data(), 2 * halfwords.size());
  }

  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
  Bus bus{clock, errors};
  Armv7mCpu cpu{clock, nvic, bus, kFlash, kRam};
  std::uint32_t end = 0;
};

// Code in RAM, run once (so decoded), then changed one bit through the RAM
// bit-band alias: the second call runs the changed instruction.
TEST(Armv7mCpu, CodeInRamIsDecodedAgainAfterABitBandStoreChangesIt) {
  BoardCore b("self_modifying_bit_band");
  b.ram(kRam.base + 0x200, {0x2001, 0x4770});  // movs r0, #1; bx lr
  b.cpu.set_reg(1, kRam.base + 0x201);
  ASSERT_EQ(b.cpu.run(10'000, b.end).kind, StopReason::Kind::Reached);
  EXPECT_EQ(b.cpu.reg(4), 1u) << "the first call";
  EXPECT_EQ(b.cpu.ram_memory()[0x200], 0x03) << "the alias store reached RAM";
  EXPECT_EQ(b.cpu.reg(0), 3u) << "the second call ran the old instruction";
  EXPECT_TRUE(b.errors.empty());
}

}  // namespace
}  // namespace orlix::sim::arm
