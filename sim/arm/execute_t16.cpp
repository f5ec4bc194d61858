// The 16-bit data-processing, load and store instructions, in the words of
// their pseudocode.
#include "arm/execute.h"

#include <bit>

namespace orlix::sim::arm {
namespace {

// R[d] = result for a destination the decoder has classified, with
// ALUWritePC's refill for the PC.
template <Dest kDest>
inline void write_result(Core& c, unsigned d, std::uint32_t result) {
  switch (kDest) {
    case Dest::Reg: c.state().r[d] = result; break;
    case Dest::Sp: c.set_R(13, result); break;
    case Dest::Pc:
      c.ALUWritePC(result);
      c.branch_refill();
      break;
  }
}

// The encodings with 3-bit register fields name R0-R7 only: R[d] has no PC
// or SP case, and their setflags is !InITBlock().
inline void write_low(Core& c, unsigned d, std::uint32_t result) { c.state().r[d] = result; }

// The AddResult locals are not const: GCC keeps a const aggregate whole and
// copies its carry and overflow bytes as one halfword, packed by shifts.
inline void add_sub(Core& c, const Instruction& i, std::uint32_t x, std::uint32_t y, bool carry_in) {
  AddResult r = AddWithCarry(x, y, carry_in);
  write_low(c, i.d, r.result);
  if (!c.InITBlock()) set_nzcv(c.state(), r.result, r.carry, r.overflow);
}

inline void logical(Core& c, const Instruction& i, std::uint32_t result) {
  write_low(c, i.d, result);
  if (!c.InITBlock()) set_nz(c.state(), result);
}

inline void shift(Core& c, const Instruction& i, ShiftResult r) {
  write_low(c, i.d, r.result);
  if (!c.InITBlock()) {
    CoreState& s = c.state();
    set_nz(s, r.result);
    s.c = r.carry;
  }
}

inline void compare(Core& c, std::uint32_t x, std::uint32_t y, bool carry_in) {
  AddResult r = AddWithCarry(x, y, carry_in);
  set_nzcv(c.state(), r.result, r.carry, r.overflow);
}

// A single load: one cycle when it pipelines behind a load, else two. Rt is
// R0-R7. The host-memory case inline; the others (the port, faults,
// unaligned addresses, watchpoints) in a function of their own.
template <unsigned kSize, bool kSigned>
[[gnu::noinline]] void load_general(Core& c, const Instruction& i, std::uint32_t address,
                                    std::uint16_t address_regs) {
  std::uint32_t v;
  if (!c.MemU_read_slow(address, kSize, v, AccessKind::Normal)) return;
  if constexpr (kSigned) v = SignExtend(v, kSize * 8);
  if (!c.load_pipelined(address_regs)) c.add_cycles(timing::kNotPipelined);
  c.set_R_plain(i.t, v);
  c.load_completed(reg_bit(i.t));
}

template <unsigned kSize, bool kSigned, bool kLiteral = false>
inline void load(Core& c, const Instruction& i, std::uint32_t address, std::uint16_t address_regs) {
  const unsigned t = i.t;
  std::uint32_t v;
  if (!(kLiteral ? c.fast_load_literal(address, kSize, v) : c.fast_load(address, kSize, v))) {
    return load_general<kSize, kSigned>(c, i, address, address_regs);
  }
  if constexpr (kSigned) v = SignExtend(v, kSize * 8);
  if (!c.load_pipelined(address_regs)) c.add_cycles(timing::kNotPipelined);
  c.set_R_plain(t, v);
  c.load_completed(reg_bit(t));
}

// A single store: pipelines behind a load; nothing pipelines behind it.
template <unsigned kSize>
[[gnu::noinline]] void store_general(Core& c, const Instruction& i, std::uint32_t address,
                                     std::uint16_t address_regs) {
  if (!c.MemU_write_slow(address, kSize, c.R(i.t), AccessKind::Normal)) return;
  if (!c.load_pipelined(address_regs)) c.add_cycles(timing::kNotPipelined);
}

template <unsigned kSize>
inline void store(Core& c, const Instruction& i, std::uint32_t address, std::uint16_t address_regs) {
  std::uint8_t* const host = c.store_target(address, kSize);
  if (!host) return store_general<kSize>(c, i, address, address_regs);
  store_host(host, kSize, c.R(i.t));
  if (!c.load_pipelined(address_regs)) c.add_cycles(timing::kNotPipelined);
  c.stored(address, kSize);
}

}  // namespace

template <SRType kType>
void exec_shift_imm(Core& c, const Instruction& i) {
  shift(c, i, Shift_C(c.R(i.m), kType, i.shift_n, c.state().c));
}
template void exec_shift_imm<SRType::LSL>(Core&, const Instruction&);
template void exec_shift_imm<SRType::LSR>(Core&, const Instruction&);
template void exec_shift_imm<SRType::ASR>(Core&, const Instruction&);

template <SRType kType>
void exec_shift_reg(Core& c, const Instruction& i) {
  shift(c, i, Shift_C(c.R(i.n), kType, c.R(i.m) & 0xFF, c.state().c));
}
template void exec_shift_reg<SRType::LSL>(Core&, const Instruction&);
template void exec_shift_reg<SRType::LSR>(Core&, const Instruction&);
template void exec_shift_reg<SRType::ASR>(Core&, const Instruction&);
template void exec_shift_reg<SRType::ROR>(Core&, const Instruction&);

void exec_add_reg(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), c.R(i.m), false); }
void exec_sub_reg(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), ~c.R(i.m), true); }
void exec_add_imm(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), i.imm, false); }
void exec_sub_imm(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), ~i.imm, true); }
void exec_adc_reg(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), c.R(i.m), c.state().c); }
void exec_sbc_reg(Core& c, const Instruction& i) { add_sub(c, i, c.R(i.n), ~c.R(i.m), c.state().c); }
void exec_rsb_imm(Core& c, const Instruction& i) { add_sub(c, i, ~c.R(i.n), i.imm, true); }

template <Dest kDest>
void exec_add_reg_high(Core& c, const Instruction& i) {
  write_result<kDest>(c, i.d, AddWithCarry(c.R(i.n), c.R(i.m), false).result);
}
template void exec_add_reg_high<Dest::Reg>(Core&, const Instruction&);
template void exec_add_reg_high<Dest::Sp>(Core&, const Instruction&);
template void exec_add_reg_high<Dest::Pc>(Core&, const Instruction&);
void exec_add_sp_imm(Core& c, const Instruction& i) { c.set_R(i.d, AddWithCarry(c.R(13), i.imm, false).result); }
void exec_sub_sp_imm(Core& c, const Instruction& i) { c.set_R(i.d, AddWithCarry(c.R(13), ~i.imm, true).result); }

template <Dest kDest>
void exec_mov_reg(Core& c, const Instruction& i) { write_result<kDest>(c, i.d, c.R(i.m)); }
template void exec_mov_reg<Dest::Reg>(Core&, const Instruction&);
template void exec_mov_reg<Dest::Sp>(Core&, const Instruction&);
template void exec_mov_reg<Dest::Pc>(Core&, const Instruction&);

void exec_mov_imm(Core& c, const Instruction& i) { logical(c, i, i.imm); }
void exec_and_reg(Core& c, const Instruction& i) { logical(c, i, c.R(i.n) & c.R(i.m)); }
void exec_eor_reg(Core& c, const Instruction& i) { logical(c, i, c.R(i.n) ^ c.R(i.m)); }
void exec_orr_reg(Core& c, const Instruction& i) { logical(c, i, c.R(i.n) | c.R(i.m)); }
void exec_bic_reg(Core& c, const Instruction& i) { logical(c, i, c.R(i.n) & ~c.R(i.m)); }
void exec_mvn_reg(Core& c, const Instruction& i) { logical(c, i, ~c.R(i.m)); }
void exec_mul(Core& c, const Instruction& i) { logical(c, i, c.R(i.n) * c.R(i.m)); }
void exec_tst_reg(Core& c, const Instruction& i) { set_nz(c.state(), c.R(i.n) & c.R(i.m)); }

void exec_cmp_imm(Core& c, const Instruction& i) { compare(c, c.R(i.n), ~i.imm, true); }
void exec_cmp_reg(Core& c, const Instruction& i) { compare(c, c.R(i.n), ~c.R(i.m), true); }
void exec_cmn_reg(Core& c, const Instruction& i) { compare(c, c.R(i.n), c.R(i.m), false); }

void exec_adr(Core& c, const Instruction& i) { write_low(c, i.d, Align4(c.R(15)) + i.imm); }

void exec_sxtb(Core& c, const Instruction& i) { write_low(c, i.d, SignExtend(c.R(i.m) & 0xFF, 8)); }
void exec_sxth(Core& c, const Instruction& i) { write_low(c, i.d, SignExtend(c.R(i.m) & 0xFFFF, 16)); }
void exec_uxtb(Core& c, const Instruction& i) { write_low(c, i.d, c.R(i.m) & 0xFF); }
void exec_uxth(Core& c, const Instruction& i) { write_low(c, i.d, c.R(i.m) & 0xFFFF); }
void exec_rev(Core& c, const Instruction& i) { write_low(c, i.d, __builtin_bswap32(c.R(i.m))); }
void exec_rev16(Core& c, const Instruction& i) {
  const std::uint32_t v = c.R(i.m);
  write_low(c, i.d, ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu));
}
void exec_revsh(Core& c, const Instruction& i) {
  const std::uint32_t v = c.R(i.m);
  write_low(c, i.d, SignExtend(((v & 0xFF) << 8) | ((v >> 8) & 0xFF), 16));
}

void exec_ldr_imm(Core& c, const Instruction& i) { load<4, false>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }
void exec_ldr_lit(Core& c, const Instruction& i) {
  load<4, false, true>(c, i, Align4(c.R(15)) + i.imm, reg_bit(15));
}
void exec_ldrb_imm(Core& c, const Instruction& i) { load<1, false>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }
void exec_ldrh_imm(Core& c, const Instruction& i) { load<2, false>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }
void exec_str_imm(Core& c, const Instruction& i) { store<4>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }
void exec_strb_imm(Core& c, const Instruction& i) { store<1>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }
void exec_strh_imm(Core& c, const Instruction& i) { store<2>(c, i, c.R(i.n) + i.imm, reg_bit(i.n)); }

#define ORLIX_REG_OFFSET(name, body)                                   \
  void name(Core& c, const Instruction& i) {                          \
    const std::uint32_t address = c.R(i.n) + c.R(i.m);                 \
    const std::uint16_t regs = reg_bit(i.n) | reg_bit(i.m);            \
    body;                                                              \
  }
ORLIX_REG_OFFSET(exec_ldr_reg, (load<4, false>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_ldrb_reg, (load<1, false>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_ldrh_reg, (load<2, false>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_ldrsb_reg, (load<1, true>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_ldrsh_reg, (load<2, true>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_str_reg, (store<4>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_strb_reg, (store<1>(c, i, address, regs)))
ORLIX_REG_OFFSET(exec_strh_reg, (store<2>(c, i, address, regs)))
#undef ORLIX_REG_OFFSET

// LDM and POP: 1 + N cycles, + P when the PC is loaded. A block that lies
// in host memory cannot fault, and its words go straight to the registers;
// elsewhere every word is read before any register is written, so that a
// fault part-way leaves the registers as they were. The list holds R0-R7
// and, for POP, the PC; x is its length.
namespace {

[[gnu::noinline]] void load_multiple_words(Core& c, const Instruction& i) {
  const std::uint32_t list = i.imm;
  const std::uint32_t rn = c.R(i.n);
  std::uint32_t values[16];
  std::uint32_t address = rn;
  for (std::uint32_t m = list; m; m &= m - 1, address += 4) {
    if (!c.MemA_read(address, 4, values[std::countr_zero(m)])) return;
  }
  for (std::uint32_t m = list & 0xFFu; m; m &= m - 1) c.set_R_plain(std::countr_zero(m), values[std::countr_zero(m)]);
  c.add_cycles(timing::transfer_cycles(i.x));
  if (i.wback) c.set_R(i.n, rn + 4 * i.x);
  if (list & (1u << 15)) {
    c.branch_refill();
    c.LoadWritePC(values[15]);
  }
}

}  // namespace

void exec_ldm(Core& c, const Instruction& i) {
  const std::uint32_t list = i.imm;
  const std::uint32_t rn = c.R(i.n);
  const unsigned count = i.x;
  std::uint32_t pc = 0;
  if (!c.load_block(rn, 4 * count, [&](const std::uint8_t* p) {
        for (std::uint32_t m = list & 0xFFu; m; m &= m - 1, p += 4) {
          c.set_R_plain(std::countr_zero(m), load_host(p, 4));
        }
        if (list & (1u << 15)) pc = load_host(p, 4);
      })) {
    return load_multiple_words(c, i);
  }
  c.add_cycles(timing::transfer_cycles(count));
  if (i.wback) c.set_R(i.n, rn + 4 * count);
  if (list & (1u << 15)) {
    c.branch_refill();
    c.LoadWritePC(pc);
  }
}

// STM and PUSH: ascending from the lowest address; a fault on a later word
// leaves the earlier ones stored and the base as it was. The list holds
// R0-R7 and, for PUSH, the LR; x is its length.
namespace {

[[gnu::noinline]] bool store_multiple_words(Core& c, std::uint32_t list, std::uint32_t start) {
  std::uint32_t address = start;
  for (std::uint32_t m = list; m; m &= m - 1, address += 4) {
    if (!c.MemA_write(address, 4, c.R(std::countr_zero(m)))) return false;
  }
  return true;
}

// The registers of `list`, in ascending order, to the host memory at `p`.
inline void copy_out(const Core& c, std::uint32_t list, std::uint8_t* p) {
  const auto& r = c.state().r;
  for (std::uint32_t m = list; m; m &= m - 1, p += 4) store_host(p, 4, r[std::countr_zero(m)]);
}

}  // namespace

void exec_stm(Core& c, const Instruction& i) {
  const std::uint32_t rn = c.R(i.n);
  const unsigned count = i.x;
  std::uint8_t* const host = c.block_target(rn, 4 * count);
  if (!host) {
    if (!store_multiple_words(c, i.imm, rn)) return;
    c.add_cycles(timing::transfer_cycles(count));
    if (i.wback) c.set_R(i.n, rn + 4 * count);
    return;
  }
  copy_out(c, i.imm, host);
  c.add_cycles(timing::transfer_cycles(count));
  if (i.wback) c.set_R(i.n, rn + 4 * count);
  c.stored(rn, 4 * count);
}

void exec_push(Core& c, const Instruction& i) {
  const unsigned count = i.x;
  const std::uint32_t start = c.R(13) - 4 * count;
  std::uint8_t* const host = c.block_target(start, 4 * count);
  if (!host) {
    if (!store_multiple_words(c, i.imm, start)) return;
    c.add_cycles(timing::transfer_cycles(count));
    c.set_R(13, start);
    return;
  }
  copy_out(c, i.imm, host);
  c.add_cycles(timing::transfer_cycles(count));
  c.set_R(13, start);
  c.stored(start, 4 * count);
}

}  // namespace orlix::sim::arm
