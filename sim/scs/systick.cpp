#include "scs/systick.h"

namespace orlix::sim {
namespace {

using enum FieldMode;

constexpr FieldInfo kCsrFieldList[] = {
    {0, 1, "ENABLE"}, {1, 1, "TICKINT"}, {2, 1, "CLKSOURCE", ReadOnly}, {16, 1, "COUNTFLAG", Status}};
constexpr FieldInfo kCounterFieldList[] = {{0, 24, "RELOAD"}};
constexpr FieldInfo kCurrentFieldList[] = {{0, 24, "CURRENT"}};
constexpr RegisterFields kCsrFields{kCsrFieldList}, kRvrFields{kCounterFieldList}, kCvrFields{kCurrentFieldList};

constexpr RegisterInfo kRegisters[] = {
    {.offset = SysTick::kCsr, .width = 4, .name = "CSR", .fields = &kCsrFields},
    {.offset = SysTick::kRvr, .width = 4, .name = "RVR", .fields = &kRvrFields},
    {.offset = SysTick::kCvr, .width = 4, .name = "CVR", .fields = &kCvrFields},
    {.offset = SysTick::kCalib, .width = 4, .name = "CALIB", .access = Access::ReadOnly},
};

}  // namespace

SysTick::SysTick(DeviceContext ctx, std::function<void()> pend) : MmioDevice(ctx, "SYST"), pend_(std::move(pend)) {
  reset();
}

std::span<const RegisterInfo> SysTick::registers() const { return kRegisters; }

SysTick::~SysTick() { cancel_event(); }

void SysTick::reset() {
  cancel_event();
  csr_ = 0;
  rvr_ = 0;
  base_value_ = reload_ = 0;
  base_time_ = clock().now();
}

void SysTick::cancel_event() {
  if (event_) clock().cancel(*event_);
  event_.reset();
}

std::uint32_t SysTick::current() const {
  if (!running()) return base_value_;
  const Cycles elapsed = context().clock.now() - base_time_;
  if (base_value_ != 0) return static_cast<std::uint32_t>(base_value_ - elapsed);
  // At 0 since base_time_ (for good with RELOAD 0); otherwise the next event
  // comes before the count runs out.
  if (elapsed == 0 || reload_ == 0) return 0;
  return static_cast<std::uint32_t>(reload_ - (elapsed - 1));
}

void SysTick::restart_from(std::uint32_t value) {
  cancel_event();
  base_value_ = value;
  base_time_ = clock().now();
  reload_ = rvr_;
  if (!running()) return;
  // From 0 the counter loads RELOAD at the next cycle and reaches 0 again
  // RELOAD cycles after; with RELOAD = 0 it stays at 0.
  Cycles to_zero;
  if (value != 0) {
    to_zero = value;
  } else if (rvr_ != 0) {
    to_zero = Cycles{rvr_} + 1;
  } else {
    return;
  }
  event_ = clock().schedule_at(base_time_ + to_zero, [this] { on_zero(); });
}

void SysTick::on_zero() {
  event_.reset();
  csr_ |= kCountFlag;
  if (csr_ & kTickInt) pend_();
  restart_from(0);
}

std::uint32_t SysTick::peek_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kCsr: return csr_ | kClkSource;
    case kRvr: return rvr_;
    case kCvr: return current();
    case kCalib: return kNoRef | kSkew;
    default: return 0;
  }
}

std::uint32_t SysTick::read_register(const RegisterInfo& r) {
  const std::uint32_t v = peek_register(r);
  if (r.offset == kCsr) csr_ &= ~kCountFlag;
  return v;
}

void SysTick::write_register(const RegisterInfo& r, std::uint32_t value) {
  switch (r.offset) {
    case kCsr: {
      const std::uint32_t now_value = current();
      const bool was_running = running();
      csr_ = (csr_ & kCountFlag) | (value & (kEnable | kTickInt));
      if (running() != was_running) restart_from(now_value);
      return;
    }
    case kRvr: rvr_ = value; return;
    case kCvr:
      csr_ &= ~kCountFlag;
      restart_from(0);
      return;
    default: return;
  }
}

}  // namespace orlix::sim
