// Table-driven Thumb decoder.
//
// Each encoding class (16-bit, 32-bit branches and miscellaneous control,
// 32-bit data processing, 32-bit loads and stores) is a table of lines in its
// own file, one line per encoding of the manual, written the way the manual
// draws it:
//
//   {Op::ADC_reg_T1, "010000 0101 mmm ddd", exec_adc_reg, rdn},
//   {Op::ADD_imm_T3, "11110 i 0 1000 s nnnn 0 iii dddd iiiiiiii", t32::exec_add_imm, decode_add_sub_imm},
//
// The line names the encoding's identity (Op, instruction.h, which also
// holds its name as the manual writes it), its pattern, the execute function
// that runs it, and its decode function.
//
// The pattern has 16 or 32 bit characters (spaces are ignored; a 32-bit
// pattern is the first halfword then the second). '0' and '1' must match;
// '-' is any bit (the manual's (0) and (1) should-be bits are written '-' as
// well: the core does not treat them as UNPREDICTABLE). A letter names a field,
// and every bit with that letter is collected, most significant first, into
// the record's field of that name, so "i ... iii ... iiiiiiii" yields
// i:imm3:imm8 exactly as the manual concatenates it:
//
//   d n m t a   registers d, n, m, t, a         T  register t2
//   i           imm (unsigned, as concatenated)  j  y (second immediate)
//   c           cond                             s  setflags (1: Always)
//   p u w       index, add, wback                r  register list, into imm
//   k           shift_t (type)                   h  shift_n (imm2/imm3:imm2 shift amount)
//   x           x (one encoding-specific field)
//
// After the fields are extracted, the line's decode function (optional) does
// what the manual's decode pseudocode does: sign-extend, ThumbExpandImm,
// DecodeImmShift, d = 15 rewrites, the SetFlags::OutsideIt setting, and the
// UNDEFINED / UNPREDICTABLE checks. The record's base cycle count is the
// timing model's (timing.h), by its identity.
//
// When several lines match, the most specific one (most fixed bits) wins, so
// "MOV (register)" beats the "ORR (register)" line it is a special case of,
// without ordering between files. Two matching lines with the same number of
// fixed bits are a table error, caught by the decoder's test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arm/instruction.h"

namespace orlix::sim::arm {

enum class DecodeResult : std::uint8_t {
  Ok,
  Undefined,      // UsageFault UNDEFINSTR when executed
  Unpredictable,  // the core executes it as UNDEFINED as well
};

using DecodeFn = DecodeResult (*)(Instruction& insn);

// What the decode functions return, short.
inline constexpr DecodeResult kOk = DecodeResult::Ok;
inline constexpr DecodeResult kUnpredictable = DecodeResult::Unpredictable;
inline constexpr DecodeResult kUndefined = DecodeResult::Undefined;

// The manual's BadReg(): R13 and R15 are not general-purpose registers in
// most 32-bit encodings.
constexpr bool BadReg(unsigned r) { return r == 13 || r == 15; }
constexpr DecodeResult unpredictable_if(bool condition) {
  return condition ? DecodeResult::Unpredictable : DecodeResult::Ok;
}

struct Encoding {
  Op op;
  const char* pattern;
  Handler execute;
  DecodeFn decode = nullptr;
};

// The encoding classes: X(name) for each class file decode_<name>.cpp, which
// defines std::span<const Encoding> <name>_encodings(). A new class file is
// one more X() here.
#define ORLIX_ARM_ENCODING_CLASSES(X) X(t16) X(t32_branch_misc) X(t32_data) X(t32_memory)

#define ORLIX_ARM_DECLARE_CLASS(name) std::span<const Encoding> name##_encodings();
ORLIX_ARM_ENCODING_CLASSES(ORLIX_ARM_DECLARE_CLASS)
#undef ORLIX_ARM_DECLARE_CLASS

// Decodes one instruction: `hw2` is ignored for a 16-bit one. Never fails:
// an encoding no line matches, or that its decode function rejects, becomes
// a record that raises UNDEFINSTR.
Instruction decode(std::uint16_t hw1, std::uint16_t hw2);

// The name of the table line that decodes `encoding` ("ADC (register) T1"),
// or "UNDEFINED"; for disassembly-like reports and tests.
std::string encoding_name(std::uint16_t hw1, std::uint16_t hw2);

// Lines matching the same encodings with equal specificity (table errors).
std::vector<std::string> ambiguous_lines();

// The record of an encoding that is UNDEFINED.
void exec_undefined(Core& core, const Instruction& insn);

}  // namespace orlix::sim::arm
