// The architecture's arithmetic helpers against values worked by hand from
// the pseudocode, with the corners where emulators usually slip: shifts by
// 0, 32 and more from a register, carry-out of each shift, the rotated forms
// of modified immediates, saturation at its bounds.
#include "arm/alu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace orlix::sim::arm {
namespace {

TEST(Alu, AddWithCarry) {
  struct Case {
    uint32_t x, y;
    bool carry_in;
    AddResult expected;
  };
  const Case cases[] = {
      {1, 2, false, {3, false, false}},
      {1, 2, true, {4, false, false}},
      {0xFFFF'FFFF, 1, false, {0, true, false}},          // unsigned wrap
      {0x7FFF'FFFF, 1, false, {0x8000'0000, false, true}},  // signed overflow
      {0x8000'0000, 0x8000'0000, false, {0, true, true}},   // both
      {0xFFFF'FFFF, 0xFFFF'FFFF, true, {0xFFFF'FFFF, true, false}},
      {0x7FFF'FFFF, 0, true, {0x8000'0000, false, true}},   // carry-in alone overflows
      // SUBS: x + NOT(y) + 1
      {5, ~5u, true, {0, true, false}},                      // equal: C set
      {3, ~5u, true, {0xFFFF'FFFE, false, false}},           // borrow: C clear
      {0x8000'0000, ~1u, true, {0x7FFF'FFFF, true, true}},   // INT_MIN - 1
      {0, ~0u, true, {0, true, false}},                      // 0 - 0
      {0, ~0x8000'0000u, true, {0x8000'0000, false, true}},  // 0 - INT_MIN
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddWithCarry(c.x, c.y, c.carry_in), c.expected)
        << std::hex << c.x << " + " << c.y << " + " << c.carry_in;
  }
}

// AddWithCarry as the pseudocode writes it, with the sums in 64 bits: the
// reference the 32-bit form in alu.h must equal.
AddResult AddWithCarryUnbounded(uint32_t x, uint32_t y, bool carry_in) {
  const uint64_t unsigned_sum = uint64_t{x} + uint64_t{y} + (carry_in ? 1u : 0u);
  const int64_t signed_sum = int64_t{int32_t(x)} + int64_t{int32_t(y)} + (carry_in ? 1 : 0);
  const uint32_t result = uint32_t(unsigned_sum);
  return {result, uint64_t{result} != unsigned_sum, int64_t{int32_t(result)} != signed_sum};
}

TEST(Alu, AddWithCarryEqualsTheUnboundedSums) {
  // Every pair of values around the unsigned and signed boundaries, both carries.
  const uint32_t edges[] = {0,           1,           2,           0x7FFF'FFFE, 0x7FFF'FFFF,
                            0x8000'0000, 0x8000'0001, 0xFFFF'FFFE, 0xFFFF'FFFF, 0x5555'5555,
                            0xAAAA'AAAA, 0x0001'0000, 0xFFFF'0000};
  for (uint32_t x : edges) {
    for (uint32_t y : edges) {
      for (bool carry_in : {false, true}) {
        ASSERT_EQ(AddWithCarry(x, y, carry_in), AddWithCarryUnbounded(x, y, carry_in))
            << std::hex << x << " + " << y << " + " << carry_in;
      }
    }
  }
  // And random operands; every other pair straddles the signed boundary
  // (x within 8 of 0x80000000, y a small value of either sign).
  std::mt19937 random(20261221);
  for (int k = 0; k < 2'000'000; ++k) {
    uint32_t x = random(), y = random();
    if (k & 1) {
      x = 0x7FFF'FFF8u + (x & 0xFu);
      y = (y & 0x10u) ? 0u - (y & 0xFu) : (y & 0xFu);
    }
    const bool carry_in = k & 2;
    ASSERT_EQ(AddWithCarry(x, y, carry_in), AddWithCarryUnbounded(x, y, carry_in))
        << std::hex << x << " + " << y << " + " << carry_in;
  }
}

TEST(Alu, ShiftWithCarry) {
  struct Case {
    uint32_t value;
    SRType type;
    unsigned amount;
    bool carry_in;
    ShiftResult expected;
  };
  const Case cases[] = {
      // Amount 0 (register-controlled, or LSL #0): value and carry unchanged.
      {0x8000'0001, SRType::LSL, 0, true, {0x8000'0001, true}},
      {0x8000'0001, SRType::LSR, 0, false, {0x8000'0001, false}},
      {0x8000'0001, SRType::ASR, 0, true, {0x8000'0001, true}},
      {0x8000'0001, SRType::ROR, 0, false, {0x8000'0001, false}},
      // LSL
      {0x4000'0001, SRType::LSL, 1, false, {0x8000'0002, false}},
      {0xC000'0000, SRType::LSL, 1, false, {0x8000'0000, true}},
      {0x0000'0001, SRType::LSL, 31, false, {0x8000'0000, false}},
      {0x0000'0003, SRType::LSL, 31, false, {0x8000'0000, true}},
      {0x0000'0001, SRType::LSL, 32, false, {0, true}},
      {0xFFFF'FFFE, SRType::LSL, 32, true, {0, false}},
      {0xFFFF'FFFF, SRType::LSL, 33, true, {0, false}},
      {0xFFFF'FFFF, SRType::LSL, 255, true, {0, false}},
      // LSR
      {0x8000'0003, SRType::LSR, 1, false, {0x4000'0001, true}},
      {0x8000'0000, SRType::LSR, 31, false, {1, false}},
      {0x4000'0000, SRType::LSR, 31, true, {0, true}},
      {0x8000'0000, SRType::LSR, 32, false, {0, true}},
      {0x7FFF'FFFF, SRType::LSR, 32, true, {0, false}},
      {0xFFFF'FFFF, SRType::LSR, 33, true, {0, false}},
      // ASR
      {0x8000'0001, SRType::ASR, 1, false, {0xC000'0000, true}},
      {0x8000'0000, SRType::ASR, 31, false, {0xFFFF'FFFF, false}},
      {0x8000'0000, SRType::ASR, 32, false, {0xFFFF'FFFF, true}},
      {0x7FFF'FFFF, SRType::ASR, 32, true, {0, false}},
      {0x8000'0000, SRType::ASR, 200, false, {0xFFFF'FFFF, true}},
      {0x7FFF'FFFF, SRType::ASR, 200, true, {0, false}},
      // ROR: carry is result<31>; multiples of 32 rotate by nothing but still
      // set carry from bit 31.
      {0x0000'0001, SRType::ROR, 1, false, {0x8000'0000, true}},
      {0x0000'0002, SRType::ROR, 1, true, {0x0000'0001, false}},
      {0x1234'5678, SRType::ROR, 8, false, {0x7812'3456, false}},
      {0x8000'0000, SRType::ROR, 32, false, {0x8000'0000, true}},
      {0x7FFF'FFFF, SRType::ROR, 32, true, {0x7FFF'FFFF, false}},
      {0x1234'5678, SRType::ROR, 40, false, {0x7812'3456, false}},
      // RRX
      {0x0000'0003, SRType::RRX, 1, true, {0x8000'0001, true}},
      {0x0000'0002, SRType::RRX, 1, false, {0x0000'0001, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shift_C(c.value, c.type, c.amount, c.carry_in), c.expected)
        << std::hex << c.value << " type " << int(c.type) << std::dec << " by " << c.amount;
    EXPECT_EQ(Shift(c.value, c.type, c.amount, c.carry_in), c.expected.result);
  }
}

TEST(Alu, DecodeImmShift) {
  struct Case {
    unsigned type, imm5;
    ImmShift expected;
  };
  const Case cases[] = {
      {0, 0, {SRType::LSL, 0}},  {0, 31, {SRType::LSL, 31}}, {1, 0, {SRType::LSR, 32}},
      {1, 5, {SRType::LSR, 5}},  {2, 0, {SRType::ASR, 32}},  {2, 31, {SRType::ASR, 31}},
      {3, 0, {SRType::RRX, 1}},  {3, 1, {SRType::ROR, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeImmShift(c.type, c.imm5), c.expected) << c.type << " " << c.imm5;
  }
  EXPECT_EQ(DecodeRegShift(0), SRType::LSL);
  EXPECT_EQ(DecodeRegShift(1), SRType::LSR);
  EXPECT_EQ(DecodeRegShift(2), SRType::ASR);
  EXPECT_EQ(DecodeRegShift(3), SRType::ROR);
}

TEST(Alu, ThumbExpandImm) {
  struct Case {
    uint32_t imm12;
    bool carry_in;
    ShiftResult expected;
  };
  const Case cases[] = {
      // Replicated forms keep the carry.
      {0x0AB, true, {0x0000'00AB, true}},
      {0x0AB, false, {0x0000'00AB, false}},
      {0x1AB, true, {0x00AB'00AB, true}},
      {0x2AB, false, {0xAB00'AB00, false}},
      {0x3AB, true, {0xABAB'ABAB, true}},
      {0x3FF, false, {0xFFFF'FFFF, false}},
      // Rotated forms: '1':imm12<6:0> ROR imm12<11:7>, carry = bit 31.
      {0x400, false, {0x8000'0000, true}},   // ROR 8 of 0x80
      {0x47F, false, {0xFF00'0000, true}},   // ROR 8 of 0xFF
      {0x4FF, true, {0x7F80'0000, false}},   // ROR 9 of 0xFF
      {0xF80, true, {0x0000'0100, false}},   // ROR 31 of 0x80
      {0xFFF, true, {0x0000'01FE, false}},   // ROR 31 of 0xFF
      {0x7FF, false, {0x01FE'0000, false}},  // ROR 15 of 0xFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThumbExpandImm_C(c.imm12, c.carry_in), c.expected) << std::hex << c.imm12;
    EXPECT_EQ(ThumbExpandImm(c.imm12), c.expected.result);
  }
  EXPECT_FALSE(ThumbExpandImmUnpredictable(0x000));
  EXPECT_TRUE(ThumbExpandImmUnpredictable(0x100));
  EXPECT_TRUE(ThumbExpandImmUnpredictable(0x200));
  EXPECT_TRUE(ThumbExpandImmUnpredictable(0x300));
  EXPECT_FALSE(ThumbExpandImmUnpredictable(0x301));
  EXPECT_FALSE(ThumbExpandImmUnpredictable(0x400));
}

TEST(Alu, Saturation) {
  struct Case {
    bool is_signed;
    int64_t value;
    unsigned n;
    SatResult expected;
  };
  const Case cases[] = {
      {true, 127, 8, {127, false}},
      {true, 128, 8, {127, true}},
      {true, -128, 8, {0xFFFF'FF80, false}},
      {true, -129, 8, {0xFFFF'FF80, true}},
      {true, 0, 1, {0, false}},
      {true, 1, 1, {0, true}},
      {true, -1, 1, {0xFFFF'FFFF, false}},
      {true, -2, 1, {0xFFFF'FFFF, true}},
      {true, int64_t{INT32_MAX}, 32, {0x7FFF'FFFF, false}},
      {true, int64_t{INT32_MAX} + 1, 32, {0x7FFF'FFFF, true}},
      {true, int64_t{INT32_MIN} - 1, 32, {0x8000'0000, true}},
      {false, 255, 8, {255, false}},
      {false, 256, 8, {255, true}},
      {false, -1, 8, {0, true}},
      {false, 0, 0, {0, false}},
      {false, 1, 0, {0, true}},
      {false, int64_t{INT32_MAX}, 31, {0x7FFF'FFFF, false}},
      {false, int64_t{INT32_MAX} + 1, 31, {0x7FFF'FFFF, true}},
      {false, INT32_MIN, 31, {0, true}},
  };
  for (const Case& c : cases) {
    const SatResult got = c.is_signed ? SignedSatQ(c.value, c.n) : UnsignedSatQ(c.value, c.n);
    EXPECT_EQ(got, c.expected) << (c.is_signed ? "signed " : "unsigned ") << c.value << " to "
                               << c.n;
  }
}

TEST(Alu, ExtendAndBitFields) {
  EXPECT_EQ(SignExtend(0x80, 8), 0xFFFF'FF80u);
  EXPECT_EQ(SignExtend(0x17F, 8), 0x7Fu);
  EXPECT_EQ(SignExtend(0x8000, 16), 0xFFFF'8000u);
  EXPECT_EQ(SignExtend(1, 1), 0xFFFF'FFFFu);
  EXPECT_EQ(SignExtend(0x8000'0000, 32), 0x8000'0000u);
  EXPECT_EQ(ZeroExtend(0xFFFF'FF80, 8), 0x80u);
  EXPECT_EQ(ZeroExtend(0xFFFF'FFFF, 32), 0xFFFF'FFFFu);
  EXPECT_EQ(Bits(0xABCD'1234, 31, 0), 0xABCD'1234u);
  EXPECT_EQ(Bits(0xABCD'1234, 15, 8), 0x12u);

  EXPECT_EQ(BitFieldMask(7, 4), 0xF0u);
  EXPECT_EQ(BitFieldMask(31, 0), 0xFFFF'FFFFu);
  EXPECT_EQ(BitFieldMask(31, 31), 0x8000'0000u);
  // BFI takes the low bits of the source; bits outside the field stay.
  EXPECT_EQ(BitFieldInsert(0xFFFF'FFFF, 0x5A5, 11, 4), 0xFFFF'FA5Fu);
  EXPECT_EQ(BitFieldInsert(0x1234'5678, 0xFFFF'FFFF, 31, 0), 0xFFFF'FFFFu);
  EXPECT_EQ(BitFieldInsert(0xFFFF'FFFF, 0, 31, 31), 0x7FFF'FFFFu);  // BFC
  EXPECT_EQ(UnsignedBitFieldExtract(0x8765'4321, 28, 3), 0x8u);
  EXPECT_EQ(SignedBitFieldExtract(0x8765'4321, 28, 3), 0xFFFF'FFF8u);
  EXPECT_EQ(SignedBitFieldExtract(0x8765'4321, 0, 31), 0x8765'4321u);
  EXPECT_EQ(SignedBitFieldExtract(0x0000'0040, 4, 2), 0xFFFF'FFFCu);

  EXPECT_EQ(CountLeadingZeroBits(0), 32u);
  EXPECT_EQ(CountLeadingZeroBits(1), 31u);
  EXPECT_EQ(CountLeadingZeroBits(0x8000'0000), 0u);
  EXPECT_EQ(BitCount(0xF0F0'0001), 9u);
  EXPECT_EQ(LowestSetBit(0x100), 8u);
  EXPECT_EQ(LowestSetBit(0), 32u);
}

// The helpers are usable in the decoder's constant tables.
static_assert(ThumbExpandImm(0x3AB) == 0xABAB'ABABu);
static_assert(AddWithCarry(0x7FFF'FFFF, 1, false).overflow);

}  // namespace
}  // namespace orlix::sim::arm
