/*
 * Models a serial port on the virtual clock: register accesses, injected receive events and a
 * scheduled end-of-character event change state_, and update_irq() derives the interrupt line from
 * it. A write to COMTX with the shifter idle goes to start_character(), which fixes the
 * character's timing and edges at once and schedules on_character_done(); that in turn starts the
 * waiting character, if there is one. retime() caches the bit timing, so it has to run after
 * COMDIV, COMFBR or COMLCR changes. Reading a register may acknowledge an indication, while
 * peek_register() gives the same value without side effects.
 */
#include "models/uart.h"

#include <array>
#include <bit>
#include <utility>

namespace orlix::sim {

namespace {

constexpr std::array<RegisterInfo, 10> kRegisters = {{
    {Uart::kComtx, 1, "COMTX", Access::ReadWrite, "COMRX"},
    {Uart::kComien, 1, "COMIEN"},
    {Uart::kComiir, 1, "COMIIR", Access::ReadOnly},
    {Uart::kComlcr, 1, "COMLCR"},
    {Uart::kCommcr, 1, "COMMCR"},
    {Uart::kComlsr, 1, "COMLSR", Access::ReadOnly},
    {Uart::kCommsr, 1, "COMMSR", Access::ReadOnly},
    {Uart::kComfbr, 2, "COMFBR"},
    {Uart::kComdiv, 2, "COMDIV"},
    {Uart::kComcon, 1, "COMCON"},
}};

constexpr std::uint16_t kComdivReset = 0x0001;
// The divider factor that stands for exactly 1, in the 1/2048 steps of COMFBR's N field.
constexpr std::uint32_t kFraction = 2048;
constexpr std::uint8_t kLineErrorBits = Uart::kLsrOe | Uart::kLsrPe | Uart::kLsrFe | Uart::kLsrBi;
constexpr std::uint8_t kModemLineBits = Uart::kMsrCts | Uart::kMsrDsr | Uart::kMsrRi | Uart::kMsrDcd;

}  // namespace

Uart::Uart(DeviceContext ctx, const ClockControl& clocks, IrqLine irq)
    : MmioDevice(ctx, "UART"), clocks_(clocks), irq_(irq) {
  reset();
}

Uart::~Uart() {
  // The scheduled call holds `this`, so it must not outlive the object; an event_ of 0 means
  // nothing is scheduled.
  if (event_ != 0) clock().cancel(event_);
}

std::span<const RegisterInfo> Uart::registers() const { return kRegisters; }

void Uart::set_recorder(SignalRecorder* r) {
  recorder_ = r;
  if (r) r->change(Signal::UartTx, clock().now(), tx_line_);
}

void Uart::reset() {
  if (event_ != 0) clock().cancel(event_);
  event_ = 0;
  state_ = State{.comien = 0,
                 .comlcr = 0,
                 .commcr = 0,
                 .comfbr = 0,
                 .comdiv = kComdivReset,
                 .comcon = 0,
                 .line_errors = 0,
                 .rx = 0,
                 .dr = false,
                 .modem_lines = 0,
                 .modem_deltas = 0,
                 .thr = 0,
                 .thr_full = false,
                 .shifting = false,
                 .shift = 0,
                 .char_end = 0,
                 .thre_pending = false};
  // half_bit_base_ and half_bits_ lie outside state_, so without this the timing from before the
  // reset would stay in force.
  retime();
  record(clock().now(), true);
  update_irq();
}

// Half a bit period in 1/128 cycle is COMDIV × (2048 M + N) × 2^shift; the
// clock divider's shift is applied per character (clock control may change it).
void Uart::retime() {
  const SubCycles divisor = state_.comdiv == 0 ? 0x10000 : state_.comdiv;
  SubCycles factor = kFraction;
  if (state_.comfbr & kFbrEnable) {
    SubCycles m = (state_.comfbr & kFbrMMask) >> kFbrMShift;
    if (m == 0) m = 1;
    factor = kFraction * m + (state_.comfbr & kFbrNMask);
  }
  // COMDIV 52 with COMFBR 0x8803 has M 1 and N 3: the factor is 2051 and half a bit 52 × 2051 =
  // 106652 units. The product is at least 2048, so baud_rate() never divides by zero.
  half_bit_base_ = divisor * factor;
  const unsigned data = 5 + (state_.comlcr & kLcrWlsMask);
  const unsigned parity = (state_.comlcr & kLcrPen) ? 1 : 0;
  unsigned stop_halves = 2;
  if (state_.comlcr & kLcrStop) stop_halves = data == 5 ? 3 : 4;
  // Counting in halves keeps 1.5 stop bits whole: 5 data bits with STOP and no parity give 2 × 6 +
  // 3 = 15, 8 data bits with neither give 2 × 9 + 2 = 20.
  half_bits_ = 2 * (1 + data + parity) + stop_halves;
}

std::uint32_t Uart::baud_rate() const {
  // uart_clock / (32 × bit period in UART clocks), with the bit period as
  // half_bit_sub / 64 core cycles at 16 MHz.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(kCoreClockHz) * 64 / half_bit_sub());
}

Cycles Uart::character_time() const {
  // Rounds once, over the whole character: 20 halves of 106652 units are 2133040, which gives
  // 16664 cycles. The end event rounds up instead, so it can fire a cycle later than this
  // suggests.
  return half_bits_per_char() * half_bit_sub() / kSubPerCycle;
}

void Uart::record(Cycles when, bool level) {
  // Equal neighbouring bits make no edge: 0xFF without parity gives just the fall of the start bit
  // and the rise at data bit 0.
  if (tx_line_ == level) return;
  tx_line_ = level;
  if (recorder_) recorder_->change(Signal::UartTx, when, level);
}

void Uart::start_character(std::uint8_t ch, SubCycles start) {
  state_.shifting = true;
  state_.shift = ch;
  // The clock shift is sampled once here, and the edges and the end follow from it, so later
  // register or clock changes leave the character on the wire alone and apply from the next one.
  const SubCycles half = half_bit_sub();
  if (recorder_) {
    record_character(ch, start, half);
  } else {
    tx_line_ = true;  // the stop bit's level, the edges unheard
  }
  // Kept unrounded, because a waiting character starts from this value; only the event time below
  // is rounded up to a whole cycle.
  state_.char_end = start + half_bits_per_char() * half;
  event_ = clock().schedule_call<&Uart::on_character_done>((state_.char_end + kSubPerCycle - 1) / kSubPerCycle, this);
}

// The character's edges on the transmit line, each at the first whole cycle
// at or after its exact time.
void Uart::record_character(std::uint8_t ch, SubCycles start, SubCycles half) {
  const auto at = [&](unsigned halves) { return (start + halves * half + kSubPerCycle - 1) / kSubPerCycle; };
  const unsigned data_bits = 5 + (state_.comlcr & kLcrWlsMask);
  // Bits above the word length are dropped first, so that they neither reach the line nor count
  // towards the parity.
  const std::uint8_t data = static_cast<std::uint8_t>(ch & ((1u << data_bits) - 1));
  unsigned pos = 0;
  record(at(pos), false);  // start bit
  pos += 2;
  for (unsigned b = 0; b < data_bits; ++b, pos += 2) record(at(pos), (data >> b) & 1u);
  if (state_.comlcr & kLcrPen) {
    bool parity;
    if (state_.comlcr & kLcrSp) {
      parity = !(state_.comlcr & kLcrEps);
    } else {
      const bool odd_ones = std::popcount(data) & 1;
      // With EPS set the parity bit makes the number of ones even: 0x41 has two ones, so the bit
      // is 0, and with EPS clear it is 1.
      parity = (state_.comlcr & kLcrEps) ? odd_ones : !odd_ones;
    }
    record(at(pos), parity);
    pos += 2;
  }
  record(at(pos), true);  // stop bit
}

void Uart::on_character_done() {
  // Cleared before start_character() stores the next event's id, which would otherwise be lost.
  // The character sent is likewise copied out before state_.shift is overwritten.
  event_ = 0;
  state_.shifting = false;
  const std::uint8_t sent = state_.shift;
  if (state_.thr_full) {
    state_.thr_full = false;
    state_.thre_pending = true;
    start_character(state_.thr, state_.char_end);
  }
  update_irq();
  // Called last, when the next character is already under way and the interrupt line is up to
  // date, so the listener sees settled state.
  if (tx_listener_) tx_listener_(sent, clock().now());
}

// The indications pending and enabled, as their COMIEN bits.
std::uint8_t Uart::pending_indications() const {
  // Indications are latched whatever COMIEN says and masked only here, so enabling one later can
  // raise the line for an earlier event. The OR is at most 0x0F, which keeps the result within the
  // 16-entry table of current_iir().
  const unsigned pending = (state_.line_errors ? kIenElsi : 0u) | (state_.dr ? kIenErbfi : 0u) |
                           (state_.thre_pending ? kIenEtbei : 0u) | (state_.modem_deltas ? kIenEdssi : 0u);
  return static_cast<std::uint8_t>(pending & state_.comien);
}

std::uint8_t Uart::current_iir() const {
  // The one of highest priority among the pending: line status, received
  // data, transmit empty, modem status.
  static constexpr auto kIir = [] {
    std::array<std::uint8_t, 16> t{};
    for (unsigned p = 0; p < t.size(); ++p) {
      // With line status and transmit empty both pending, p is 0x06 and line status wins; a COMIIR
      // read then leaves thre_pending set for a later read.
      t[p] = (p & kIenElsi)    ? kIirLineStatus
             : (p & kIenErbfi) ? kIirRxData
             : (p & kIenEtbei) ? kIirTxEmpty
             : (p & kIenEdssi) ? kIirModemStatus
                               : kIirNone;
    }
    return t;
  }();
  return kIir[pending_indications()];
}

void Uart::update_irq() { irq_.set(pending_indications() != 0); }

void Uart::inject_rx(std::uint8_t byte) {
  // The unread byte is overwritten by the new one; the overrun bit is the only trace of it.
  if (state_.dr) state_.line_errors |= kLsrOe;
  state_.rx = byte;
  state_.dr = true;
  update_irq();
}

void Uart::inject_line_error(LineError e) {
  switch (e) {
    case LineError::Overrun: state_.line_errors |= kLsrOe; break;
    case LineError::Parity: state_.line_errors |= kLsrPe; break;
    case LineError::Framing: state_.line_errors |= kLsrFe; break;
    case LineError::Break: state_.line_errors |= kLsrBi; break;
  }
  update_irq();
}

void Uart::set_modem_lines(std::uint8_t lines) {
  lines &= kModemLineBits;
  const std::uint8_t changed = lines ^ state_.modem_lines;
  if (changed & kMsrCts) state_.modem_deltas |= kMsrDcts;
  if (changed & kMsrDsr) state_.modem_deltas |= kMsrDdsr;
  // RI counts only when it falls: going from 0x50 to 0x10 sets TERI, going back sets nothing.
  // Deltas add up until COMMSR is read.
  if ((changed & kMsrRi) && !(lines & kMsrRi)) state_.modem_deltas |= kMsrTeri;
  if (changed & kMsrDcd) state_.modem_deltas |= kMsrDdcd;
  state_.modem_lines = lines;
  update_irq();
}

std::uint8_t Uart::current_lsr() const {
  std::uint8_t lsr = state_.line_errors | (state_.dr ? kLsrDr : 0);
  if (!state_.thr_full) lsr |= kLsrThre;
  if (!state_.thr_full && !state_.shifting) lsr |= kLsrTemt;
  return lsr;
}

// Registers whose read changes state need their own case here; the rest fall through to
// read_register(), which for them only returns the stored value.
std::uint32_t Uart::peek_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kComtx: return state_.rx;
    case kComiir: return current_iir();
    case kComlsr: return current_lsr();
    case kCommsr: return state_.modem_lines | state_.modem_deltas;
    default: return read_register(r);
  }
}

std::uint32_t Uart::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kComtx:
      if (state_.dr) {
        state_.dr = false;
        update_irq();
      }
      return state_.rx;
    case kComien: return state_.comien;
    case kComiir: {
      // Taken before the acknowledgement, so the guest sees the indication that this read clears.
      const std::uint8_t iir = current_iir();
      if (iir == kIirTxEmpty) {
        state_.thre_pending = false;
        update_irq();
      }
      return iir;
    }
    case kComlcr: return state_.comlcr;
    case kCommcr: return state_.commcr;
    case kComlsr: {
      const std::uint8_t lsr = current_lsr();
      if (state_.line_errors) {
        state_.line_errors = 0;
        update_irq();
      }
      return lsr;
    }
    case kCommsr: {
      const std::uint8_t msr = state_.modem_lines | state_.modem_deltas;
      if (state_.modem_deltas) {
        state_.modem_deltas = 0;
        update_irq();
      }
      return msr;
    }
    case kComfbr: return state_.comfbr;
    case kComdiv: return state_.comdiv;
    case kComcon: return state_.comcon;
  }
  return 0;
}

void Uart::write_register(const RegisterInfo& r, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (r.offset) {
    case kComtx:
      if (clocks_.gated(ClockControl::kGateUart)) report("UART.COMTX: written with the UART clock gated off in CLKDIS");
      if (state_.thr_full) report("UART.COMTX: written while the holding register was full; a character is lost");
      state_.thr = byte;
      state_.thr_full = true;
      state_.thre_pending = false;
      // With the shifter idle the byte passes straight through, so the holding register counts as
      // emptied and the indication cleared above is set again at once.
      if (!state_.shifting) {
        state_.thr_full = false;
        state_.thre_pending = true;
        start_character(byte, clock().now() * kSubPerCycle);
      }
      break;
    case kComien: {
      // Only a 0 to 1 change of ETBEI re-arms the indication; writing COMIEN again with the bit
      // still set does not bring back an acknowledged one.
      const bool etbei_rising = (byte & kIenEtbei) && !(state_.comien & kIenEtbei);
      state_.comien = byte;
      if (etbei_rising && !state_.thr_full) state_.thre_pending = true;
      break;
    }
    case kComlcr:
      state_.comlcr = byte;
      retime();
      break;
    case kCommcr:
      if (byte & kMcrLoopback) report("UART.COMMCR: loopback is not modelled");
      state_.commcr = byte;
      break;
    case kComfbr:
      if ((value & kFbrEnable) && !(value & kFbrMMask)) {
        report("UART.COMFBR: fractional divider enabled with M 0; taken as M 1");
      }
      state_.comfbr = static_cast<std::uint16_t>(value);
      retime();
      break;
    case kComdiv:
      if (value == 0) report("UART.COMDIV: divisor 0; taken as 65536");
      state_.comdiv = static_cast<std::uint16_t>(value);
      retime();
      break;
    case kComcon: state_.comcon = byte; break;
  }
  update_irq();
}

}  // namespace orlix::sim
