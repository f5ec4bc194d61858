// The model tests reach registers as the firmware does: through its register
// map (firmware/common/Orlix.h, with the bit fields, reset values and bit-band
// words generated from OrlixFields.tsv). The map is written from the hardware
// independently of the models, so a model with a register at the wrong
// offset, of the wrong width, with a bit in the wrong place or the wrong
// reset value fails these tests; constants taken from the model under test
// would agree with it whatever it did.
//
// A model's bus face takes offsets from its block's base, so only the
// bit-band words (absolute addresses in the map) need a base here. Where the
// board maps each block is the board's business.
//
// The map is C macros: include this after the simulator's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bus/mmio_device.h"

#include "Orlix.h"

namespace orlix::sim::testing {

// A register of a peripheral block, as the model's bus face takes it.
struct Reg {
  std::uint32_t offset;  // from the block's base
  unsigned width;        // bytes
};

inline std::uint32_t read_reg(MmioDevice& d, Reg r) { return d.bus_read(r.offset, r.width); }
inline void write_reg(MmioDevice& d, Reg r, std::uint32_t value) { d.bus_write(r.offset, r.width, value); }

// A bit-band alias word of the map (a REG_FIELD_BBA), decoded for the block
// at `base`: the offset of the byte it aliases, and the bit in that byte.
struct AliasBit {
  std::uint32_t offset;
  unsigned bit;
};

// The architecture's peripheral bit-band region: one alias word per bit of
// 0x40000000..0x400FFFFF.
inline AliasBit alias_bit(volatile std::uint32_t& word, std::uint32_t base) {
  const auto alias = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&word));
  const std::uint32_t index = (alias - 0x42000000u) / 4;
  return {0x40000000u + index / 8 - base, index % 8};
}
// The firmware's `word = value` and `value = word` on a bit-band word.
inline void write_alias(MmioDevice& d, std::uint32_t base, volatile std::uint32_t& word, bool value) {
  const AliasBit a = alias_bit(word, base);
  d.bitband_write(a.offset, a.bit, value);
}
inline std::uint32_t read_alias(MmioDevice& d, std::uint32_t base, volatile std::uint32_t& word) {
  const AliasBit a = alias_bit(word, base);
  return d.bitband_read(a.offset, a.bit);
}

// CLKDIS as the board's bring-up leaves it: the SPI0, SPI1, UART, DMA and ADC
// clocks running, the rest gated.
inline constexpr std::uint16_t kBoardClkdis =
    CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK | CLKDIS_DIST0CLK | CLKDIS_DIST1CLK | CLKDIS_DISDACCLK;

struct ResetValue {
  Reg reg;
  std::uint32_t value;  // the map's REG_RVAL
};

// Reads every register of `regs` and compares it with its reset value.
inline void expect_reset_values(MmioDevice& dev, const std::vector<ResetValue>& regs) {
  for (const auto& r : regs) {
    EXPECT_EQ(read_reg(dev, r.reg), r.value) << dev.register_name(r.reg.offset);
  }
}

}  // namespace orlix::sim::testing

// Register MEMBER of the map's block structure KVX_<BLOCK>_TypeDef, at its
// offset and width: ORLIX_REG(UART, COMTX).
#define ORLIX_REG(BLOCK, MEMBER)                                     \
  (::orlix::sim::testing::Reg{offsetof(KVX_##BLOCK##_TypeDef, MEMBER), \
                              sizeof(KVX_##BLOCK##_TypeDef::MEMBER)})
