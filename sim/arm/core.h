// An ARMv7-M (Cortex-M3) core: the run loop over decoded instructions, the
// memory paths, conditional execution and the IT state, cycle counting,
// the hooks a debugger and observers attach to.
//
// What the core does not do itself, it asks three interfaces for:
// - MemoryPort (memory_port.h): every access outside the host-memory regions;
// - ExceptionModel (exception_model.h): exception entry, return, escalation,
//   priorities;
// - TimePort (below): the events of virtual time.
// Without an exception model a fault or SVC stops the run (StopReason::Kind::Fault)
// with the CFSR bits it would have set: the form the lockstep tests use.
//
// Execution of one instruction, in the run loop:
//   the record for PC from the decode cache (one per halfword of each
//   direct region; decoded on first use, invalidated by stores into it),
//   which the instruction before left as the next one;
//   in an IT block, ITAdvance and ConditionPassed on the block's condition;
//   R[15] = PC + 4, next record = the one at PC + size; cycles += the
//   record's base count;
//   the execute function (which may add cycles: a taken branch's refill,
//   the loads of an LDM, the early-terminating divide; and may leave
//   another next record: a branch, an exception);
//   PC = next record's PC.
// A single test per instruction ("attention" or cycles reaching the
// deadline) sends the loop to its slow path, which fires due time events,
// takes pending exceptions, and handles stop requests, exception returns,
// the Thumb bit cleared by an interworking branch and debug stops.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "arm/core_state.h"
#include "arm/flags.h"
#include "arm/debug_hooks.h"
#include "arm/exception_model.h"
#include "arm/host_memory.h"
#include "arm/instruction.h"
#include "arm/memory_port.h"
#include "arm/stop_reason.h"
#include "arm/system_control.h"
#include "arm/timing.h"

namespace orlix::sim::arm {

using Cycles = std::uint64_t;
inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();

// Virtual time as the core keeps it: it counts cycles itself and calls
// advance() when its count reaches the deadline last returned.
class TimePort {
 public:
  virtual ~TimePort() = default;
  // Time is `now`: fire every event due by then; return the time of the next
  // one (kNever: none).
  virtual Cycles advance(Cycles now) = 0;
};

// Per-instruction observer: PC, encoding, cycles before and after.
struct InstructionEvent {
  std::uint32_t pc;
  std::uint32_t encoding;
  std::uint8_t size;
  bool executed;  // false: failed its condition in an IT block
  Cycles cycles_before, cycles_after;
  Op op;  // what the instruction is (the decoded record's identity)
};
// The manual's ITAdvance(): ITSTATE after an instruction of an IT block.
constexpr std::uint8_t ITAdvance(std::uint8_t it) {
  return (it & 7u) == 0 ? 0 : static_cast<std::uint8_t>((it & 0xE0u) | ((it << 1) & 0x1Fu));
}

class Translator;

class Core {
 public:
  Core(CoreState& state, MemoryPort& port);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- set-up ---------------------------------------------------------------
  // Host memory the core accesses directly and caches decoded code for
  // (flash and RAM); accesses elsewhere go to the port.
  void set_direct_regions(std::vector<DirectRegion> regions);
  void set_exception_model(ExceptionModel* model) { exceptions_ = model; }
  void set_time(TimePort* time) { time_ = time; }
  void set_timing(Timing t) {
    timing_ = t;
    refill_ = timing::refill(t);
    invalidate_all_code();
  }
  // Wait states a fetch or data access to the first direct region (flash)
  // adds; 0 at the board's 16 MHz.
  void set_flash_wait_states(unsigned n) { flash_wait_ = n; }
  // CCR.UNALIGN_TRP and CCR.DIV_0_TRP (the exception model sets them when CCR changes).
  void set_unaligned_trap(bool on) { unaligned_trap_ = on; }
  void set_divide_by_zero_trap(bool on) { div0_trap_ = on; }
  bool divide_by_zero_trap() const { return div0_trap_; }
  void set_loop_skip(bool on) { loop_skip_ = on; }
  // Block translation to host code (translator.h): on by default where the
  // host supports it, in `code_bytes` of executable memory (when they are
  // full, the blocks are dropped and translated again as they run). Off,
  // every instruction is interpreted.
  void set_translation(bool on, std::size_t code_bytes = std::size_t{4} << 20);
  bool translation() const { return translator_ != nullptr; }

  // ---- running --------------------------------------------------------------
  // Executes one instruction (or, when one is due, enters a pending exception
  // instead and stops at its handler's first instruction).
  StopReason step();
  // Runs until the cycle count reaches `limit`, the PC reaches `until`, or
  // another stop.
  StopReason run(Cycles limit, std::optional<std::uint32_t> until = std::nullopt);
  // Stops at the next instruction boundary; safe from signal handlers and
  // from inside the models' callbacks.
  void stop_soon() {
    stop_requested_.store(true, std::memory_order_relaxed);
    attend();
  }
  // Something may have become pending (a line rose, a mask changed): the
  // core asks the exception model at the next instruction boundary.
  void request_attention() { attend(); }
  // Sends the run loop to its slow path at the next boundary: the loop tests
  // one thing, the deadline, and attention makes it due at once.
  void attend() {
    attention_ = true;
    deadline_ = 0;
  }
  // A port access scheduled a time event at `when` (the port tells the core:
  // its accesses do not send the core to its slow path by themselves).
  void event_scheduled(Cycles when) {
    if (when < event_at_) event_at_ = when;
    if (when < deadline_) deadline_ = when;
  }
  // The exception model spent cycles and had the time port fire what fell
  // due meanwhile: `next` is what the port's advance() returned.
  void time_advanced(Cycles next) {
    event_at_ = next;
    if (next < deadline_) deadline_ = next;
  }
  // The time port, and the time of its next event as the core holds it
  // (exact whenever the exception model is called: nothing is due before it).
  TimePort* time() const { return time_; }
  Cycles next_event() const { return event_at_; }
  // Code changed outside the core's own stores (the loader, a debugger).
  void invalidate_code(std::uint32_t address, std::uint32_t len);
  void invalidate_all_code();

  CoreState& state() { return s_; }
  const CoreState& state() const { return s_; }
  Cycles cycles() const { return cycles_; }
  void set_cycles(Cycles c) { cycles_ = c; }
  // Instructions retired, the passes of polling loops that the loop skip
  // jumped over included (so the count is the same with the skip off);
  // skipped_instructions() of them were not executed.
  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t skipped_instructions() const { return skipped_instructions_; }
  Cycles skipped_cycles() const { return skipped_; }
  std::uint64_t port_accesses() const { return port_accesses_; }

  // ---- debugging and observation ---------------------------------------------
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void add_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind);
  void clear_debug_points();
  // BKPT #imm8 at pc: Stop stops the run before it (StopReason::Kind::Bkpt);
  // Continue goes on after it (semihosting). Without a callback BKPT halts.
  void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> f) { bkpt_ = std::move(f); }
  void set_instruction_observer(std::function<void(const InstructionEvent&)> f);
  void set_exception_observer(std::function<void(const ExceptionEvent&)> f) { exception_observer_ = std::move(f); }

  // ---- for execute functions --------------------------------------------------
  std::uint32_t R(unsigned n) const { return s_.r[n]; }
  // R[n] = value; R[15] = value is ALUWritePC (a branch, no interworking).
  void set_R(unsigned n, std::uint32_t value) {
    if (n == 15) return BranchWritePC(value);
    s_.r[n] = n == 13 ? value & ~3u : value;
  }
  // R[n] = value where n is neither SP nor PC (their rules above do not apply):
  // for execute functions whose decoder makes sure of that.
  void set_R_plain(unsigned n, std::uint32_t value) { s_.r[n] = value; }
  std::uint32_t current_pc() const { return pc_; }
  // Where execution goes after the instruction executing (as it stands).
  std::uint32_t next_pc() const { return next_rec_->pc; }
  void BranchWritePC(std::uint32_t address) { jump(address & ~1u); }
  // A direct branch (B, BL, CB{N}Z) to PC + 4 + offset whose target lies in
  // the code window of its own record (the near forms, make_near_branch): the
  // target's record is `from`'s neighbour, and the run loop needs no look-up.
  // A near form's imm holds the distance between the two records in bytes
  // (near_record_offset of the branch's offset).
  void BranchWritePC_near(const Instruction& from) { next_rec_ = near_target(from); }
  static const Instruction* near_target(const Instruction& from) {
    return reinterpret_cast<const Instruction*>(reinterpret_cast<const char*>(&from) +
                                                std::ptrdiff_t{static_cast<std::int32_t>(from.imm)});
  }
  static std::uint32_t near_record_offset(std::uint32_t offset) {
    return static_cast<std::uint32_t>((static_cast<std::int32_t>(offset) + 4) *
                                      static_cast<std::int32_t>(sizeof(Instruction) / 2));
  }
  // Interworking: bit 0 becomes EPSR.T; an EXC_RETURN value in handler mode
  // is an exception return.
  void BXWritePC(std::uint32_t address) {
    if ((address >> 28) == 0xF && s_.handler_mode()) {
      exc_return_ = address;
      attend();
      return;
    }
    s_.t = (address & 1u) != 0;
    next_rec_ = locate(address & ~1u);
    if (!(address & 1u)) attend();
  }
  void LoadWritePC(std::uint32_t address) { BXWritePC(address); }
  void ALUWritePC(std::uint32_t address) { BranchWritePC(address); }
  // A taken branch: the pipeline refill the TRM charges (P = 1 at zero wait states).
  void branch_refill() { cycles_ += refill_; }
  void add_cycles(unsigned n) { cycles_ += timing_ == Timing::Cycles ? n : 0; }
  // IT: ITSTATE = firstcond:mask; the run loop takes the block's
  // instructions through their condition from the next one on.
  void begin_it_block(std::uint8_t itstate);
  bool InITBlock() const { return it_ != 0; }
  bool LastInITBlock() const { return (it_ & 0xF) == 0x8; }
  bool setflags(const Instruction& insn) const {
    return insn.setflags == SetFlags::Always || (insn.setflags == SetFlags::OutsideIt && !InITBlock());
  }
  bool ConditionPassed(std::uint8_t c) const { return arm::ConditionPassed(s_, c); }
  bool CurrentModeIsPrivileged() const { return s_.privileged(); }

  // Load/store pipelining (the TRM's instruction timing): a load or store
  // right after a pipelinable load whose destinations do not meet the
  // registers its address uses (`address_regs`, a mask) costs one cycle less.
  bool load_pipelined(std::uint16_t address_regs) const {
    return lsu_next_ == instructions_ && !(lsu_written_ & address_regs);
  }
  // This instruction was a pipelinable load writing the registers `written`.
  void load_completed(std::uint16_t written) {
    lsu_next_ = instructions_ + 1;
    lsu_written_ = written;
  }
  // Implemented bits of the priority registers and BASEPRI (the top ones).
  void set_priority_bits(unsigned bits) { priority_mask_ = static_cast<std::uint8_t>(0xFF00u >> bits); }
  std::uint8_t priority_mask() const { return priority_mask_; }

  // Memory as the manual's MemA/MemU: false means the access faulted and the
  // fault was taken (UNALIGNED, or a precise BusFault with BFAR); the execute
  // function returns at once.
  // The host-memory case is inline (no call); the rest is out of line,
  // unaligned accesses that CCR.UNALIGN_TRP lets through included.
  bool MemA_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind = AccessKind::Normal) {
    if (kind == AccessKind::Normal && fast_load(address, size, value)) return true;
    return MemA_read_slow(address, size, value, kind);
  }
  bool MemA_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind = AccessKind::Normal) {
    if (kind == AccessKind::Normal && fast_store(address, size, value)) return true;
    return MemA_write_slow(address, size, value, kind);
  }
  bool MemU_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind = AccessKind::Normal) {
    if (kind == AccessKind::Normal && fast_load(address, size, value)) return true;
    return MemU_read_slow(address, size, value, kind);
  }
  bool MemU_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind = AccessKind::Normal) {
    if (kind == AccessKind::Normal && fast_store(address, size, value)) return true;
    return MemU_write_slow(address, size, value, kind);
  }

  // The out-of-line part alone, for an execute function whose access the
  // host-memory path (fast_load/fast_store) has refused.
  bool MemA_read_slow(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind);
  bool MemA_write_slow(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind);
  bool MemU_read_slow(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind);
  bool MemU_write_slow(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind);

  // The host-memory paths alone, for execute functions specialised at decode
  // that take their general path when these refuse. A load or store is done
  // here when it is naturally aligned and lies in a direct region (a store:
  // the writable one), and no watchpoint is set; false: nothing happened.
  bool fast_load(std::uint32_t address, unsigned size, std::uint32_t& value) const {
    if (address & (size - 1)) return false;
    for (const Fast& f : fast_load_) {
      const std::uint32_t off = address - f.base;
      if (off < f.span) {
        value = load_host(f.host + off, size);
        return true;
      }
    }
    return false;
  }
  // A literal load's: the read-only region (the code's, which holds its
  // literal pools) first.
  bool fast_load_literal(std::uint32_t address, unsigned size, std::uint32_t& value) const {
    if (address & (size - 1)) return false;
    for (const Fast* f = fast_load_ + 2; f-- != fast_load_;) {
      const std::uint32_t off = address - f->base;
      if (off < f->span) {
        value = load_host(f->host + off, size);
        return true;
      }
    }
    return false;
  }
  bool fast_store(std::uint32_t address, unsigned size, std::uint32_t value) {
    std::uint8_t* p = store_target(address, size);
    if (!p) return false;
    store_host(p, size, value);
    stored(address, size);
    return true;
  }
  // A store in two steps, so that an execute function can finish its own
  // work between them: the host memory that `size` bytes at `address` go
  // to (nullptr: not a host-memory store), then, once written, stored()
  // (below), which has the decoded code they overwrote decoded again.
  std::uint8_t* store_target(std::uint32_t address, unsigned size) const {
    const Fast& f = fast_store_;
    const std::uint32_t off = address - f.base;
    if ((address & (size - 1)) || off >= f.span) return nullptr;
    if (!f.host) __builtin_unreachable();  // a region with a span has its memory
    return f.host + off;
  }
  // The same for the `len` bytes of a block transfer (LDM/STM, PUSH/POP) at
  // a word-aligned `address`: when they lie in one direct region, `copy`
  // moves them with the host memory at `address` and the call returns true.
  template <typename Copy>
  bool load_block(std::uint32_t address, std::uint32_t len, Copy copy) {
    std::uint8_t* p = (address & 3u) ? nullptr : direct(address, len, false);
    if (!p) return false;
    copy(static_cast<const std::uint8_t*>(p));
    return true;
  }
  template <typename Copy>
  bool store_block(std::uint32_t address, std::uint32_t len, Copy copy) {
    std::uint8_t* p = block_target(address, len);
    if (!p) return false;
    copy(p);
    stored(address, len);
    return true;
  }
  // A block store in two steps, as store_target() and stored().
  std::uint8_t* block_target(std::uint32_t address, std::uint32_t len) {
    return (address & 3u) ? nullptr : direct(address, len, true);
  }

  // The local exclusive monitor.
  void SetExclusiveMonitors(std::uint32_t address, unsigned size);
  bool ExclusiveMonitorsPass(std::uint32_t address, unsigned size);
  void ClearExclusiveLocal() { s_.exclusive = false; }

  // Raises a synchronous exception for the instruction executing (see
  // ExceptionModel::raise). The execute function returns right after.
  void fault(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> address = std::nullopt);
  void UsageFault(std::uint32_t cfsr_bit) { fault(exception::kUsageFault, cfsr_bit); }
  void CallSupervisor();
  // BKPT #imm8.
  void breakpoint_instruction(std::uint8_t imm);
  // WFI / WFE / SEV.
  void wait_for_interrupt();
  void wait_for_event();
  void send_event() { event_register_ = true; }
  // MSR/CPS changed a mask: an exception may now preempt.
  void masks_changed() { attend(); }

  // ---- for the exception model -------------------------------------------------
  // Raw accesses (no alignment check, no fault taken): for stacking, vector
  // reads and unstacking, with the kind that names them.
  AccessResult read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind);
  AccessResult write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind);
  // The host memory behind [address, address + len) when all of it lies in a
  // region the core loads (`write` false) or stores (`write` true) directly,
  // with no watchpoint set (block transfers, exception frames); null
  // otherwise. After a copy into it, stored() tells the decode cache.
  std::uint8_t* direct(std::uint32_t address, std::uint32_t len, bool write) {
    if (write) {
      const Fast& f = fast_store_;
      const std::uint32_t off = address - f.base;
      return off < f.span && len <= f.span - off ? f.host + off : nullptr;
    }
    for (const Fast& f : fast_load_) {
      const std::uint32_t off = address - f.base;
      if (off < f.span && len <= f.span - off) return f.host + off;
    }
    return nullptr;
  }
  void stored(std::uint32_t address, std::uint32_t len) {
    if (fast_store_.cache->decoded) code_written(*fast_store_.cache, address, len);
  }
  // The exception model tells the core what it did, for the observers and the
  // run loop's bookkeeping.
  void exception_entered(int exception, std::uint32_t return_address) {
    nesting_.push_back(return_address);
    loop_pc_ = 1;
    sleeping_ = false;
    event_register_ = true;
    if (exception_observer_) exception_observer_({ExceptionEvent::Kind::Entry, exception, return_address, cycles_});
  }
  void exception_returned(int exception) {
    if (!nesting_.empty()) nesting_.pop_back();
    loop_pc_ = 1;
    event_register_ = true;
    attend();
    if (exception_observer_) exception_observer_({ExceptionEvent::Kind::Return, exception, s_.r[15], cycles_});
  }
  // The core cannot go on (a fault at HardFault priority and the like).
  void lockup();
  // The return address stacked when the exception being handled was entered.
  std::optional<std::uint32_t> current_return_address() const {
    if (nesting_.empty()) return std::nullopt;
    return nesting_.back();
  }
  // After a reset: no exception is being handled.
  void forget_exceptions() {
    nesting_.clear();
    s_.lockup = false;
    sleeping_ = halted_ = false;
    exc_return_.reset();
    pending_stop_.reset();
    event_register_ = false;
  }

  // ---- for execute functions (continued) -------------------------------------
  // A branch to its own address: in handler mode the core would never leave
  // it, and the run stops (StopReason::Kind::Halted).
  void branch_to_self();
  // Loop skip, for the execute function of a taken branch that the decoder
  // marked as closing a side-effect-free loop (Instruction::loop).
  void loop_branch_taken();

 private:
  friend class Translator;
  struct CodeCache {
    DirectRegion region;
    // One per halfword, then two placeholders: the run loop steps from a
    // record to the next one by the instruction's size, and a step past the
    // window's end lands on one of them.
    std::vector<Instruction> records;
    std::uint32_t decoded = 0;         // records not pending decode
  };
  struct Watchpoint {
    std::uint32_t address, len;
    WatchKind kind;
  };

  template <bool kDebug>
  StopReason run_loop(std::uint32_t until, bool single);
  // kUntil: a run that stops at `until` (without, the loop has no test of the PC).
  template <bool kUntil>
  [[gnu::noinline]] StopReason run_fast(std::uint32_t until);
  // The slow path between instructions; a stop, or nothing to go on.
  std::optional<StopReason> service(bool take, bool& entered) {
    auto st = service_body(take, entered);
    if (attention_) deadline_ = 0;
    return st;
  }
  std::optional<StopReason> service_body(bool take, bool& entered);
  // Its steps, in order (inlined into it: it runs at every event and interrupt).
  [[gnu::always_inline]] std::optional<StopReason> after_instruction();
  [[gnu::always_inline]] void fire_due_events();
  std::optional<StopReason> enter_invstate_fault(bool& entered);
  enum class Idle : std::uint8_t { Run, Jump, End };  // run on; jump to the next event; asleep to the end
  [[gnu::always_inline]] Idle idle();
  StopReason take_pending_stop() {
    StopReason st = std::move(*pending_stop_);
    pending_stop_.reset();
    return st;
  }
  // True once after stop_soon(); the plain load first keeps the locked
  // exchange off the path where no stop was asked for.
  bool take_stop_request() {
    return stop_requested_.load(std::memory_order_relaxed) &&
           stop_requested_.exchange(false, std::memory_order_relaxed);
  }
  void raise_exception(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> address,
                       std::uint32_t return_address);
  // The record for `pc` in a code window, or nullptr.
  Instruction* window_record(std::uint32_t pc) const {
    std::uint32_t off = pc - code_[0].base;
    if (off < code_[0].span) return &code_[0].records[off >> 1];
    if ((off = pc - code_[1].base) < code_[1].span) return &code_[1].records[off >> 1];
    return nullptr;
  }
  // Where the run loop finds `pc`: its record, decoded or not, or the
  // placeholder that fetches code outside the windows.
  const Instruction* locate(std::uint32_t pc) {
    std::uint32_t off = pc - code_[0].base;
    if (off < code_[0].span) return code_[0].records + (off >> 1);
    if ((off = pc - code_[1].base) < code_[1].span) return code_[1].records + (off >> 1);
    relocate_.pc = pc;
    return &relocate_;
  }
  // The record for `pc`, decoded.
  Instruction& fetch(std::uint32_t pc) {
    Instruction* rec = window_record(pc);
    if (!rec) return fetch_uncached(pc);
    if (rec->execute == &decode_and_execute) return fetch_decode(pc, *rec);
    return *rec;
  }
  // The handler of a record not decoded yet (or whose code was written
  // since), and of the placeholder for code whose record the run loop does
  // not know (`relocate_`): it fetches the record for the PC, takes the
  // placeholder's cycles back, and executes the record.
  static void decode_and_execute(Core& core, const Instruction& placeholder);
  // The handler of `it_block_`: the instruction at the PC, in an IT block.
  static void execute_in_it_block(Core& core, const Instruction& placeholder);
  static Instruction placeholder(Handler h) {
    Instruction rec;
    rec.execute = h;
    rec.size = 0;  // the run loop's next record is the placeholder itself, until its handler says otherwise
    rec.cycles = 0;
    return rec;
  }
  // The record the run loop goes on with at `pc`, after the slow path.
  const Instruction* resume_at(std::uint32_t pc) {
    next_rec_ = locate(pc);
    if (s_.itstate != 0) continue_in_it_block();
    return next_rec_;
  }
  // The next PC, found in the code windows.
  [[gnu::noinline]] void jump(std::uint32_t pc) { next_rec_ = locate(pc); }
  // The next instruction is in an IT block: it goes through it_block_.
  void continue_in_it_block() {
    it_next_ = next_rec_;
    it_block_.pc = next_rec_->pc;
    next_rec_ = &it_block_;
  }
  // The record `bytes` further on in a window, one record per halfword (the
  // multiplication written out: the host's address arithmetic does it at once).
  static const Instruction* advance(const Instruction* rec, std::ptrdiff_t bytes) {
    static_assert(sizeof(Instruction) % 2 == 0);
    return reinterpret_cast<const Instruction*>(reinterpret_cast<const char*>(rec) + bytes * (sizeof(Instruction) / 2));
  }
  // The record after `rec` in its window (or a placeholder itself), by its step.
  static const Instruction* next_in_window(const Instruction* rec) {
    static_assert(4 * (sizeof(Instruction) / 2) <= 0xFF);
    return reinterpret_cast<const Instruction*>(reinterpret_cast<const char*>(rec) + rec->step);
  }
  // The record after `in` (decoded, at pc_) in straight-line code.
  const Instruction* following(const Instruction& in) {
    if (__builtin_expect(&in != &scratch_, 1)) return next_in_window(&in);
    relocate_.pc = pc_ + in.size;
    return &relocate_;
  }
  [[gnu::noinline]] Instruction& fetch_uncached(std::uint32_t pc);
  Instruction& fetch_decode(std::uint32_t pc, Instruction& slot);

  // Direct data paths (host_memory.h). Loads try the writable region (RAM)
  // first.
  struct Fast : HostWindow {
    CodeCache* cache = nullptr;  // stores: records to invalidate
  };
  Instruction decode_at(std::uint32_t pc, bool& fetch_failed);
  void code_written(CodeCache& c, std::uint32_t address, unsigned size);
  AccessResult slow_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind);
  AccessResult slow_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind);
  // MemU_*_slow of an unaligned address.
  [[gnu::noinline]] bool MemU_read_unaligned(std::uint32_t address, unsigned size, std::uint32_t& value,
                                             AccessKind kind);
  [[gnu::noinline]] bool MemU_write_unaligned(std::uint32_t address, unsigned size, std::uint32_t value,
                                              AccessKind kind);
  AccessResult port_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind);
  AccessResult port_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind);
  bool check_watch(std::uint32_t address, unsigned size, WatchKind kind);
  void refresh_fast_paths();
  StopReason make_stop(StopReason::Kind kind);
  // The next instruction is a branch to itself in thread mode (loop skip on).
  bool idling();

  CoreState& s_;
  MemoryPort& port_;
  ExceptionModel* exceptions_ = nullptr;
  TimePort* time_ = nullptr;
  Timing timing_ = Timing::Cycles;

  std::vector<CodeCache> caches_;
  Fast fast_load_[2];
  Fast fast_store_;
  // Every direct region is on the fast paths whole: an aligned access
  // fast_load() refuses is not in one.
  bool fast_complete_ = false;
  struct CodeWindow {
    std::uint32_t base = 0, span = 0;  // span: bytes holding an instruction's first halfword
    Instruction* records = nullptr;
  } code_[2];

  // The instruction executing.
  std::uint32_t pc_ = 0;
  std::uint8_t it_ = 0;  // ITSTATE at its start

  Cycles cycles_ = 0;
  Cycles limit_ = kNever;
  Cycles event_at_ = 0;   // the time port's next event
  Cycles deadline_ = 0;   // min(event_at_, limit_): the loop's one time test
  // P of the TRM's tables: the pipeline refill of a taken branch. It ranges
  // from 1 to 3 with the target's alignment and width; the core takes 2,
  // what a 32-bit or unaligned target costs at zero wait states.
  Cycles refill_ = timing::kRefill;
  std::uint32_t idle_pc_ = 0;  // the branch to itself last waited at, and the part of a pass left over
  Cycles idle_carry_ = 0;
  std::uint64_t lsu_next_ = ~0ull;  // the instruction after the last pipelinable load
  std::uint16_t lsu_written_ = 0;
  std::uint8_t priority_mask_ = 0xFF;
  unsigned flash_wait_ = 0;
  std::uint64_t instructions_ = 0;
  std::uint64_t port_accesses_ = 0;
  Cycles skipped_ = 0;
  std::uint64_t skipped_instructions_ = 0;

  bool attention_ = false;
  std::atomic<bool> stop_requested_{false};
  std::optional<std::uint32_t> exc_return_;  // an EXC_RETURN written to the PC
  std::optional<StopReason> pending_stop_;         // raised inside an instruction
  bool unaligned_trap_ = false, div0_trap_ = false;
  bool loop_skip_ = true;
  bool event_register_ = false;
  bool sleeping_ = false;
  bool halted_ = false;
  Instruction scratch_;  // the record of code outside the cached regions
  // The record the run loop executes next, and so the next PC: the
  // neighbour in straight-line code, a direct branch's target, or one of the
  // placeholders below, which stand for their `pc`.
  const Instruction* next_rec_ = &relocate_;
  Instruction relocate_ = placeholder(&decode_and_execute);
  Instruction it_block_ = placeholder(&execute_in_it_block);
  const Instruction* it_next_ = nullptr;  // it_block_: the record of the instruction (or a placeholder)
  std::uint32_t until_ = 1;               // the run's stop address (1: none)
  bool fast_ = false;                     // run_fast runs: a handler may go on to the next instruction

  // Loop skip: the last taken backward branch that closes an idempotent loop.
  std::uint32_t loop_pc_ = 1;
  Cycles loop_cycles_ = 0;
  std::uint64_t loop_instructions_ = 0, loop_accesses_ = 0;

  std::vector<std::uint32_t> nesting_;  // return addresses of the exceptions entered
  std::vector<std::uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::function<BkptAction(std::uint8_t, std::uint32_t)> bkpt_;
  std::function<void(const InstructionEvent&)> instruction_observer_;
  std::function<void(const ExceptionEvent&)> exception_observer_;
  bool debug_ = false;  // any breakpoint, watchpoint or instruction observer
  std::unique_ptr<Translator> translator_;
};

}  // namespace orlix::sim::arm
