// The architecture's pure arithmetic helpers, named and shaped as in the
// ARMv7-M pseudocode so that an instruction's semantics read like its rule:
// AddWithCarry, the shifts with their carry-out, DecodeImmShift,
// ThumbExpandImm_C, the saturations, sign and zero extension, bit fields.
//
// Everything here is constexpr and free of state: the flags an instruction
// sets are returned, never written, so the one place that owns APSR stays in
// the core.
#pragma once

#include <bit>
#include <cstdint>

namespace orlix::sim::arm {

// ---------------------------------------------------------------------------
// Bit access

// x<hi:lo>, right-aligned.
constexpr uint32_t Bits(uint32_t x, unsigned hi, unsigned lo) {
  const unsigned width = hi - lo + 1;
  return width >= 32 ? x >> lo : (x >> lo) & ((1u << width) - 1u);
}

// x<n>
constexpr bool Bit(uint32_t x, unsigned n) { return (x >> n) & 1u; }

// Ones(n): n one-bits, right-aligned (n = 0..32).
constexpr uint32_t Ones(unsigned n) { return n >= 32 ? 0xFFFF'FFFFu : (1u << n) - 1u; }

// ZeroExtend(x<n-1:0>, 32)
constexpr uint32_t ZeroExtend(uint32_t x, unsigned n) { return x & Ones(n); }

// SignExtend(x<n-1:0>, 32), n = 1..32.
constexpr uint32_t SignExtend(uint32_t x, unsigned n) {
  if (n >= 32) return x;
  const uint32_t sign = 1u << (n - 1);
  x &= Ones(n);
  return (x ^ sign) - sign;
}

// CountLeadingZeroBits(x): 32 for zero.
constexpr unsigned CountLeadingZeroBits(uint32_t x) { return unsigned(std::countl_zero(x)); }

// BitCount(x)
constexpr unsigned BitCount(uint32_t x) { return unsigned(std::popcount(x)); }

// LowestSetBit(x): 32 for zero.
constexpr unsigned LowestSetBit(uint32_t x) { return unsigned(std::countr_zero(x)); }

// ---------------------------------------------------------------------------
// Addition

struct AddResult {
  uint32_t result;
  bool carry;
  bool overflow;
  constexpr bool operator==(const AddResult&) const = default;
};

// AddWithCarry(x, y, carry_in): the sum and its unsigned carry and signed
// overflow. Subtraction is AddWithCarry(x, NOT(y), '1').
//
// The pseudocode forms the unsigned and the signed sum in unbounded integers
// and compares each with the 32-bit result. In 32 bits the same facts read
// off the operands: the unsigned sum reaches 2^32 exactly when x exceeds
// 2^32 - 1 - y = NOT(y), or equals it with a carry in; the signed sum is
// SInt(x) + SInt(y), or with a carry in SInt(x) - SInt(NOT(y)) (NOT(y) being
// -y - 1), and the host's overflow test of that one operation is the
// pseudocode's. For a subtraction, y = NOT(b): the carry is x >= b and the
// overflow that of x - b, both one host instruction.
constexpr AddResult AddWithCarry(uint32_t x, uint32_t y, bool carry_in) {
  int32_t signed_result = 0;
  const bool overflow = carry_in ? __builtin_sub_overflow(int32_t(x), int32_t(~y), &signed_result)
                                 : __builtin_add_overflow(int32_t(x), int32_t(y), &signed_result);
  const bool carry_out = carry_in ? x >= ~y : x > ~y;
  return {uint32_t(signed_result), carry_out, overflow};
}

// The data-processing operations by what they compute, for the interpreter's
// execute functions and the translator alike: the logical ones (N, Z and the
// shifter's carry) and the additions and subtractions (NZCV from AddWithCarry).
enum class LogicOp : uint8_t { And, Bic, Orr, Orn, Eor, Mov, Mvn };
enum class ArithOp : uint8_t { Add, Adc, Sub, Sbc, Rsb };

// ---------------------------------------------------------------------------
// Shifts

enum class SRType : uint8_t { LSL, LSR, ASR, ROR, RRX };

struct ShiftResult {
  uint32_t result;
  bool carry;
  constexpr bool operator==(const ShiftResult&) const = default;
};

// The _C forms take shift > 0. The amount may exceed 32 (a register-controlled
// shift uses R[m]<7:0>): the pseudocode's extended-precision value then shifts
// every bit out.
constexpr ShiftResult LSL_C(uint32_t x, unsigned shift) {
  if (shift < 32) return {x << shift, Bit(x, 32 - shift)};
  if (shift == 32) return {0, Bit(x, 0)};
  return {0, false};
}

constexpr ShiftResult LSR_C(uint32_t x, unsigned shift) {
  if (shift < 32) return {x >> shift, Bit(x, shift - 1)};
  if (shift == 32) return {0, Bit(x, 31)};
  return {0, false};
}

constexpr ShiftResult ASR_C(uint32_t x, unsigned shift) {
  if (shift >= 32) {
    const bool sign = Bit(x, 31);
    return {sign ? 0xFFFF'FFFFu : 0u, sign};
  }
  return {uint32_t(int32_t(x) >> shift), Bit(x, shift - 1)};
}

// ROR_C: rotation by shift MOD 32; carry-out is result<31>, so a rotation by
// a multiple of 32 returns x with carry x<31>.
constexpr ShiftResult ROR_C(uint32_t x, unsigned shift) {
  const uint32_t result = std::rotr(x, int(shift % 32));
  return {result, Bit(result, 31)};
}

constexpr ShiftResult RRX_C(uint32_t x, bool carry_in) {
  return {(carry_in ? 0x8000'0000u : 0u) | (x >> 1), Bit(x, 0)};
}

constexpr uint32_t LSL(uint32_t x, unsigned shift) { return shift == 0 ? x : LSL_C(x, shift).result; }
constexpr uint32_t LSR(uint32_t x, unsigned shift) { return shift == 0 ? x : LSR_C(x, shift).result; }
constexpr uint32_t ASR(uint32_t x, unsigned shift) { return shift == 0 ? x : ASR_C(x, shift).result; }
constexpr uint32_t ROR(uint32_t x, unsigned shift) { return shift == 0 ? x : ROR_C(x, shift).result; }

// Shift_C(value, type, amount, carry_in): an amount of 0 leaves value and
// carry unchanged; RRX always has amount 1.
constexpr ShiftResult Shift_C(uint32_t value, SRType type, unsigned amount, bool carry_in) {
  if (amount == 0) return {value, carry_in};
  switch (type) {
    case SRType::LSL: return LSL_C(value, amount);
    case SRType::LSR: return LSR_C(value, amount);
    case SRType::ASR: return ASR_C(value, amount);
    case SRType::ROR: return ROR_C(value, amount);
    case SRType::RRX: return RRX_C(value, carry_in);
  }
  return {value, carry_in};
}

constexpr uint32_t Shift(uint32_t value, SRType type, unsigned amount, bool carry_in) {
  return Shift_C(value, type, amount, carry_in).result;
}

struct ImmShift {
  SRType type;
  uint8_t amount;
  constexpr bool operator==(const ImmShift&) const = default;
};

// DecodeImmShift(type, imm5): LSR/ASR #0 mean #32, ROR #0 means RRX.
constexpr ImmShift DecodeImmShift(unsigned type, unsigned imm5) {
  switch (type & 3u) {
    case 0: return {SRType::LSL, uint8_t(imm5)};
    case 1: return {SRType::LSR, uint8_t(imm5 == 0 ? 32 : imm5)};
    case 2: return {SRType::ASR, uint8_t(imm5 == 0 ? 32 : imm5)};
    default: return imm5 == 0 ? ImmShift{SRType::RRX, 1} : ImmShift{SRType::ROR, uint8_t(imm5)};
  }
}

// DecodeRegShift(type)
constexpr SRType DecodeRegShift(unsigned type) {
  switch (type & 3u) {
    case 0: return SRType::LSL;
    case 1: return SRType::LSR;
    case 2: return SRType::ASR;
    default: return SRType::ROR;
  }
}

// ---------------------------------------------------------------------------
// Modified immediates

// ThumbExpandImm_C(imm12, carry_in). The replicated forms (imm12<11:10> = 00)
// leave the carry unchanged; the rotated forms '1':imm12<6:0> ROR imm12<11:7>
// give carry = result<31>. A replicated form 01/10/11 with imm8 = 0 is
// UNPREDICTABLE; ThumbExpandImmUnpredictable tells the decoder so.
constexpr ShiftResult ThumbExpandImm_C(uint32_t imm12, bool carry_in) {
  const uint32_t imm8 = imm12 & 0xFFu;
  if (Bits(imm12, 11, 10) == 0) {
    switch (Bits(imm12, 9, 8)) {
      case 0: return {imm8, carry_in};
      case 1: return {imm8 << 16 | imm8, carry_in};
      case 2: return {imm8 << 24 | imm8 << 8, carry_in};
      default: return {imm8 * 0x0101'0101u, carry_in};
    }
  }
  return ROR_C(0x80u | Bits(imm12, 6, 0), Bits(imm12, 11, 7));
}

constexpr uint32_t ThumbExpandImm(uint32_t imm12) { return ThumbExpandImm_C(imm12, false).result; }

constexpr bool ThumbExpandImmUnpredictable(uint32_t imm12) {
  return Bits(imm12, 11, 10) == 0 && Bits(imm12, 9, 8) != 0 && (imm12 & 0xFFu) == 0;
}

// ---------------------------------------------------------------------------
// Saturation

struct SatResult {
  uint32_t result;
  bool saturated;
  constexpr bool operator==(const SatResult&) const = default;
};

// SignedSatQ(i, N), N = 1..32: i clamped to -2^(N-1) .. 2^(N-1)-1. The result
// is returned as SignExtend(result<N-1:0>, 32), the value SSAT writes.
constexpr SatResult SignedSatQ(int64_t i, unsigned n) {
  const int64_t max = (int64_t{1} << (n - 1)) - 1;
  const int64_t min = -(int64_t{1} << (n - 1));
  if (i > max) return {uint32_t(max), true};
  if (i < min) return {uint32_t(min), true};
  return {uint32_t(i), false};
}

// UnsignedSatQ(i, N), N = 0..31: i clamped to 0 .. 2^N-1, zero-extended.
constexpr SatResult UnsignedSatQ(int64_t i, unsigned n) {
  const int64_t max = (int64_t{1} << n) - 1;
  if (i > max) return {uint32_t(max), true};
  if (i < 0) return {0, true};
  return {uint32_t(i), false};
}

constexpr uint32_t SignedSat(int64_t i, unsigned n) { return SignedSatQ(i, n).result; }
constexpr uint32_t UnsignedSat(int64_t i, unsigned n) { return UnsignedSatQ(i, n).result; }

// ---------------------------------------------------------------------------
// Bit fields (BFI, BFC, UBFX, SBFX). The decoder rejects msbit < lsbit
// (UNPREDICTABLE) before these run.

// Ones at msbit:lsbit.
constexpr uint32_t BitFieldMask(unsigned msbit, unsigned lsbit) {
  return Ones(msbit - lsbit + 1) << lsbit;
}

// BFI: dest<msbit:lsbit> = src<(msbit-lsbit):0>; BFC is BitFieldInsert(dest, 0, ...).
constexpr uint32_t BitFieldInsert(uint32_t dest, uint32_t src, unsigned msbit, unsigned lsbit) {
  const uint32_t mask = BitFieldMask(msbit, lsbit);
  return (dest & ~mask) | ((src << lsbit) & mask);
}

// UBFX: ZeroExtend(x<lsbit+widthminus1:lsbit>)
constexpr uint32_t UnsignedBitFieldExtract(uint32_t x, unsigned lsbit, unsigned widthminus1) {
  return Bits(x, lsbit + widthminus1, lsbit);
}

// SBFX: SignExtend(x<lsbit+widthminus1:lsbit>)
constexpr uint32_t SignedBitFieldExtract(uint32_t x, unsigned lsbit, unsigned widthminus1) {
  return SignExtend(Bits(x, lsbit + widthminus1, lsbit), widthminus1 + 1);
}

}  // namespace orlix::sim::arm
