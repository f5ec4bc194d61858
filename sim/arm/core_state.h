// The architectural state of an ARMv7-M core: the register file, the program
// status registers, the special-purpose mask and control registers, the two
// stack pointers and the local exclusive monitor.
//
// R[13] is always the stack pointer in use; the other one lives in
// `banked_sp`. Whoever changes the mode (IPSR) or CONTROL.SPSEL goes through
// set_ipsr() / set_control(), which swap the two when the selection changes.
//
// R[15]: between instructions, the address of the next instruction to execute
// (bit 0 clear). While an instruction executes, the core sets it to that
// instruction's address + 4, the value the architecture's PC reads return, so
// an execute function reads any register as R[n] uniformly.
//
// Not held here (they belong to the interrupt controller): the exception
// priorities, pending and active bits, VTOR, CCR, the fault status registers.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orlix::sim::arm {

namespace xpsr_bits {
inline constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28, kQ = 1u << 27;
inline constexpr std::uint32_t kT = 1u << 24;
inline constexpr std::uint32_t kIpsrMask = 0x1FFu;
}  // namespace xpsr_bits

struct CoreState {
  std::array<std::uint32_t, 16> r{};
  std::uint32_t banked_sp = 0;  // the stack pointer not selected

  // APSR
  bool n = false, z = false, c = false, v = false, q = false;
  // EPSR
  std::uint8_t itstate = 0;  // IT[7:0]: firstcond:mask, 0 outside an IT block
  bool t = true;             // Thumb bit; clear means the next instruction faults INVSTATE
  // IPSR: the exception number, 0 in thread mode
  std::uint16_t ipsr = 0;

  bool primask = false;
  bool faultmask = false;
  std::uint8_t basepri = 0;  // full byte; the interrupt controller masks the unimplemented bits
  bool control_npriv = false;
  bool control_spsel = false;

  // Local exclusive monitor: Open Access when false.
  bool exclusive = false;
  std::uint32_t exclusive_address = 0;

  bool lockup = false;

  // ---- derived views --------------------------------------------------------
  bool handler_mode() const { return ipsr != 0; }
  bool privileged() const { return handler_mode() || !control_npriv; }
  // The process stack is in use in thread mode with CONTROL.SPSEL set.
  bool psp_selected() const { return !handler_mode() && control_spsel; }

  std::uint32_t sp_main() const { return psp_selected() ? banked_sp : r[13]; }
  std::uint32_t sp_process() const { return psp_selected() ? r[13] : banked_sp; }
  void set_sp_main(std::uint32_t v) { (psp_selected() ? banked_sp : r[13]) = v & ~3u; }
  void set_sp_process(std::uint32_t v) { (psp_selected() ? r[13] : banked_sp) = v & ~3u; }

  // Changes the mode; swaps R[13] with the banked SP when the selection changes.
  void set_ipsr(std::uint16_t exception) {
    const bool before = psp_selected();
    ipsr = exception;
    if (psp_selected() != before) std::swap(r[13], banked_sp);
  }
  std::uint32_t control() const { return (control_spsel ? 2u : 0u) | (control_npriv ? 1u : 0u); }
  // Writes CONTROL as a whole (exception entry/return and MSR use this).
  void set_control(std::uint32_t value) {
    const bool before = psp_selected();
    control_npriv = value & 1u;
    control_spsel = value & 2u;
    if (psp_selected() != before) std::swap(r[13], banked_sp);
  }

  // N, Z, C and V are bytes in a row, each 0 or 1: one load and a
  // multiplication gather them (each flag's byte times its power of two lands
  // in bits 27..24; every other product falls below bit 19 or above bit 31).
  std::uint32_t apsr() const {
    static_assert(offsetof(CoreState, z) == offsetof(CoreState, n) + 1 &&
                  offsetof(CoreState, c) == offsetof(CoreState, n) + 2 &&
                  offsetof(CoreState, v) == offsetof(CoreState, n) + 3 && sizeof(bool) == 1);
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t flags;
    std::memcpy(&flags, &n, 4);
    return ((flags * 0x08040201u) >> 24) << 28 | (q ? xpsr_bits::kQ : 0);
  }
  void set_apsr(std::uint32_t value) {
    using namespace xpsr_bits;
    n = value & kN;
    z = value & kZ;
    c = value & kC;
    v = value & kV;
    q = value & kQ;
  }
  std::uint32_t epsr() const {
    return ((itstate & 3u) << 25) | (t ? xpsr_bits::kT : 0) | ((itstate & 0xFCu) << 8);
  }
  std::uint32_t xpsr() const { return apsr() | epsr() | ipsr; }
  // ITSTATE from an xPSR's IT bits. One with an empty mask (IT[3:0] zero)
  // is no IT block at all, whatever IT[7:4] holds: a frame or a debugger may
  // put any bits there.
  static constexpr std::uint8_t itstate_of(std::uint32_t psr) {
    const auto it = static_cast<std::uint8_t>(((psr >> 25) & 3u) | ((psr >> 8) & 0xFCu));
    return (it & 0xFu) != 0 ? it : 0;
  }
  // Sets APSR, EPSR and IPSR (as an exception return does); IPSR through set_ipsr.
  void set_xpsr(std::uint32_t value) {
    set_apsr(value);
    itstate = itstate_of(value);
    t = value & xpsr_bits::kT;
    set_ipsr(static_cast<std::uint16_t>(value & xpsr_bits::kIpsrMask));
  }

  // The state after a reset, with SP and PC from the vector table.
  void reset(std::uint32_t initial_sp, std::uint32_t reset_vector) {
    *this = CoreState{};
    r[13] = initial_sp & ~3u;
    r[14] = 0xFFFFFFFFu;
    r[15] = reset_vector & ~1u;
    t = reset_vector & 1u;
  }
};

}  // namespace orlix::sim::arm
