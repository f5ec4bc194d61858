#include "arm/core.h"

#include <algorithm>
#include <cstring>

#include "arm/analysis.h"
#include "arm/decoder.h"
#include "arm/execute.h"
#include "arm/translator.h"

namespace orlix::sim::arm {
namespace {

constexpr auto kITAdvance = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned it = 0; it < 256; ++it) t[it] = ITAdvance(static_cast<std::uint8_t>(it));
  return t;
}();

// The default memory map's execute-never regions: peripheral, device and
// system space.
constexpr bool execute_never(std::uint32_t a) {
  return (a >= 0x40000000u && a < 0x60000000u) || a >= 0xA0000000u;
}

void exec_iaccviol(Core& core, const Instruction&) { core.fault(exception::kMemManage, cfsr::kIaccViol); }
void exec_ibuserr(Core& core, const Instruction&) { core.fault(exception::kBusFault, cfsr::kIbusErr); }

std::uint32_t load_le(const std::uint8_t* p, unsigned size) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, size);
  return v;
}
void store_le(std::uint8_t* p, unsigned size, std::uint32_t v) { std::memcpy(p, &v, size); }

}  // namespace

Core::Core(CoreState& state, MemoryPort& port) : s_(state), port_(port) { set_translation(true); }

Core::~Core() = default;

void Core::set_translation(bool on, std::size_t code_bytes) {
  if (on == translation()) return;
  if (!on) {
    translator_->drop_all();
    translator_.reset();
    return;
  }
  auto t = std::make_unique<Translator>(*this, code_bytes);
  if (t->usable()) translator_ = std::move(t);
}

void Core::set_direct_regions(std::vector<DirectRegion> regions) {
  if (translator_) translator_->drop_all(true);
  caches_.clear();
  for (const DirectRegion& r : regions) {
    CodeCache c;
    c.region = r;
    const std::uint32_t n = r.size / 2 + 2;
    c.records.reserve(n);
    Instruction rec = placeholder(&decode_and_execute);
    rec.pc = r.base;
    for (std::uint32_t i = 0; i < n; ++i, rec.pc += 2) c.records.push_back(rec);
    caches_.push_back(std::move(c));
  }
  refresh_fast_paths();
}

void Core::refresh_fast_paths() {
  if (translator_) translator_->drop_all();  // blocks hold the regions' addresses
  fast_load_[0] = fast_load_[1] = fast_store_ = Fast{};
  fast_complete_ = false;
  code_[0] = code_[1] = CodeWindow{};
  unsigned windows = 0;
  for (CodeCache& c : caches_) {
    if (windows < 2 && c.region.size >= 2) {
      code_[windows++] = CodeWindow{c.region.base, c.region.size - 1, c.records.data()};
    }
  }
  if (!watchpoints_.empty()) return;
  std::vector<CodeCache*> direct;
  for (CodeCache& c : caches_) {
    if ((c.region.base & 3u) == 0 && c.region.size >= 4) direct.push_back(&c);
  }
  std::stable_partition(direct.begin(), direct.end(), [](const CodeCache* c) { return c->region.writable; });
  for (std::size_t i = 0; i < direct.size() && i < 2; ++i) {
    CodeCache& c = *direct[i];
    fast_load_[i] = Fast{c.region.base, c.region.size & ~3u, c.region.host, &c};
  }
  if (!direct.empty() && direct.front()->region.writable) fast_store_ = fast_load_[0];
  fast_complete_ = direct.size() == caches_.size() && direct.size() <= 2 &&
                   std::all_of(direct.begin(), direct.end(), [](const CodeCache* c) { return c->region.size % 4 == 0; });
}

void Core::invalidate_all_code() {
  if (translator_) translator_->drop_all(true);
  for (CodeCache& c : caches_) {
    for (Instruction& r : c.records) r.execute = &decode_and_execute;
    c.decoded = 0;
  }
  loop_pc_ = 1;
}

void Core::invalidate_code(std::uint32_t address, std::uint32_t len) {
  for (CodeCache& c : caches_) {
    for (std::uint32_t a = address & ~1u; a < address + len; a += 2) {
      if (c.region.contains(a, 1)) code_written(c, a, 2);
    }
  }
}

// A store into a cached region: the records of the halfwords written, and of
// a 32-bit instruction that starts in the halfword before, are decoded again.
// Only the handler is cleared, so a record that is executing the very store
// keeps its operands.
void Core::code_written(CodeCache& c, std::uint32_t address, unsigned size) {
  if (translator_) translator_->drop(address, size);
  const std::uint32_t first = (address - c.region.base) / 2;
  const std::uint32_t last = (address + size - 1 - c.region.base) / 2;
  for (std::uint32_t i = first == 0 ? 0 : first - 1; i <= last && i < c.region.size / 2; ++i) {
    if (c.records[i].execute != &decode_and_execute) {
      c.records[i].execute = &decode_and_execute;
      --c.decoded;
    }
  }
  loop_pc_ = 1;
}

Instruction Core::decode_at(std::uint32_t pc, bool& fetch_failed) {
  fetch_failed = false;
  Instruction rec;
  rec.pc = pc;
  if (execute_never(pc)) {
    rec.execute = exec_iaccviol;
    fetch_failed = true;
    return rec;
  }
  std::uint32_t hw1 = 0, hw2 = 0;
  if (read(pc, 2, hw1, AccessKind::Fetch) != AccessResult::Ok ||
      (is_wide(static_cast<std::uint16_t>(hw1)) && read(pc + 2, 2, hw2, AccessKind::Fetch) != AccessResult::Ok)) {
    rec.execute = exec_ibuserr;
    fetch_failed = true;
    return rec;
  }
  rec = decode(static_cast<std::uint16_t>(hw1), static_cast<std::uint16_t>(hw2));
  rec.pc = pc;
  if (timing_ == Timing::Instructions) rec.cycles = 1;
  // A short backward B: the loop skip may jump over the loop it closes.
  if (const auto b = b_target(rec); b && b->address <= pc && pc - b->address <= 64) {
    const std::uint32_t target = b->address, len = pc + rec.size - target;
    for (const CodeCache& c : caches_) {
      if (c.region.contains(target, len)) {
        rec.loop = is_idempotent_loop(
            decode_block(target, std::span<const std::uint8_t>(c.region.host + (target - c.region.base), len)));
      }
    }
  }
  return rec;
}

Instruction& Core::fetch_decode(std::uint32_t pc, Instruction& slot) {
  bool failed = false;
  Instruction fresh = decode_at(pc, failed);
  if (failed) return scratch_ = fresh;
  // A direct branch into its own window: the run loop finds the target's
  // record from the branch's.
  const std::uint32_t target = pc + 4 + fresh.imm;
  for (const CodeWindow& w : code_) {
    if (pc - w.base < w.span && target - w.base < w.span) make_near_branch(fresh, static_cast<unsigned>(refill_));
  }
  fresh.step = static_cast<std::uint8_t>(fresh.size * (sizeof(Instruction) / 2));
  slot = fresh;
  for (CodeCache& c : caches_) {
    if (c.region.contains(pc, 2)) ++c.decoded;
  }
  return slot;
}

Instruction& Core::fetch_uncached(std::uint32_t pc) {
  bool failed = false;
  return scratch_ = decode_at(pc, failed);
}

void Core::decode_and_execute(Core& core, const Instruction& placeholder) {
  core.cycles_ -= placeholder.cycles;  // before the fetch: `placeholder` may be the record it decodes
  Instruction& in = core.fetch(core.pc_);
  if (core.translator_ && core.fast_ && &in != &core.scratch_) core.translator_->translate(in);
  core.next_rec_ = core.following(in);
  core.cycles_ += in.cycles;
  in.execute(core, in);
}

// ITAdvance and the block's condition; it_ is the block's state for the
// instruction executing, 0 outside. The next instruction is in the block as
// long as ITSTATE is not 0 after this one (whatever it left as its next
// record); it runs here too when the boundary before it has nothing to do
// (the run loop's tests), counted as the run loop counts. Only when the
// block goes on past the return does the run loop get it_block_ again.
void Core::execute_in_it_block(Core& core, const Instruction&) {
  CoreState& s = core.s_;
  const Instruction* rec = core.it_next_;
  while (true) {
    if (__builtin_expect(rec->execute == &decode_and_execute, 0)) rec = &core.fetch(core.pc_);
    const Instruction& in = *rec;
    core.next_rec_ = core.following(in);
    const std::uint8_t it = s.itstate;
    s.itstate = kITAdvance[it];
    if (core.ConditionPassed(it >> 4)) {
      core.it_ = it;
      core.cycles_ += in.cycles;
      in.execute(core, in);
      core.it_ = 0;
    } else {
      core.cycles_ += timing::kConditionFailed;
    }
    if (s.itstate == 0) return;
    rec = core.next_rec_;
    const std::uint32_t pc = rec->pc;
    if (core.cycles_ >= core.deadline_ || pc == core.until_) {
      core.continue_in_it_block();
      return;
    }
    ++core.instructions_;
    core.pc_ = pc;
    s.r[15] = pc + 4;
  }
}

// In run_fast, the block's first instruction runs here when the boundary
// after the IT has nothing to do, as in execute_in_it_block.
void Core::begin_it_block(std::uint8_t itstate) {
  s_.itstate = itstate;
  if (it_ != 0) return;  // inside a block, execute_in_it_block sees the new state
  const Instruction* next = next_rec_;
  const std::uint32_t pc = next->pc;
  if (!fast_ || cycles_ >= deadline_ || pc == until_) {
    continue_in_it_block();
    return;
  }
  ++instructions_;
  pc_ = pc;
  s_.r[15] = pc + 4;
  it_next_ = next;
  execute_in_it_block(*this, it_block_);
}

// ---- memory ---------------------------------------------------------------------

AccessResult Core::read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  if (fast_load(address, size, value)) return AccessResult::Ok;
  return slow_read(address, size, value, kind);
}

AccessResult Core::write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  if (fast_store(address, size, value)) return AccessResult::Ok;
  return slow_write(address, size, value, kind);
}

bool Core::check_watch(std::uint32_t address, unsigned size, WatchKind kind) {
  for (const Watchpoint& w : watchpoints_) {
    if ((static_cast<unsigned>(w.kind) & static_cast<unsigned>(kind)) && address < w.address + w.len &&
        w.address < address + size) {
      if (!pending_stop_) {
        StopReason st = make_stop(StopReason::Kind::Watchpoint);
        st.address = address;
        st.access = kind;
        pending_stop_ = st;
        attend();
      }
      return true;
    }
  }
  return false;
}

AccessResult Core::slow_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  if (kind != AccessKind::Fetch && kind != AccessKind::Debug && !watchpoints_.empty()) {
    check_watch(address, size, WatchKind::Read);
  }
  if (fast_complete_ && (address & (size - 1)) == 0) {
    if (fast_load(address, size, value)) return AccessResult::Ok;
  } else {
    for (const CodeCache& c : caches_) {
      if (c.region.contains(address, size)) {
        value = load_le(c.region.host + (address - c.region.base), size);
        return AccessResult::Ok;
      }
    }
  }
  return port_read(address, size, value, kind);
}

// The core takes the bytes loaded, whatever else a model's value holds.
AccessResult Core::port_read(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  ++port_accesses_;
  const bool priv = kind == AccessKind::Unprivileged ? false : kind == AccessKind::Vector || s_.privileged();
  const AccessResult r = port_.read(Access{address, static_cast<std::uint8_t>(size), kind, priv, pc_}, value);
  if (size < 4) value &= (1u << (8 * size)) - 1;
  return r;
}

AccessResult Core::slow_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  if (kind != AccessKind::Debug && !watchpoints_.empty()) check_watch(address, size, WatchKind::Write);
  for (CodeCache& c : caches_) {
    if (c.region.contains(address, size)) {
      if (!c.region.writable && kind != AccessKind::Debug) return AccessResult::BusError;
      store_le(c.region.host + (address - c.region.base), size, value);
      if (c.decoded) code_written(c, address, size);
      return AccessResult::Ok;
    }
  }
  return port_write(address, size, value, kind);
}

// The port sees the bytes stored (R[t]<8*size-1:0>), whichever path the
// store came by.
AccessResult Core::port_write(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  ++port_accesses_;
  const bool priv = kind == AccessKind::Unprivileged ? false : s_.privileged();
  if (size < 4) value &= (1u << (8 * size)) - 1;
  return port_.write(Access{address, static_cast<std::uint8_t>(size), kind, priv, pc_}, value);
}

bool Core::MemA_read_slow(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  if (address & (size - 1)) {
    UsageFault(cfsr::kUnaligned);
    return false;
  }
  // With every direct region on the fast paths (and so no watchpoint), a
  // load of an instruction they refused is the port's.
  const AccessResult r = kind == AccessKind::Normal && fast_complete_ ? port_read(address, size, value, kind)
                                                                     : slow_read(address, size, value, kind);
  if (r == AccessResult::Ok) return true;
  fault(exception::kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid, address);
  return false;
}

bool Core::MemA_write_slow(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  if (address & (size - 1)) {
    UsageFault(cfsr::kUnaligned);
    return false;
  }
  // The same for a store, unless it is one into a read-only region.
  std::uint32_t ignored;
  const AccessResult r = kind == AccessKind::Normal && fast_complete_ && !fast_load(address, size, ignored)
                             ? port_write(address, size, value, kind)
                             : slow_write(address, size, value, kind);
  if (r == AccessResult::Ok) return true;
  fault(exception::kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid, address);
  return false;
}

bool Core::MemU_read_slow(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  if ((address & (size - 1)) == 0) return MemA_read_slow(address, size, value, kind);
  return MemU_read_unaligned(address, size, value, kind);
}

bool Core::MemU_write_slow(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  if ((address & (size - 1)) == 0) return MemA_write_slow(address, size, value, kind);
  return MemU_write_unaligned(address, size, value, kind);
}

// An unaligned access that CCR.UNALIGN_TRP lets through: within a direct
// region, one host access; elsewhere, or with watchpoints set, bytes, lowest
// address first.
bool Core::MemU_read_unaligned(std::uint32_t address, unsigned size, std::uint32_t& value, AccessKind kind) {
  if (unaligned_trap_) {
    UsageFault(cfsr::kUnaligned);
    return false;
  }
  if (watchpoints_.empty()) {
    for (const CodeCache& c : caches_) {
      if (c.region.contains(address, size)) {
        value = load_le(c.region.host + (address - c.region.base), size);
        return true;
      }
    }
  }
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    std::uint32_t byte = 0;
    if (read(address + i, 1, byte, kind) != AccessResult::Ok) {
      fault(exception::kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid, address + i);
      return false;
    }
    v |= byte << (8 * i);
  }
  value = v;
  return true;
}

bool Core::MemU_write_unaligned(std::uint32_t address, unsigned size, std::uint32_t value, AccessKind kind) {
  if (unaligned_trap_) {
    UsageFault(cfsr::kUnaligned);
    return false;
  }
  if (watchpoints_.empty()) {
    for (CodeCache& c : caches_) {
      if (c.region.writable && c.region.contains(address, size)) {
        store_le(c.region.host + (address - c.region.base), size, value);
        if (c.decoded) code_written(c, address, size);
        return true;
      }
    }
  }
  for (unsigned i = 0; i < size; ++i) {
    if (write(address + i, 1, (value >> (8 * i)) & 0xFF, kind) != AccessResult::Ok) {
      fault(exception::kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid, address + i);
      return false;
    }
  }
  return true;
}

// The local monitor tags the whole address space as one granule: any STREX
// after an LDREX succeeds if the monitor is still open to it, as the
// architecture allows (the granule size is IMPLEMENTATION DEFINED).
void Core::SetExclusiveMonitors(std::uint32_t address, unsigned) {
  s_.exclusive = true;
  s_.exclusive_address = address;
}

bool Core::ExclusiveMonitorsPass(std::uint32_t address, unsigned size) {
  if (address & (size - 1)) {
    UsageFault(cfsr::kUnaligned);
    return false;
  }
  const bool pass = s_.exclusive;
  s_.exclusive = false;
  return pass;
}

// ---- exceptions ---------------------------------------------------------------------

void Core::raise_exception(int exception, std::uint32_t bits, std::optional<std::uint32_t> address,
                           std::uint32_t return_address) {
  exc_return_.reset();
  attend();
  if (!exceptions_) {
    StopReason st = make_stop(StopReason::Kind::Fault);
    st.pc = return_address;
    st.exception = exception;
    st.cfsr = bits;
    st.address = address.value_or(0);
    pending_stop_ = st;
    s_.r[15] = return_address;
    jump(return_address);
    return;
  }
  s_.r[15] = return_address;
  exceptions_->raise(exception, bits, address, return_address);
  jump(s_.r[15]);
  deadline_ = 0;
}

void Core::fault(int exception, std::uint32_t bits, std::optional<std::uint32_t> address) {
  s_.itstate = it_;
  raise_exception(exception, bits, address, pc_);
}

void Core::CallSupervisor() { raise_exception(exception::kSvcall, 0, std::nullopt, next_pc()); }

void Core::breakpoint_instruction(std::uint8_t imm) {
  if (bkpt_ && bkpt_(imm, pc_) == BkptAction::Continue) return;
  s_.itstate = it_;
  jump(pc_);
  StopReason st = make_stop(StopReason::Kind::Bkpt);
  st.pc = pc_;
  st.bkpt = imm;
  pending_stop_ = st;
  attend();
}

// Sleep until an exception wakes the core: time jumps to the next event (or
// the run's limit) while nothing is pending.
void Core::wait_for_interrupt() {
  sleeping_ = true;
  attend();
}

void Core::wait_for_event() {
  if (event_register_) {
    event_register_ = false;
    return;
  }
  wait_for_interrupt();
}

void Core::lockup() {
  s_.lockup = true;
  attend();
}

void Core::branch_to_self() {
  if (s_.handler_mode()) {
    halted_ = true;
    attend();
  }
}

bool Core::idling() {
  // At the run's stop address the run ends: nothing is waited out there.
  if (!loop_skip_ || s_.handler_mode() || s_.itstate != 0 || s_.r[15] == until_) return false;
  const Instruction& in = fetch(s_.r[15]);
  return in.loop && in.cond == cond::kAl && in.imm == static_cast<std::uint32_t>(-4);
}

// ---- loop skip ------------------------------------------------------------------------

void Core::loop_branch_taken() {
  if (!loop_skip_) return;
  if (loop_pc_ == pc_ && port_accesses_ == loop_accesses_ && !attention_) {
    const Cycles pass = cycles_ - loop_cycles_;
    const std::uint64_t count = instructions_ + 1 - loop_instructions_;
    if (pass > 0 && deadline_ > cycles_ && deadline_ != kNever) {
      // Whole passes only, so the pass that reaches the deadline runs as
      // it would; a branch to itself has no inside, and waits exactly.
      const Cycles passes = (deadline_ - cycles_) / pass;
      const Cycles skip = count == 1 && next_pc() == pc_ ? deadline_ - cycles_ : passes * pass;
      cycles_ += skip;
      skipped_ += skip;
      instructions_ += passes * count;
      skipped_instructions_ += passes * count;
    }
  }
  loop_pc_ = pc_;
  loop_cycles_ = cycles_;
  loop_instructions_ = instructions_ + 1;
  loop_accesses_ = port_accesses_;
}

// ---- debugging -----------------------------------------------------------------------

void Core::add_breakpoint(std::uint32_t address) {
  if (std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1u) == breakpoints_.end()) {
    breakpoints_.push_back(address & ~1u);
  }
  debug_ = true;
}

void Core::remove_breakpoint(std::uint32_t address) {
  std::erase(breakpoints_, address & ~1u);
  debug_ = !breakpoints_.empty() || !watchpoints_.empty() || instruction_observer_;
}

void Core::add_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind) {
  watchpoints_.push_back({address, len, kind});
  debug_ = true;
  refresh_fast_paths();
}

void Core::remove_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind) {
  std::erase_if(watchpoints_, [&](const Watchpoint& w) { return w.address == address && w.len == len && w.kind == kind; });
  debug_ = !breakpoints_.empty() || !watchpoints_.empty() || instruction_observer_;
  refresh_fast_paths();
}

void Core::clear_debug_points() {
  breakpoints_.clear();
  watchpoints_.clear();
  debug_ = static_cast<bool>(instruction_observer_);
  refresh_fast_paths();
}

void Core::set_instruction_observer(std::function<void(const InstructionEvent&)> f) {
  instruction_observer_ = std::move(f);
  debug_ = !breakpoints_.empty() || !watchpoints_.empty() || instruction_observer_;
}

// ---- the run loop -------------------------------------------------------------------------

StopReason Core::make_stop(StopReason::Kind kind) {
  StopReason st;
  st.kind = kind;
  st.pc = s_.r[15];
  st.exception = s_.ipsr;
  return st;
}

// What the instruction before left for the slow path: an exception return,
// a stop raised inside it, a lockup, a branch to itself in handler mode.
inline std::optional<StopReason> Core::after_instruction() {
  if (exc_return_) {
    const std::uint32_t v = *exc_return_;
    exc_return_.reset();
    if (!exceptions_) {
      StopReason st = make_stop(StopReason::Kind::Fault);
      st.address = v;
      return st;
    }
    exceptions_->ExceptionReturn(v);
  }
  if (pending_stop_) {
    StopReason st = take_pending_stop();
    if (st.kind == StopReason::Kind::Watchpoint) st.pc = s_.r[15];  // after the instruction
    return st;
  }
  if (s_.lockup) return make_stop(StopReason::Kind::Lockup);
  if (halted_) {
    halted_ = false;
    if (s_.handler_mode()) return make_stop(StopReason::Kind::Halted);
  }
  return std::nullopt;
}

inline void Core::fire_due_events() {
  if (time_ && cycles_ >= event_at_) event_at_ = time_->advance(cycles_);
  deadline_ = std::min(event_at_, limit_);
}

// An interworking branch cleared the Thumb bit: the next instruction faults
// INVSTATE, entered here.
std::optional<StopReason> Core::enter_invstate_fault(bool& entered) {
  pc_ = s_.r[15];
  raise_exception(exception::kUsageFault, cfsr::kInvState, std::nullopt, pc_);
  entered = true;
  attention_ = false;
  if (pending_stop_) return take_pending_stop();
  if (s_.lockup) return make_stop(StopReason::Kind::Lockup);
  attention_ = true;  // service() makes the deadline due on the way out
  return std::nullopt;
}

// Nothing was entered. Asleep, or spinning in thread mode on a branch to
// itself (which waits like a sleep), the core lets time jump to the next
// event, which then fires at its very cycle; otherwise it runs on.
inline Core::Idle Core::idle() {
  if (!sleeping_) {
    // The passes a branch to itself would have made count as instructions
    // retired, as the loop skip's passes do, so counts and recorders see them.
    if (!idling()) return Idle::Run;
    if (deadline_ == kNever || deadline_ <= cycles_) return Idle::Run;
    // A pass is the branch taken, 1 + P (the far form that a branch to
    // itself keeps adds the refill as it runs). The part of a pass left
    // over from one wait carries into the next wait at the same branch,
    // so that many short waits count as one long.
    const Instruction& branch = fetch(s_.r[15]);
    const bool refill_in_base = branch.near && timing::refill_in_base(branch.op);
    const Cycles pass = std::max<Cycles>(branch.cycles + (refill_in_base ? 0 : refill_), 1);
    if (idle_pc_ != s_.r[15]) idle_carry_ = 0;
    idle_pc_ = s_.r[15];
    const Cycles waited = idle_carry_ + (deadline_ - cycles_);
    instructions_ += waited / pass;
    skipped_instructions_ += waited / pass;
    idle_carry_ = waited % pass;
    return Idle::Jump;
  }
  if (exceptions_ && exceptions_->wake_pending()) {
    sleeping_ = false;
    return Idle::Run;
  }
  if (deadline_ == kNever) return Idle::End;  // asleep to the end of the run
  if (deadline_ <= cycles_ || stop_requested_.load(std::memory_order_relaxed)) {
    attend();
    return Idle::Run;
  }
  return Idle::Jump;
}

// Between instructions. `take` says whether a pending exception may be
// entered here (and the core may sleep); `entered` reports that one was.
std::optional<StopReason> Core::service_body(bool take, bool& entered) {
  entered = false;
  attention_ = false;
  if (auto st = after_instruction()) return st;
  // Time first: an event due now may ask for the stop, which then comes
  // before anything else is entered.
  if (!time_) event_at_ = kNever;
  for (bool first = true;; first = false) {
    fire_due_events();
    if (take_stop_request()) return make_stop(StopReason::Kind::Interrupted);
    if (first) {
      if (take && cycles_ >= limit_) return make_stop(StopReason::Kind::TimeLimit);
      if (!s_.t) {
        if (take) return enter_invstate_fault(entered);
        attention_ = true;  // service() makes the deadline due on the way out
        return std::nullopt;
      }
    }
    if (!take) {
      if (sleeping_) attention_ = true;  // service() makes the deadline due on the way out
      return std::nullopt;
    }
    // What asked for attention so far (a line that rose, a return, a mask
    // that changed) is answered here; what asks during the entry stays.
    attention_ = false;
    if (exceptions_ && exceptions_->take_pending()) {
      entered = true;
      sleeping_ = false;
      if (s_.lockup) return make_stop(StopReason::Kind::Lockup);
      return std::nullopt;
    }
    switch (idle()) {
      case Idle::Run: return std::nullopt;
      case Idle::End: return make_stop(StopReason::Kind::TimeLimit);
      case Idle::Jump:
        skipped_ += deadline_ - cycles_;
        cycles_ = deadline_;
        break;
    }
  }
}

template <bool kDebug>
StopReason Core::run_loop(std::uint32_t until, bool single) {
  bool first = true;
  while (true) {
    if (single && !first) {
      bool entered = false;
      if (cycles_ >= deadline_) {
        if (auto st = service(false, entered)) return *st;
      }
      return make_stop(StopReason::Kind::Step);
    }
    if (__builtin_expect(cycles_ >= deadline_, 0)) {
      bool entered = false;
      if (auto st = service(true, entered)) return *st;
      if (single && entered) return make_stop(StopReason::Kind::Step);
      if (cycles_ >= limit_) return make_stop(StopReason::Kind::TimeLimit);
      if (sleeping_) continue;
    }
    const std::uint32_t pc = s_.r[15];
    if (pc == until) return make_stop(StopReason::Kind::Reached);
    if constexpr (kDebug) {
      if (!first && std::find(breakpoints_.begin(), breakpoints_.end(), pc) != breakpoints_.end()) {
        return make_stop(StopReason::Kind::Breakpoint);
      }
    }
    first = false;
    Instruction& in = fetch(pc);
    [[maybe_unused]] const Cycles before = cycles_;
    [[maybe_unused]] bool executed = true;
    pc_ = pc;
    next_rec_ = following(in);
    s_.r[15] = pc + 4;
    const std::uint8_t it = s_.itstate;
    if (it == 0) {
      cycles_ += in.cycles;
      in.execute(*this, in);
    } else {
      // it_ is the block's state for the instruction executing, 0 outside.
      it_ = it;
      s_.itstate = kITAdvance[it];
      if (ConditionPassed(it >> 4)) {
        cycles_ += in.cycles;
        in.execute(*this, in);
      } else {
        cycles_ += timing::kConditionFailed;
        executed = false;
      }
      it_ = 0;
    }
    s_.r[15] = next_pc();
    ++instructions_;
    if constexpr (kDebug) {
      if (instruction_observer_) instruction_observer_({pc, in.encoding, in.size, executed, before, cycles_, in.op});
    }
  }
}

// The loop without debug points or observers. The record stays in a
// register (it knows its PC): R[15] is written for the execute functions
// (PC + 4) and at the boundaries where anything else can look at it. Each
// record's execution leaves the next one: its neighbour in straight-line
// code, the target's record after a direct branch, and otherwise a
// placeholder whose handler finds it (relocate_), or takes it through its IT
// condition (it_block_).
template <bool kUntil>
StopReason Core::run_fast(std::uint32_t until) {
  CoreState& s = s_;
  const Instruction* rec = resume_at(s.r[15]);
  while (true) {
    if (__builtin_expect(cycles_ >= deadline_, 0)) {
      s.r[15] = rec->pc;
      bool entered = false;
      if (auto st = service(true, entered)) return *st;
      if (cycles_ >= limit_) return make_stop(StopReason::Kind::TimeLimit);
      rec = resume_at(s.r[15]);
      if (sleeping_) continue;
    }
    // Without `until`, GCC keeps the count from the test above for the
    // addition below (a register copy and a store); read again, the addition
    // is one read-modify-write.
    if constexpr (!kUntil) asm volatile("" ::: "memory");
    const Instruction& in = *rec;
    const std::uint32_t pc = in.pc;
    if (kUntil && __builtin_expect(pc == until, 0)) {
      s.r[15] = pc;
      return make_stop(StopReason::Kind::Reached);
    }
    pc_ = pc;
    s.r[15] = pc + 4;
    next_rec_ = next_in_window(rec);
    cycles_ += in.cycles;
    in.execute(*this, in);
    ++instructions_;
    rec = next_rec_;
  }
}

StopReason Core::run(Cycles limit, std::optional<std::uint32_t> until) {
  limit_ = limit;
  event_at_ = 0;  // ask the time port afresh: events may have been scheduled since
  attend();
  const std::uint32_t u = until ? (*until & ~1u) : 1u;
  until_ = u;
  fast_ = !debug_;
  if (debug_) return run_loop<true>(u, false);
  return until ? run_fast<true>(u) : run_fast<false>(u);
}

StopReason Core::step() {
  limit_ = kNever;
  until_ = 1;
  fast_ = false;
  event_at_ = 0;
  attend();
  return run_loop<true>(1u, true);
}

}  // namespace orlix::sim::arm
