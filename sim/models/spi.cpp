#include "models/spi.h"

#include <array>
#include <string>

namespace orlix::sim {

namespace {

constexpr std::array<RegisterInfo, 7> kRegisters = {{
    {Spi::kSpista, 2, "SPISTA", Access::ReadOnly},
    {Spi::kSpirx, 1, "SPIRX"},
    {Spi::kSpitx, 1, "SPITX"},
    {Spi::kSpidiv, 2, "SPIDIV"},
    {Spi::kSpicon, 2, "SPICON"},
    {Spi::kSpidma, 2, "SPIDMA"},
    {Spi::kSpicnt, 2, "SPICNT"},
}};

constexpr std::uint16_t kUnmodelledModes =
    Spi::kConCpha | Spi::kConCpol | Spi::kConWom | Spi::kConLsb | Spi::kConLoopback;
constexpr std::uint8_t kIdleMiso = 0xFF;

}  // namespace

Spi::Spi(DeviceContext ctx, int instance, const ClockControl& clocks, IrqLine irq)
    : MmioDevice(ctx, "SPI" + std::to_string(instance)),
      instance_(instance),
      clocks_(clocks),
      irq_(irq) {
  reset();
}

Spi::~Spi() {
  if (event_ != 0) clock().cancel(event_);
}

std::span<const RegisterInfo> Spi::registers() const { return kRegisters; }

void Spi::set_recorder(SignalRecorder* r) {
  recorder_ = r;
  if (!r) return;
  const Cycles now = clock().now();
  r->change(Signal::Sclk, now, sclk_);
  r->change(Signal::Mosi, now, mosi_);
  r->change(Signal::Miso, now, miso_);
}

void Spi::reset() {
  if (event_ != 0) clock().cancel(event_);
  event_ = 0;
  state_ = State{.tx = {},
                 .rx = {},
                 .events = 0,
                 .spidiv = 0,
                 .spicon = 0,
                 .spidma = 0,
                 .spicnt = 0,
                 .shifting = false,
                 .shifting_in = 0};
  const Cycles now = clock().now();
  record(Signal::Sclk, now, false);
  record(Signal::Mosi, now, false);
  update_irq();
}

Cycles Spi::half_bit() const {
  const Cycles divider = 1 + (state_.spidiv & kDivMask);
  return divider << clocks_.spi_shift(instance_);
}

bool Spi::transfers_on_write() const {
  constexpr std::uint16_t need = kConEnable | kConMasen | kConTim;
  return (state_.spicon & need) == need;
}

void Spi::check_settings() {
  if (!(state_.spicon & kConEnable)) return;
  if (!(state_.spicon & kConMasen)) report(name() + ".SPICON: slave mode is not modelled");
  if (!(state_.spicon & kConTim)) {
    report(name() + ".SPICON: transfers started by reading SPIRX (TIM clear) are not modelled");
  }
  if (state_.spicon & kUnmodelledModes) {
    report(name() + ".SPICON: only MSB-first mode 0 without loopback or wire-OR is modelled");
  }
}

void Spi::apply_flushes() {
  if (state_.spicon & kConTflush) state_.tx.clear();
  if (state_.spicon & kConRflush) state_.rx.clear();
}

void Spi::maybe_start() {
  if (state_.shifting || state_.tx.empty() || !transfers_on_write()) return;
  const bool gated = clocks_.gated(instance_ == 0 ? ClockControl::kGateSpi0 : ClockControl::kGateSpi1);
  if (gated) report(name() + ": transfer with its clock gated off in CLKDIS");

  const std::uint8_t out = state_.tx.front();
  state_.tx.pop_front();
  const std::uint8_t in = device_ ? device_->exchange(out) : kIdleMiso;
  state_.shifting = true;
  state_.shifting_in = in;

  const Cycles start = clock().now();
  const Cycles half = half_bit();
  if (recorder_) {
    for (int bit = 0; bit < 8; ++bit) {
      const Cycles t = start + 2 * half * static_cast<Cycles>(bit);
      record(Signal::Mosi, t, (out >> (7 - bit)) & 1u);
      record(Signal::Miso, t, (in >> (7 - bit)) & 1u);
      record(Signal::Sclk, t + half, true);
      record(Signal::Sclk, t + 2 * half, false);
    }
  } else {
    // The levels the last bit leaves, the edges unheard.
    mosi_ = out & 1u;
    miso_ = in & 1u;
    sclk_ = false;
  }
  event_ = clock().schedule_call<&Spi::on_byte_done>(start + 16 * half, this);
}

void Spi::on_byte_done() {
  event_ = 0;
  state_.shifting = false;
  state_.events |= kStaTx;
  if (!(state_.spicon & kConRflush)) {
    if (static_cast<int>(state_.rx.size()) < kFifoDepth) {
      state_.rx.push_back(state_.shifting_in);
    } else {
      state_.events |= kStaRxof;
      if (state_.spicon & kConRxof) {
        state_.rx.pop_front();
        state_.rx.push_back(state_.shifting_in);
      }
    }
    state_.events |= kStaRx;
  }
  const int threshold = 1 + (state_.spicon >> kConModShift);
  if (static_cast<int>(state_.rx.size()) >= threshold) state_.events |= kStaIrq;
  update_irq();
  maybe_start();
}

void Spi::record(Signal s, Cycles when, bool level) {
  bool& last = s == Signal::Sclk ? sclk_ : s == Signal::Mosi ? mosi_ : miso_;
  if (last == level) return;
  last = level;
  if (recorder_) recorder_->change(s, when, level);
}

void Spi::update_irq() { irq_.set((state_.events & kStaIrq) != 0); }

std::uint32_t Spi::peek_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kSpista:
      return state_.events | (static_cast<std::uint32_t>(state_.tx.size()) << kStaTxfstaShift) |
             (static_cast<std::uint32_t>(state_.rx.size()) << kStaRxfstaShift);
    case kSpirx: return state_.rx.empty() ? 0 : state_.rx.front();
    default: return read_register(r);
  }
}

std::uint32_t Spi::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kSpista: {
      const std::uint32_t value = state_.events |
                                  (static_cast<std::uint32_t>(state_.tx.size()) << kStaTxfstaShift) |
                                  (static_cast<std::uint32_t>(state_.rx.size()) << kStaRxfstaShift);
      state_.events = 0;
      update_irq();
      return value;
    }
    case kSpirx: {
      if (state_.rx.empty()) {
        report(name() + ".SPIRX: read with the receive FIFO empty");
        return 0;
      }
      const std::uint8_t b = state_.rx.front();
      state_.rx.pop_front();
      return b;
    }
    case kSpitx: return 0;
    case kSpidiv: return state_.spidiv;
    case kSpicon: return state_.spicon;
    case kSpidma: return state_.spidma;
    case kSpicnt: return state_.spicnt;
  }
  return 0;
}

void Spi::write_register(const RegisterInfo& r, std::uint32_t value) {
  const auto v16 = static_cast<std::uint16_t>(value);
  switch (r.offset) {
    case kSpirx: report(name() + ".SPIRX: write to the receive register"); return;
    case kSpitx:
      if (state_.spicon & kConTflush) return;
      if (static_cast<int>(state_.tx.size()) >= kFifoDepth) {
        report(name() + ".SPITX: write with the transmit FIFO full; the byte is lost");
        return;
      }
      state_.tx.push_back(static_cast<std::uint8_t>(value));
      maybe_start();
      return;
    case kSpidiv: state_.spidiv = v16; return;
    case kSpicon:
      state_.spicon = v16;
      check_settings();
      apply_flushes();
      maybe_start();
      return;
    case kSpidma:
      state_.spidma = v16;
      if (v16 & kDmaEnable) report(name() + ".SPIDMA: DMA transfers are not modelled");
      return;
    case kSpicnt: state_.spicnt = v16; return;
  }
}

}  // namespace orlix::sim
