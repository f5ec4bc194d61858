// SPI controller of the Orlix: SPI0 or SPI1.
//
// Window: map::kSpi0 or map::kSpi1 (map/board_map.h). Interrupt line:
// map::irq::kSpi0 or kSpi1.
//
// Master transfers, one byte at a time, through a 4-byte transmit FIFO and a
// 4-byte receive FIFO. With SPICON.ENABLE, MASEN and TIM (transfer on transmit
// write) set, a byte written to SPITX enters the TX FIFO; the shifter takes the
// bytes out one after the other and clocks each for 8 SCLK periods, SCLK being
// the SPI clock of the clock control divided by 2 × (1 + SPIDIV.DIV). The
// attached device's answer is asked for when the byte starts (so that the MISO
// bits can be recorded at their times) and enters the RX FIFO when the byte
// completes; with no device attached MISO idles high and 0xFF is received.
// Reading SPIRX pops the RX FIFO.
//
// SPISTA: IRQ (bit 0), TXFSTA (bits 3..1, TX FIFO count), TX (bit 5, a byte
// has been transmitted), RX (bit 6, a byte has been received), RXOF (bit 7, a
// byte arrived with the RX FIFO full), RXFSTA (bits 10..8, RX FIFO count). TX,
// RX, RXOF and IRQ are events: set when they happen, cleared by reading SPISTA.
// On a receive overflow SPICON.RXOF chooses what is kept: set, the oldest byte
// is dropped for the new one; clear, the new byte is lost.
// IRQ is set when a byte completes with the RX FIFO holding at least
// SPICON.MOD + 1 bytes; the interrupt line follows SPISTA.IRQ.
// SPICON.TFLUSH / RFLUSH empty their FIFO and keep it empty while set: a byte
// written to SPITX, or received, while the flag is set is dropped. A byte that
// is already in the shifter completes.
//
// Waveform (SCLK, MOSI, MISO to the recorder), mode 0 only: MOSI and MISO
// change at the start of each bit, SCLK rises at mid-bit and falls at its end.
//
// Not modelled: slave mode, transfers started by reading SPIRX (TIM clear),
// LSB-first, loopback, wire-OR mode, clock phase or polarity other than
// mode 0 (enabling the controller with any of these is a guest error), DMA
// (setting SPIDMA.ENABLE is a guest error), and the controller's own
// chip-select pin: continuous mode
// (SPICON.CON), zero-transmit (ZEN), SOEN and SPIDIV.BCRST only concern that
// pin and underrun handling, and are stored without effect. TXUR, RXS and
// CSERR read 0. SPICNT is stored and read back. A transfer with the clock
// gated in CLKDIS is a guest error, and the model carries on regardless.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bus/irq_line.h"
#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "models/clock_control.h"
#include "bus/signals.h"
#include "models/spi_device.h"

namespace orlix::sim {

class Spi final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kSpi0.size;
  static_assert(map::kSpi1.size == kWindow);

  static constexpr std::uint32_t kSpista = 0x00;
  static constexpr std::uint32_t kSpirx = 0x04;
  static constexpr std::uint32_t kSpitx = 0x08;
  static constexpr std::uint32_t kSpidiv = 0x0C;
  static constexpr std::uint32_t kSpicon = 0x10;
  static constexpr std::uint32_t kSpidma = 0x14;
  static constexpr std::uint32_t kSpicnt = 0x18;

  static constexpr std::uint16_t kStaIrq = 0x0001;
  static constexpr unsigned kStaTxfstaShift = 1;
  static constexpr std::uint16_t kStaTx = 0x0020;
  static constexpr std::uint16_t kStaRx = 0x0040;
  static constexpr std::uint16_t kStaRxof = 0x0080;
  static constexpr unsigned kStaRxfstaShift = 8;

  static constexpr std::uint16_t kConEnable = 0x0001;
  static constexpr std::uint16_t kConMasen = 0x0002;
  static constexpr std::uint16_t kConCpha = 0x0004;
  static constexpr std::uint16_t kConCpol = 0x0008;
  static constexpr std::uint16_t kConWom = 0x0010;
  static constexpr std::uint16_t kConLsb = 0x0020;
  static constexpr std::uint16_t kConTim = 0x0040;
  static constexpr std::uint16_t kConRxof = 0x0100;
  static constexpr std::uint16_t kConLoopback = 0x0400;
  static constexpr std::uint16_t kConRflush = 0x1000;
  static constexpr std::uint16_t kConTflush = 0x2000;
  static constexpr unsigned kConModShift = 14;

  static constexpr std::uint16_t kDivMask = 0x003F;
  static constexpr std::uint16_t kDmaEnable = 0x0001;

  static constexpr int kFifoDepth = 4;

  Spi(DeviceContext ctx, int instance, const ClockControl& clocks, IrqLine irq);
  ~Spi() override;

  void attach(SpiDevice* device) { device_ = device; }
  // Reports the current SCLK, MOSI and MISO levels to `r` at once.
  void set_recorder(SignalRecorder* r);

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;

  int rx_fifo_count() const { return static_cast<int>(state_.rx.size()); }
  int tx_fifo_count() const { return static_cast<int>(state_.tx.size()); }
  // Core cycles one byte takes on the wire with the current settings.
  Cycles byte_time() const { return 16 * half_bit(); }
  bool busy() const { return state_.shifting; }

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  std::uint32_t peek_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  // A FIFO of up to kFifoDepth bytes, as a ring; the model never pushes onto
  // a full one nor pops an empty one.
  class Fifo {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint8_t front() const { return bytes_[head_]; }
    void pop_front() {
      head_ = (head_ + 1) % kFifoDepth;
      --count_;
    }
    void push_back(std::uint8_t b) {
      bytes_[(head_ + count_) % kFifoDepth] = b;
      ++count_;
    }
    void clear() { head_ = count_ = 0; }

   private:
    std::array<std::uint8_t, kFifoDepth> bytes_{};
    unsigned head_ = 0, count_ = 0;
  };
  struct State {
    Fifo tx;
    Fifo rx;
    std::uint16_t events;  // the TX, RX, RXOF and IRQ bits of SPISTA
    std::uint16_t spidiv;
    std::uint16_t spicon;
    std::uint16_t spidma;
    std::uint16_t spicnt;
    bool shifting;
    std::uint8_t shifting_in;  // what the byte in flight will receive
  };

  Cycles half_bit() const;
  bool transfers_on_write() const;
  void check_settings();
  void apply_flushes();
  void maybe_start();
  void on_byte_done();
  void record(Signal s, Cycles when, bool level);
  void update_irq();

  int instance_;
  const ClockControl& clocks_;
  IrqLine irq_;
  SpiDevice* device_ = nullptr;
  SignalRecorder* recorder_ = nullptr;
  State state_{};
  VirtualClock::EventId event_ = 0;
  // Last level reported per wire, so the recorder hears only changes.
  bool sclk_ = false, mosi_ = false, miso_ = false;
};

}  // namespace orlix::sim
