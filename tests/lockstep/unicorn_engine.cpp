#include "unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace orlix::lockstep {
namespace {

// Odd, so never the address of a Thumb instruction: uc_emu_start's `until`
// that never matches.
constexpr std::uint64_t kNoUntil = 0xFFFFFFFF;
// Unicorn's exception number for a failed instruction fetch.
constexpr std::uint32_t kPrefetchAbort = 3;

constexpr int kRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,       UC_ARM_REG_R3,        UC_ARM_REG_R4,
                         UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,       UC_ARM_REG_R8,        UC_ARM_REG_R9,
                         UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,      UC_ARM_REG_SP,        UC_ARM_REG_LR,
                         UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
// Written one by one from handler mode (see set_regs): the last three.
constexpr int kMaskRegs = 3;
constexpr int kRegCount = sizeof kRegs / sizeof kRegs[0];
constexpr std::uint32_t kPendSv = 14;

// The architecture's name for the exception behind a unicorn interrupt number.
std::string exception_name(std::uint32_t intno) {
  switch (intno) {
    case 1: return "UsageFault UNDEFINSTR";
    case 2: return "SVCall";
    case 7: return "BKPT";
    case 17: return "UsageFault NOCP";
    case 18: return "UsageFault INVSTATE";
    case 22: return "UsageFault UNALIGNED";
    case 23: return "UsageFault DIVBYZERO";
    default: return "exception (unicorn interrupt number " + std::to_string(intno) + ")";
  }
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

void intr_hook(uc_engine* uc, std::uint32_t intno, void* user) {
  static_cast<UnicornEngine*>(user)->on_interrupt(intno);
  uc_emu_stop(uc);
}

void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  static_cast<UnicornEngine*>(user)->on_code(static_cast<std::uint32_t>(address));
}

bool invalid_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
  static_cast<UnicornEngine*>(user)->on_invalid(static_cast<std::uint32_t>(address),
                                                type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT);
  return false;
}

}  // namespace

UnicornEngine::UnicornEngine() : code_(kCodeSize), data_(kDataSize) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "unicorn");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "CPU model");
  check(uc_mem_map_ptr(uc_, kCodeBase, kCodeSize, UC_PROT_READ | UC_PROT_EXEC, code_.data()), "code window");
  // Executable too: unicorn fetches a branch's target even when it stops there.
  check(uc_mem_map_ptr(uc_, kDataBase, kDataSize, UC_PROT_ALL, data_.data()), "data window");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_hook), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1, 0), "code hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_hook), this, 1, 0),
        "invalid-access hook");
}

UnicornEngine::~UnicornEngine() {
  if (uc_) uc_close(uc_);
}

void UnicornEngine::code_written(std::uint32_t address, std::uint32_t size) {
  uc_ctl_remove_cache(uc_, address, address + size);
}

void UnicornEngine::set_regs(const CoreRegs& regs) {
  // Unicorn writes the mask registers and CONTROL as MSR does, which
  // unprivileged thread mode cannot (and FAULTMASK not at priority -1): write
  // them from a handler of configurable priority, then return to thread mode.
  // (regs() reads them the same way: MRS reads them as zero unprivileged.)
  std::uint32_t ipsr = kPendSv;
  check(uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr), "IPSR write");
  const std::pair<int, std::uint32_t> masks[] = {{UC_ARM_REG_CONTROL, regs.control},
                                                 {UC_ARM_REG_PRIMASK, regs.primask},
                                                 {UC_ARM_REG_FAULTMASK, regs.faultmask},
                                                 {UC_ARM_REG_BASEPRI, regs.basepri}};
  for (auto [reg, value] : masks) check(uc_reg_write(uc_, reg, &value), "mask register write");
  std::uint32_t values[kRegCount];
  for (int i = 0; i < 16; ++i) values[i] = regs.r[i];
  values[15] |= 1;  // bit 0 of the PC selects Thumb state in unicorn
  values[16] = regs.xpsr;  // IPSR 0: back to thread mode
  void* ptrs[kRegCount];
  for (int i = 0; i < kRegCount; ++i) ptrs[i] = &values[i];
  check(uc_reg_write_batch(uc_, const_cast<int*>(kRegs), ptrs, kRegCount - kMaskRegs), "register write");
}

CoreRegs UnicornEngine::regs() {
  std::uint32_t values[kRegCount] = {};
  void* ptrs[kRegCount];
  for (int i = 0; i < kRegCount; ++i) ptrs[i] = &values[i];
  const int n = kRegCount - kMaskRegs;
  check(uc_reg_read_batch(uc_, const_cast<int*>(kRegs), ptrs, n), "register read");
  CoreRegs regs;
  for (int i = 0; i < 16; ++i) regs.r[i] = values[i];
  regs.xpsr = values[16];
  std::uint32_t ipsr = kPendSv;
  check(uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr), "IPSR write");
  check(uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &regs.primask), "PRIMASK read");
  check(uc_reg_read(uc_, UC_ARM_REG_FAULTMASK, &regs.faultmask), "FAULTMASK read");
  check(uc_reg_read(uc_, UC_ARM_REG_BASEPRI, &regs.basepri), "BASEPRI read");
  check(uc_reg_read(uc_, UC_ARM_REG_CONTROL, &regs.control), "CONTROL read");
  check(uc_reg_write(uc_, UC_ARM_REG_XPSR, &regs.xpsr), "xPSR write");
  return regs;
}

// count 0: until a hook stops it.
std::string UnicornEngine::step(unsigned count) {
  interrupt_.reset();
  invalid_.reset();
  std::uint32_t pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  const std::uint32_t start = pc;
  const uc_err err = uc_emu_start(uc_, pc | 1u, kNoUntil, 0, count);
  // Unicorn fetches a branch's target before it notices that the count is
  // reached: a target outside the windows, or in an execute-never region,
  // fails that fetch after the branch completed (at its second halfword for
  // a 32-bit instruction in the window's last halfword).
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  if (invalid_ && invalid_fetch_ && (*invalid_ & ~1u) - pc <= 2) return {};
  if (interrupt_ == kPrefetchAbort && pc != start) return {};
  if (invalid_) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s outside the windows at 0x%08X", invalid_fetch_ ? "fetch" : "access", *invalid_);
    return buf;
  }
  if (interrupt_) return exception_name(*interrupt_);
  // Unicorn ends the run at an UNDEFINED encoding instead of raising the exception.
  if (err == UC_ERR_INSN_INVALID) return exception_name(1);
  if (err != UC_ERR_OK) return std::string("unicorn: ") + uc_strerror(err);
  return {};
}

void UnicornEngine::on_code(std::uint32_t address) {
  if (!bounded_) return;
  // A block's instructions start in ascending order: an address not above
  // the last one is where its last instruction branched back to.
  if (address < low_ || address >= high_ || address <= last_ || budget_-- == 0) uc_emu_stop(uc_);
  last_ = address;
}

std::string UnicornEngine::step_it_block(unsigned count, std::uint32_t end) {
  std::uint32_t pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  bounded_ = true;
  low_ = pc;
  high_ = end;
  last_ = pc - 1;
  budget_ = count;
  const std::string error = step(0);
  bounded_ = false;
  return error;
}

}  // namespace orlix::lockstep
