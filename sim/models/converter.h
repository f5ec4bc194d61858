// The Tesmar converter on SPI0: 2, 4 or 8 analog channels, 13-bit results.
//
// Bus face. The converter watches two GPIO pins of the board: chip select on
// P1.3 (active low) and CONVST on P1.2. Each chip-select-low period is one
// frame: 16 clocks, most significant bit first, SPI mode 0. The SPI controller
// calls exchange() once per byte, so a frame counts 8 clocks per exchange().
// The word the converter shifts out during a frame is fixed at the frame's
// first clock: the content of the register a read command asked for in the
// frame before, else the result of a conversion made since the last frame,
// else 0.
// Bytes clocked while chip select is high reach no register and read 0xFF
// (MISO not driven); bytes after the second of a frame read 0.
// The word shifted in is decoded when chip select rises:
//   bits 15..11 address, bit 10 write flag, bits 9..0 data;
//   - write flag set: data goes to the addressed register (10 bits);
//   - write flag clear: the next frame returns the addressed register;
//   - address 0 is no register: the all-zero frame 0x0000 is the no-op that
//     clocks out a read or a result, and arms nothing.
// A write of the Config Register with bit 9 set is a software reset: every
// register back to its reset value, any pending read or result dropped, the
// sequencer back to its first channel. The reset completes at once.
//
// Conversions. The rising edge of CONVST, ending a low pulse, converts one
// channel at once (there is no conversion time) and makes its result word
// (channel number in bits 15..13, the 13-bit code in bits 12..0) the answer of
// the next frame, replacing a result not yet sent. A pending read takes
// precedence over a result: the result then waits for the frame after.
// Which channel: with Config bit 0 (sequencer) set, channels 0, 1, ...,
// N-1, 0, ... of the variant in turn, starting over at channel 0 whenever the
// Config or Channel Register is written; with it clear, the channel in Channel
// Register bits 2..0 (a channel the variant lacks is a protocol error and
// converts as code 0).
//
// Registers (10 bits each; reset values in brackets): 1 Channel Register [0],
// 2 Config Register [0; bit 0 sequencer, bit 9 reset (reads 0), other bits
// stored without effect], 3 Alt Register (read-only alert status: bit n is
// channel n's alert), and for channel ch = 0..7: low limit 4+3ch [0], high
// limit 5+3ch [0x3FF], hysteresis 6+3ch [0]. The registers of all eight
// channels exist on every variant (the firmware writes them all); channels
// beyond the variant never convert.
//
// Alerts. Each conversion compares its code, shifted right by 3 to the limits'
// 10 bits, with its channel's limits: above the high limit or below the low
// limit raises the channel's alert; an alert raised above the high limit
// clears once the value falls to high limit − hysteresis or below, one raised
// below the low limit once the value reaches low limit + hysteresis.
//
// Protocol errors (guest errors from "converter"): a frame with clocks that is
// not 16 clocks long (its word is ignored), a CONVST edge in a frame that has
// clocks (before or after the edge), a write to the Alt Register, a write to
// address 0, a read or write of addresses 28..31, a conversion of a channel
// the variant lacks. A chip-select-low period with no clock at all is not a
// frame but a glitch of the line (the board's bring-up makes one when it turns
// the pin into an output before driving it high): it is listed in frames()
// with 0 bits and changes nothing.
//
// Test face: the analog inputs (a 13-bit constant or a waveform per channel),
// the register file, results queued to replace computed ones, the list of
// frames and the number of conversions.
//
// Not modelled: conversion and reset timing, the alert output pin, power-down.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/mmio_device.h"
#include "bus/signals.h"
#include "models/spi_device.h"

namespace orlix::sim {

class Converter final : public SpiDevice {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kRegisterCount = 32;
  static constexpr int kChannelRegister = 1;
  static constexpr int kConfigRegister = 2;
  static constexpr int kAltRegister = 3;
  static constexpr int kFirstLimitRegister = 4;
  static constexpr int kLastRegister = 27;
  static constexpr int low_limit_register(int ch) { return 4 + 3 * ch; }
  static constexpr int high_limit_register(int ch) { return 5 + 3 * ch; }
  static constexpr int hysteresis_register(int ch) { return 6 + 3 * ch; }

  static constexpr std::uint16_t kConfigSequencer = 0x0001;
  static constexpr std::uint16_t kConfigReset = 0x0200;
  static constexpr std::uint16_t kCodeMask = 0x1FFF;

  // Board wiring: port 1, pins 3 (chip select) and 2 (CONVST).
  static constexpr int kPort = 1;
  static constexpr int kChipSelectPin = 3;
  static constexpr int kConvstPin = 2;

  struct Frame {
    Cycles start, end;
    std::uint16_t mosi, miso;  // the last 16 bits each way
    int bits;
  };

  // Subscribes to the chip-select and CONVST pins: the converter must live as
  // long as anything drives `pins`.
  Converter(DeviceContext ctx, int channels, PinNetwork& pins);
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Reports the current chip-select and CONVST levels and the analog inputs
  // to `r` at once.
  void set_recorder(SignalRecorder* r);
  // Power-on reset: registers, pending answers, sequencer and bus state.
  // The analog inputs, queued results, frame list and conversion count stay.
  void reset();

  std::uint8_t exchange(std::uint8_t mosi) override;

  int channels() const { return channels_; }

  // Analog inputs, as 13-bit codes.
  void set_input(int channel, std::uint16_t code);
  void set_input_waveform(int channel, std::function<std::uint16_t(Cycles)> waveform);

  // The code input `channel` presents now.
  std::uint16_t input_code(int channel) const;

  std::uint16_t register_value(int address) const;
  // Stores `value` whole (16 bits): what a later read returns.
  void set_register(int address, std::uint16_t value);
  // The next conversions answer exactly these words, in order.
  void queue_results(std::vector<std::uint16_t> words);
  const std::vector<Frame>& frames() const { return frames_; }
  void clear_frames() { frames_.clear(); }
  std::uint64_t conversions() const { return conversions_; }

  // Oldest frames are dropped, half at a time, once the list reaches this.
  static constexpr std::size_t kFrameLimit = 1u << 18;

 private:
  enum class Alert : std::uint8_t { None, High, Low };

  void on_chip_select(bool level);
  void on_convst(bool level);
  void end_frame();
  void decode(std::uint16_t word);
  void convert();
  void update_alert(int channel, std::uint16_t code);
  void software_reset();
  void protocol_error(std::string message);
  void report_input(int channel);

  DeviceContext ctx_;
  int channels_;
  PinNetwork& pins_;
  SignalRecorder* recorder_ = nullptr;

  // Device state.
  std::array<std::uint16_t, kRegisterCount> regs_{};
  std::array<Alert, kMaxChannels> alerts_{};
  std::optional<std::uint16_t> pending_read_;
  std::optional<std::uint16_t> pending_result_;
  int next_channel_ = 0;

  // Bus state.
  bool selected_ = false;
  bool convst_low_ = false;  // a CONVST low phase has begun
  bool convst_in_frame_ = false;
  Frame current_{};
  std::uint16_t out_word_ = 0;

  // Test face.
  std::array<std::uint16_t, kMaxChannels> inputs_{};
  std::array<std::function<std::uint16_t(Cycles)>, kMaxChannels> waveforms_;
  std::deque<std::uint16_t> queued_;
  std::vector<Frame> frames_;
  std::uint64_t conversions_ = 0;
};

}  // namespace orlix::sim
