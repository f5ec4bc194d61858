// The UART of the Orlix, a 16550-style serial port without FIFOs.
//
// Window: map::kUart (map/board_map.h). Interrupt line: map::irq::kUart.
//
// Transmit: a holding register (COMTX) and a shift register. A character
// written while the shift register is idle moves straight on into it, so the
// holding register is empty again at once; otherwise it waits in the holding
// register until the character on the wire has left. COMLSR.THRE is set while
// the holding register is empty, COMLSR.TEMT while both are. Each time the
// holding register empties a transmit-empty indication becomes pending; it is
// acknowledged by reading COMIIR while it is the one reported, or by writing
// COMTX. Enabling COMIEN.ETBEI with the holding register empty makes it
// pending as well. Writing COMTX while the holding register is full
// overwrites the waiting character: a guest error.
//
// Timing. The bit rate is
//     baud = uart_clock / (32 × COMDIV × (M + N / 2048))
// with M = COMFBR bits 12..11 and N = COMFBR bits 10..0 when COMFBR.ENABLE is
// set, and M + N / 2048 = 1 when it is clear. At 16 MHz, COMDIV 52 and COMFBR
// 0x8803 (M 1, N 3) this is 9601.9 baud. A character is 1 start bit, 5 to 8
// data bits (COMLCR.WLS), a parity bit when COMLCR.PEN is set, and 1 stop bit,
// or 2 with COMLCR.STOP (1.5 for 5-bit words). Times are kept exactly, in
// 1/128 cycle (a bit is COMDIV × (2048 M + N) × 2^shift / 64 cycles, shift
// being the UART clock's divider as a power of two), and characters sent back
// to back follow each other without a gap or a drift; events fire at the
// first whole cycle at or after the exact time. COMDIV 0 counts as 65536, and
// a fractional divider with M 0 as M 1 (both guest errors when written).
//
// Receive: one receive buffer (COMRX). inject_rx() puts a byte on it and sets
// COMLSR.DR (OE as well when DR was still set); reading COMRX clears DR.
// inject_line_error() sets OE, PE, FE or BI; reading COMLSR clears them.
// Modem status: set_modem_lines() changes CTS/DSR/RI/DCD and sets the delta
// bits of COMMSR; reading COMMSR clears the deltas.
//
// Interrupt identification (COMIIR), highest priority first, each only while
// enabled in COMIEN: receive line status 0x06 (ELSI), received data 0x04
// (ERBFI), transmit holding register empty 0x02 (ETBEI), modem status 0x00
// (EDSSI); 0x01 when none is pending. The interrupt line is high while any
// enabled indication is pending.
//
// Waveform: the transmit line to the recorder at bit level (idle high, start
// bit low, data LSB first, parity, stop high).
//
// Not modelled: the receiver's timing (injected bytes arrive at once), break
// on transmit (COMLCR.BRK is stored only), modem loopback (COMMCR.LOOPBACK set
// is a guest error), the modem control outputs, DMA requests (EDMAT, EDMAR are
// stored), COMCON.DISABLE (stored only). A character written with the UART
// clock gated in CLKDIS is a guest error, and the model carries on regardless.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "bus/irq_line.h"
#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "models/clock_control.h"
#include "bus/signals.h"

namespace orlix::sim {

class Uart final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kUart.size;

  // COMTX when written, COMRX when read.
  static constexpr std::uint32_t kComtx = 0x00;
  static constexpr std::uint32_t kComien = 0x04;
  static constexpr std::uint32_t kComiir = 0x08;
  static constexpr std::uint32_t kComlcr = 0x0C;
  static constexpr std::uint32_t kCommcr = 0x10;
  static constexpr std::uint32_t kComlsr = 0x14;
  static constexpr std::uint32_t kCommsr = 0x18;
  static constexpr std::uint32_t kComfbr = 0x24;
  static constexpr std::uint32_t kComdiv = 0x28;
  static constexpr std::uint32_t kComcon = 0x30;

  static constexpr std::uint8_t kIenErbfi = 0x01;
  static constexpr std::uint8_t kIenEtbei = 0x02;
  static constexpr std::uint8_t kIenElsi = 0x04;
  static constexpr std::uint8_t kIenEdssi = 0x08;

  static constexpr std::uint8_t kIirNone = 0x01;
  static constexpr std::uint8_t kIirModemStatus = 0x00;
  static constexpr std::uint8_t kIirTxEmpty = 0x02;
  static constexpr std::uint8_t kIirRxData = 0x04;
  static constexpr std::uint8_t kIirLineStatus = 0x06;

  static constexpr std::uint8_t kLcrWlsMask = 0x03;
  static constexpr std::uint8_t kLcrStop = 0x04;
  static constexpr std::uint8_t kLcrPen = 0x08;
  static constexpr std::uint8_t kLcrEps = 0x10;
  static constexpr std::uint8_t kLcrSp = 0x20;

  static constexpr std::uint8_t kMcrLoopback = 0x10;

  static constexpr std::uint8_t kLsrDr = 0x01;
  static constexpr std::uint8_t kLsrOe = 0x02;
  static constexpr std::uint8_t kLsrPe = 0x04;
  static constexpr std::uint8_t kLsrFe = 0x08;
  static constexpr std::uint8_t kLsrBi = 0x10;
  static constexpr std::uint8_t kLsrThre = 0x20;
  static constexpr std::uint8_t kLsrTemt = 0x40;

  static constexpr std::uint8_t kMsrDcts = 0x01;
  static constexpr std::uint8_t kMsrDdsr = 0x02;
  static constexpr std::uint8_t kMsrTeri = 0x04;
  static constexpr std::uint8_t kMsrDdcd = 0x08;
  static constexpr std::uint8_t kMsrCts = 0x10;
  static constexpr std::uint8_t kMsrDsr = 0x20;
  static constexpr std::uint8_t kMsrRi = 0x40;
  static constexpr std::uint8_t kMsrDcd = 0x80;

  static constexpr std::uint16_t kFbrEnable = 0x8000;
  static constexpr std::uint16_t kFbrMMask = 0x1800;
  static constexpr unsigned kFbrMShift = 11;
  static constexpr std::uint16_t kFbrNMask = 0x07FF;

  enum class LineError { Overrun, Parity, Framing, Break };
  using TxListener = std::function<void(std::uint8_t ch, Cycles when)>;

  Uart(DeviceContext ctx, const ClockControl& clocks, IrqLine irq);
  ~Uart() override;

  // Reports the transmit line's current level to `r` at once.
  void set_recorder(SignalRecorder* r);
  // Called when a character's last stop bit has left the wire.
  void set_tx_listener(TxListener l) { tx_listener_ = std::move(l); }

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;

  void inject_rx(std::uint8_t byte);
  void inject_line_error(LineError e);
  // CTS, DSR, RI, DCD in COMMSR's bit positions (bits 4..7).
  void set_modem_lines(std::uint8_t lines);

  // The bit rate the current settings give, rounded down.
  std::uint32_t baud_rate() const;
  // Core cycles one character takes with the current settings, rounded down.
  Cycles character_time() const;
  bool transmitter_idle() const { return !state_.shifting && !state_.thr_full; }
  bool irq_level() const { return irq_.level(); }

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  std::uint32_t peek_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  // Time in 1/128 cycle.
  using SubCycles = std::uint64_t;
  static constexpr SubCycles kSubPerCycle = 128;

  struct State {
    std::uint8_t comien;
    std::uint8_t comlcr;
    std::uint8_t commcr;
    std::uint16_t comfbr;
    std::uint16_t comdiv;
    std::uint8_t comcon;
    std::uint8_t line_errors;  // OE, PE, FE, BI
    std::uint8_t rx;
    bool dr;
    std::uint8_t modem_lines;  // COMMSR bits 7..4
    std::uint8_t modem_deltas;  // COMMSR bits 3..0
    std::uint8_t thr;
    bool thr_full;
    bool shifting;
    std::uint8_t shift;  // the character on the wire
    SubCycles char_end;  // when it has left the wire
    bool thre_pending;
  };

  SubCycles half_bit_sub() const { return half_bit_base_ << clocks_.uart_shift(); }
  unsigned half_bits_per_char() const { return half_bits_; }
  // The character's timing from COMDIV, COMFBR and COMLCR, after each change of them.
  void retime();
  std::uint8_t pending_indications() const;
  std::uint8_t current_iir() const;
  std::uint8_t current_lsr() const;
  void start_character(std::uint8_t ch, SubCycles start);
  [[gnu::noinline]] void record_character(std::uint8_t ch, SubCycles start, SubCycles half);
  void on_character_done();
  void record(Cycles when, bool level);
  void update_irq();

  const ClockControl& clocks_;
  IrqLine irq_;
  SignalRecorder* recorder_ = nullptr;
  TxListener tx_listener_;
  State state_{};
  SubCycles half_bit_base_ = 0;  // half a bit in 1/128 cycle at the undivided UART clock: COMDIV × (2048 M + N)
  unsigned half_bits_ = 0;       // half bits in a character
  VirtualClock::EventId event_ = 0;
  bool tx_line_ = true;
};

}  // namespace orlix::sim
