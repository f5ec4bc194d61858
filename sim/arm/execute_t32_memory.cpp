// The 32-bit loads and stores, as the manual's Operation pseudocode writes
// them, with the Cortex-M3's timing:
// - a single load or store takes 2 cycles, 1 when it follows a load
//   (LDR*, LDREX, STREX) whose destination it does not use for its address;
//   nothing pipelines after a store, nor before or after LDRD/STRD/LDM/STM;
// - an unaligned access costs 1 more cycle (2 for a word at an odd address);
// - LDRD/STRD 1 + 2, LDM/STM 1 + N, plus the refill when the PC is loaded;
// - TBB/TBH 2 + the refill.
//
// Where one instruction makes several accesses (LDRD, LDM, POP), every word
// is read before any register is written: a fault on a later word leaves
// the registers as they were, and the exception stacks this instruction's
// address, so it can simply be restarted.
#include "arm/execute_t32_memory.h"

#include <array>
#include <bit>
#include <cstdint>

#include "arm/alu.h"

namespace orlix::sim::arm::t32 {
namespace {

constexpr std::uint16_t reg_mask(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

void charge_access(Core& core, std::uint16_t address_regs) {
  if (!core.load_pipelined(address_regs)) core.add_cycles(timing::kNotPipelined);
}

void charge_unaligned(Core& core, std::uint32_t address, unsigned size) {
  if ((address & (size - 1)) == 0) return;
  core.add_cycles(timing::unaligned_cycles(address, size));
}

// UNPREDICTABLE choices the manual leaves to run time (a load to the PC not
// last in an IT block, or from an unaligned address) execute as UNDEFINED,
// as the decoder does with the others.
bool unpredictable(Core& core, bool condition) {
  if (condition) core.UsageFault(cfsr::kUndefInstr);
  return condition;
}

bool branch_in_it_not_last(const Core& core) { return core.InITBlock() && !core.LastInITBlock(); }

enum class Addressing : std::uint8_t { Immediate, Register, Literal, Unprivileged };

struct Address {
  std::uint32_t address;
  std::uint32_t offset_addr;  // the write-back value (Immediate)
  std::uint16_t regs;         // the registers the address uses
};

Address compute(const Core& core, const Instruction& insn, Addressing mode) {
  switch (mode) {
    case Addressing::Register: {
      const std::uint32_t address = core.R(insn.n) + LSL(core.R(insn.m), insn.shift_n);
      return {address, address, static_cast<std::uint16_t>(reg_mask(insn.n) | reg_mask(insn.m))};
    }
    case Addressing::Literal: {
      const std::uint32_t base = core.R(15) & ~3u;
      const std::uint32_t address = insn.add ? base + insn.imm : base - insn.imm;
      return {address, address, reg_mask(15)};
    }
    case Addressing::Immediate:
    case Addressing::Unprivileged:
      break;
  }
  const std::uint32_t rn = core.R(insn.n);
  const std::uint32_t offset_addr = insn.add ? rn + insn.imm : rn - insn.imm;
  return {insn.index ? offset_addr : rn, offset_addr, reg_mask(insn.n)};
}

constexpr AccessKind kind_of(Addressing mode) {
  return mode == Addressing::Unprivileged ? AccessKind::Unprivileged : AccessKind::Normal;
}

// LDR, LDRH, LDRSH, LDRB, LDRSB in every addressing mode. Only LDR may
// load the PC: LoadWritePC, an interworking branch.
template <unsigned kSize, bool kSigned, Addressing kMode>
[[gnu::noinline]] void load(Core& core, const Instruction& insn) {
  if (kSize == 4 && insn.t == 15 && unpredictable(core, branch_in_it_not_last(core))) return;
  const Address a = compute(core, insn, kMode);
  if (kSize == 4 && insn.t == 15 && unpredictable(core, (a.address & 3u) != 0)) return;
  std::uint32_t data = 0;
  if (!core.MemU_read(a.address, kSize, data, kind_of(kMode))) return;
  charge_access(core, a.regs);
  charge_unaligned(core, a.address, kSize);
  data = kSigned ? SignExtend(data, 8 * kSize) : ZeroExtend(data, 8 * kSize);
  if (kMode == Addressing::Immediate && insn.wback) core.set_R(insn.n, a.offset_addr);
  if (insn.t == 15) {
    core.LoadWritePC(data);
    core.branch_refill();
    return;
  }
  core.set_R(insn.t, data);
  core.load_completed(reg_mask(insn.t));
}

// STR, STRH, STRB: MemU[address, size] = R[t]<8*size-1:0>, then write-back.
template <unsigned kSize, Addressing kMode>
[[gnu::noinline]] void store(Core& core, const Instruction& insn) {
  const Address a = compute(core, insn, kMode);
  const std::uint32_t data = kSize == 4 ? core.R(insn.t) : ZeroExtend(core.R(insn.t), 8 * kSize);
  if (!core.MemU_write(a.address, kSize, data, kind_of(kMode))) return;
  charge_access(core, a.regs);
  charge_unaligned(core, a.address, kSize);
  if (kMode == Addressing::Immediate && insn.wback) core.set_R(insn.n, a.offset_addr);
}

// [Rn, Rm, LSL #shift_n] with the host-memory access inline; the rest, and
// a word load to SP or PC, in the general function.
template <unsigned kSize, bool kSigned>
void load_reg(Core& core, const Instruction& insn) {
  const unsigned t = insn.t;
  if (kSize == 4 && (t == 13 || t == 15)) return load<kSize, kSigned, Addressing::Register>(core, insn);
  const std::uint32_t address = core.R(insn.n) + LSL(core.R(insn.m), insn.shift_n);
  std::uint32_t data;
  if (!core.fast_load(address, kSize, data)) return load<kSize, kSigned, Addressing::Register>(core, insn);
  charge_access(core, static_cast<std::uint16_t>(reg_mask(insn.n) | reg_mask(insn.m)));
  core.set_R_plain(t, kSigned ? SignExtend(data, 8 * kSize) : data);
  core.load_completed(reg_mask(t));
}

template <unsigned kSize>
void store_reg(Core& core, const Instruction& insn) {
  const std::uint32_t address = core.R(insn.n) + LSL(core.R(insn.m), insn.shift_n);
  std::uint8_t* const host = core.store_target(address, kSize);
  if (!host) return store<kSize, Addressing::Register>(core, insn);
  const std::uint32_t data = core.R(insn.t);
  charge_access(core, static_cast<std::uint16_t>(reg_mask(insn.n) | reg_mask(insn.m)));
  store_host(host, kSize, data);
  core.stored(address, kSize);
}

}  // namespace

#define ORLIX_ARM_DEFINE_LOAD(op, size, is_signed)                                                          \
  void exec_##op##_imm(Core& core, const Instruction& insn) { load<size, is_signed, Addressing::Immediate>(core, insn); } \
  void exec_##op##_reg(Core& core, const Instruction& insn) { load_reg<size, is_signed>(core, insn); }                   \
  void exec_##op##_lit(Core& core, const Instruction& insn) { load<size, is_signed, Addressing::Literal>(core, insn); }   \
  void exec_##op##t(Core& core, const Instruction& insn) { load<size, is_signed, Addressing::Unprivileged>(core, insn); }
ORLIX_ARM_DEFINE_LOAD(ldr, 4, false)
ORLIX_ARM_DEFINE_LOAD(ldrh, 2, false)
ORLIX_ARM_DEFINE_LOAD(ldrsh, 2, true)
ORLIX_ARM_DEFINE_LOAD(ldrb, 1, false)
ORLIX_ARM_DEFINE_LOAD(ldrsb, 1, true)
#undef ORLIX_ARM_DEFINE_LOAD

#define ORLIX_ARM_DEFINE_STORE(op, size)                                                                  \
  void exec_##op##_imm(Core& core, const Instruction& insn) { store<size, Addressing::Immediate>(core, insn); } \
  void exec_##op##_reg(Core& core, const Instruction& insn) { store_reg<size>(core, insn); }                    \
  void exec_##op##t(Core& core, const Instruction& insn) { store<size, Addressing::Unprivileged>(core, insn); }
ORLIX_ARM_DEFINE_STORE(str, 4)
ORLIX_ARM_DEFINE_STORE(strh, 2)
ORLIX_ARM_DEFINE_STORE(strb, 1)
#undef ORLIX_ARM_DEFINE_STORE

// ---- immediate offsets: an execute function per addressing mode ------------------
// [Rn, #+/-imm] (offset), [Rn, #+/-imm]! (pre-indexed), [Rn], #+/-imm
// (post-indexed), chosen at decode with the sign of the offset, so that the
// byte loops of memset, memcpy and strlen test nothing of the mode when they
// run. Each does the access only when the host memory takes it at once; any
// other case (the port, a fault, an unaligned address, a watchpoint) goes to
// the general function above, which starts over: nothing has been written
// by then.

namespace {

enum class Index : std::uint8_t { Offset, PreIndexed, PostIndexed };

template <unsigned kSize, bool kSigned, Index kIndex, bool kAdd>
void load_imm(Core& core, const Instruction& insn) {
  const unsigned n = insn.n, t = insn.t;
  const std::uint32_t rn = core.R(n);
  const std::uint32_t offset_addr = kAdd ? rn + insn.imm : rn - insn.imm;
  const std::uint32_t address = kIndex == Index::PostIndexed ? rn : offset_addr;
  std::uint32_t data;
  if (!core.fast_load(address, kSize, data)) return load<kSize, kSigned, Addressing::Immediate>(core, insn);
  charge_access(core, reg_mask(n));
  if (kIndex != Index::Offset) core.set_R_plain(n, offset_addr);
  core.set_R_plain(t, kSigned ? SignExtend(data, 8 * kSize) : data);
  core.load_completed(reg_mask(t));
}

template <unsigned kSize, Index kIndex, bool kAdd>
void store_imm(Core& core, const Instruction& insn) {
  const unsigned n = insn.n;
  const std::uint32_t rn = core.R(n);
  const std::uint32_t offset_addr = kAdd ? rn + insn.imm : rn - insn.imm;
  const std::uint32_t address = kIndex == Index::PostIndexed ? rn : offset_addr;
  std::uint8_t* const host = core.store_target(address, kSize);
  if (!host) return store<kSize, Addressing::Immediate>(core, insn);
  const std::uint32_t data = core.R(insn.t);
  charge_access(core, reg_mask(n));
  if (kIndex != Index::Offset) core.set_R_plain(n, offset_addr);
  store_host(host, kSize, data);
  core.stored(address, kSize);
}

// An instruction's forms, [mode][add].
struct ImmediateForms {
  bool store;
  Handler forms[3][2];
};

template <unsigned kSize, bool kSigned>
constexpr ImmediateForms load_forms() {
  using enum Index;
  return {false,
          {{load_imm<kSize, kSigned, Offset, false>, load_imm<kSize, kSigned, Offset, true>},
           {load_imm<kSize, kSigned, PreIndexed, false>, load_imm<kSize, kSigned, PreIndexed, true>},
           {load_imm<kSize, kSigned, PostIndexed, false>, load_imm<kSize, kSigned, PostIndexed, true>}}};
}

template <unsigned kSize>
constexpr ImmediateForms store_forms() {
  using enum Index;
  return {true,
          {{store_imm<kSize, Offset, false>, store_imm<kSize, Offset, true>},
           {store_imm<kSize, PreIndexed, false>, store_imm<kSize, PreIndexed, true>},
           {store_imm<kSize, PostIndexed, false>, store_imm<kSize, PostIndexed, true>}}};
}

}  // namespace

// ---- dual -------------------------------------------------------------------------
// MemA: an unaligned address is a UsageFault UNALIGNED whatever CCR.UNALIGN_TRP.

namespace {

template <Addressing kMode>
void load_dual(Core& core, const Instruction& insn) {
  const Address a = compute(core, insn, kMode);
  std::uint32_t first = 0, second = 0;
  if (!core.MemA_read(a.address, 4, first)) return;
  if (!core.MemA_read(a.address + 4, 4, second)) return;
  core.add_cycles(timing::kDualTransfers);
  core.set_R(insn.t, first);
  core.set_R(insn.t2, second);
  if (kMode == Addressing::Immediate && insn.wback) core.set_R(insn.n, a.offset_addr);
}

void store_dual(Core& core, const Instruction& insn) {
  const Address a = compute(core, insn, Addressing::Immediate);
  if (!core.MemA_write(a.address, 4, core.R(insn.t))) return;
  if (!core.MemA_write(a.address + 4, 4, core.R(insn.t2))) return;
  core.add_cycles(timing::kDualTransfers);
  if (insn.wback) core.set_R(insn.n, a.offset_addr);
}

// Rt and Rt2 are never SP or PC (the decoder's BadReg checks); the base is
// not SP when written back (immediate_form).
template <Index kIndex, bool kAdd>
void load_dual_imm(Core& core, const Instruction& insn) {
  const std::uint32_t rn = core.R(insn.n);
  const std::uint32_t offset_addr = kAdd ? rn + insn.imm : rn - insn.imm;
  const std::uint32_t address = kIndex == Index::PostIndexed ? rn : offset_addr;
  std::uint32_t first, second;
  if (!core.fast_load(address, 4, first) || !core.fast_load(address + 4, 4, second)) {
    return load_dual<Addressing::Immediate>(core, insn);
  }
  core.add_cycles(timing::kDualTransfers);
  core.set_R_plain(insn.t, first);
  core.set_R_plain(insn.t2, second);
  if (kIndex != Index::Offset) core.set_R_plain(insn.n, offset_addr);
}

// The first word is stored only when the second can be too, so that giving
// up leaves memory as it was.
template <Index kIndex, bool kAdd>
void store_dual_imm(Core& core, const Instruction& insn) {
  const std::uint32_t rn = core.R(insn.n);
  const std::uint32_t offset_addr = kAdd ? rn + insn.imm : rn - insn.imm;
  const std::uint32_t address = kIndex == Index::PostIndexed ? rn : offset_addr;
  const std::uint32_t first = core.R(insn.t), second = core.R(insn.t2);
  if (!core.store_block(address, 8, [&](std::uint8_t* p) {
        store_host(p, 4, first);
        store_host(p + 4, 4, second);
      })) {
    return store_dual(core, insn);
  }
  core.add_cycles(timing::kDualTransfers);
  if (kIndex != Index::Offset) core.set_R_plain(insn.n, offset_addr);
}

constexpr ImmediateForms kImmediateForms[] = {
    load_forms<4, false>(),
    load_forms<2, false>(),
    load_forms<2, true>(),
    load_forms<1, false>(),
    load_forms<1, true>(),
    store_forms<4>(),
    store_forms<2>(),
    store_forms<1>(),
    {false,
     {{load_dual_imm<Index::Offset, false>, load_dual_imm<Index::Offset, true>},
      {load_dual_imm<Index::PreIndexed, false>, load_dual_imm<Index::PreIndexed, true>},
      {load_dual_imm<Index::PostIndexed, false>, load_dual_imm<Index::PostIndexed, true>}}},
    {true,
     {{store_dual_imm<Index::Offset, false>, store_dual_imm<Index::Offset, true>},
      {store_dual_imm<Index::PreIndexed, false>, store_dual_imm<Index::PreIndexed, true>},
      {store_dual_imm<Index::PostIndexed, false>, store_dual_imm<Index::PostIndexed, true>}}},
};

}  // namespace

void exec_ldrd_imm(Core& core, const Instruction& insn) { load_dual<Addressing::Immediate>(core, insn); }
void exec_ldrd_lit(Core& core, const Instruction& insn) { load_dual<Addressing::Literal>(core, insn); }
void exec_strd_imm(Core& core, const Instruction& insn) { store_dual(core, insn); }

namespace {

// The forms of each instruction, in kImmediateForms; -1 for the others.
int immediate_forms_of(Op op) {
  switch (op) {
    case Op::LDR_imm_T3: case Op::LDR_imm_T4: return 0;
    case Op::LDRH_imm_T2: case Op::LDRH_imm_T3: return 1;
    case Op::LDRSH_imm_T1: case Op::LDRSH_imm_T2: return 2;
    case Op::LDRB_imm_T2: case Op::LDRB_imm_T3: return 3;
    case Op::LDRSB_imm_T1: case Op::LDRSB_imm_T2: return 4;
    case Op::STR_imm_T3: case Op::STR_imm_T4: return 5;
    case Op::STRH_imm_T2: case Op::STRH_imm_T3: return 6;
    case Op::STRB_imm_T2: case Op::STRB_imm_T3: return 7;
    case Op::LDRD_imm_T1: return 8;
    case Op::STRD_imm_T1: return 9;
    default: return -1;
  }
}

// The general function keeps the cases whose registers have rules of their
// own: a base SP written back (bits 1:0 cleared), a load to SP or PC.
bool plain_registers(const Instruction& insn, bool store) {
  const bool written_back = !insn.index || insn.wback;
  return !(written_back && insn.n == 13) && (store || (insn.t != 13 && insn.t != 15));
}

}  // namespace

bool has_immediate_forms(const Instruction& insn) {
  const int f = immediate_forms_of(insn.op);
  return f >= 0 && plain_registers(insn, kImmediateForms[f].store);
}

Handler immediate_form(const Instruction& insn) {
  if (!has_immediate_forms(insn)) return insn.execute;
  const Index index = !insn.index ? Index::PostIndexed : insn.wback ? Index::PreIndexed : Index::Offset;
  return kImmediateForms[immediate_forms_of(insn.op)].forms[static_cast<unsigned>(index)][insn.add];
}

// ---- exclusive --------------------------------------------------------------------
// The address is R[n] + imm32 (imm32 = 0 for the byte and halfword forms).
// A store exclusive checks alignment before the monitor, so that an
// unaligned one faults without touching R[d].

namespace {

template <unsigned kSize>
void load_exclusive(Core& core, const Instruction& insn) {
  const std::uint32_t address = core.R(insn.n) + insn.imm;
  core.SetExclusiveMonitors(address, kSize);
  std::uint32_t data = 0;
  if (!core.MemA_read(address, kSize, data, AccessKind::Exclusive)) return;
  charge_access(core, reg_mask(insn.n));
  core.set_R(insn.t, data);
  core.load_completed(reg_mask(insn.t));
}

template <unsigned kSize>
void store_exclusive(Core& core, const Instruction& insn) {
  const std::uint32_t address = core.R(insn.n) + insn.imm;
  if (address & (kSize - 1)) return core.UsageFault(cfsr::kUnaligned);
  std::uint32_t status = 1;
  if (core.ExclusiveMonitorsPass(address, kSize)) {
    const std::uint32_t data = kSize == 4 ? core.R(insn.t) : ZeroExtend(core.R(insn.t), 8 * kSize);
    if (!core.MemA_write(address, kSize, data, AccessKind::Exclusive)) return;
    status = 0;
  }
  charge_access(core, reg_mask(insn.n));
  core.set_R(insn.d, status);
  core.load_completed(reg_mask(insn.d));
}

}  // namespace

void exec_ldrex(Core& core, const Instruction& insn) { load_exclusive<4>(core, insn); }
void exec_ldrexb(Core& core, const Instruction& insn) { load_exclusive<1>(core, insn); }
void exec_ldrexh(Core& core, const Instruction& insn) { load_exclusive<2>(core, insn); }
void exec_strex(Core& core, const Instruction& insn) { store_exclusive<4>(core, insn); }
void exec_strexb(Core& core, const Instruction& insn) { store_exclusive<1>(core, insn); }
void exec_strexh(Core& core, const Instruction& insn) { store_exclusive<2>(core, insn); }

// ---- multiple ---------------------------------------------------------------------

namespace {

// LDM (increment after) and LDMDB: registers in ascending order from the
// lowest address; the PC last, by LoadWritePC; write-back unless the base
// is loaded. A block that lies in host memory cannot fault, and its words
// go straight to the registers; elsewhere it goes word by word, every word
// read before any register is written. The list never holds SP (the
// decoder's rule).
void load_multiple(Core& core, const Instruction& insn, bool decrement_before) {
  const std::uint32_t registers = insn.imm;
  if (Bit(registers, 15) && unpredictable(core, branch_in_it_not_last(core))) return;
  const unsigned count = insn.x;
  const std::uint32_t rn = core.R(insn.n);
  const std::uint32_t start = decrement_before ? rn - 4 * count : rn;
  std::array<std::uint32_t, 16> data;
  if (!core.load_block(start, 4 * count, [&](const std::uint8_t* p) {
        for (std::uint32_t m = registers & 0x7FFFu; m; m &= m - 1, p += 4) {
          core.set_R_plain(std::countr_zero(m), load_host(p, 4));
        }
        if (Bit(registers, 15)) data[15] = load_host(p, 4);
      })) {
    std::uint32_t address = start;
    for (std::uint32_t m = registers; m; m &= m - 1, address += 4) {
      if (!core.MemA_read(address, 4, data[std::countr_zero(m)])) return;
    }
    for (std::uint32_t m = registers & 0x7FFFu; m; m &= m - 1) {
      core.set_R_plain(std::countr_zero(m), data[std::countr_zero(m)]);
    }
  }
  core.add_cycles(timing::transfer_cycles(count));
  if (insn.wback && !Bit(registers, insn.n)) core.set_R(insn.n, decrement_before ? start : rn + 4 * count);
  if (Bit(registers, 15)) {
    core.LoadWritePC(data[15]);
    core.branch_refill();
  }
}

// STM (increment after) and STMDB: ascending from the lowest address; a
// fault on a later word leaves the earlier ones stored and the base as it was.
void store_multiple(Core& core, const Instruction& insn, bool decrement_before) {
  const std::uint32_t registers = insn.imm;
  const unsigned count = insn.x;
  const std::uint32_t rn = core.R(insn.n);
  const std::uint32_t start = decrement_before ? rn - 4 * count : rn;
  if (!core.store_block(start, 4 * count, [&](std::uint8_t* p) {
        for (std::uint32_t m = registers; m; m &= m - 1, p += 4) store_host(p, 4, core.R(std::countr_zero(m)));
      })) {
    std::uint32_t address = start;
    for (std::uint32_t m = registers; m; m &= m - 1, address += 4) {
      if (!core.MemA_write(address, 4, core.R(std::countr_zero(m)))) return;
    }
  }
  core.add_cycles(timing::transfer_cycles(count));
  if (insn.wback) core.set_R(insn.n, decrement_before ? start : rn + 4 * count);
}

}  // namespace

void exec_ldm(Core& core, const Instruction& insn) { load_multiple(core, insn, false); }
void exec_ldmdb(Core& core, const Instruction& insn) { load_multiple(core, insn, true); }
void exec_stm(Core& core, const Instruction& insn) { store_multiple(core, insn, false); }
void exec_stmdb(Core& core, const Instruction& insn) { store_multiple(core, insn, true); }

// ---- table branches, hints ----------------------------------------------------------

namespace {

// BranchWritePC(PC + 2 * entry), the entry a byte at R[n] + R[m] or a
// halfword at R[n] + LSL(R[m], 1).
template <unsigned kSize>
void table_branch(Core& core, const Instruction& insn) {
  if (unpredictable(core, branch_in_it_not_last(core))) return;
  const std::uint32_t address = core.R(insn.n) + (kSize == 2 ? LSL(core.R(insn.m), 1) : core.R(insn.m));
  std::uint32_t entry = 0;
  if (!core.MemU_read(address, kSize, entry)) return;
  charge_unaligned(core, address, kSize);
  core.BranchWritePC(core.R(15) + 2 * entry);
  core.branch_refill();
}

}  // namespace

void exec_tbb(Core& core, const Instruction& insn) { table_branch<1>(core, insn); }
void exec_tbh(Core& core, const Instruction& insn) { table_branch<2>(core, insn); }

// The Cortex-M3 has no cache to preload: PLD and PLI complete as a NOP.
void exec_preload(Core&, const Instruction&) {}

}  // namespace orlix::sim::arm::t32
