// The system control block and the system control registers beside it, on
// the interrupt controller's state (nvic.h).
//
// SCnSCB, window map::kScnScb (map/board_map.h):
//   0x004 ICTR   INTLINESNUM = 1 (up to 64 interrupt lines; 40 exist)
// SCB, window map::kScb:
//   0x000 CPUID  Cortex-M3 r2p0
//   0x004 ICSR   VECTACTIVE, RETTOBASE, VECTPENDING, ISRPENDING (the live
//                state); NMIPENDSET and the PendSV and SysTick set/clear pairs
//   0x008 VTOR   TBLOFF (29:7)
//   0x00C AIRCR  a write needs the key 0x05FA (without it: a guest error, and
//                ignored); PRIGROUP; SYSRESETREQ asks the board for a reset;
//                VECTRESET and VECTCLRACTIVE (debugger use) do nothing
//   0x010 SCR    SLEEPONEXIT, SLEEPDEEP, SEVONPEND, stored (no sleep modes)
//   0x014 CCR    NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP,
//                BFHFNMIGN, STKALIGN (reset 1)
//   0x018 SHPR1..SHPR3 (byte, halfword or word) the priorities of the
//                configurable system exceptions; the bytes of the others read 0
//   0x024 SHCSR  the faults' enables; the active and pending bits read and
//                write the exceptions' state
//   0x028 CFSR (byte, halfword or word), 0x02C HFSR, 0x030 DFSR: write one to clear
//   0x034 MMFAR, 0x038 BFAR   the fault addresses
//   0x03C AFSR   reads 0
//   0x0FC DEMCR  TRCENA (24) enables the DWT (dwt.h); the vector-catch and
//                monitor bits read back as written and do nothing
// Not modelled (guest errors): the feature registers, CPACR, the MPU (the
// chip has none) and the debug halting registers DHCSR, DCRSR, DCRDR.
#pragma once

#include <cstdint>
#include <span>

#include "bus/mmio_device.h"
#include "map/board_map.h"

namespace orlix::sim {

class Nvic;

class ScnScb final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kScnScb.size;
  explicit ScnScb(DeviceContext ctx) : MmioDevice(ctx, "SCnSCB") {}
  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override {}

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo&, std::uint32_t) override {}
};

class Scb final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kScb.size;
  Scb(DeviceContext ctx, Nvic& nvic) : MmioDevice(ctx, "SCB"), nvic_(nvic) {}
  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override {}  // the state is the Nvic's, reset with it

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  Nvic& nvic_;
};

}  // namespace orlix::sim
