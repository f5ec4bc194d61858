#include "program_results.h"

namespace arch {
namespace {

// Builds a program's word list in the order the program records them.
class Words {
 public:
  Words& add(std::string name, std::uint32_t value) {
    words_.push_back({std::move(name), value, std::nullopt, {}});
    return *this;
  }
  // A word QEMU may give differently, and why.
  Words& differs(std::string name, std::uint32_t value, std::uint32_t qemu, std::string why) {
    words_.push_back({std::move(name), value, qemu, std::move(why)});
    return *this;
  }
  // The five words of arch_put_fault: how many faults were taken (1), which
  // exception, CFSR, HFSR, and the stacked PC against the faulting
  // instruction (0: the very instruction).
  Words& fault(const std::string& what, std::uint32_t exception, std::uint32_t cfsr, std::uint32_t hfsr = 0,
               std::uint32_t count = 1) {
    add(what + ": faults taken", count);
    add(what + ": exception", exception);
    add(what + ": CFSR", cfsr);
    add(what + ": HFSR", hfsr);
    add(what + ": stacked PC - faulting instruction", 0);
    return *this;
  }
  // The last `n` words are recorded on our board only.
  Words& ours_only(std::size_t n, const std::string& why) {
    for (std::size_t i = words_.size() - n; i < words_.size(); ++i) {
      words_[i].on_qemu = false;
      words_[i].why = why;
    }
    return *this;
  }
  std::vector<Word> take() { return std::move(words_); }

 private:
  std::vector<Word> words_;
};

using namespace exc;

Program div0() {
  return {"div0", Words()
                      .add("SDIV 7/0, DIV_0_TRP clear: 0", 0)
                      .add("UDIV 7/0, DIV_0_TRP clear: 0", 0)
                      .add("faults taken with the trap off", 0)
                      .add("SDIV 7/0 trapped: destination unchanged", 0xCAFE0001)
                      .fault("SDIV 7/0 trapped", kUsageFault, cfsr::kDivByZero)
                      .add("UDIV 7/0 trapped: destination unchanged", 0xCAFE0002)
                      .fault("UDIV 7/0 trapped", kUsageFault, cfsr::kDivByZero)
                      .add("SDIV -7/2 rounds toward zero", 0xFFFFFFFD)
                      .add("SDIV 0x80000000/-1 overflows without a fault", 0x80000000)
                      .add("UDIV 0xFFFFFFFF/7", 0x24924924)
                      .add("faults taken by non-zero divisors", 0)
                      .add("UDIV 1/0, UsageFault disabled: destination unchanged", 0xCAFE0003)
                      .fault("UDIV 1/0, UsageFault disabled", kHardFault, cfsr::kDivByZero, hfsr::kForced)
                      .take()};
}

Program unaligned() {
  const std::string strex_why =
      "QEMU compares the address with the monitor's before it checks alignment, so an unaligned STREX with no "
      "open monitor fails quietly; ExclusiveMonitorsPass checks alignment first";
  return {"unaligned", Words()
                           .add("LDR at +1, trap clear", 0x04030201)
                           .add("LDRH at +3, trap clear", 0x0403)
                           .add("STR at +9 read back by LDR at +9", 0xA1B2C3D4)
                           .add("LDR at +8 after it", 0xB2C3D408)
                           .add("faults taken by LDR/LDRH/STR with the trap clear", 0)
                           .add("LDRD at +4 (word-aligned is enough): first word", 0x07060504)
                           .add("faults taken by it", 0)
                           .fault("LDRD at +2", kUsageFault, cfsr::kUnaligned)
                           .fault("STRD at +2", kUsageFault, cfsr::kUnaligned)
                           .fault("LDM at +1", kUsageFault, cfsr::kUnaligned)
                           .fault("STM at +2", kUsageFault, cfsr::kUnaligned)
                           .fault("LDREX at +2", kUsageFault, cfsr::kUnaligned)
                           .differs("STREX at +1: faults taken", 1, 0, strex_why)
                           .differs("STREX at +1: exception", kUsageFault, 0, strex_why)
                           .differs("STREX at +1: CFSR", cfsr::kUnaligned, 0, strex_why)
                           .add("STREX at +1: HFSR", 0)
                           .differs("STREX at +1: stacked PC - faulting instruction", 0, 0xFFFFFFFF, strex_why)
                           .fault("LDR at +1, trap set", kUsageFault, cfsr::kUnaligned)
                           .fault("LDRH at +1, trap set", kUsageFault, cfsr::kUnaligned)
                           .fault("STR at +2, trap set", kUsageFault, cfsr::kUnaligned)
                           .add("LDRH at +2 (halfword-aligned), trap set", 0x0302)
                           .add("faults taken by it", 0)
                           .fault("LDM at +3, UsageFault disabled", kHardFault, cfsr::kUnaligned, hfsr::kForced)
                           .take()};
}

Program invstate() {
  Words w;
  for (const char* how : {"BX to an even address", "BLX to an even address", "POP {pc} of an even address"}) {
    w.add(std::string(how) + ": stacked xPSR.T", 0)
        .add(std::string(how) + ": EXC_RETURN (from Thread, main stack)", 0xFFFFFFF9)
        .fault(how, kUsageFault, cfsr::kInvState);
  }
  const std::string halfword_why =
      "QEMU raises UNALIGNED for the fetch from a halfword address in ARM state; with EPSR.T clear the manual "
      "raises INVSTATE before any fetch";
  return {"invstate",
          w.add("BX to an even address 2 mod 4: faults taken", 1)
              .add("BX to an even address 2 mod 4: exception", kUsageFault)
              .differs("BX to an even address 2 mod 4: CFSR", cfsr::kInvState, cfsr::kUnaligned, halfword_why)
              .add("BX to an even address 2 mod 4: HFSR", 0)
              .add("BX to an even address 2 mod 4: stacked PC - target", 0)
              .add("BX to the same address with bit 0 set: its result", 0)
              .add("faults taken by it", 0)
              .add("SVC vector with bit 0 clear: stacked xPSR.T", 0)
              .add("SVC vector with bit 0 clear: EXC_RETURN (from Handler)", 0xFFFFFFF1)
              .fault("SVC vector with bit 0 clear (stacked PC - the handler)", kUsageFault, cfsr::kInvState)
              .add("exception return to a frame with T clear: SVC handler runs", 1)
              .add("exception return to a frame with T clear: stacked xPSR.T", 0)
              .add("exception return to a frame with T clear: EXC_RETURN", 0xFFFFFFF9)
              .fault("exception return to a frame with T clear (stacked PC - the return address)", kUsageFault,
                     cfsr::kInvState)
              .fault("BX to an even address, UsageFault disabled", kHardFault, cfsr::kInvState, hfsr::kForced)
              .take()};
}

Program invpc() {
  return {"invpc",
          Words()
              .add("EXC_RETURN 0xFFFFFFF5 (reserved): LR in the UsageFault handler", 0xFFFFFFF5)
              .fault("EXC_RETURN 0xFFFFFFF5 (stacked PC - after the SVC)", kUsageFault, cfsr::kInvPc)
              .add("return to Thread from SVC nested in PendSV: LR in the UsageFault handler", 0xFFFFFFF9)
              .fault("return to Thread while nested (stacked PC - after the SVC)", kUsageFault, cfsr::kInvPc)
              .add("IPSR back in PendSV after the fault returned there", kPendSv)
              .add("PendSV ran", 1)
              .add("SHCSR.SVCALLACT inside SVC", 1u << 7)
              .add("return from SVC after clearing SVCALLACT: LR in the UsageFault handler", 0xFFFFFFF9)
              .fault("return from an inactive exception (stacked PC - after the SVC)", kUsageFault, cfsr::kInvPc)
              .add("return to Thread with stacked IPSR 3: LR in the UsageFault handler", 0xFFFFFFF9)
              .add("return to Thread with stacked IPSR 3: the frame pushed again keeps IPSR", kHardFault)
              .fault("return to Thread with stacked IPSR 3 (stacked PC - after the SVC)", kUsageFault, cfsr::kInvPc)
              .add("SVC handler runs", 5)
              .add("faults taken by a good return", 0)
              .add("SHCSR active bits back in Thread", 0)
              .take()};
}

Program undef() {
  return {"undef", Words()
                       .fault("UDF #0x5A", kUsageFault, cfsr::kUndefInstr)
                       .fault("UDF.W #0x1234", kUsageFault, cfsr::kUndefInstr)
                       .fault("MRC p15", kUsageFault, cfsr::kNoCp)
                       .fault("CDP p0", kUsageFault, cfsr::kNoCp)
                       .fault("VMOV s0, r0 (CP10)", kUsageFault, cfsr::kNoCp)
                       .fault("UDF.W, UsageFault disabled", kHardFault, cfsr::kUndefInstr, hfsr::kForced)
                       .fault("MRC p15, UsageFault disabled", kHardFault, cfsr::kNoCp, hfsr::kForced)
                       .take()};
}

Program fetch() {
  Words w;
  const auto fetch_fault = [&w](const std::string& what, std::uint32_t exception, std::uint32_t cfsr,
                                std::uint32_t hfsr) {
    w.add(what + ": CFSR.MMARVALID", 0)
        .add(what + ": CFSR.BFARVALID", 0)
        .fault(what + " (stacked PC - target)", exception, cfsr, hfsr);
  };
  fetch_fault("branch to 0xE000E000 (system space)", kMemManage, cfsr::kIaccViol, 0);
  fetch_fault("branch to 0xE0000100 (system space)", kMemManage, cfsr::kIaccViol, 0);
  fetch_fault("branch to 0x40000000 (peripheral space)", kMemManage, cfsr::kIaccViol, 0);
  fetch_fault("branch to an executable address with nothing there", kBusFault, cfsr::kIBusErr, 0);
  fetch_fault("branch to 0xE000E000, MemManage disabled", kHardFault, cfsr::kIaccViol, hfsr::kForced);
  fetch_fault("branch to nothing, BusFault disabled", kHardFault, cfsr::kIBusErr, hfsr::kForced);
  return {"fetch", w.take()};
}

Program busfault() {
  const std::string store_why =
      "whether a store's bus error is precise is the implementation's choice: the Cortex-M3's write buffer makes "
      "it imprecise (no BFAR, a later stacked PC); QEMU reports every data bus error precise, with BFAR";
  Words w;
  w.add("load from nothing: BFAR - address", 0)
      .add("load from nothing: CFSR.BFARVALID", cfsr::kBfarValid)
      .fault("load from nothing", kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid)
      .add("store to nothing: faults taken", 1)
      .add("store to nothing: exception", kBusFault)
      .differs("store to nothing: CFSR", cfsr::kImpreciseErr, cfsr::kPreciseErr | cfsr::kBfarValid, store_why);
  const auto stack_fault = [&w](const std::string& what, std::uint32_t cfsr, std::uint32_t psp_moved,
                                std::uint32_t first, std::uint32_t second) {
    w.add(what + ": faults taken", 1)
        .add(what + ": exception", kBusFault)
        .add(what + ": CFSR (no BFAR)", cfsr)
        .add(what + ": EXC_RETURN of the BusFault (Thread, process stack)", 0xFFFFFFFD)
        .add(what + ": PSP in the handler - the bad PSP", psp_moved)
        .add(what + ": exceptions entered", 2)
        .add(what + ": first", first)
        .add(what + ": second", second);
  };
  // Entry: the SP moves down by the frame although nothing was written, and
  // the BusFault, derived from the SVC's entry, is taken first (late
  // arrival); SVC, still pending, follows.
  stack_fault("SVC entry pushing to nothing", cfsr::kStkErr, 0xFFFFFFE0, kBusFault, kSvc);
  // Return: the SP stays where the failed pop started.
  stack_fault("SVC return popping from nothing", cfsr::kUnstkErr, 0, kSvc, kBusFault);
  w.add("load from nothing, BusFault disabled: BFAR - address", 0)
      .fault("load from nothing, BusFault disabled", kHardFault, cfsr::kPreciseErr | cfsr::kBfarValid, hfsr::kForced);
  return {"busfault", w.take()};
}

Program precise() {
  Words w;
  for (const char* what : {"LDM", "LDM with writeback", "LDRD"}) {
    if (std::string(what) == "LDM with writeback") w.add("LDM with writeback: base register as it was", 0);
    w.add(std::string(what) + " with its second word at nothing: BFAR - second word", 0)
        .fault(std::string(what) + ", second word faulting", kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid);
  }
  w.add("POP with its second word at nothing: BFAR - second word", 0)
      .fault("POP, second word faulting", kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid)
      .ours_only(6, "mps2-an385 has no RAM directly below an address that faults, for the stack POP needs");
  // The IT state in the stacked xPSR: ICI/IT[1:0] at bits 26:25, IT[7:2]
  // at bits 15:10.
  const auto it_bits = [](std::uint32_t itstate) { return ((itstate & 3u) << 25) | ((itstate >> 2) << 10); };
  w.add("SDIVNE faulting first in ITTE NE: stacked IT state 0x1A", it_bits(0x1A))
      .fault("SDIVNE first in ITTE NE", kUsageFault, cfsr::kDivByZero)
      .add("SDIVNE faulting second in ITTT NE: stacked IT state 0x1C", it_bits(0x1C))
      .fault("SDIVNE second in ITTT NE", kUsageFault, cfsr::kDivByZero);
  return {"precise", w.take()};
}

Program svc() {
  Words w;
  const auto taken = [&w](const std::string& what) {
    w.add(what + ": SVC handler runs", 1)
        .add(what + ": IPSR in it", kSvc)
        .add(what + ": stacked PC - after the SVC", 0)
        .add(what + ": faults taken", 0);
  };
  const auto escalated = [&w](const std::string& what) {
    w.add(what + ": SVC handler runs", 0)
        .add(what + ": SHCSR.SVCALLPENDED afterwards", 0)
        .fault(what + " (stacked PC - after the SVC)", kHardFault, 0, hfsr::kForced);
  };
  taken("SVC at priority 0x80 from Thread");
  escalated("SVC under PRIMASK");
  escalated("SVC at 0x80 under BASEPRI 0x80");
  taken("SVC at 0x40 under BASEPRI 0x80");
  escalated("SVC at 0x80 from PendSV at 0x80");
  taken("SVC at 0x80 from PendSV at 0xC0");
  return {"svc", w.take()};
}

Program faultmask() {
  const std::string nmi_why =
      "QEMU lets CPSID f set FAULTMASK in the NMI handler; the manual sets it only when the execution priority "
      "is above -1, and a return from NMI keeps FAULTMASK, so Thread mode would see it set too";
  return {"faultmask", Words()
                           .add("NMI handler runs", 1)
                           .differs("FAULTMASK after CPSID f in the NMI handler", 0, 1, nmi_why)
                           .differs("FAULTMASK in Thread after the NMI", 0, 1, nmi_why)
                           .add("FAULTMASK after CPSID f in Thread", 1)
                           .add("PendSV pended under FAULTMASK runs", 0)
                           .add("NMI pended under FAULTMASK runs", 2)
                           .add("FAULTMASK in Thread after that NMI returned", 1)
                           .add("PendSV runs after CPSIE f", 1)
                           .add("FAULTMASK after a return from an SVC that set it", 0)
                           .add("PRIMASK after a return from an SVC that set it", 1)
                           .add("PRIMASK after CPSIE i", 0)
                           .take()};
}

Program stkalign() {
  Words w;
  w.add("CCR.STKALIGN at reset (implementation-defined; set from r2p0 on)", 1u << 9);
  for (const std::string bit : {"STKALIGN set", "STKALIGN clear"}) {
    for (const std::string sp : {"SP 8-aligned", "SP 4 mod 8"}) {
      const bool padded = bit == "STKALIGN set" && sp == "SP 4 mod 8";
      const std::string what = bit + ", " + sp;
      w.add(what + ": SP after the return - SP before", 0)
          .add(what + ": SP before - frame", padded ? 36 : 32)
          .add(what + ": stacked xPSR bit 9", padded ? 1u << 9 : 0);
    }
  }
  return {"stkalign", w.take()};
}

Program exclusive() {
  return {"exclusive", Words()
                           .add("LDREX/STREX pair: status", 0)
                           .add("LDREX/STREX pair: memory", 11)
                           .add("LDREX, SVC, STREX: status", 1)
                           .add("LDREX, SVC, STREX: memory unchanged", 11)
                           .add("LDREX, CLREX, STREX: status", 1)
                           .add("STREX with no LDREX: status", 1)
                           .add("STREX with no LDREX: memory unchanged", 11)
                           .add("Thread LDREX, SVC: Thread STREX status", 1)
                           .add("Thread LDREX, SVC: the handler's STREX status (entry cleared)", 1)
                           .add("memory unchanged", 11)
                           .add("handler LDREX, return: Thread STREX status (return cleared)", 1)
                           .add("memory unchanged", 11)
                           .take()};
}

Program chain() {
  constexpr std::uint32_t kEnd = 0x100, kIrq1 = kIrq0 + 1, kIrq2 = kIrq0 + 2, kIrq3 = kIrq0 + 3;
  Words w;
  // Events: entries (exception number) and handler ends (0x100 + it), then
  // per entry its EXC_RETURN and whether its frame is the first entry's.
  const auto chained = [&w](const std::string& what, std::uint32_t first, std::uint32_t second) {
    w.add(what + ": events", 4)
        .add(what + ": first entered", first)
        .add(what + ": first ends", kEnd + first)
        .add(what + ": second entered", second)
        .add(what + ": second ends", kEnd + second)
        .add(what + ": first's EXC_RETURN", 0xFFFFFFF9)
        .add(what + ": first's frame is the first's", 1)
        .add(what + ": second's EXC_RETURN (tail-chained: no frame of its own)", 0xFFFFFFF9)
        .add(what + ": second's frame is the first's", 1);
  };
  chained("IRQ0 (0xC0) and IRQ1 (0x40) pending together", kIrq1, kIrq0);
  w.add("IRQ0 (0xC0) pends IRQ1 (0x40): events", 4)
      .add("IRQ0 entered", kIrq0)
      .add("IRQ1 preempts it at once", kIrq1)
      .add("IRQ1 ends", kEnd + kIrq1)
      .add("IRQ0 ends", kEnd + kIrq0)
      .add("IRQ0's EXC_RETURN", 0xFFFFFFF9)
      .add("IRQ0's frame is IRQ0's", 1)
      .add("IRQ1's EXC_RETURN (nested)", 0xFFFFFFF1)
      .add("IRQ1's frame is IRQ0's", 0);
  chained("IRQ1 (0x40) pends IRQ0 (0xC0)", kIrq1, kIrq0);
  chained("IRQ2 (0x80) pends IRQ3 (0x80)", kIrq2, kIrq3);
  chained("IRQ3 and IRQ2 (both 0x80) pending together", kIrq2, kIrq3);
  return {"chain", w.take()};
}

Program pend() {
  Words w;
  const auto taken = [&w](const std::string& what) {
    w.add(what + ": handler runs", 1)
        .add(what + ": stacked r0 (the next instruction has not run)", 0)
        .add(what + ": stacked PC - the next instruction", 0);
  };
  taken("STR to ICSR.PENDSVSET");
  taken("STR to NVIC_ISPR (IRQ3)");
  taken("CPSIE i with PendSV pending");
  w.add("PendSV (0x80) pending under BASEPRI 0x40: runs", 0);
  taken("MSR BASEPRI 0 with PendSV pending");
  return {"pend", w.take()};
}

Program scb() {
  return {"scb", Words()
                     .add("ICSR.VECTACTIVE in Thread", 0)
                     .add("ICSR.VECTACTIVE in PendSV", kPendSv)
                     .add("ICSR.RETTOBASE in PendSV (nothing else active)", 1)
                     .add("ICSR.VECTACTIVE in SVC nested in PendSV", kSvc)
                     .add("ICSR.RETTOBASE there", 0)
                     .add("SHCSR active bits in PendSV: PENDSVACT", 1u << 10)
                     .add("SHCSR active bits in the nested SVC: PENDSVACT, SVCALLACT", (1u << 10) | (1u << 7))
                     .add("ICSR.VECTPENDING with nothing pending", 0)
                     .add("ICSR.VECTPENDING with SysTick pending (PRIMASK set)", kSysTick)
                     .add("ICSR.ISRPENDING then", 0)
                     .add("ICSR.PENDSTSET reads back", 1u << 26)
                     .add("ICSR.VECTPENDING with IRQ5 (0x40) pending too", kIrq0 + 5)
                     .add("ICSR.ISRPENDING then", 1)
                     .add("ICSR.VECTPENDING after ICPR, PENDSTCLR and PENDSVSET", kPendSv)
                     .add("ICSR.PENDSVSET reads back, PENDSTSET cleared", 1u << 28)
                     .add("ICSR.VECTPENDING after PENDSVCLR", 0)
                     .add("ICSR.PENDSVSET after PENDSVCLR", 0)
                     .add("SHCSR.USGFAULTENA reads back", 1u << 18)
                     .add("SHCSR.SVCALLPENDED and USGFAULTPENDED written and read back", (1u << 15) | (1u << 12))
                     .add("ICSR.VECTPENDING: UsageFault (priority 0) before SVC (0x40)", kUsageFault)
                     .add("SVC handler runs once PRIMASK is cleared", 1)
                     .add("UsageFault handler runs too", 1)
                     .add("CFSR in that UsageFault: no cause", 0)
                     .add("SHCSR pending bits afterwards", 0)
                     .add("VTOR reads back the table's address", 0)
                     .add("SVC through the relocated table: its handler runs", 1)
                     .add("the table at 0's SVC handler does not", 0)
                     .add("VTOR back at 0: the relocated handler does not run again", 1)
                     .add("the table at 0's does", 1)
                     .take()};
}

Program unpriv() {
  Words w;
  w.add("CONTROL with nPRIV set", 1);
  for (const char* what :
       {"unprivileged load of ICSR", "unprivileged store to ICSR", "unprivileged load of SYST_CSR"}) {
    w.add(std::string(what) + ": BFAR - the register", 0).fault(what, kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid);
  }
  return {"unpriv", w.add("unprivileged CPSID i, then MRS PRIMASK (reads 0 unprivileged)", 0)
                        .add("unprivileged MSR CONTROL 0 is ignored: CONTROL", 1)
                        .add("CONTROL after an SVC handler cleared nPRIV", 0)
                        .add("PRIMASK: the unprivileged CPSID did nothing", 0)
                        .add("ICSR.PENDSVSET: the unprivileged store did nothing", 0)
                        .add("unprivileged load of SHCSR, BusFault disabled: BFAR - the register", 0)
                        .fault("unprivileged load of SHCSR, BusFault disabled", kHardFault,
                               cfsr::kPreciseErr | cfsr::kBfarValid, hfsr::kForced)
                        .take()};
}

Program psp() {
  return {"psp", Words()
                     .add("CONTROL with SPSEL set", 2)
                     .add("SP - PSP", 0)
                     .add("MSP unchanged", 0)
                     .add("SVC from the process stack: EXC_RETURN", 0xFFFFFFFD)
                     .add("PSP - frame", 32)
                     .add("CONTROL in the handler (SPSEL reads 0)", 0)
                     .add("CONTROL after the return", 2)
                     .add("PSP after the return - PSP before", 0)
                     .add("SP - MSP after SPSEL cleared", 0)
                     .add("SVC from the main stack: EXC_RETURN", 0xFFFFFFF9)
                     .add("CONTROL after the handler returned with 0xFFFFFFFD", 2)
                     .add("SP there - the process stack the handler set", 0)
                     .add("MSP left below where it was: the frame nobody popped", 32)
                     .add("CONTROL back on the main stack", 0)
                     .add("MSP restored", 0)
                     .take()};
}

Program context_switch() {
  return {"switch", Words()
                        .add("thread 0, round 0", 0x00)
                        .add("thread 1, round 0", 0x10)
                        .add("thread 0, round 1", 0x01)
                        .add("thread 1, round 1", 0x11)
                        .add("thread 0, round 2", 0x02)
                        .add("thread 1, round 2", 0x12)
                        .add("back in the main program", 0xAA)
                        .add("switches", 8)
                        .add("thread 0: r4-r11 changed across its yields", 0)
                        .add("thread 1: r4-r11 changed across its yields", 0)
                        .add("thread 0: CONTROL (SPSEL)", 2)
                        .add("thread 1: CONTROL (SPSEL)", 2)
                        .add("thread 0: PSP inside its own stack", 1)
                        .add("thread 1: PSP inside its own stack", 1)
                        .add("CONTROL in the main program", 0)
                        .add("MSP in the main program unchanged", 0)
                        .take()};
}

Program systick() {
  return {"systick", Words()
                         .add("CSR ENABLE, TICKINT, COUNTFLAG at reset", 0)
                         .add("RVR after writing all ones: 24 bits", 0x00FFFFFF)
                         .add("CVR after a write: cleared", 0)
                         .add("CVR counting from RVR 999: at most 999", 1)
                         .add("CVR reloads", 1)
                         .add("COUNTFLAG after the reload (counter stopped since)", 1u << 16)
                         .add("COUNTFLAG after the read that saw it", 0)
                         .add("exceptions without TICKINT", 0)
                         .add("with TICKINT: at least 3 exceptions", 1)
                         .add("ICSR.VECTACTIVE in the handler", kSysTick)
                         .add("COUNTFLAG after a write to CVR", 0)
                         .add("PENDSTSET with SysTick disabled: the handler runs", 1)
                         .differs("CALIB: NOREF and SKEW, no TENMS (no reference clock)", 0xC0000000, 0x0000270F,
                                  "CALIB is implementation-defined: QEMU gives TENMS 9999 and a reference clock")
                         .take()};
}

Program lockup() {
  Program p{"lockup", Words()
                          .add("before the first fault", 1)
                          .add("HardFault handler: IPSR", kHardFault)
                          .add("HardFault handler: HFSR (UsageFault escalated)", hfsr::kForced)
                          .take()};
  p.locks_up = true;
  return p;
}

Program cycles() {
  // The Cortex-M3 TRM's instruction timing, flash without wait states, P
  // (a taken branch's pipeline refill) = 2. The TRM's exception latencies
  // (entry 12, return 10, tail-chain 6) follow the instruction that causes
  // them, which costs its own cycles: SVC 1, BX LR 1 + P.
  constexpr std::uint32_t P = 2;
  Program p{"cycles", Words()
                          .add("CYCCNT counts", 1)
                          .add("ADDS x4", 4)
                          .add("MUL", 1)
                          .add("MLA", 2)
                          .add("B, taken", 1 + P)
                          .add("CMP; BNE, not taken", 1 + 1)
                          .add("CMP; BEQ, taken", 1 + 1 + P)
                          .add("LDR", 2)
                          .add("LDR; LDR independent (the second pipelined)", 2 + 1)
                          .add("LDR; LDR through the first's result", 2 + 2)
                          .add("LDM of 4 (1 + N)", 1 + 4)
                          .add("STM of 4 (1 + N)", 1 + 4)
                          .add("PUSH of 4; POP of 4", (1 + 4) + (1 + 4))
                          .add("BL; BX LR", (1 + P) + (1 + P))
                          .add("BL; PUSH {lr}; POP {pc} (1 + N + P)", (1 + P) + (1 + 1) + (1 + 1 + P))
                          .add("UMULL of small operands within 3..5", 1)
                          .add("UMULL of all-ones operands within 3..5", 1)
                          .add("UMULL: small operands no slower", 1)
                          .add("UDIV 1/1 within 2..12", 1)
                          .add("UDIV 0xFFFFFFFF/1 within 2..12", 1)
                          .add("UDIV: the short quotient terminates earlier", 1)
                          .add("SVC and the exception entry", 1 + 12)
                          .add("BX LR and the exception return", (1 + P) + 10)
                          .add("BX LR and the tail-chain", (1 + P) + 6)
                          .take()};
  p.not_on_qemu = "QEMU does not model cycles";
  return p;
}

Program late() {
  Program p{"late", Words()
                        .add("a tick during the SVC's stacking is taken first, on its frame", 1)
                        .add("and on the SVC's own frame each time", 1)
                        .add("a tick after the stacking preempts the SVC handler", 1)
                        .take()};
  p.not_on_qemu = "QEMU does not model cycles, so nothing arrives during a stacking";
  return p;
}

Program vecttbl() {
  Program p{"vecttbl", Words()
                           .fault("IRQ16's vector past the end of RAM (stacked PC - after the pending store)",
                                  kHardFault, 0, hfsr::kVectTbl)
                           .take()};
  p.not_on_qemu = "mps2-an385 has no RAM directly below an address that faults, for the table";
  return p;
}

Program escalate() {
  return {"escalate", Words()
                          .fault("UsageFault (priority 0) under PRIMASK", kHardFault, cfsr::kDivByZero, hfsr::kForced)
                          .fault("UsageFault 0x40 under BASEPRI 0x40", kHardFault, cfsr::kDivByZero, hfsr::kForced)
                          .fault("UsageFault 0x20 under BASEPRI 0x40", kUsageFault, cfsr::kDivByZero)
                          .fault("UsageFault 0x40 in PendSV at 0x40", kHardFault, cfsr::kDivByZero, hfsr::kForced)
                          .fault("UsageFault 0x20 in PendSV at 0x40", kUsageFault, cfsr::kDivByZero)
                          .take()};
}

std::vector<Program> build() {
  return {div0(), unaligned(),      invstate(), invpc(),     undef(),  fetch(), busfault(), precise(),
          svc(),  faultmask(),      stkalign(), exclusive(), chain(),  pend(),  scb(),      unpriv(),
          psp(),  context_switch(), systick(),  lockup(),    cycles(), late(),  vecttbl(),  escalate()};
}

}  // namespace

const std::vector<Program>& programs() {
  static const std::vector<Program> all = build();
  return all;
}

std::vector<Program> qemu_programs() {
  std::vector<Program> out;
  for (const auto& p : programs()) {
    if (p.not_on_qemu.empty()) out.push_back(p);
  }
  return out;
}

}  // namespace arch
