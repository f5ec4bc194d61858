#include "scs/dwt.h"

namespace orlix::sim {
namespace {

using enum FieldMode;

// The enables of trace and profiling output are kept as written; the NO*
// bits say that every counter and the trace packets exist.
constexpr FieldInfo kCtrlFieldList[] = {
    {0, 1, "CYCCNTENA"},   {1, 4, "POSTPRESET"},   {5, 4, "POSTINIT"},    {9, 1, "CYCTAP"},
    {10, 2, "SYNCTAP"},    {12, 1, "PCSAMPLENA"},  {16, 1, "EXCTRCENA"},  {17, 1, "CPIEVTENA"},
    {18, 1, "EXCEVTENA"},  {19, 1, "SLEEPEVTENA"}, {20, 1, "LSUEVTENA"},  {21, 1, "FOLDEVTENA"},
    {22, 1, "CYCEVTENA"},  {24, 1, "NOPRFCNT", ReadOnly}, {25, 1, "NOCYCCNT", ReadOnly},
    {26, 1, "NOEXTTRIG", ReadOnly}, {27, 1, "NOTRCPKT", ReadOnly}, {28, 4, "NUMCOMP", ReadOnly}};
constexpr RegisterFields kCtrlFields{kCtrlFieldList};

constexpr RegisterInfo kRegisters[] = {
    {.offset = Dwt::kCtrl, .width = 4, .name = "CTRL", .fields = &kCtrlFields},
    {.offset = Dwt::kCyccnt, .width = 4, .name = "CYCCNT"},
};

}  // namespace

Dwt::Dwt(DeviceContext ctx) : MmioDevice(ctx, "DWT") { reset(); }

std::span<const RegisterInfo> Dwt::registers() const { return kRegisters; }

void Dwt::reset() {
  trcena_ = false;
  ctrl_ = 0;
  base_count_ = 0;
  base_time_ = context().clock.now();
}

std::uint32_t Dwt::cyccnt() const {
  if (!counting()) return base_count_;
  return base_count_ + static_cast<std::uint32_t>(context().clock.now() - base_time_);
}

void Dwt::settle() {
  base_count_ = cyccnt();
  base_time_ = context().clock.now();
}

void Dwt::set_trace_enable(bool on) {
  settle();
  trcena_ = on;
}

std::uint32_t Dwt::read_register(const RegisterInfo& r) { return r.offset == kCtrl ? kNumComp | ctrl_ : cyccnt(); }

void Dwt::write_register(const RegisterInfo& r, std::uint32_t value) {
  if (r.offset == kCtrl) {
    settle();
    ctrl_ = value & ~kNumComp;
    return;
  }
  base_count_ = value;
  base_time_ = context().clock.now();
}

}  // namespace orlix::sim
