#include "arm/translator.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <cstddef>
#include <cstring>

#include "arm/core.h"
#include "arm/execute.h"
#include "arm/execute_t32_data.h"
#include "arm/execute_t32_memory.h"
#include "arm/x86_64_emitter.h"

namespace orlix::sim::arm {

#if defined(__x86_64__)
inline constexpr bool kHostTranslates = true;
#else
inline constexpr bool kHostTranslates = false;
#endif

namespace {

using namespace x64;

// ---- what a record does, for the translator ------------------------------------

enum class Kind : std::uint8_t {
  None,     // not translated: the block ends before it
  Arith,    // ADD, ADC, SUB, SBC, RSB, CMP, CMN
  Logical,  // AND, BIC, ORR, ORN, EOR, MOV, MVN, TST, TEQ
  Shift,    // 16-bit LSL/LSR/ASR (immediate): NZC from the shifter
  Extend,   // UXTB, UXTH, SXTB, SXTH (with rotation)
  Mul,      // 16-bit MULS: NZ
  Rev,
  Const,    // R[d] = a value known at translation (MOVW, ADR)
  Load,
  Store,
  Branch,   // B, B<c>, BL, CB{N}Z in their near forms (Shape::then says where the block goes on)
  It,       // IT: the instructions of its block follow, each under its condition
  Push,     // 16-bit PUSH
  Pop,      // 16-bit LDM and POP; the block's last when it loads the PC
  Indirect, // BX, BLX (register): the block's last, but for a BX LR to a BL of its own
};

// A near branch's kind (Shape::op of Kind::Branch).
enum class BranchKind : std::uint8_t { B, BCond, BL, Cbz };
enum class Operand : std::uint8_t { Imm, Reg };
// Where a logical operation's C comes from when it sets the flags.
enum class CarryFrom : std::uint8_t { Unchanged, Imm, Shifter };

struct Shape {
  Kind kind = Kind::None;
  std::uint8_t op = 0;            // ArithOp / LogicOp / SRType (Shift) / branch kind
  Operand operand = Operand::Imm;
  bool test = false;              // CMP, CMN, TST, TEQ: flags only
  bool flags = false;
  bool sp_dest = false;           // R[d] is written with bits 1:0 cleared (SP)
  CarryFrom carry = CarryFrom::Unchanged;
  std::uint8_t size = 4;          // Load/Store bytes; Extend: 1 or 2
  bool is_signed = false;
  enum class Address : std::uint8_t { Imm, Reg, Literal } address = Address::Imm;
  // A 16-bit data-processing encoding that sets the flags outside an IT block only.
  bool flags_outside_it = false;
  // In an IT block: ITSTATE at the instruction's start (its condition in the
  // top half); 0 outside.
  std::uint8_t itstate = 0;
  // Where the block goes on after it: the next instruction in memory, the
  // target of a branch it follows (B, BL, a BX LR returning to the BL the
  // block made), or nowhere (the block's last).
  enum class Then : std::uint8_t { Next, Target, End } then = Then::Next;
  const Instruction* target = nullptr;  // Then::Target: the record followed
  // A 32-bit load or store: an unaligned address leaves the block (its
  // extra cycles are the execute function's), the offset may be negative,
  // the register offset shifted, the base written back.
  bool wide_access = false, subtract = false, pre_indexed = false, post_indexed = false;
};

// A literal load's address: Align(PC, 4) +/- imm.
std::uint32_t literal_address(const Instruction& i, const Shape& s) {
  const std::uint32_t base = (i.pc + 4) & ~3u;
  return s.subtract ? base - i.imm : base + i.imm;
}

// What the translator makes of each instruction identity. The 16-bit
// data-processing encodings with 3-bit register fields set the flags outside
// an IT block only, and blocks run only outside one; in the 32-bit ones S is
// the setflags bit, and the decoder has rejected the PC as a destination,
// and the SP but for the SP forms.
Shape classify(const Instruction& i) {
  Shape s;
  auto data16 = [&](Kind kind, std::uint8_t op, Operand o, bool test) {
    s.kind = kind;
    s.op = op;
    s.operand = o;
    s.test = test;
    s.flags = true;
    s.flags_outside_it = !test;
  };
  auto arith16 = [&](ArithOp op, Operand o, bool test = false) {
    data16(Kind::Arith, static_cast<std::uint8_t>(op), o, test);
  };
  auto logic16 = [&](LogicOp op, Operand o, bool test = false) {
    data16(Kind::Logical, static_cast<std::uint8_t>(op), o, test);
  };
  auto data32 = [&](Kind kind, std::uint8_t op, Operand o, bool test) {
    s.kind = kind;
    s.op = op;
    s.operand = o;
    s.test = test;
    s.flags = test || i.setflags == SetFlags::Always;
    // RRX (and a rotation by 0, which stands for it) takes the carry in: not translated.
    if (o == Operand::Reg && i.shift_t > static_cast<std::uint8_t>(SRType::ROR)) s.kind = Kind::None;
  };
  auto arith32 = [&](ArithOp op, Operand o, bool test = false) {
    data32(Kind::Arith, static_cast<std::uint8_t>(op), o, test);
  };
  auto logic32 = [&](LogicOp op, Operand o, bool test = false) {
    data32(Kind::Logical, static_cast<std::uint8_t>(op), o, test);
    if (s.kind != Kind::None) {
      s.carry = o == Operand::Imm ? (i.x ? CarryFrom::Imm : CarryFrom::Unchanged) : CarryFrom::Shifter;
    }
  };
  auto extend = [&](unsigned size, bool is_signed) {
    s.kind = Kind::Extend;
    s.size = static_cast<std::uint8_t>(size);
    s.is_signed = is_signed;
  };
  auto branch = [&](BranchKind b) {
    if (!i.near) return;  // the far forms leave the window: not translated
    s.kind = Kind::Branch;
    s.op = static_cast<std::uint8_t>(b);
  };
  auto mem16 = [&](Kind k, unsigned size, Shape::Address a, bool sign = false) {
    s.kind = k;
    s.size = static_cast<std::uint8_t>(size);
    s.address = a;
    s.is_signed = sign;
  };
  // The 32-bit single loads and stores with host-memory forms: an immediate
  // offset per addressing mode (those with SP or PC rules excepted), a
  // register offset, a literal; a word load to SP or PC has rules of its
  // own (the general path).
  auto mem32 = [&](Kind k, unsigned size, Shape::Address a, bool sign = false) {
    if (k == Kind::Load && (i.t == 13 || i.t == 15)) return;
    if (a == Shape::Address::Imm && !t32::has_immediate_forms(i)) return;
    mem16(k, size, a, sign);
    s.wide_access = true;
    s.subtract = !i.add && a != Shape::Address::Reg;
    s.pre_indexed = a == Shape::Address::Imm && i.index && i.wback;
    s.post_indexed = a == Shape::Address::Imm && !i.index;
  };
  using A = Shape::Address;
  switch (i.op) {
    // 16-bit data processing
    case Op::ADD_imm_T1: case Op::ADD_imm_T2: arith16(ArithOp::Add, Operand::Imm); break;
    case Op::SUB_imm_T1: case Op::SUB_imm_T2: arith16(ArithOp::Sub, Operand::Imm); break;
    case Op::ADD_reg_T1: arith16(ArithOp::Add, Operand::Reg); break;
    case Op::SUB_reg_T1: arith16(ArithOp::Sub, Operand::Reg); break;
    case Op::ADC_reg_T1: arith16(ArithOp::Adc, Operand::Reg); break;
    case Op::SBC_reg_T1: arith16(ArithOp::Sbc, Operand::Reg); break;
    case Op::RSB_imm_T1: arith16(ArithOp::Rsb, Operand::Imm); break;
    case Op::CMP_imm_T1: arith16(ArithOp::Sub, Operand::Imm, true); break;
    case Op::CMP_reg_T1: case Op::CMP_reg_T2: arith16(ArithOp::Sub, Operand::Reg, true); break;
    case Op::CMN_reg_T1: arith16(ArithOp::Add, Operand::Reg, true); break;
    case Op::ADD_reg_T2:
      if (i.d == 13 || i.d == 15) break;  // to SP or PC: the interpreter's
      arith16(ArithOp::Add, Operand::Reg);
      s.flags = false;
      break;
    case Op::ADD_sp_imm_T1: case Op::ADD_sp_imm_T2: case Op::SUB_sp_imm_T1:
      arith16(i.op == Op::SUB_sp_imm_T1 ? ArithOp::Sub : ArithOp::Add, Operand::Imm);
      s.flags = false;
      s.sp_dest = i.d == 13;
      break;
    case Op::MOV_reg_T1:
      if (i.d == 15) break;  // a branch
      logic16(LogicOp::Mov, Operand::Reg);
      s.flags = false;
      s.sp_dest = i.d == 13;
      break;
    case Op::MOV_imm_T1: logic16(LogicOp::Mov, Operand::Imm); break;
    case Op::AND_reg_T1: logic16(LogicOp::And, Operand::Reg); break;
    case Op::EOR_reg_T1: logic16(LogicOp::Eor, Operand::Reg); break;
    case Op::ORR_reg_T1: logic16(LogicOp::Orr, Operand::Reg); break;
    case Op::BIC_reg_T1: logic16(LogicOp::Bic, Operand::Reg); break;
    case Op::MVN_reg_T1: logic16(LogicOp::Mvn, Operand::Reg); break;
    case Op::TST_reg_T1: logic16(LogicOp::And, Operand::Reg, true); break;
    case Op::LSL_imm_T1: case Op::LSR_imm_T1: case Op::ASR_imm_T1:
      if (i.shift_n > 32) break;
      s.kind = Kind::Shift;
      s.op = static_cast<std::uint8_t>(i.op == Op::LSL_imm_T1   ? SRType::LSL
                                       : i.op == Op::LSR_imm_T1 ? SRType::LSR
                                                                : SRType::ASR);
      s.flags = s.flags_outside_it = true;
      break;
    case Op::MUL_T1:
      s.kind = Kind::Mul;
      s.flags = s.flags_outside_it = true;
      break;
    case Op::REV_T1: s.kind = Kind::Rev; break;
    case Op::ADR_T1: s.kind = Kind::Const; break;
    case Op::UXTB_T1: extend(1, false); break;
    case Op::UXTH_T1: extend(2, false); break;
    case Op::SXTB_T1: extend(1, true); break;
    case Op::SXTH_T1: extend(2, true); break;
    // 16-bit control and block transfers
    case Op::IT_T1: s.kind = Kind::It; break;
    case Op::PUSH_T1: s.kind = Kind::Push; break;
    case Op::LDM_T1: case Op::POP_T1: s.kind = Kind::Pop; break;
    case Op::BX_T1: case Op::BLX_reg_T1:
      if (i.m == 15) break;
      s.kind = Kind::Indirect;
      s.op = i.op == Op::BLX_reg_T1;  // 1: BLX
      break;
    // 16-bit loads and stores
    case Op::LDR_imm_T1: case Op::LDR_imm_T2: mem16(Kind::Load, 4, A::Imm); break;
    case Op::LDRB_imm_T1: mem16(Kind::Load, 1, A::Imm); break;
    case Op::LDRH_imm_T1: mem16(Kind::Load, 2, A::Imm); break;
    case Op::LDR_lit_T1: mem16(Kind::Load, 4, A::Literal); break;
    case Op::LDR_reg_T1: mem16(Kind::Load, 4, A::Reg); break;
    case Op::LDRB_reg_T1: mem16(Kind::Load, 1, A::Reg); break;
    case Op::LDRH_reg_T1: mem16(Kind::Load, 2, A::Reg); break;
    case Op::LDRSB_reg_T1: mem16(Kind::Load, 1, A::Reg, true); break;
    case Op::LDRSH_reg_T1: mem16(Kind::Load, 2, A::Reg, true); break;
    case Op::STR_imm_T1: case Op::STR_imm_T2: mem16(Kind::Store, 4, A::Imm); break;
    case Op::STRB_imm_T1: mem16(Kind::Store, 1, A::Imm); break;
    case Op::STRH_imm_T1: mem16(Kind::Store, 2, A::Imm); break;
    case Op::STR_reg_T1: mem16(Kind::Store, 4, A::Reg); break;
    case Op::STRB_reg_T1: mem16(Kind::Store, 1, A::Reg); break;
    case Op::STRH_reg_T1: mem16(Kind::Store, 2, A::Reg); break;
    // Direct branches
    case Op::B_T1: case Op::B_T3: branch(BranchKind::BCond); break;
    case Op::B_T2: case Op::B_T4: branch(BranchKind::B); break;
    case Op::BL_T1: branch(BranchKind::BL); break;
    case Op::CBZ_T1: branch(BranchKind::Cbz); break;
    // 32-bit data processing
    case Op::AND_imm_T1: logic32(LogicOp::And, Operand::Imm); break;
    case Op::AND_reg_T2: logic32(LogicOp::And, Operand::Reg); break;
    case Op::TST_imm_T1: logic32(LogicOp::And, Operand::Imm, true); break;
    case Op::TST_reg_T2: logic32(LogicOp::And, Operand::Reg, true); break;
    case Op::BIC_imm_T1: logic32(LogicOp::Bic, Operand::Imm); break;
    case Op::BIC_reg_T2: logic32(LogicOp::Bic, Operand::Reg); break;
    case Op::ORR_imm_T1: logic32(LogicOp::Orr, Operand::Imm); break;
    case Op::ORR_reg_T2: logic32(LogicOp::Orr, Operand::Reg); break;
    case Op::ORN_imm_T1: logic32(LogicOp::Orn, Operand::Imm); break;
    case Op::ORN_reg_T1: logic32(LogicOp::Orn, Operand::Reg); break;
    case Op::MOV_imm_T2: logic32(LogicOp::Mov, Operand::Imm); break;
    // The shifts by an immediate are MOV (register) with a shift.
    case Op::LSL_imm_T2: case Op::LSR_imm_T2: case Op::ASR_imm_T2: case Op::ROR_imm_T1: case Op::RRX_T1:
      logic32(LogicOp::Mov, Operand::Reg);
      break;
    case Op::MVN_imm_T1: logic32(LogicOp::Mvn, Operand::Imm); break;
    case Op::MVN_reg_T2: logic32(LogicOp::Mvn, Operand::Reg); break;
    case Op::EOR_imm_T1: logic32(LogicOp::Eor, Operand::Imm); break;
    case Op::EOR_reg_T2: logic32(LogicOp::Eor, Operand::Reg); break;
    case Op::TEQ_imm_T1: logic32(LogicOp::Eor, Operand::Imm, true); break;
    case Op::TEQ_reg_T1: logic32(LogicOp::Eor, Operand::Reg, true); break;
    case Op::ADD_imm_T3: arith32(ArithOp::Add, Operand::Imm); break;
    case Op::ADD_reg_T3: arith32(ArithOp::Add, Operand::Reg); break;
    case Op::CMN_imm_T1: arith32(ArithOp::Add, Operand::Imm, true); break;
    case Op::CMN_reg_T2: arith32(ArithOp::Add, Operand::Reg, true); break;
    case Op::ADC_imm_T1: arith32(ArithOp::Adc, Operand::Imm); break;
    case Op::ADC_reg_T2: arith32(ArithOp::Adc, Operand::Reg); break;
    case Op::SBC_imm_T1: arith32(ArithOp::Sbc, Operand::Imm); break;
    case Op::SBC_reg_T2: arith32(ArithOp::Sbc, Operand::Reg); break;
    case Op::SUB_imm_T3: arith32(ArithOp::Sub, Operand::Imm); break;
    case Op::SUB_reg_T2: arith32(ArithOp::Sub, Operand::Reg); break;
    case Op::CMP_imm_T2: arith32(ArithOp::Sub, Operand::Imm, true); break;
    case Op::CMP_reg_T3: arith32(ArithOp::Sub, Operand::Reg, true); break;
    case Op::RSB_imm_T2: arith32(ArithOp::Rsb, Operand::Imm); break;
    case Op::RSB_reg_T1: arith32(ArithOp::Rsb, Operand::Reg); break;
    case Op::ADD_sp_imm_T3: case Op::SUB_sp_imm_T2:
      arith32(i.op == Op::ADD_sp_imm_T3 ? ArithOp::Add : ArithOp::Sub, Operand::Imm);
      s.sp_dest = i.d == 13;
      break;
    case Op::MOV_imm_T3: s.kind = Kind::Const; break;
    case Op::UXTB_T2: extend(1, false); break;
    case Op::UXTH_T2: extend(2, false); break;
    case Op::SXTB_T2: extend(1, true); break;
    case Op::SXTH_T2: extend(2, true); break;
    // 32-bit loads and stores
    case Op::LDR_imm_T3: case Op::LDR_imm_T4: mem32(Kind::Load, 4, A::Imm); break;
    case Op::LDRH_imm_T2: case Op::LDRH_imm_T3: mem32(Kind::Load, 2, A::Imm); break;
    case Op::LDRSH_imm_T1: case Op::LDRSH_imm_T2: mem32(Kind::Load, 2, A::Imm, true); break;
    case Op::LDRB_imm_T2: case Op::LDRB_imm_T3: mem32(Kind::Load, 1, A::Imm); break;
    case Op::LDRSB_imm_T1: case Op::LDRSB_imm_T2: mem32(Kind::Load, 1, A::Imm, true); break;
    case Op::STR_imm_T3: case Op::STR_imm_T4: mem32(Kind::Store, 4, A::Imm); break;
    case Op::STRH_imm_T2: case Op::STRH_imm_T3: mem32(Kind::Store, 2, A::Imm); break;
    case Op::STRB_imm_T2: case Op::STRB_imm_T3: mem32(Kind::Store, 1, A::Imm); break;
    case Op::LDR_reg_T2: mem32(Kind::Load, 4, A::Reg); break;
    case Op::LDRH_reg_T2: mem32(Kind::Load, 2, A::Reg); break;
    case Op::LDRSH_reg_T2: mem32(Kind::Load, 2, A::Reg, true); break;
    case Op::LDRB_reg_T2: mem32(Kind::Load, 1, A::Reg); break;
    case Op::LDRSB_reg_T2: mem32(Kind::Load, 1, A::Reg, true); break;
    case Op::STR_reg_T2: mem32(Kind::Store, 4, A::Reg); break;
    case Op::STRH_reg_T2: mem32(Kind::Store, 2, A::Reg); break;
    case Op::STRB_reg_T2: mem32(Kind::Store, 1, A::Reg); break;
    case Op::LDR_lit_T2: mem32(Kind::Load, 4, A::Literal); break;
    case Op::LDRH_lit_T1: mem32(Kind::Load, 2, A::Literal); break;
    case Op::LDRSH_lit_T1: mem32(Kind::Load, 2, A::Literal, true); break;
    case Op::LDRB_lit_T1: mem32(Kind::Load, 1, A::Literal); break;
    case Op::LDRSB_lit_T1: mem32(Kind::Load, 1, A::Literal, true); break;
    default: break;
  }
  return s;
}

std::uint16_t bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

// What an IT block's instructions may be: no branch, no block transfer.
bool in_it_block(Kind k) {
  switch (k) {
    case Kind::Arith:
    case Kind::Logical:
    case Kind::Shift:
    case Kind::Extend:
    case Kind::Mul:
    case Kind::Rev:
    case Kind::Const:
    case Kind::Load:
    case Kind::Store: return true;
    default: return false;
  }
}

// Instruction i (of shape s) writes R[r].
bool writes_register(const Instruction& i, const Shape& s, unsigned r) {
  switch (s.kind) {
    case Kind::Arith:
    case Kind::Logical: return !s.test && i.d == r;
    case Kind::Shift:
    case Kind::Extend:
    case Kind::Mul:
    case Kind::Rev:
    case Kind::Const: return i.d == r;
    case Kind::Load: return i.t == r || ((s.pre_indexed || s.post_indexed) && i.n == r);
    case Kind::Store: return (s.pre_indexed || s.post_indexed) && i.n == r;
    case Kind::Pop: return (i.imm >> r) & 1u || (i.wback && i.n == r);
    case Kind::Push: return r == 13;
    case Kind::Indirect: return s.op == 1 && r == 14;  // BLX
    case Kind::Branch: return r == 14 && static_cast<BranchKind>(s.op) == BranchKind::BL;
    default: return true;
  }
}

// The near branch's target record (records live in the core's writable
// code caches; the run loop's view of them is const).
Instruction* near_target(const Instruction& i) { return const_cast<Instruction*>(Core::near_target(i)); }

// The registers a load's or store's address uses (for the pipelining rule).
std::uint16_t address_regs(const Instruction& i, const Shape& s) {
  switch (s.address) {
    case Shape::Address::Imm: return bit(i.n);
    case Shape::Address::Reg: return static_cast<std::uint16_t>(bit(i.n) | bit(i.m));
    case Shape::Address::Literal: return bit(15);
  }
  return 0;
}

}  // namespace

// ---- the block's code ---------------------------------------------------------

class Translator::Builder {
 public:
  // `own`: the head's execute function, which the block falls back to.
  Builder(Core& core, std::vector<Instruction*> recs, std::vector<Shape> shapes, Handler own,
          const std::uint32_t* drops)
      : c_(core), recs_(std::move(recs)), shapes_(std::move(shapes)), own_(own), drops_(drops), drops_now_(*drops) {}

  std::vector<std::uint8_t> build();

 private:
  // Members of the core and the state, as displacements from RDI and R8.
  template <typename T>
  Mem core(const T& member) const {
    return {rdi, static_cast<std::int32_t>(reinterpret_cast<const char*>(&member) -
                                           reinterpret_cast<const char*>(&c_))};
  }
  static Mem R(unsigned n) { return {r8, static_cast<std::int32_t>(offsetof(CoreState, r) + 4 * n)}; }
  static Mem flag(std::size_t offset) { return {r8, static_cast<std::int32_t>(offset)}; }
  static Mem N() { return flag(offsetof(CoreState, n)); }
  static Mem Z() { return flag(offsetof(CoreState, z)); }
  static Mem C() { return flag(offsetof(CoreState, c)); }
  static Mem V() { return flag(offsetof(CoreState, v)); }

  // The rules are the timing model's (timing.h), counted here where they
  // can be at translation.
  unsigned extra_cycle() const { return c_.timing_ == Timing::Cycles ? timing::kNotPipelined : 0; }
  // Load or store k's extra cycle is decided at run time, by its code
  // (Core::load_pipelined): at the head, which the run loop has not counted,
  // and after a load under an IT condition, which may not have happened (or
  // may have, and the block left before k).
  bool pipelining_at_run_time(std::size_t k) const {
    return k == 0 || (shapes_[k - 1].kind == Kind::Load && shapes_[k - 1].itstate);
  }
  // A load or store's extra cycle, where the instruction before is known.
  unsigned access_cycles(std::size_t k) const {
    if (pipelining_at_run_time(k)) return 0;
    const Instruction& prev = *recs_[k - 1];
    const bool pipelined = shapes_[k - 1].kind == Kind::Load && !(bit(prev.t) & address_regs(*recs_[k], shapes_[k]));
    return pipelined ? 0 : extra_cycle();
  }
  // PUSH/POP/LDM: one cycle per register (Core::add_cycles).
  unsigned transfers(std::size_t k) const {
    return c_.timing_ == Timing::Cycles ? timing::transfer_cycles(recs_[k]->x) : 0;
  }
  // The cycles instruction k takes as the block counts them at its end: not
  // the head's (the run loop adds its base count, the head's code its extra
  // cycle), nor a taken branch's refill.
  unsigned cycles_of(std::size_t k) const {
    const Shape& s = shapes_[k];
    if (k == 0) return s.kind == Kind::Push || s.kind == Kind::Pop ? transfers(0) : 0;
    unsigned n = recs_[k]->cycles;
    if (s.kind == Kind::Load || s.kind == Kind::Store) n += access_cycles(k);
    if (s.kind == Kind::Push || s.kind == Kind::Pop) n += transfers(k);
    if (s.kind == Kind::Indirect && s.then == Shape::Then::Target) n += static_cast<unsigned>(c_.refill_);
    return n;
  }

  void read(Reg h, unsigned n, std::uint32_t pc) {
    if (n == 15) {
      e_.mov(h, pc + 4);
    } else {
      e_.mov(h, R(n));
    }
  }
  void write(unsigned d, Reg h, bool sp) {
    if (sp) e_.alu(and_, h, ~3u);
    e_.mov(R(d), h);
  }
  void flags_nz(Reg h) {
    e_.test(h, h);
    e_.setcc(s, N());
    e_.setcc(e, Z());
  }
  // The shifter on `h` by a constant: true when the carry out is in CF.
  bool shift(Reg h, SRType type, unsigned amount) {
    if (amount == 0) return false;
    switch (type) {
      case SRType::LSL:
        e_.shift(shl, h, static_cast<std::uint8_t>(amount));
        return true;
      case SRType::LSR:
        if (amount == 32) {
          e_.bt(h, 31);
          e_.mov(h, 0u);  // MOV leaves the flags
          return true;
        }
        e_.shift(x64::shr, h, static_cast<std::uint8_t>(amount));
        return true;
      case SRType::ASR:
        e_.shift(sar, h, static_cast<std::uint8_t>(amount == 32 ? 31 : amount));
        if (amount == 32) e_.bt(h, 0);
        return true;
      case SRType::ROR:
        e_.shift(ror, h, static_cast<std::uint8_t>(amount));
        return true;
      default: return false;
    }
  }

  void emit_arith(const Instruction& i, const Shape& sh);
  void emit_logical(const Instruction& i, const Shape& sh);
  void emit_shift(const Instruction& i, const Shape& sh);
  // A jump taken when condition `c` fails on the flags as they are.
  std::size_t unless(std::uint8_t c);
  void emit_instruction(std::size_t k, unsigned acc);
  void emit_push(std::size_t k, const Instruction& i);
  void emit_pop(std::size_t k, const Instruction& i, unsigned acc);
  void emit_indirect(std::size_t k, const Instruction& i, unsigned acc);
  // BXWritePC of the address in EDX where it is an ordinary interworking
  // branch to Thumb code in a code window: the target's record goes to the
  // run loop's next record. Otherwise (an exception return, the Thumb bit
  // clear, code elsewhere) the block leaves before instruction k.
  void interworking_target(std::size_t k);
  void emit_extend(const Instruction& i, const Shape& sh);
  void emit_load(std::size_t k, const Instruction& i, const Shape& sh);
  void emit_store(std::size_t k, const Instruction& i, const Shape& sh);
  void address(const Instruction& i, const Shape& sh);
  // A single access's address in EAX; an unaligned one goes to the slow
  // path (`slow`: its jumps; the 16-bit forms) or leaves the block (the
  // 32-bit ones, whose extra cycles their execute functions charge).
  void access_address(std::size_t k, const Instruction& i, const Shape& sh, std::vector<std::size_t>& slow);
  // ECX = the address in EAX less the region's base; the returned jump is
  // taken when the address lies outside the region.
  std::size_t outside(const Core::Fast& f);
  void write_back(const Instruction& i, const Shape& sh);
  void run_time_pipelining(std::size_t k, std::uint16_t regs);
  // The access of instruction k through the core's slow path (address in
  // EAX; a store's value in EDX): the run loop's state for instruction k is
  // made exact around the call. A fault returns to the run loop at once;
  // otherwise a load's value is in EDX.
  void slow_access(std::size_t k, const Instruction& i, const Shape& sh);
  // After an access out of the block: leave before instruction k + 1 if the
  // access made an event due or changed code.
  void after_slow_access(std::size_t k);
  // R8: the state; with `hosts`, R9 and R10 the host memory of the two
  // load regions and R11 the writable region's count of decoded records.
  void load_registers(bool hosts);
  void emit_branch(std::size_t k, unsigned acc);
  // Branch k taken to `target`: the block leaves, `acc` its cycles.
  void taken(std::size_t k, unsigned acc, const Instruction* target);
  // The block's end: cycles, count, the load state, the next record.
  void leave(std::size_t executed, unsigned acc, const Instruction* next);
  // A jump to the exit before instruction k.
  void exit_before(std::size_t k, Cond c) { exits_.push_back({e_.jcc(c), k}); }

  Core& c_;
  std::vector<Instruction*> recs_;
  std::vector<Shape> shapes_;
  Handler own_;
  const std::uint32_t* drops_;
  std::uint32_t drops_now_;
  unsigned before_last_ = 0;  // the entry test's cycles (build())
  Emitter e_;
  struct Exit {
    std::size_t site, k;
  };
  std::vector<Exit> exits_;
  std::vector<unsigned> acc_before_;  // static cycles before instruction k
};

void Translator::Builder::emit_arith(const Instruction& i, const Shape& sh) {
  const ArithOp op = static_cast<ArithOp>(sh.op);
  const std::uint32_t pc = i.pc;
  read(rax, i.n, pc);
  if (sh.operand == Operand::Imm) {
    e_.mov(rdx, i.imm);
  } else {
    read(rdx, i.m, pc);
    if (i.wide()) shift(rdx, static_cast<SRType>(i.shift_t), i.shift_n);
  }
  bool subtract = false;
  switch (op) {
    case ArithOp::Add: e_.alu(add, rax, rdx); break;
    case ArithOp::Sub:
      e_.alu(x64::sub, rax, rdx);
      subtract = true;
      break;
    case ArithOp::Adc:
      e_.movzx8(rcx, C());
      e_.bt(rcx, 0);  // CF = C
      e_.alu(adc, rax, rdx);
      break;
    case ArithOp::Sbc:
      e_.alu8(x64::cmp, C(), 1);  // CF = NOT C: the borrow
      e_.alu(sbb, rax, rdx);
      subtract = true;
      break;
    case ArithOp::Rsb:
      e_.alu(x64::sub, rdx, rax);
      e_.mov(rax, rdx);  // MOV leaves the flags
      subtract = true;
      break;
  }
  if (sh.flags) {
    e_.setcc(s, N());
    e_.setcc(e, Z());
    e_.setcc(subtract ? ae : b, C());  // subtraction: C is NOT borrow
    e_.setcc(o, V());
  }
  if (!sh.test) write(i.d, rax, sh.sp_dest);
}

void Translator::Builder::emit_logical(const Instruction& i, const Shape& sh) {
  const LogicOp op = static_cast<LogicOp>(sh.op);
  const std::uint32_t pc = i.pc;
  if (sh.operand == Operand::Imm) {
    e_.mov(rdx, i.imm);
  } else {
    read(rdx, i.m, pc);
    if (i.wide() && shift(rdx, static_cast<SRType>(i.shift_t), i.shift_n) && sh.flags &&
        sh.carry == CarryFrom::Shifter) {
      e_.setcc(b, C());
    }
  }
  if (op != LogicOp::Mov && op != LogicOp::Mvn) read(rax, i.n, pc);
  switch (op) {
    case LogicOp::And: e_.alu(and_, rax, rdx); break;
    case LogicOp::Bic:
      e_.not_(rdx);
      e_.alu(and_, rax, rdx);
      break;
    case LogicOp::Orr: e_.alu(or_, rax, rdx); break;
    case LogicOp::Orn:
      e_.not_(rdx);
      e_.alu(or_, rax, rdx);
      break;
    case LogicOp::Eor: e_.alu(xor_, rax, rdx); break;
    case LogicOp::Mov: e_.mov(rax, rdx); break;
    case LogicOp::Mvn:
      e_.mov(rax, rdx);
      e_.not_(rax);
      break;
  }
  if (sh.flags) {
    flags_nz(rax);
    if (sh.carry == CarryFrom::Imm) e_.mov8(C(), static_cast<std::uint8_t>(i.imm >> 31));
  }
  if (!sh.test) write(i.d, rax, sh.sp_dest);
}

void Translator::Builder::emit_shift(const Instruction& i, const Shape& sh) {
  read(rax, i.m, i.pc);
  const bool carry = shift(rax, static_cast<SRType>(sh.op), i.shift_n);
  if (sh.flags) {
    if (carry) e_.setcc(b, C());
    flags_nz(rax);
  }
  write(i.d, rax, false);
}

void Translator::Builder::emit_extend(const Instruction& i, const Shape& sh) {
  read(rax, i.m, i.pc);
  if (i.wide() && i.shift_n) e_.shift(ror, rax, i.shift_n);
  if (sh.size == 1) {
    sh.is_signed ? e_.movsx8(rax, rax) : e_.movzx8(rax, rax);
  } else {
    sh.is_signed ? e_.movsx16(rax, rax) : e_.movzx16(rax, rax);
  }
  write(i.d, rax, false);
}

void Translator::Builder::address(const Instruction& i, const Shape& sh) {
  switch (sh.address) {
    case Shape::Address::Imm:
      read(rax, i.n, i.pc);
      if (i.imm && !sh.post_indexed) e_.alu(sh.subtract ? x64::sub : add, rax, i.imm);
      break;
    case Shape::Address::Reg:
      read(rax, i.n, i.pc);
      read(rdx, i.m, i.pc);
      if (sh.wide_access && i.shift_n) e_.shift(shl, rdx, i.shift_n);
      e_.alu(add, rax, rdx);
      break;
    case Shape::Address::Literal: e_.mov(rax, literal_address(i, sh)); break;
  }
}

// Pre- and post-indexed forms: R[n] = R[n] +/- imm, after the access.
void Translator::Builder::write_back(const Instruction& i, const Shape& sh) {
  if (!sh.pre_indexed && !sh.post_indexed) return;
  read(rax, i.n, i.pc);
  if (i.imm) e_.alu(sh.subtract ? x64::sub : add, rax, i.imm);
  e_.mov(R(i.n), rax);
}

// The extra cycle of a load or store k when it does not pipeline behind a
// load just before it (Core::load_pipelined; instruction k's number is the
// head's, the count when the block started, plus k).
void Translator::Builder::run_time_pipelining(std::size_t k, std::uint16_t regs) {
  if (!pipelining_at_run_time(k) || !extra_cycle()) return;
  e_.mov64(rax, core(c_.lsu_next_));
  if (k) e_.alu64(x64::sub, rax, static_cast<std::int32_t>(k));
  e_.alu64(x64::cmp, rax, core(c_.instructions_));
  const std::size_t not_next = e_.jcc(ne);
  e_.test16(core(c_.lsu_written_), regs);
  const std::size_t pipelined = e_.jcc(e);
  e_.bind(not_next);
  e_.alu64(add, core(c_.cycles_), static_cast<std::int32_t>(timing::kNotPipelined));
  e_.bind(pipelined);
}

void Translator::Builder::access_address(std::size_t k, const Instruction& i, const Shape& sh,
                                         std::vector<std::size_t>& slow) {
  address(i, sh);
  if (sh.size == 1) return;
  e_.test(rax, sh.size - 1u);
  if (sh.wide_access) {
    exit_before(k, ne);
  } else {
    slow.push_back(e_.jcc(ne));
  }
}

std::size_t Translator::Builder::outside(const Core::Fast& f) {
  e_.mov(rcx, rax);
  e_.alu(x64::sub, rcx, f.base);
  e_.alu(x64::cmp, rcx, f.span);
  return e_.jcc(ae);
}

void Translator::Builder::emit_load(std::size_t k, const Instruction& i, const Shape& sh) {
  std::vector<std::size_t> slow;
  access_address(k, i, sh, slow);
  const unsigned size = sh.size;
  const Reg hosts[2] = {r9, r10};
  std::size_t have[2];
  unsigned hits = 0;
  for (unsigned r = 0; r < 2; ++r) {
    const Core::Fast& f = c_.fast_load_[r];
    if (f.span == 0) continue;
    const std::size_t miss = outside(f);
    const Indexed at{hosts[r], rcx};
    if (size == 4) {
      e_.mov(rdx, at);
    } else if (size == 2) {
      sh.is_signed ? e_.movsx16(rdx, at) : e_.movzx16(rdx, at);
    } else {
      sh.is_signed ? e_.movsx8(rdx, at) : e_.movzx8(rdx, at);
    }
    have[hits++] = e_.jmp();
    e_.bind(miss);
  }
  for (std::size_t site : slow) e_.bind(site);
  auto complete = [&] {
    write_back(i, sh);
    e_.mov(R(i.t), rdx);
    run_time_pipelining(k, address_regs(i, sh));
    if (sh.itstate) {
      // Core::load_completed, for the instruction after it.
      e_.mov64(rax, core(c_.instructions_));
      e_.alu64(add, rax, static_cast<std::int32_t>(k + 1));
      e_.mov64(core(c_.lsu_next_), rax);
      e_.mov16(core(c_.lsu_written_), bit(i.t));
    }
  };
  slow_access(k, i, sh);
  if (sh.is_signed) size == 2 ? e_.movsx16(rdx, rdx) : e_.movsx8(rdx, rdx);
  complete();
  after_slow_access(k);
  const std::size_t done = e_.jmp();
  for (unsigned h = 0; h < hits; ++h) e_.bind(have[h]);
  complete();
  e_.bind(done);
}

void Translator::Builder::emit_store(std::size_t k, const Instruction& i, const Shape& sh) {
  std::vector<std::size_t> slow;
  access_address(k, i, sh, slow);
  const unsigned size = sh.size;
  slow.push_back(outside(c_.fast_store_));
  // Decoded code in the writable region: the slow path has it decoded again.
  e_.alu(x64::cmp, Mem{r11, 0}, 0u);
  slow.push_back(e_.jcc(ne));
  read(rdx, i.t, i.pc);
  const Indexed at{r9, rcx};
  if (size == 4) {
    e_.mov(at, rdx);
  } else if (size == 2) {
    e_.mov16(at, rdx);
  } else {
    e_.mov8(at, rdx);
  }
  run_time_pipelining(k, address_regs(i, sh));
  write_back(i, sh);
  const std::size_t done = e_.jmp();
  for (std::size_t site : slow) e_.bind(site);
  read(rdx, i.t, i.pc);
  slow_access(k, i, sh);
  run_time_pipelining(k, address_regs(i, sh));
  write_back(i, sh);
  after_slow_access(k);
  e_.bind(done);
}

void Translator::Builder::load_registers(bool hosts) {
  e_.mov64(r8, reinterpret_cast<std::uint64_t>(&c_.s_));
  if (!hosts) return;
  e_.mov64(r9, reinterpret_cast<std::uint64_t>(c_.fast_load_[0].host));
  e_.mov64(r10, reinterpret_cast<std::uint64_t>(c_.fast_load_[1].host));
  e_.mov64(r11, reinterpret_cast<std::uint64_t>(c_.fast_store_.cache ? &c_.fast_store_.cache->decoded
                                                                      : &c_.fast_store_.span));
}

void Translator::Builder::slow_access(std::size_t k, const Instruction& i, const Shape& sh) {
  const bool load = sh.kind == Kind::Load;
  // The state the run loop and the execute function would have made.
  const std::int32_t cycles = static_cast<std::int32_t>(k == 0 ? 0 : acc_before_[k] + i.cycles);
  if (cycles) e_.alu64(add, core(c_.cycles_), cycles);
  if (k) e_.alu64(add, core(c_.instructions_), static_cast<std::int32_t>(k));
  e_.mov(core(c_.pc_), i.pc);
  e_.mov(R(15), i.pc + 4);
  e_.mov64(rcx, reinterpret_cast<std::uint64_t>(recs_[k] + i.size / 2));
  e_.mov64(core(c_.next_rec_), rcx);
  const Mem itstate = flag(offsetof(CoreState, itstate)), it = core(c_.it_);
  if (sh.itstate) {
    // In an IT block, as execute_in_it_block leaves it while the instruction
    // executes: ITSTATE advanced, the core's IT state the instruction's.
    e_.mov8(itstate, ITAdvance(sh.itstate));
    e_.mov8(it, sh.itstate);
  }
  e_.mov(rsi, rax);
  if (load) {
    e_.mov(rdx, sh.size);
  } else {
    e_.mov(rcx, sh.size);  // the value is in EDX already
  }
  e_.alu64(x64::sub, rsp, 8);  // the call's stack alignment
  e_.mov64(rax, load ? reinterpret_cast<std::uint64_t>(&Translator::slow_load)
                     : reinterpret_cast<std::uint64_t>(&Translator::slow_store));
  e_.call(rax);
  e_.alu64(add, rsp, 8);
  e_.mov64(rdi, reinterpret_cast<std::uint64_t>(&c_));
  load_registers(true);
  std::size_t ok;
  if (load) {
    e_.bt64(rax, 32);
    ok = e_.jcc(b);
  } else {
    e_.test(rax, 0xFFu);
    ok = e_.jcc(ne);
  }
  if (sh.itstate) e_.mov8(it, 0);
  e_.ret();  // faulted: the exception is entered, and the run loop counts the instruction
  e_.bind(ok);
  if (sh.itstate) {
    e_.mov8(itstate, 0);  // (the block's instructions carry their conditions)
    e_.mov8(it, 0);
  }
  if (load) e_.mov(rdx, rax);
  if (cycles) e_.alu64(x64::sub, core(c_.cycles_), cycles);
  if (k) e_.alu64(x64::sub, core(c_.instructions_), static_cast<std::int32_t>(k));
}

void Translator::Builder::after_slow_access(std::size_t k) {
  if (k + 1 >= recs_.size()) return;  // the block ends there anyway
  e_.mov64(rax, reinterpret_cast<std::uint64_t>(drops_));
  e_.alu(x64::cmp, Mem{rax, 0}, drops_now_);
  exit_before(k + 1, ne);
  e_.mov64(rax, core(c_.cycles_));
  if (before_last_) e_.alu64(add, rax, static_cast<std::int32_t>(before_last_));
  e_.alu64(x64::cmp, rax, core(c_.deadline_));
  exit_before(k + 1, ae);
}

void Translator::Builder::interworking_target(std::size_t k) {
  e_.test(rdx, 1u);
  exit_before(k, e);
  e_.mov(rax, rdx);
  e_.shift(x64::shr, rax, 28);
  e_.alu(x64::cmp, rax, 0xFu);
  const std::size_t ordinary = e_.jcc(ne);
  e_.test16(flag(offsetof(CoreState, ipsr)), 0xFFFF);
  exit_before(k, ne);  // EXC_RETURN in handler mode
  e_.bind(ordinary);
  e_.mov(rcx, rdx);
  e_.alu(and_, rcx, ~1u);
  std::size_t found[2];
  unsigned hits = 0;
  for (const Core::CodeWindow& w : c_.code_) {
    if (!w.span) continue;
    e_.mov(rax, rcx);
    e_.alu(x64::sub, rax, w.base);
    e_.alu(x64::cmp, rax, w.span);
    const std::size_t miss = e_.jcc(ae);
    e_.imul(rax, rax, static_cast<std::uint32_t>(sizeof(Instruction) / 2));
    e_.mov64(rcx, reinterpret_cast<std::uint64_t>(w.records));
    e_.alu64(add, rcx, rax);
    found[hits++] = e_.jmp();
    e_.bind(miss);
  }
  exits_.push_back({e_.jmp(), k});
  for (unsigned h = 0; h < hits; ++h) e_.bind(found[h]);
  e_.mov64(core(c_.next_rec_), rcx);
}

void Translator::Builder::emit_push(std::size_t k, const Instruction& i) {
  const unsigned count = i.x;
  const Core::Fast& f = c_.fast_store_;
  read(rax, 13, i.pc);
  e_.alu(x64::sub, rax, 4 * count);
  e_.mov(rcx, rax);
  e_.alu(x64::sub, rcx, f.base);
  e_.alu(x64::cmp, rcx, f.span - 4 * count);
  exit_before(k, a);
  e_.alu(x64::cmp, Mem{r11, 0}, 0u);
  exit_before(k, ne);
  for (std::uint32_t m = i.imm; m; m &= m - 1) {
    read(rdx, static_cast<unsigned>(std::countr_zero(m)), i.pc);
    e_.mov(Indexed{r9, rcx}, rdx);
    if (m & (m - 1)) e_.alu(add, rcx, 4u);
  }
  e_.mov(R(13), rax);
}

void Translator::Builder::emit_pop(std::size_t k, const Instruction& i, unsigned acc) {
  const unsigned count = i.x;
  const bool pc = i.imm & 0x8000u;
  const Core::Fast& f = c_.fast_load_[0];
  auto locate = [&] {
    read(rax, i.n, i.pc);
    e_.mov(rcx, rax);
    e_.alu(x64::sub, rcx, f.base);
  };
  locate();
  e_.test(rax, 3u);
  exit_before(k, ne);
  e_.alu(x64::cmp, rcx, f.span - 4 * count);
  exit_before(k, a);
  if (pc) {
    // The new PC first: nothing is written unless the block can take the branch.
    e_.lea(rdx, Mem{rcx, static_cast<std::int32_t>(4 * (count - 1))});
    e_.mov(rdx, Indexed{r9, rdx});
    interworking_target(k);
    locate();
  }
  for (std::uint32_t m = i.imm & 0xFFu; m; m &= m - 1) {
    e_.mov(rdx, Indexed{r9, rcx});
    e_.mov(R(static_cast<unsigned>(std::countr_zero(m))), rdx);
    e_.alu(add, rcx, 4u);
  }
  if (i.wback) {
    e_.alu(add, rax, 4 * count);
    e_.mov(R(i.n), rax);
  }
  if (pc) leave(recs_.size(), acc + cycles_of(k) + static_cast<unsigned>(c_.refill_), nullptr);
}

void Translator::Builder::emit_indirect(std::size_t k, const Instruction& i, unsigned acc) {
  read(rdx, i.m, i.pc);
  interworking_target(k);
  if (shapes_[k].op == 1) e_.mov(R(14), (i.pc + 2) | 1u);  // BLX
  leave(recs_.size(), acc + cycles_of(k) + static_cast<unsigned>(c_.refill_), nullptr);
}

void Translator::Builder::leave(std::size_t executed, unsigned acc, const Instruction* next) {
  if (acc) e_.alu64(add, core(c_.cycles_), static_cast<std::int32_t>(acc));
  if (executed > 1) e_.alu64(add, core(c_.instructions_), static_cast<std::int32_t>(executed - 1));
  // The last instruction was a load: the next one may pipeline behind it.
  // (A load under an IT condition has noted that itself, if it happened.)
  if (executed && shapes_[executed - 1].kind == Kind::Load && shapes_[executed - 1].itstate == 0) {
    e_.mov64(rax, core(c_.instructions_));
    e_.alu64(add, rax, 1);
    e_.mov64(core(c_.lsu_next_), rax);
    e_.mov16(core(c_.lsu_written_), bit(recs_[executed - 1]->t));
  }
  if (next) {  // (null: set already)
    e_.mov64(rax, reinterpret_cast<std::uint64_t>(next));
    e_.mov64(core(c_.next_rec_), rax);
  }
  e_.ret();
}

void Translator::Builder::emit_instruction(std::size_t k, unsigned acc) {
  const Instruction& i = *recs_[k];
  const Shape& sh = shapes_[k];
  switch (sh.kind) {
    case Kind::Arith: emit_arith(i, sh); break;
    case Kind::Logical: emit_logical(i, sh); break;
    case Kind::Shift: emit_shift(i, sh); break;
    case Kind::Extend: emit_extend(i, sh); break;
    case Kind::Mul:
      read(rax, i.n, i.pc);
      read(rdx, i.m, i.pc);
      e_.imul(rax, rdx);
      if (sh.flags) flags_nz(rax);
      write(i.d, rax, false);
      break;
    case Kind::Rev:
      read(rax, i.m, i.pc);
      e_.bswap(rax);
      write(i.d, rax, false);
      break;
    case Kind::Const: e_.mov(R(i.d), i.op == Op::ADR_T1 ? ((i.pc + 4) & ~3u) + i.imm : i.imm); break;
    case Kind::Load: emit_load(k, i, sh); break;
    case Kind::Store: emit_store(k, i, sh); break;
    case Kind::Branch: emit_branch(k, acc); break;
    case Kind::Push: emit_push(k, i); break;
    case Kind::Pop: emit_pop(k, i, acc); break;
    case Kind::Indirect:
      if (sh.then == Shape::Then::End) emit_indirect(k, i, acc);  // (followed: LR is known)
      break;
    case Kind::It:  // its instructions carry their conditions
    case Kind::None: break;
  }
}

std::size_t Translator::Builder::unless(std::uint8_t c) {
  switch (c) {
    case cond::kEq: e_.alu8(x64::cmp, Z(), 0); return e_.jcc(e);
    case cond::kNe: e_.alu8(x64::cmp, Z(), 0); return e_.jcc(ne);
    case cond::kCs: e_.alu8(x64::cmp, C(), 0); return e_.jcc(e);
    case cond::kCc: e_.alu8(x64::cmp, C(), 0); return e_.jcc(ne);
    case cond::kMi: e_.alu8(x64::cmp, N(), 0); return e_.jcc(e);
    case cond::kPl: e_.alu8(x64::cmp, N(), 0); return e_.jcc(ne);
    case cond::kVs: e_.alu8(x64::cmp, V(), 0); return e_.jcc(e);
    case cond::kVc: e_.alu8(x64::cmp, V(), 0); return e_.jcc(ne);
    case cond::kHi:  // C and not Z: C > Z
    case cond::kLs:
      e_.movzx8(rax, C());
      e_.alu8(x64::cmp, rax, Z());
      return e_.jcc(c == cond::kHi ? be : a);
    case cond::kGe:  // N = V
    case cond::kLt:
      e_.movzx8(rax, N());
      e_.alu8(x64::cmp, rax, V());
      return e_.jcc(c == cond::kGe ? ne : e);
    default:  // GT, LE: (N xor V) or Z is 0 for GT
      e_.movzx8(rax, N());
      e_.alu8(xor_, rax, V());
      e_.alu8(or_, rax, Z());
      return e_.jcc(c == cond::kGt ? ne : e);
  }
}

void Translator::Builder::emit_branch(std::size_t k, unsigned acc) {
  const Instruction& i = *recs_[k];
  const Shape& sh = shapes_[k];
  const Instruction* target = near_target(i);
  const unsigned base = k == 0 ? 0 : i.cycles;
  const unsigned refill = static_cast<unsigned>(c_.refill_);
  std::size_t not_taken = 0;
  switch (static_cast<BranchKind>(sh.op)) {
    case BranchKind::BL: e_.mov(R(14), (i.pc + 4) | 1u); [[fallthrough]];
    case BranchKind::B:
      // Followed, or the block's last.
      if (sh.then == Shape::Then::End) taken(k, acc + base, target);
      return;
    case BranchKind::Cbz:
      e_.alu(x64::cmp, R(i.n), 0u);
      not_taken = e_.jcc(i.x ? e : ne);  // CBNZ branches on non-zero
      break;
    case BranchKind::BCond: not_taken = unless(i.cond); break;
  }
  // Taken, the block leaves; not taken, it goes on with the next instruction
  // (or leaves for it, if this is its last).
  taken(k, acc + base + refill, target);
  e_.bind(not_taken);
  // A polling loop's branch ends the block: not taken, it leaves for the
  // instruction after it (what follows in the code is the exits' code).
  if (sh.then == Shape::Then::End) leave(k + 1, acc + base, recs_[k] + i.size / 2);
}

void Translator::Builder::taken(std::size_t k, unsigned acc, const Instruction* target) {
  const Instruction& i = *recs_[k];
  if (!i.loop) return leave(k + 1, acc, target);
  // A branch that closes a polling loop: the loop skip looks at the state
  // as the run loop leaves it while the branch executes.
  if (acc) e_.alu64(add, core(c_.cycles_), static_cast<std::int32_t>(acc));
  if (k) e_.alu64(add, core(c_.instructions_), static_cast<std::int32_t>(k));
  e_.mov(core(c_.pc_), i.pc);
  e_.mov64(rax, reinterpret_cast<std::uint64_t>(target));
  e_.mov64(core(c_.next_rec_), rax);
  e_.alu64(x64::sub, rsp, 8);
  e_.mov64(rax, reinterpret_cast<std::uint64_t>(&Translator::loop_branch_taken));
  e_.call(rax);  // RDI: the core
  e_.alu64(add, rsp, 8);
  e_.ret();
}

std::vector<std::uint8_t> Translator::Builder::build() {
  const std::size_t n = recs_.size();

  bool memory = false;
  for (const Shape& sh : shapes_) {
    memory |= sh.kind == Kind::Load || sh.kind == Kind::Store || sh.kind == Kind::Push || sh.kind == Kind::Pop;
  }

  // The run loop's tests, for every boundary inside the block.
  e_.alu8(x64::cmp, core(c_.fast_), 0);
  std::size_t fallback[4];
  fallback[0] = e_.jcc(e);
  e_.alu8(x64::cmp, core(c_.it_), 0);
  fallback[1] = e_.jcc(ne);
  unsigned before_last = cycles_of(0);  // cycles from the head's base count to the last instruction's start
  if (shapes_[0].kind == Kind::Load || shapes_[0].kind == Kind::Store) before_last += extra_cycle();
  for (std::size_t k = 1; k + 1 < n; ++k) {
    before_last += cycles_of(k);
    if (shapes_[k].kind == Kind::Load && shapes_[k].itstate) before_last += extra_cycle();  // the next one's, at run time
  }
  e_.mov64(rax, core(c_.cycles_));
  if (before_last) e_.alu64(add, rax, static_cast<std::int32_t>(before_last));
  e_.alu64(x64::cmp, rax, core(c_.deadline_));
  fallback[2] = e_.jcc(ae);
  before_last_ = before_last;
  // (A block that follows branches may not lie in one piece: the range of
  // its later instructions' addresses, a few more than need be.)
  std::uint32_t low = ~0u, high = 0;
  for (std::size_t k = 1; k < n; ++k) {
    low = std::min(low, recs_[k]->pc);
    high = std::max(high, recs_[k]->pc);
  }
  e_.mov(rax, core(c_.until_));
  e_.alu(x64::sub, rax, low);
  e_.alu(x64::cmp, rax, high - low);
  fallback[3] = e_.jcc(be);

  load_registers(memory);

  unsigned acc = 0;
  for (std::size_t k = 0; k < n; ++k) {
    acc_before_.push_back(acc);
    const Shape& sh = shapes_[k];
    if (sh.itstate == 0 || sh.itstate >> 4 == cond::kAl) {  // (IT AL: every instruction runs)
      emit_instruction(k, acc);
    } else {
      // Under its condition; when it fails the instruction takes one cycle
      // (and a load or store after a failed load does not pipeline: its
      // code sees that no load happened).
      const std::size_t fails = unless(static_cast<std::uint8_t>(sh.itstate >> 4));
      emit_instruction(k, acc);
      const std::size_t done = e_.jmp();
      e_.bind(fails);
      const int adjust = static_cast<int>(timing::kConditionFailed) - static_cast<int>(cycles_of(k));
      if (adjust) e_.alu64(add, core(c_.cycles_), adjust);
      e_.bind(done);
    }
    acc += cycles_of(k);
  }
  // The last instruction goes on to another block.
  if (const Shape& last = shapes_[n - 1]; last.then != Shape::Then::End) {
    leave(n, acc, last.then == Shape::Then::Target ? last.target : recs_[n - 1] + recs_[n - 1]->size / 2);
  }

  // Exits before instruction k > 0: the state is exact at that boundary, and
  // the run loop goes on with instruction k's record.
  // (One exit per instruction, shared by the jumps to it.)
  std::stable_sort(exits_.begin(), exits_.end(), [](const Exit& a, const Exit& b) { return a.k < b.k; });
  for (std::size_t x0 = 0; x0 < exits_.size();) {
    const Exit& x = exits_[x0];
    std::size_t x1 = x0;
    while (x1 < exits_.size() && exits_[x1].k == x.k) ++x1;
    if (x.k == 0) {
      x0 = x1;
      continue;
    }
    for (std::size_t y = x0; y < x1; ++y) e_.bind(exits_[y].site);
    x0 = x1;
    if (const std::uint8_t it = shapes_[x.k].itstate) {
      // Inside an IT block: the run loop takes the instruction through its
      // condition again (Core::continue_in_it_block).
      e_.mov8(flag(offsetof(CoreState, itstate)), it);
      e_.mov64(rax, reinterpret_cast<std::uint64_t>(recs_[x.k]));
      e_.mov64(core(c_.it_next_), rax);
      e_.mov(core(c_.it_block_.pc), recs_[x.k]->pc);
      leave(x.k, acc_before_[x.k], &c_.it_block_);
    } else {
      leave(x.k, acc_before_[x.k], recs_[x.k]);
    }
  }
  // The head's own execute function: when the tests fail, and for an access
  // of the head's that the block does not make.
  for (std::size_t site : fallback) e_.bind(site);
  for (const Exit& x : exits_) {
    if (x.k == 0) e_.bind(x.site);
  }
  e_.mov64(rax, reinterpret_cast<std::uint64_t>(own_));
  e_.jmp(rax);
  return e_.code();
}

// ---- the translator -------------------------------------------------------------

namespace {
constexpr std::size_t kMaxInstructions = 48;
}  // namespace

Translator::Translator(Core& core, std::size_t capacity) : core_(core) {
  if (!kHostTranslates || capacity <= kGuard) return;
  void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  memory_ = static_cast<std::uint8_t*>(p);
  std::memset(memory_, 0xCC, kGuard);
  capacity_ = capacity;
}

Translator::~Translator() {
  if (memory_) munmap(memory_, capacity_);
}

void* Translator::place(const std::vector<std::uint8_t>& code) {
  const std::size_t at = (used_ + 15) & ~std::size_t{15};
  if (!memory_ || at + code.size() > capacity_) return nullptr;
  std::memcpy(memory_ + at, code.data(), code.size());
  used_ = at + code.size();
  return memory_ + at;
}

bool Translator::installed(const Instruction& rec) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(rec.execute);
  return memory_ && p >= memory_ && p < memory_ + capacity_;
}

bool Translator::compiles(const Instruction& i) { return classify(i).kind != Kind::None; }

void Translator::translate(Instruction& head) {
  std::vector<Instruction*> work{&head};
  for (std::size_t w = 0; w < work.size() && w < 8; ++w) {
    Instruction& first = *work[w];
    if (installed(first)) continue;
    // The decoded record after `r` in its window, or null.
    auto next_of = [&](const Instruction* r) -> Instruction* {
      const std::uint32_t next = r->pc + r->size;
      Instruction* following = core_.window_record(next);
      if (!following || following != r + r->size / 2) return nullptr;
      Instruction* decoded = &core_.fetch(next);
      return decoded == following ? decoded : nullptr;  // not decodable: the run loop sees its fault
    };
    auto translatable = [&](const Instruction& r, const Shape& sh) {
      // The head of another block ends this one: blocks do not overlap.
      if (sh.kind == Kind::None || installed(r)) return false;
      if (sh.kind == Kind::Push) return core_.fast_store_.span >= 4 * 9u && core_.fast_store_.host;
      if (sh.kind == Kind::Pop) return core_.fast_load_[0].span >= 4 * 9u;
      return (sh.kind != Kind::Load && sh.kind != Kind::Store) ||
             memory_path(sh.kind == Kind::Store,
                         sh.address == Shape::Address::Literal ? std::optional(literal_address(r, sh)) : std::nullopt);
    };
    Instruction* rec = &first;
    std::vector<Instruction*> recs;
    std::vector<Shape> shapes;
    std::uint32_t return_to = 0;  // LR's value after the block's last BL, without bit 0 (0: none)
    bool writes_lr = false;                  // and an instruction since wrote LR
    while (rec && recs.size() < kMaxInstructions) {
      Shape sh = classify(*rec);
      if (!translatable(*rec, sh)) break;
      if (sh.kind == Kind::It) {
        // The whole IT block, or the block ends before it.
        std::vector<Instruction*> inner{rec};
        std::vector<Shape> inner_shapes{sh};
        Instruction* r = rec;
        for (std::uint8_t it = static_cast<std::uint8_t>(rec->imm); it && r; it = ITAdvance(it)) {
          r = next_of(r);
          if (!r) break;
          Shape s = classify(*r);
          if (!translatable(*r, s) || !in_it_block(s.kind)) {
            r = nullptr;
            break;
          }
          s.itstate = it;
          if (s.flags_outside_it) s.flags = false;
          inner.push_back(r);
          inner_shapes.push_back(s);
        }
        if (!r || recs.size() + inner.size() > kMaxInstructions) break;
        recs.insert(recs.end(), inner.begin(), inner.end());
        shapes.insert(shapes.end(), inner_shapes.begin(), inner_shapes.end());
        rec = next_of(r);
        continue;
      }
      // Where it goes on.
      Instruction* next = nullptr;
      if (sh.kind == Kind::Branch) {
        const auto b = static_cast<BranchKind>(sh.op);
        Instruction* t = near_target(*rec);
        if (rec->loop) {
          sh.then = Shape::Then::End;
        } else if (b == BranchKind::B || b == BranchKind::BL) {
          sh.then = Shape::Then::Target;
          sh.target = t;
          if (b == BranchKind::BL) return_to = rec->pc + 4;
          next = core_.window_record(t->pc) == t ? &core_.fetch(t->pc) : nullptr;
          if (next != t) next = nullptr;
        } else {
          next = next_of(rec);  // conditional: the block leaves when it is taken
        }
      } else if (sh.kind == Kind::Indirect) {
        // BX LR back to the BL this block made, LR unchanged since: a return
        // whose target is known.
        if (sh.op == 0 && rec->m == 14 && return_to && !writes_lr) {  // BX LR
          Instruction* t = core_.window_record(return_to);
          if (t && &core_.fetch(return_to) == t) {
            sh.then = Shape::Then::Target;
            sh.target = next = t;
          }
        }
        if (sh.then != Shape::Then::Target) sh.then = Shape::Then::End;
        return_to = 0;
      } else if (sh.kind == Kind::Pop && (rec->imm & 0x8000u)) {
        sh.then = Shape::Then::End;
      } else {
        next = next_of(rec);
      }
      if (sh.kind == Kind::Branch && static_cast<BranchKind>(sh.op) == BranchKind::BL) {
        writes_lr = false;
      } else if (writes_register(*rec, sh, 14)) {
        writes_lr = true;
      }
      recs.push_back(rec);
      shapes.push_back(sh);
      if (sh.then == Shape::Then::End) break;
      rec = next;
    }
    if (recs.size() < 2) continue;
    void* code = place(Builder(core_, recs, shapes, first.execute, &drops_).build());
    if (!code) {
      // Out of memory for code: start again with none (and a block made
      // afresh: it notes the blocks dropped so far).
      drop_all();
      code = place(Builder(core_, recs, shapes, first.execute, &drops_).build());
      if (!code) return;
    }
    std::uint32_t low = ~0u, high = 0;  // the guest code the block covers (with gaps, if it follows branches)
    for (const Instruction* r : recs) {
      low = std::min(low, r->pc);
      high = std::max(high, r->pc + r->size);
    }
    blocks_.push_back({&first, reinterpret_cast<Handler>(code), low, high});
    first.execute = reinterpret_cast<Handler>(code);
    lo_ = std::min(lo_, low);
    hi_ = std::max(hi_, high);
    // Where the block leaves by a branch, decoded already (a loop's head
    // inside the block just made): blocks of their own.
    for (std::size_t k = 0; k < recs.size(); ++k) {
      if (shapes[k].kind != Kind::Branch || shapes[k].then == Shape::Then::Target) continue;
      // (A conditional branch inside the block goes on in it when not taken.)
      Instruction* const exits[2] = {near_target(*recs[k]),
                                     k + 1 == recs.size() ? recs[k] + recs[k]->size / 2 : nullptr};
      for (Instruction* t : exits) {
        if (t && core_.window_record(t->pc) == t && t->execute != &Core::decode_and_execute && !installed(*t)) {
          work.push_back(t);
        }
      }
    }
  }
}

// Memory accesses the block makes: single loads and stores whose regions
// exist (a literal's address is known: it must lie in one).
bool Translator::memory_path(bool store, std::optional<std::uint32_t> literal) const {
  if (store) return core_.fast_store_.span != 0 && core_.fast_store_.host;
  if (!literal) return core_.fast_load_[0].span != 0;
  const std::uint32_t a = *literal;
  for (const Core::Fast& f : core_.fast_load_) {
    if (a - f.base < f.span) return true;
  }
  return false;
}

std::uint64_t Translator::slow_load(Core* core, std::uint32_t address, std::uint32_t size) {
  std::uint32_t v = 0;
  if (!core->MemU_read_slow(address, size, v, AccessKind::Normal)) return 0;
  return (std::uint64_t{1} << 32) | v;
}

bool Translator::slow_store(Core* core, std::uint32_t address, std::uint32_t value, std::uint32_t size) {
  return core->MemU_write_slow(address, size, value, AccessKind::Normal);
}

void Translator::loop_branch_taken(Core* core) { core->loop_branch_taken(); }

void Translator::uninstall(const Block& b) {
  ++drops_;
  if (b.head->execute != b.entry) return;
  // Back to decode, as a store over it would leave it.
  b.head->execute = &Core::decode_and_execute;
  for (Core::CodeCache& c : core_.caches_) {
    if (c.region.contains(b.head->pc, 2)) --c.decoded;
  }
}

void Translator::drop(std::uint32_t address, std::uint32_t len) {
  if (blocks_.empty() || address >= hi_ || address + len <= lo_) return;
  std::erase_if(blocks_, [&](const Block& b) {
    if (address >= b.end || address + len <= b.first) return false;
    uninstall(b);
    return true;
  });
}

void Translator::drop_all(bool forget) {
  if (!forget) {
    for (const Block& b : blocks_) uninstall(b);
  }
  blocks_.clear();
  ++drops_;
  used_ = kGuard;
  lo_ = ~0u;
  hi_ = 0;
}

}  // namespace orlix::sim::arm
