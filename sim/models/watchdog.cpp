#include "models/watchdog.h"

#include <array>
#include <cstdio>
#include <utility>

namespace orlix::sim {

namespace {

constexpr std::array<RegisterInfo, 5> kRegisters = {{
    {Watchdog::kT3ld, 2, "T3LD"},
    {Watchdog::kT3val, 2, "T3VAL", Access::ReadOnly},
    {Watchdog::kT3con, 2, "T3CON"},
    {Watchdog::kT3clri, 2, "T3CLRI", Access::WriteOnly},
    {Watchdog::kT3sta, 2, "T3STA", Access::ReadOnly},
}};

constexpr std::uint16_t kT3ldReset = 0x1000;
constexpr std::uint16_t kT3conReset = 0xE9;
constexpr unsigned kPreShift = 2;
constexpr std::array<unsigned, 4> kPrescale = {1, 16, 256, 4096};
// A full 16-bit wrap, one more than a uint16_t can hold, which is why the tick count is 32 bits
// wide.
constexpr std::uint32_t kFreeRunTicks = 0x10000;

}  // namespace

Watchdog::Watchdog(DeviceContext ctx, IrqLine irq, std::function<void()> reset_board)
    : MmioDevice(ctx, "WDT"), irq_(irq), reset_board_(std::move(reset_board)) {
  reset();
}

Watchdog::~Watchdog() {
  cancel_timeout();
  cancel_clear();
}

std::span<const RegisterInfo> Watchdog::registers() const { return kRegisters; }

void Watchdog::reset() {
  // Both events go first, so that neither a timeout nor a clear from before the reset can act on
  // the new state.
  cancel_timeout();
  cancel_clear();
  state_ = State{.t3ld = kT3ldReset,
                 .t3con = kT3conReset,
                 .irq_pending = false,
                 .locked = false,
                 .running = false,
                 .period_start_count = kT3ldReset,
                 .period_ticks = kT3ldReset,
                 .period_start = now_sub(),
                 .frozen_count = kT3ldReset};
  if (state_.t3con & kConEnable) start_period(state_.t3ld, now_sub());
  update_irq();
}

unsigned Watchdog::prescale() const {
  // The field indexes a table of four, so a value of 2 selects a division by 256.
  return kPrescale[(state_.t3con & kConPreMask) >> kPreShift];
}

Watchdog::SubCycles Watchdog::now_sub() const {
  return context().clock.now() * kSubPerCycle;
}

std::uint16_t Watchdog::count() const {
  if (!state_.running) return state_.frozen_count;
  const SubCycles elapsed = (now_sub() - state_.period_start) / sub_per_count();
  // Read in the same cycle as a timeout whose event has not fired yet.
  if (elapsed >= state_.period_ticks) return 0;
  // A period from 0x1000 reads 0x0FFD after three counts. One that free-runs from 0 relies on the
  // cast to wrap: after one count it reads 0xFFFF.
  return static_cast<std::uint16_t>(state_.period_start_count - elapsed);
}

std::optional<Cycles> Watchdog::next_timeout() const {
  if (!state_.running) return std::nullopt;
  return (timeout_at_ + kSubPerCycle - 1) / kSubPerCycle;
}

void Watchdog::start_period(std::uint16_t from, SubCycles at) {
  std::uint32_t ticks = from;
  // A start from 0 would give an empty period: periodic mode takes it as one count, so the timeout
  // cannot repeat without time passing, and free-running mode as a full wrap.
  if (ticks == 0) ticks = (state_.t3con & kConPeriodic) ? 1 : kFreeRunTicks;
  state_.running = true;
  state_.period_start_count = from;
  state_.period_start = at;
  state_.period_ticks = ticks;
  timeout_at_ = at + ticks * sub_per_count();
  schedule_timeout();
}

void Watchdog::schedule_timeout() {
  cancel_timeout();
  const Cycles when = (timeout_at_ + kSubPerCycle - 1) / kSubPerCycle;
  event_ = clock().schedule_at(when, [this] {
    // The id is spent once the event fires; it is cleared first because on_timeout() schedules the
    // next period and stores a new one.
    event_ = 0;
    on_timeout();
  });
}

void Watchdog::cancel_timeout() {
  if (event_ != 0) clock().cancel(event_);
  event_ = 0;
}

void Watchdog::on_timeout() {
  // Saved because start_period() overwrites timeout_at_. Starting from the exact time, not the
  // rounded event time, keeps successive periods from drifting.
  const SubCycles at = timeout_at_;
  start_period((state_.t3con & kConPeriodic) ? state_.t3ld : 0, at);
  if (state_.t3con & kConIrq) {
    state_.irq_pending = true;
    update_irq();
  } else if (reset_board_) {
    reset_board_();  // may reset this model: nothing may follow
  }
}

void Watchdog::request_clear() {
  if (clear_event_ != 0) {
    report("WDT.T3CLRI: written while the previous clear is still in progress (T3STA.CLRI set); ignored");
    return;
  }
  const SubCycles delay = kClearSyncTicks * kSubPerTick;
  // The pending event itself is the in-progress flag: T3STA.CLRI reads set until clear_event_
  // returns to 0, and the counter runs on meanwhile, so a timeout can still come first.
  clear_event_ = clock().schedule_in((delay + kSubPerCycle - 1) / kSubPerCycle, [this] {
    clear_event_ = 0;
    clear();
  });
}

void Watchdog::cancel_clear() {
  if (clear_event_ != 0) clock().cancel(clear_event_);
  clear_event_ = 0;
}

void Watchdog::clear() {
  state_.irq_pending = false;
  // Reloads from T3LD as it is now, not as it was when the clear was written. A stopped counter
  // stays stopped and only loses its pending interrupt.
  if (state_.running) start_period(state_.t3ld, now_sub());
  update_irq();
}

void Watchdog::apply_control(std::uint16_t value) {
  const bool was_enabled = state_.t3con & kConEnable;
  // Read before t3con changes, since prescale() takes its divisor from there and the counts so far
  // belong to the old setting.
  const std::uint16_t current = count();
  state_.t3con = value;
  const bool enabled = value & kConEnable;
  if (enabled && !was_enabled) {
    start_period(state_.t3ld, now_sub());
  } else if (!enabled && was_enabled) {
    cancel_timeout();
    state_.running = false;
    state_.frozen_count = current;
  } else if (enabled) {
    // Stays enabled: the count carries on from its present value under the new settings, and the
    // part of a count already elapsed is dropped.
    start_period(current, now_sub());
  }
  update_irq();
}

void Watchdog::update_irq() { irq_.set(state_.irq_pending); }

std::uint32_t Watchdog::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kT3ld: return state_.t3ld;
    case kT3val: return count();
    case kT3con: return state_.t3con;
    case kT3sta:
      return kStaResetBit5 | (state_.irq_pending ? kStaIrq : 0) | (clear_event_ != 0 ? kStaClri : 0) |
             (state_.locked ? kStaLock : 0);
  }
  return 0;
}

void Watchdog::write_register(const RegisterInfo& r, std::uint32_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  switch (r.offset) {
    // Only stored; the running period keeps its length, and the value is used at the next enable,
    // clear or periodic reload.
    case kT3ld: state_.t3ld = v; break;
    case kT3con:
      if (state_.locked) {
        report("WDT.T3CON: write after the first one; the register is locked until reset");
        return;
      }
      state_.locked = true;
      apply_control(v);
      break;
    case kT3clri:
      if (v == kClearValue) {
        request_clear();
        return;
      }
      {
        char buf[80];
        std::snprintf(buf, sizeof buf, "WDT.T3CLRI: 0x%04X written, the clear value is 0xCCCC", v);
        report(buf);
      }
      // In interrupt mode a wrong value is only reported. Otherwise the board is reset, which may
      // reset this model too, so no state is touched afterwards.
      if (!(state_.t3con & kConIrq) && reset_board_) reset_board_();
      break;
  }
}

}  // namespace orlix::sim
