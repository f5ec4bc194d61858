#include "board/unicorn_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orlix::sim {
namespace {

constexpr std::uint32_t kNoUntil = 0xFFFFFFFF;  // odd: never a Thumb PC
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrAlign = 1u << 9;
constexpr std::uint32_t kXpsrFlags = 0xF8000000u;  // N Z C V Q
constexpr std::uint32_t kNzcv = 0xF0000000u;

// The intno values unicorn reports through UC_HOOK_INTR.
constexpr std::uint32_t kIntSwi = 2, kIntBkpt = 7, kIntExceptionExit = 8, kIntNoCp = 17, kIntInvState = 18,
                        kIntUnaligned = 22, kIntDivByZero = 23;

int uc_reg(int n) {
  static constexpr int kUc[core_reg::kCount] = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,   UC_ARM_REG_R5,
      UC_ARM_REG_R6,  UC_ARM_REG_R7,   UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,  UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP,   UC_ARM_REG_LR,      UC_ARM_REG_PC,      UC_ARM_REG_XPSR, UC_ARM_REG_MSP,
      UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
  return kUc[n];
}

void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  static_cast<UnicornCpu*>(user)->on_block(static_cast<std::uint32_t>(address), size);
}
void intr_hook(uc_engine*, std::uint32_t intno, void* user) { static_cast<UnicornCpu*>(user)->on_interrupt(intno); }
bool invalid_hook(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* user) {
  static_cast<UnicornCpu*>(user)->on_invalid_access(static_cast<std::uint32_t>(address));
  return false;
}

}  // namespace

struct WatchHookData {
  UnicornCpu* cpu;
  WatchRange range;
};

namespace {

void watch_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto* d = static_cast<WatchHookData*>(user);
  const bool write = type == UC_MEM_WRITE;
  const auto a = static_cast<std::uint32_t>(address);
  if ((write ? d->range.write : d->range.read) && a < d->range.address + d->range.length &&
      d->range.address < a + static_cast<std::uint32_t>(size)) {
    d->cpu->watch_hit(a, write);
  }
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

UnicornCpu::UnicornCpu(VirtualClock& clock, Nvic& nvic, MemoryRegion flash, MemoryRegion ram)
    : clock_(clock), nvic_(nvic), flash_(flash), ram_(ram) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "unicorn");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "CPU model");
  flash_mem_.assign(flash_.size, 0);
  ram_mem_.assign(ram_.size, 0);
  check(uc_mem_map_ptr(uc_, flash_.base, flash_.size, UC_PROT_READ | UC_PROT_EXEC, flash_mem_.data()), "flash mapping");
  check(uc_mem_map_ptr(uc_, ram_.base, ram_.size, UC_PROT_ALL, ram_mem_.data()), "RAM mapping");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_hook), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_hook), this, 1, 0),
        "invalid-access hook");
  flash_blocks_.resize(flash_.size / 2);
}

std::uint8_t* UnicornCpu::host(std::uint32_t addr, std::uint32_t len) {
  if (flash_.contains(addr, len)) return flash_mem_.data() + (addr - flash_.base);
  if (ram_.contains(addr, len)) return ram_mem_.data() + (addr - ram_.base);
  return nullptr;
}

namespace {
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

UnicornCpu::~UnicornCpu() {
  if (uc_) uc_close(uc_);
}

std::uint32_t UnicornCpu::reg(int n) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, uc_reg(n), &v);
  return n == core_reg::kPc ? v & ~1u : v;
}

void UnicornCpu::set_reg(int n, std::uint32_t value) {
  // Bit 0 of the PC selects Thumb state in unicorn: keep it set.
  if (n == core_reg::kPc) value |= 1u;
  uc_reg_write(uc_, uc_reg(n), &value);
  // Refreshes unicorn's cached flags from the new xPSR.
  if (n == core_reg::kXpsr) {
    const std::uint32_t nzcv = value & kNzcv;
    uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &nzcv);
  }
}

void UnicornCpu::reset_core() {
  for (int r = 0; r <= 12; ++r) set_reg(r, 0);
  const std::uint32_t vectors[2] = {load32(flash_mem_.data()), load32(flash_mem_.data() + 4)};
  set_reg(core_reg::kPrimask, 0);
  set_reg(core_reg::kBasepri, 0);
  set_reg(core_reg::kFaultmask, 0);
  set_reg(core_reg::kControl, 0);
  set_reg(core_reg::kXpsr, kXpsrThumb);
  set_reg(core_reg::kSp, vectors[0] & ~3u);
  set_reg(core_reg::kLr, 0xFFFFFFFF);
  set_pc(vectors[1]);
  active_.clear();
  pending_cycles_ = pending_instructions_ = 0;
  last_block_ = 1;
  current_block_ = current_size_ = 0;
  stop_.reset();
  imprecise_fault_.reset();
}

void UnicornCpu::flush_code(std::uint32_t addr, std::uint32_t len) {
  if (!ram_.contains(addr, len)) return flush_code();
  uc_ctl_remove_cache(uc_, addr, addr + len);
  other_blocks_.clear();
  decoded_block_ = 1;
}

void UnicornCpu::flush_code() {
  uc_ctl_remove_cache(uc_, flash_.base, flash_.base + flash_.size);
  uc_ctl_remove_cache(uc_, ram_.base, ram_.base + ram_.size);
  std::fill(flash_blocks_.begin(), flash_blocks_.end(), BlockInfo{});
  other_blocks_.clear();
  decoded_block_ = 1;
}

std::vector<thumb::Instruction> UnicornCpu::decode_block(std::uint32_t address, std::uint32_t size) const {
  const std::uint8_t* code = const_cast<UnicornCpu*>(this)->host(address, size);
  if (size == 0 || !code) return {};
  return thumb::decode(address, std::span<const std::uint8_t>(code, size));
}

const UnicornCpu::BlockInfo& UnicornCpu::block_info(std::uint32_t address, std::uint32_t size) {
  BlockInfo* slot;
  if (flash_.contains(address, 2)) {
    slot = &flash_blocks_[(address - flash_.base) / 2];
  } else {
    slot = &other_blocks_[address];
  }
  if (slot->size == size) return *slot;
  const auto insns = decode_block(address, size);
  slot->size = size;
  slot->count = static_cast<std::uint16_t>(insns.size());
  slot->loop = thumb::is_idempotent_loop(insns);
  slot->self_branch = thumb::is_branch_to_self(insns);
  return *slot;
}

int UnicornCpu::execution_priority() const {
  std::uint32_t primask = 0, faultmask = 0, basepri = 0;
  int regs[3] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
  void* values[3] = {&primask, &faultmask, &basepri};
  uc_reg_read_batch(uc_, regs, values, 3);
  return nvic_.execution_priority(primask & 1, faultmask & 1, basepri);
}

void UnicornCpu::stop_with(CpuResult r) {
  stop_ = std::move(r);
  pending_cycles_ = pending_instructions_ = 0;  // the block at hand does not run
  uc_emu_stop(uc_);
}

std::uint32_t UnicornCpu::stacked_pc(const Active& a) const {
  const std::uint8_t* p = const_cast<UnicornCpu*>(this)->host(a.frame + 24, 4);
  return p ? load32(p) : 0;
}

void UnicornCpu::on_block(std::uint32_t address, std::uint32_t size) {
  clock_.advance_to(clock_.now() + pending_cycles_);
  instructions_ += pending_instructions_;
  const BlockInfo& b = block_info(address, size);
  pending_cycles_ = pending_instructions_ = b.count;
  current_block_ = address;
  current_size_ = size;
  last_match_ = -1;
  if ((stepping_ || watch_hit_ || !breakpoints_.empty()) && debug_stop(address, size)) return;
  skip_breakpoint_ = 1;

  bool fired = false;
  if (auto next = clock_.next_event_time(); next && *next <= clock_.now()) {
    clock_.run_until(clock_.now());
    fired = true;
  }
  const std::uint64_t accesses = accesses_ ? *accesses_ : 0;
  if (loop_skip_ && b.loop && b.count > 0 && address == last_block_ && accesses == last_access_count_) {
    Cycles target = limit_;
    if (auto next = clock_.next_event_time()) target = std::min(target, *next);
    if (target > clock_.now()) {
      const Cycles passes = (target - clock_.now() + b.count - 1) / b.count;
      clock_.advance_to(clock_.now() + passes * b.count);
      skipped_ += passes * b.count;
      if (auto next = clock_.next_event_time(); next && *next <= clock_.now()) {
        clock_.run_until(clock_.now());
        fired = true;
      }
    }
  }
  last_block_ = address;
  last_access_count_ = accesses;

  if (take_stop_request()) return stop_with({CpuStop::Requested, 0, address});
  if ((fired || accesses != last_poll_count_) && poll_) {
    last_poll_count_ = accesses;
    if (poll_()) return stop_with({CpuStop::Requested, 0, address});
  }
  if (clock_.now() >= limit_) return stop_with({CpuStop::TimeLimit, 0, address});

  if (imprecise_fault_) {
    const std::uint32_t where = *imprecise_fault_;
    imprecise_fault_.reset();
    pending_cycles_ = pending_instructions_ = 0;
    CpuResult lockup;
    if (!take_fault(exc::kBusFault, fault::kImpreciseErr, address, where, lockup)) stop_with(lockup);
    return;
  }
  if (b.self_branch && !active_.empty()) {
    return stop_with({CpuStop::Halted, current_exception(), address, stacked_pc(active_.back()), {}});
  }
  if (nvic_.any_pending()) {
    if (const int e = nvic_.next_to_take(execution_priority())) {
      pending_cycles_ = pending_instructions_ = 0;
      if (!enter_exception(e, address)) {
        stop_with({CpuStop::Lockup, e, address, address, "exception entry failed (stack or vector table out of memory)"});
      }
    }
  }
}

// Register transfers in one unicorn call each way.
class RegisterBatch {
 public:
  void add(int reg, std::uint32_t* value) {
    regs_[n_] = reg;
    values_[n_++] = value;
  }
  void read(uc_engine* uc) { uc_reg_read_batch(uc, regs_, reinterpret_cast<void**>(values_), n_); }
  void write(uc_engine* uc) { uc_reg_write_batch(uc, regs_, reinterpret_cast<void* const*>(values_), n_); }

 private:
  int regs_[16];
  std::uint32_t* values_[16];
  int n_ = 0;
};

bool UnicornCpu::enter_exception(int exception, std::uint32_t return_address) {
  // The frame: r0-r3, r12, lr, return address, xPSR.
  std::uint32_t f[8];
  std::uint32_t xpsr = 0, sp = 0;
  RegisterBatch in;
  for (int r = 0; r <= 3; ++r) in.add(uc_reg(r), &f[r]);
  in.add(UC_ARM_REG_R12, &f[4]);
  in.add(UC_ARM_REG_LR, &f[5]);
  in.add(UC_ARM_REG_XPSR, &xpsr);
  in.add(UC_ARM_REG_SP, &sp);
  in.read(uc_);
  f[6] = return_address & ~1u;
  const bool realign = sp & 4;
  std::uint32_t frame = (sp - 32) & ~7u;
  f[7] = (xpsr & ~kXpsrAlign) | (realign ? kXpsrAlign : 0) | kXpsrThumb;
  std::uint8_t* stack = ram_.contains(frame, 32) ? host(frame, 32) : nullptr;
  const std::uint8_t* entry = host(nvic_.vtor() + 4u * exception, 4);
  std::uint32_t vector = entry ? load32(entry) : 0;
  if (!stack || !(vector & 1u)) return false;
  for (int n = 0; n < 8; ++n) store32(stack + 4 * n, f[n]);

  std::uint32_t lr = active_.empty() ? kExcReturnThread : kExcReturnHandler;
  std::uint32_t new_xpsr = (xpsr & kXpsrFlags) | kXpsrThumb | static_cast<std::uint32_t>(exception);
  std::uint32_t nzcv = new_xpsr & kNzcv;
  RegisterBatch out;
  out.add(UC_ARM_REG_SP, &frame);
  out.add(UC_ARM_REG_LR, &lr);
  out.add(UC_ARM_REG_XPSR, &new_xpsr);
  // Refreshes unicorn's cached mode flags, so that BX to EXC_RETURN traps.
  out.add(UC_ARM_REG_APSR_NZCV, &nzcv);
  out.add(UC_ARM_REG_PC, &vector);  // bit 0 set: Thumb
  out.write(uc_);

  nvic_.activate(exception);
  active_.push_back({exception, frame});
  skip_breakpoint_ = 1;
  ++exceptions_;
  if (exception >= exc::kFirstIrq) ++interrupts_;
  pending_cycles_ += kExceptionEntryCycles;
  last_block_ = 1;
  return true;
}

void UnicornCpu::return_from_exception() {
  if (active_.empty()) {
    return stop_with({CpuStop::Lockup, 0, pc(), pc(), "exception return with no exception active"});
  }
  const Active a = active_.back();
  active_.pop_back();
  std::uint32_t sp = reg(core_reg::kSp);
  std::uint32_t f[8];
  const std::uint8_t* stack = ram_.contains(sp, 32) ? host(sp, 32) : nullptr;
  if (!stack) {
    return stop_with({CpuStop::Lockup, a.exception, pc(), stacked_pc(a), "exception return with SP outside RAM"});
  }
  for (int n = 0; n < 8; ++n) f[n] = load32(stack + 4 * n);
  sp += 32 + ((f[7] & kXpsrAlign) ? 4 : 0);
  std::uint32_t xpsr = f[7] & ~kXpsrAlign;
  std::uint32_t nzcv = xpsr & kNzcv;
  std::uint32_t pc = f[6] | 1u;
  RegisterBatch out;
  for (int r = 0; r <= 3; ++r) out.add(uc_reg(r), &f[r]);
  out.add(UC_ARM_REG_R12, &f[4]);
  out.add(UC_ARM_REG_LR, &f[5]);
  out.add(UC_ARM_REG_SP, &sp);
  out.add(UC_ARM_REG_XPSR, &xpsr);
  out.add(UC_ARM_REG_APSR_NZCV, &nzcv);
  out.add(UC_ARM_REG_PC, &pc);
  out.write(uc_);
  nvic_.deactivate(a.exception);
  pending_cycles_ += kExceptionReturnCycles;
  last_block_ = 1;
}

void UnicornCpu::on_interrupt(std::uint32_t intno) {
  if (intno == kIntExceptionExit) return return_from_exception();
  pending_intno_ = intno;
  uc_emu_stop(uc_);
}

void UnicornCpu::on_invalid_access(std::uint32_t address) { invalid_address_ = address; }

void UnicornCpu::set_breakpoints(const std::vector<std::uint32_t>& addresses) {
  breakpoints_.clear();
  for (const std::uint32_t a : addresses) breakpoints_.push_back(a & ~1u);
  std::sort(breakpoints_.begin(), breakpoints_.end());
}

void UnicornCpu::set_ram_watchpoints(const std::vector<WatchRange>& ranges) {
  for (const auto h : watch_hooks_) uc_hook_del(uc_, h);
  watch_hooks_.clear();
  watch_data_.clear();
  for (const auto& r : ranges) {
    watch_data_.push_back(std::make_unique<WatchHookData>(WatchHookData{this, r}));
    // A hook sees the address an access starts at: begin early enough to see
    // a word access that overlaps the range.
    const std::uint32_t begin = r.address >= 3 ? r.address - 3 : 0;
    int type = (r.read ? UC_HOOK_MEM_READ : 0) | (r.write ? UC_HOOK_MEM_WRITE : 0);
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, reinterpret_cast<void*>(watch_hook), watch_data_.back().get(), begin,
                      r.address + r.length - 1),
          "watchpoint hook");
    watch_hooks_.push_back(h);
  }
  flush_code();
}

void UnicornCpu::charge_partial(std::uint32_t address) {
  std::uint64_t ran = 0;
  for (const auto& insn : current_instructions()) {
    if (insn.address < address) ++ran;
  }
  clock_.advance_to(clock_.now() + ran);
  instructions_ += ran;
  pending_cycles_ = pending_instructions_ = 0;
}

// The access completes; the block hook stops the run before the next block.
// (uc_emu_stop from inside an access is unreliable in unicorn: it may rewind
// the PC to the start of the block after the access has been made.)
void UnicornCpu::watch_hit(std::uint32_t address, bool write) {
  if (!watch_hit_) watch_hit_ = std::make_pair(address, write);
}

CpuResult UnicornCpu::step(Cycles limit) {
  stepping_ = true;
  step_blocks_ = 0;
  CpuResult r = run(limit);
  stepping_ = false;
  return r;
}

// A breakpoint or the end of a step in the block about to run: true if the
// run stops (or restarts) here, before the block.
bool UnicornCpu::debug_stop(std::uint32_t address, std::uint32_t size) {
  if (watch_hit_) {
    stop_with({CpuStop::Watchpoint, current_exception(), address, 0, {}, watch_hit_->first, watch_hit_->second});
    watch_hit_.reset();
    return true;
  }
  if (stepping_) {
    if (++step_blocks_ < 2) return false;
    stop_with({CpuStop::Step, current_exception(), address});
    return true;
  }
  const auto b = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address);
  if (b == breakpoints_.end() || *b >= address + size) return false;
  if (*b == address) {
    if (address == skip_breakpoint_) return false;
    stop_with({CpuStop::Breakpoint, current_exception(), address});
    return true;
  }
  if (inner_until_ == *b) return false;
  // A breakpoint inside the block: run the block again, to stop there.
  inner_until_ = *b;
  restart_ = true;
  pending_cycles_ = pending_instructions_ = 0;
  uc_emu_stop(uc_);
  return true;
}

void UnicornCpu::raise_imprecise_bus_fault(std::uint32_t address) {
  if (!imprecise_fault_) imprecise_fault_ = address;
}

bool UnicornCpu::take_fault(int kind, std::uint32_t cfsr_bits, std::uint32_t return_address,
                     std::optional<std::uint32_t> address, CpuResult& lockup) {
  const int target = nvic_.raise_fault(kind, cfsr_bits, execution_priority(), address);
  if (target != 0 && enter_exception(target, return_address)) return true;
  lockup = {CpuStop::Lockup, current_exception(), return_address, return_address,
            target == 0 ? "fault while handling exception " + std::to_string(current_exception()) + " (lockup)"
                        : "fault entry failed (stack or vector table out of memory)"};
  return false;
}

const std::vector<thumb::Instruction>& UnicornCpu::current_instructions() {
  if (decoded_block_ != current_block_ || decoded_size_ != current_size_) {
    decoded_ = decode_block(current_block_, current_size_);
    decoded_block_ = current_block_;
    decoded_size_ = current_size_;
  }
  return decoded_;
}

// The load or store of the current block that accessed `address`: accesses
// come in program order, so the search starts after the one found last.
std::uint32_t UnicornCpu::faulting_instruction(std::uint32_t block, std::uint32_t address) {
  const auto& insns = current_instructions();
  const auto value = [this](int r) { return reg(r); };
  const int n = static_cast<int>(insns.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = pass == 0 ? last_match_ + 1 : 0; i < n; ++i) {
      const auto a = thumb::access_address(insns[i], value);
      if (a && address - *a < 4) {
        last_match_ = i;
        return insns[i].address;
      }
    }
  }
  return block;
}

std::uint32_t UnicornCpu::precise_pc(std::uint32_t access_address) {
  if (current_size_ == 0) return pc();
  if (access_address == 0) return current_block_;
  return faulting_instruction(current_block_, access_address);
}

CpuResult UnicornCpu::run(Cycles limit, std::optional<std::uint32_t> until) {
  // Unicorn builds the stop at `until` into the code it translates: code
  // translated before must go, and code translated now must not outlive the run.
  if (until) uc_ctl_remove_cache(uc_, *until, *until + 2);
  CpuResult r = run_slices(limit, until);
  if (until) uc_ctl_remove_cache(uc_, *until, *until + 2);
  return r;
}

CpuResult UnicornCpu::run_slices(Cycles limit, std::optional<std::uint32_t> until) {
  limit_ = limit;
  stop_.reset();
  watch_hit_.reset();
  last_block_ = 1;
  skip_breakpoint_ = pc() & ~1u;
  inner_until_ = 1;
  while (true) {
    const std::uint32_t start = pc();
    if (until && start == *until) return {CpuStop::Until, 0, start};
    if (clock_.now() >= limit_) return {CpuStop::TimeLimit, 0, start};
    invalid_address_.reset();
    pending_intno_.reset();
    // A step runs to the instruction after the first (a branch ends the step
    // at the next block instead); a breakpoint inside a block is run up to.
    std::optional<std::uint32_t> stop_at = until;
    if (stepping_ && step_blocks_ == 0) {
      const std::uint8_t* code = host(start, 2);
      if (code) stop_at = start + (thumb::is_wide(static_cast<std::uint16_t>(code[0] | code[1] << 8)) ? 4 : 2);
    } else if (inner_until_ != 1) {
      stop_at = inner_until_;
    }
    if (stop_at != until) uc_ctl_remove_cache(uc_, *stop_at, *stop_at + 2);
    const uc_err err = uc_emu_start(uc_, start | 1u, stop_at ? *stop_at : kNoUntil, 0, 0);
    if (stop_at != until) uc_ctl_remove_cache(uc_, *stop_at, *stop_at + 2);
    if (restart_) {
      restart_ = false;
      continue;
    }
    const std::uint32_t here = pc() & ~1u;
    if (watch_hit_ && !stop_) {
      // The run ended (at a stop address, an exception return) before the
      // next block could report the access.
      clock_.advance_to(clock_.now() + pending_cycles_);
      instructions_ += pending_instructions_;
      pending_cycles_ = pending_instructions_ = 0;
      CpuResult r{CpuStop::Watchpoint, current_exception(), here, 0, {}, watch_hit_->first, watch_hit_->second};
      watch_hit_.reset();
      return r;
    }
    if (stop_) {
      CpuResult r = std::move(*stop_);
      stop_.reset();
      return r;
    }
    CpuResult lockup;
    bool goes_on = true;
    switch (err) {
      case UC_ERR_OK:
        if (pending_intno_) {
          const std::uint32_t n = *pending_intno_;
          const std::uint8_t* code = n == kIntBkpt ? host(here, 2) : nullptr;
          const BkptAction action = n == kIntBkpt && bkpt_ ? bkpt_(code ? code[0] : 0, here) : BkptAction::Fault;
          if (action == BkptAction::Stop) {
            charge_partial(here);
            return {CpuStop::Bkpt, current_exception(), here};
          } else if (action == BkptAction::Continue) {
            charge_partial(here + 1);
            set_pc(here + 2);
          } else if (n == kIntSwi) {
            nvic_.set_pending(exc::kSvcall);
            pending_cycles_ = 0;
            goes_on = enter_exception(exc::kSvcall, here);
            if (!goes_on) lockup = {CpuStop::Lockup, exc::kSvcall, here, here, "SVCall entry failed"};
          } else {
            const std::uint32_t bits = n == kIntNoCp        ? fault::kNoCp
                                       : n == kIntInvState  ? fault::kInvState
                                       : n == kIntUnaligned ? fault::kUnaligned
                                       : n == kIntDivByZero ? fault::kDivByZero
                                                            : 0;
            const int kind = (bits != 0) ? exc::kUsageFault : exc::kHardFault;
            goes_on = take_fault(kind, bits, here, std::nullopt, lockup);
          }
        } else if (stop_at && here == *stop_at) {
          clock_.advance_to(clock_.now() + pending_cycles_);
          instructions_ += pending_instructions_;
          pending_cycles_ = pending_instructions_ = 0;
          if (stepping_) return {CpuStop::Step, current_exception(), here};
          if (here == inner_until_) {
            inner_until_ = 1;
            return {CpuStop::Breakpoint, current_exception(), here};
          }
          return {CpuStop::Until, 0, here};
        }
        break;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_READ_PROT:
      case UC_ERR_WRITE_PROT: {
        const std::uint32_t address = invalid_address_.value_or(0);
        goes_on = take_fault(exc::kBusFault, fault::kPreciseErr | fault::kBfarValid,
                             faulting_instruction(current_block_, address), address, lockup);
        break;
      }
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT:
        goes_on = take_fault(exc::kBusFault, fault::kIbusErr, invalid_address_.value_or(here), std::nullopt, lockup);
        break;
      case UC_ERR_INSN_INVALID:
        goes_on = take_fault(exc::kUsageFault, fault::kUndefInstr, here, std::nullopt, lockup);
        break;
      case UC_ERR_READ_UNALIGNED:
      case UC_ERR_WRITE_UNALIGNED:
      case UC_ERR_FETCH_UNALIGNED:
        goes_on = take_fault(exc::kUsageFault, fault::kUnaligned, here, std::nullopt, lockup);
        break;
      default:
        lockup = {CpuStop::Lockup, current_exception(), here, here, std::string("emulation error: ") + uc_strerror(err)};
        goes_on = false;
        break;
    }
    if (!goes_on) return lockup;
  }
}

}  // namespace orlix::sim
