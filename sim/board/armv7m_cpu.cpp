#include "board/armv7m_cpu.h"

#include <algorithm>
#include <cstring>

namespace orlix::sim::arm {
namespace {

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr bool in_alias(std::uint32_t a) {
  return (a - map::kRamAlias < map::kBitBandSpan * 32) || (a - map::kPeripheralAlias < map::kBitBandSpan * 32);
}

static_assert(VirtualClock::kNoEvent == kNever, "the clock's \"no event\" is the core's \"never\"");

}  // namespace

Armv7mCpu::Armv7mCpu(VirtualClock& clock, Nvic& nvic, Bus& bus, MemoryRegion flash, MemoryRegion ram)
    : clock_(clock),
      nvic_(nvic),
      bus_(bus),
      flash_(flash),
      ram_(ram),
      flash_mem_(flash.size, 0),
      ram_mem_(ram.size, 0),
      core_(state_, *this),
      exceptions_(core_, nvic_, this) {
  core_.set_direct_regions({DirectRegion{flash_.base, flash_.size, flash_mem_.data(), false},
                            DirectRegion{ram_.base, ram_.size, ram_mem_.data(), true}});
  core_.set_exception_model(&exceptions_);
  core_.set_time(this);
  core_.set_priority_bits(3);
  bus_.attach_ram(ram_, ram_mem_.data());
  peripheral_pages_.resize(map::kBitBandSpan / 0x400);
  for (std::uint32_t p = 0; p < peripheral_pages_.size(); ++p) {
    peripheral_pages_[p] = bus_.page_mapped(map::kPeripherals.base + p * 0x400);
  }
  nvic_.set_change_listener([this] {
    core_.request_attention();
    core_.set_unaligned_trap(nvic_.ccr() & ccr::kUnalignTrp);
    core_.set_divide_by_zero_trap(nvic_.ccr() & ccr::kDiv0Trp);
  });
}

std::uint8_t* Armv7mCpu::host(std::uint32_t addr, std::uint32_t len) {
  if (flash_.contains(addr, len)) return flash_mem_.data() + (addr - flash_.base);
  if (ram_.contains(addr, len)) return ram_mem_.data() + (addr - ram_.base);
  return nullptr;
}

void Armv7mCpu::reset_core() {
  state_.reset(load32(flash_mem_.data()), load32(flash_mem_.data() + 4));
  exceptions_.reset();
  core_.forget_exceptions();
  core_.request_attention();
}

void Armv7mCpu::set_run_observer(RunObserver* o) {
  if (!o) {
    core_.set_instruction_observer(nullptr);
    core_.set_exception_observer(nullptr);
    return;
  }
  // After each instruction R[15] holds where the program goes on (an
  // exception it raised is entered afterwards, and reported on its own).
  core_.set_instruction_observer([this, o](const InstructionEvent& e) {
    const bool wide = e.size == 4;
    o->retired({e.pc, static_cast<std::uint16_t>(wide ? e.encoding >> 16 : e.encoding),
                static_cast<std::uint16_t>(wide ? e.encoding : 0), e.executed, state_.r[15], e.cycles_after, e.op},
               *this);
  });
  core_.set_exception_observer([this, o](const ExceptionEvent& e) {
    o->exception({e.kind == ExceptionEvent::Kind::Entry, e.exception, e.return_address, e.cycles}, *this);
  });
}

std::uint32_t Armv7mCpu::reg(int n) const {
  switch (n) {
    case core_reg::kXpsr: return state_.xpsr();
    case core_reg::kMsp: return state_.sp_main();
    case core_reg::kPsp: return state_.sp_process();
    case core_reg::kPrimask: return state_.primask;
    case core_reg::kBasepri: return state_.basepri;
    case core_reg::kFaultmask: return state_.faultmask;
    case core_reg::kControl: return state_.control();
    default: return state_.r[n];
  }
}

void Armv7mCpu::set_reg(int n, std::uint32_t v) {
  switch (n) {
    case core_reg::kPc: state_.r[15] = v & ~1u; break;
    case core_reg::kSp: state_.r[13] = v & ~3u; break;
    case core_reg::kXpsr: state_.set_xpsr(v); break;
    case core_reg::kMsp: state_.set_sp_main(v); break;
    case core_reg::kPsp: state_.set_sp_process(v); break;
    case core_reg::kPrimask: state_.primask = v & 1; break;
    case core_reg::kBasepri: state_.basepri = static_cast<std::uint8_t>(v & core_.priority_mask()); break;
    case core_reg::kFaultmask: state_.faultmask = v & 1; break;
    case core_reg::kControl: state_.set_control(v); break;
    default: state_.r[n] = v; break;
  }
  core_.request_attention();
}

bool Armv7mCpu::refused(const Access& a, bool write) const {
  if (a.address - map::kPpb.base < map::kPpb.size) {
    return !a.privileged && !unprivileged_access_allowed(a.address, write, nvic_.ccr());
  }
  if (in_alias(a.address)) return false;
  if (a.address - map::kPeripherals.base < map::kBitBandSpan) return !peripheral_pages_[(a.address - map::kPeripherals.base) / 0x400];
  return !bus_.page_mapped(a.address);
}

// After a bus access: the poll function sees the models' new state, and a
// stop asked for meanwhile (from a model, a listener or a signal) is passed on.
inline void Armv7mCpu::after_access() {
  core_.event_scheduled(clock_.next_event());
  if (poll_ && !poll_hit_ && poll_()) {
    poll_hit_ = true;
    core_.stop_soon();
  }
  if (take_stop_request()) core_.stop_soon();
}

// A peripheral register, the common case, here; every other address out of line.
AccessResult Armv7mCpu::read(const Access& a, std::uint32_t& value) {
  const std::uint32_t off = a.address - map::kPeripherals.base;
  if (off >= map::kBitBandSpan || a.kind == AccessKind::Fetch) return read_elsewhere(a, value);
  if (!peripheral_pages_[off / 0x400]) return AccessResult::BusError;
  clock_.advance_to(core_.cycles());
  value = bus_.read(a.address, a.size);
  after_access();
  return AccessResult::Ok;
}

AccessResult Armv7mCpu::read_elsewhere(const Access& a, std::uint32_t& value) {
  if (a.kind == AccessKind::Fetch || refused(a, false)) return AccessResult::BusError;
  clock_.advance_to(core_.cycles());
  value = in_alias(a.address) ? bus_.alias_read(a.address, a.size) : bus_.read(a.address, a.size);
  after_access();
  return AccessResult::Ok;
}

AccessResult Armv7mCpu::write(const Access& a, std::uint32_t value) {
  const std::uint32_t off = a.address - map::kPeripherals.base;
  if (off >= map::kBitBandSpan || !peripheral_pages_[off / 0x400]) return write_elsewhere(a, value);
  clock_.advance_to(core_.cycles());
  bus_.write(a.address, a.size, value);
  after_access();
  return AccessResult::Ok;
}

AccessResult Armv7mCpu::write_elsewhere(const Access& a, std::uint32_t value) {
  if (refused(a, true)) {
    // An instruction's store below the system space goes through the write
    // buffer: it completes, and the bus error comes back afterwards as an
    // imprecise BusFault. The exception model's own stores stay precise.
    const bool buffered = a.address < map::kPpb.base && (a.kind == AccessKind::Normal || a.kind == AccessKind::Unprivileged);
    if (!buffered) return AccessResult::BusError;
    exceptions_.imprecise_bus_fault();
    return AccessResult::Ok;
  }
  clock_.advance_to(core_.cycles());
  if (in_alias(a.address)) {
    bus_.alias_write(a.address, a.size, value);
    // The RAM alias changes a byte of RAM behind the core's back: the
    // records decoded from it go, as after the core's own store.
    if (a.address - map::kRamAlias < map::kBitBandSpan * 32) {
      core_.invalidate_code(ram_.base + (a.address - map::kRamAlias) / 32, 1);
    }
  } else {
    bus_.write(a.address, a.size, value);
  }
  after_access();
  return AccessResult::Ok;
}

// The clock's loop over the events due inlined: once per event at the core's boundary.
[[gnu::flatten]] Cycles Armv7mCpu::advance(Cycles now) {
  const bool fired = clock_.next_event() <= now;
  clock_.run_until(now);
  if (fired && poll_ && !poll_hit_ && poll_()) {
    poll_hit_ = true;
    core_.stop_soon();
  }
  if (take_stop_request()) core_.stop_soon();
  return std::min(clock_.next_event(), now + kPollCycles);
}

StopReason Armv7mCpu::result(StopReason st) {
  switch (st.kind) {
    case StopReason::Kind::Halted: st.fault_pc = core_.current_return_address().value_or(st.pc); break;
    case StopReason::Kind::Lockup:
      st.fault_pc = core_.current_return_address().value_or(st.pc);
      st.message = exceptions_.lockup_reason().empty() ? "the core locked up" : exceptions_.lockup_reason();
      break;
    case StopReason::Kind::Interrupted:
      if (watch_hit_) return watch_stop(st);
      break;
    default: break;
  }
  return st;
}

StopReason Armv7mCpu::watch_stop(StopReason st) {
  st.kind = StopReason::Kind::Watchpoint;
  st.address = watch_hit_->first;
  st.access = watch_hit_->second ? WatchKind::Write : WatchKind::Read;
  watch_hit_.reset();
  return st;
}

void Armv7mCpu::set_breakpoints(const std::vector<std::uint32_t>& addresses) {
  for (const std::uint32_t a : breakpoints_) core_.remove_breakpoint(a);
  breakpoints_ = addresses;
  for (const std::uint32_t a : breakpoints_) core_.add_breakpoint(a & ~1u);
}

void Armv7mCpu::set_ram_watchpoints(const std::vector<WatchRange>& ranges) {
  for (const auto& w : watches_) core_.remove_watchpoint(w.address, w.length, w.kind);
  watches_ = ranges;
  for (const auto& w : watches_) core_.add_watchpoint(w.address, w.length, w.kind);
}

// The bus reports it during the access; the core stops after the instruction.
void Armv7mCpu::watch_hit(std::uint32_t address, bool write) {
  if (watch_hit_) return;
  watch_hit_ = std::make_pair(address, write);
  core_.stop_soon();
}

StopReason Armv7mCpu::step(Cycles limit) {
  if (take_stop_request()) return stopped(StopReason::Kind::Interrupted);
  if (clock_.now() >= limit) return stopped(StopReason::Kind::TimeLimit);
  core_.set_cycles(clock_.now());
  const StopReason st = core_.step();
  clock_.advance_to(core_.cycles());
  return watch_hit_ ? watch_stop(st) : result(st);
}

StopReason Armv7mCpu::run(Cycles limit, std::optional<std::uint32_t> until) {
  poll_hit_ = false;
  if (take_stop_request()) return stopped(StopReason::Kind::Interrupted);
  core_.set_cycles(clock_.now());
  StopReason st = core_.run(limit, until);
  clock_.advance_to(core_.cycles());
  return result(st);
}

}  // namespace orlix::sim::arm
