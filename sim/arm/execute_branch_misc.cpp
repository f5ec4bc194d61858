// Branches, IT, hints, exception-generating instructions and the special
// registers (MRS, MSR, CPS), 16- and 32-bit alike.
#include "arm/execute.h"

namespace orlix::sim::arm {

namespace {

// The far forms take any target (BranchWritePC); the near ones a target in
// their record's own code window (BranchWritePC_near: their imm is the
// distance to the target's record). The near forms of
// the branches that always branch (B, BL) have their refill in the record's
// cycles (make_near_branch).

// B (all four encodings): imm is the sign-extended offset; the conditional
// encodings carry their condition, checked here (outside an IT block).
void b(Core& c, const Instruction& i) {
  if (i.cond != cond::kAl && !c.ConditionPassed(i.cond)) return;
  const std::uint32_t target = c.R(15) + i.imm;
  c.BranchWritePC(target);
  c.branch_refill();
  if (i.loop) c.loop_branch_taken();
  if (target == c.current_pc() && i.cond == cond::kAl) c.branch_to_self();
}

// B T2, T4 (AL), not to itself.
void b_near(Core& c, const Instruction& i) {
  c.BranchWritePC_near(i);
  if (i.loop) c.loop_branch_taken();
}

// B<c> (T1, T3): a conditional branch never branches to itself in the
// sense of branch_to_self (it may fall through), so only the loop skip remains.
template <unsigned kCond, bool kNear>
void b_if(Core& c, const Instruction& i) {
  if (!ConditionHolds<kCond>(c.state())) return;
  if constexpr (kNear) {
    c.BranchWritePC_near(i);
  } else {
    c.BranchWritePC(c.R(15) + i.imm);
  }
  c.branch_refill();
  if (i.loop) c.loop_branch_taken();
}

template <bool kNear>
void bl(Core& c, const Instruction& i) {
  const std::uint32_t next = c.R(15);  // a 32-bit instruction: PC reads as the next one
  c.set_R(14, next | 1u);
  if constexpr (kNear) {
    c.BranchWritePC_near(i);
  } else {
    c.BranchWritePC(next + i.imm);
    c.branch_refill();
  }
}

template <bool kNear>
void cbz(Core& c, const Instruction& i) {
  const bool nonzero = i.x;
  if (nonzero != (c.R(i.n) == 0)) {
    if constexpr (kNear) {
      c.BranchWritePC_near(i);
    } else {
      c.BranchWritePC(c.R(15) + i.imm);
    }
    c.branch_refill();
  }
}

template <bool kNear>
constexpr Handler kConditional[14] = {
    b_if<0, kNear>, b_if<1, kNear>, b_if<2, kNear>,   b_if<3, kNear>,   b_if<4, kNear>,
    b_if<5, kNear>, b_if<6, kNear>, b_if<7, kNear>,   b_if<8, kNear>,   b_if<9, kNear>,
    b_if<10, kNear>, b_if<11, kNear>, b_if<12, kNear>, b_if<13, kNear>,
};

}  // namespace

void exec_b(Core& c, const Instruction& i) { b(c, i); }
void exec_bl(Core& c, const Instruction& i) { bl<false>(c, i); }
void exec_cbz(Core& c, const Instruction& i) { cbz<false>(c, i); }

Handler conditional_branch(unsigned cond) { return cond < 14 ? kConditional<false>[cond] : exec_b; }

bool make_near_branch(Instruction& rec, unsigned refill) {
  Handler near = nullptr;
  switch (rec.op) {
    case Op::B_T2:
    case Op::B_T4:
      // A branch to itself keeps the far form, which sees it.
      if (rec.imm == static_cast<std::uint32_t>(-4)) return false;
      near = b_near;
      break;
    case Op::B_T1:
    case Op::B_T3: near = kConditional<true>[rec.cond]; break;
    case Op::BL_T1: near = bl<true>; break;
    case Op::CBZ_T1: near = cbz<true>; break;
    default: return false;
  }
  if (timing::refill_in_base(rec.op)) rec.cycles = static_cast<std::uint8_t>(rec.cycles + refill);
  rec.execute = near;
  rec.near = true;
  rec.imm = Core::near_record_offset(rec.imm);
  return true;
}

void exec_bx(Core& c, const Instruction& i) {
  c.BXWritePC(c.R(i.m));
  c.branch_refill();
}

void exec_blx_reg(Core& c, const Instruction& i) {
  const std::uint32_t target = c.R(i.m);
  c.set_R(14, (c.R(15) - 2) | 1u);
  c.BXWritePC(target);
  c.branch_refill();
}

void exec_it(Core& c, const Instruction& i) { c.begin_it_block(static_cast<std::uint8_t>(i.imm)); }

void exec_nop(Core&, const Instruction&) {}
void exec_wfi(Core& c, const Instruction&) { c.wait_for_interrupt(); }
void exec_wfe(Core& c, const Instruction&) { c.wait_for_event(); }
void exec_sev(Core& c, const Instruction&) { c.send_event(); }
void exec_svc(Core& c, const Instruction&) { c.CallSupervisor(); }
void exec_bkpt(Core& c, const Instruction& i) { c.breakpoint_instruction(static_cast<std::uint8_t>(i.imm)); }
void exec_clrex(Core& c, const Instruction&) { c.ClearExclusiveLocal(); }
void exec_isb(Core& c, const Instruction&) { c.branch_refill(); }
void exec_nocp(Core& c, const Instruction&) { c.UsageFault(cfsr::kNoCp); }

namespace {

// ExecutionPriority() > -1: neither NMI nor HardFault is being handled, and
// FAULTMASK is clear (it would raise the priority to -1).
bool above_minus_one(const CoreState& s) { return s.ipsr != exception::kNmi && s.ipsr != exception::kHardFault && !s.faultmask; }

}  // namespace

// CPS: x = im (1: disable), imm = I:F.
void exec_cps(Core& c, const Instruction& i) {
  CoreState& s = c.state();
  if (!c.CurrentModeIsPrivileged()) return;
  const bool disable = i.x, affect_pri = i.imm & 2, affect_fault = i.imm & 1;
  if (!disable) {
    if (affect_pri) s.primask = false;
    if (affect_fault) s.faultmask = false;
  } else {
    if (affect_pri) s.primask = true;
    if (affect_fault && above_minus_one(s)) s.faultmask = true;
  }
  c.masks_changed();
}

// MRS: the special registers by SYSm; the masks and MSP read as zero when
// unprivileged, EPSR always reads as zero.
void exec_mrs(Core& c, const Instruction& i) {
  const CoreState& s = c.state();
  const unsigned sysm = i.imm;
  const bool priv = c.CurrentModeIsPrivileged();
  std::uint32_t v = 0;
  switch (sysm >> 3) {
    case 0:
      if (sysm & 1) v |= s.ipsr & xpsr_bits::kIpsrMask;
      if (!(sysm & 4)) v |= s.apsr();
      break;
    case 1:
      if (priv && (sysm & 7) == 0) v = s.sp_main();
      if (priv && (sysm & 7) == 1) v = s.sp_process();
      break;
    case 2:
      switch (sysm & 7) {
        case 0: v = priv && s.primask; break;
        case 1:
        case 2: v = priv ? s.basepri : 0; break;
        case 3: v = priv && s.faultmask; break;
        case 4: v = s.control(); break;
        default: break;
      }
      break;
    default: break;
  }
  c.set_R(i.d, v);
}

// MSR: x = mask (bit 1: write APSR N Z C V Q); everything but APSR needs privilege.
void exec_msr(Core& c, const Instruction& i) {
  CoreState& s = c.state();
  const unsigned sysm = i.imm;
  const std::uint32_t v = c.R(i.n);
  const bool priv = c.CurrentModeIsPrivileged();
  switch (sysm >> 3) {
    case 0:
      if (!(sysm & 4) && (i.x & 2)) s.set_apsr(v);
      return;
    case 1:
      if (!priv) return;
      if ((sysm & 7) == 0) s.set_sp_main(v);
      if ((sysm & 7) == 1) s.set_sp_process(v);
      return;
    case 2: {
      if (!priv) return;
      const std::uint8_t pri = static_cast<std::uint8_t>(v & c.priority_mask());
      switch (sysm & 7) {
        case 0: s.primask = v & 1; break;
        case 1: s.basepri = pri; break;
        case 2:
          if (pri != 0 && (pri < s.basepri || s.basepri == 0)) s.basepri = pri;
          break;
        case 3:
          if (!(v & 1)) s.faultmask = false;
          else if (above_minus_one(s)) s.faultmask = true;
          break;
        case 4: {
          // SPSEL is written in thread mode only.
          const std::uint32_t spsel = s.handler_mode() ? s.control() & 2u : v & 2u;
          s.set_control((v & 1u) | spsel);
          break;
        }
        default: return;
      }
      c.masks_changed();
      return;
    }
    default: return;
  }
}

}  // namespace orlix::sim::arm
