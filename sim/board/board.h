// The simulated board: the Cortex-M3 core with its interrupt controller, the
// microcontroller's clock control, watchdog, three GPIO ports, two SPI
// controllers and the UART, and the converter on SPI0, all on one virtual
// clock. The library face of orlix-sim, and what the tests drive.
//
// Memory map (map/board_map.h): flash and RAM as the chip has them; the
// peripherals at their base addresses; the system control space (with
// SysTick), the DWT cycle counter; the bit-band aliases of the peripherals
// and of RAM. Blocks of
// the chip that have no model (timers, PWM, wake-up timer, flash controller,
// I2C, analog, DMA, DAC, the ADC blocks, and the power-control, interrupt and
// reset-status registers inside the clock-control window) read 0 and are
// guest errors; an address inside the peripheral space that no block covers
// raises a bus fault as well.
//
// Lifetime: the references that the accessors return stay valid for the
// life of the board, across reset().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/bus.h"
#include "scs/dwt.h"
#include "board/armv7m_cpu.h"
#include "board/image.h"
#include "bus/guest_errors.h"
#include "models/clock_control.h"
#include "models/converter.h"
#include "models/gpio.h"
#include "models/spi.h"
#include "models/uart.h"
#include "models/watchdog.h"
#include "scs/nvic.h"
#include "host/output_file.h"
#include "bus/signals.h"
#include "scs/systick.h"
#include "host/vcd_writer.h"
#include "clock/virtual_clock.h"
#include "map/board_map.h"

namespace orlix::sim {

inline constexpr MemoryRegion kFlash{map::kFlash.base, map::kFlash.size};
inline constexpr MemoryRegion kRam{map::kRam.base, map::kRam.size};

// What RAM holds at power-on, before the first instruction. The chip's RAM
// comes up with whatever its cells settle to, never reliably zero; by default
// the board fills it with a fixed pseudo-random pattern (the same on every
// run, so runs stay reproducible) so that firmware which reads memory it never
// initialised shows it. A reset other than power-on keeps RAM.
struct RamFill {
  enum class Kind { Zero, Random, Byte };
  Kind kind = Kind::Random;
  std::uint8_t byte = 0;  // Kind::Byte: every byte of RAM
};

struct BoardOptions {
  int converter_channels = 0;   // 2, 4 or 8; 0: the variant the image is built for
  std::optional<std::uint32_t> load_address;  // a raw binary image's place in flash (default: its start)
  Timing timing = Timing::Cycles;
  RamFill ram_fill;
  bool loop_skip = true;
  bool translate = true;        // our core: blocks of instructions as host code where the host allows
  bool strict = false;          // the first guest error stops the run
  bool trace = false;           // keep every peripheral access in trace()
  std::string trace_csv;        // and/or stream them to this CSV file
  std::string vcd;              // waveform file
  bool stop_on_reset = true;    // a watchdog or software reset ends the run (else the board restarts and runs on)
  // What the board keeps for uart_text(), uart_char_times() and
  // pin_history(): the most recent entries of each, up to this many (at the
  // limit the older half is dropped, and counted); 0 keeps nothing. The
  // listeners see every character either way. The default holds about 17
  // minutes of continuous UART text and, at most, some 40 MB.
  std::size_t history = kDefaultHistory;
  static constexpr std::size_t kDefaultHistory = std::size_t{1} << 20;
};

struct PinEdge {
  Cycles time;
  int port;
  int pin;
  bool level;
  bool operator==(const PinEdge&) const = default;
};

struct CallResult {
  StopReason reason;  // Reached when the function returned
  std::uint32_t r0 = 0;
  std::uint32_t r1 = 0;
  Cycles cycles = 0;
};

struct CallOptions {
  std::optional<std::uint32_t> sp;  // stack for the call; default: 64 bytes below the current SP
  bool interrupts = true;           // false: PRIMASK set for the call
};

class Board {
 public:
  // A board with the image at `path` loaded and reset, or one line saying what
  // is wrong with the image (or the options).
  static std::variant<std::unique_ptr<Board>, std::string> load(const std::string& path, BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Power-on reset: time 0, the image reloaded, RAM filled as
  // BoardOptions::ram_fill says, every model at its reset values, the core at
  // the reset vector; records cleared. With reload_flash false flash keeps
  // what it holds (an image a debugger loaded).
  void reset(bool reload_flash = true);

  StopReason run_for(Cycles duration);
  // Runs until `stop` returns true (checked whenever a model event fired or a
  // peripheral was accessed), or for at most `limit`.
  StopReason run_until(const std::function<bool()>& stop, Cycles limit);
  // Runs until the PC reaches `address` (a function's entry, say).
  StopReason run_to(std::uint32_t address, Cycles limit);
  StopReason run_to(const std::string& symbol, Cycles limit);
  // Asks a run in progress to stop at the next block (signal-safe).
  void request_stop();

  // A failing write of the trace or waveform file stops the run
  // (StopReason::Kind::OutputError); this is its message, "cannot write the
  // trace file run.csv: No space left on device", or empty.
  std::string output_error();
  // Ends the waveform at the current time and writes out and closes both
  // files; their first write error, as output_error() says it, or empty.
  // Call at the end of a run: nothing is recorded to files after it.
  std::string close_outputs();

  // Calls the firmware function at `address` (or named `symbol`) with r0..r3
  // = args, and runs it until it returns (LR points at a trap in flash). The
  // core registers are restored afterwards; memory and models keep what the
  // function did.
  CallResult call_function(std::uint32_t address, std::array<std::uint32_t, 4> args, Cycles limit,
                           CallOptions options = {});
  CallResult call_function(const std::string& symbol, std::array<std::uint32_t, 4> args, Cycles limit,
                           CallOptions options = {});

  // Models and records.
  VirtualClock& clock() { return clock_; }
  GuestErrorLog& errors() { return errors_; }
  PinNetwork& pins() { return pins_; }
  Nvic& nvic() { return nvic_; }
  SysTick& systick() { return systick_; }
  Dwt& dwt() { return dwt_; }
  arm::Armv7mCpu& cpu() { return *cpu_; }
  ClockControl& clock_control() { return clocks_; }
  Watchdog& watchdog() { return watchdog_; }
  Gpio& gpio(int port) { return *gpio_[port]; }
  Spi& spi(int instance) { return instance == 0 ? spi0_ : spi1_; }
  Uart& uart() { return uart_; }
  Converter& converter() { return *converter_; }
  int converter_channels() const { return channels_; }
  const BoardOptions& options() const { return options_; }
  // Notes about the set-up (the converter variant guessed, say).
  const std::vector<std::string>& notes() const { return notes_; }

  // Text the UART has sent, and the cycle at which each character's stop bit
  // left the wire: all of it since reset, or the most recent part when more
  // was sent than BoardOptions::history keeps.
  const std::string& uart_text() const { return uart_text_; }
  const std::vector<Cycles>& uart_char_times() const { return uart_times_; }
  // Characters sent since reset, and how many of them uart_text() no longer
  // holds (uart_text()[0] is character number uart_dropped()).
  std::uint64_t uart_characters() const { return uart_dropped_ + uart_text_.size(); }
  std::uint64_t uart_dropped() const { return uart_dropped_; }
  // Called for each character as its stop bit leaves the wire.
  void set_uart_listener(std::function<void(std::uint8_t, Cycles)> l) { uart_listener_ = std::move(l); }
  // Called for each new guest error (after the strict check).
  void set_error_listener(std::function<void(const GuestError&)> l) { error_listener_ = std::move(l); }

  const std::vector<BusAccess>& trace() const { return bus_.trace(); }
  void clear_trace() { bus_.clear_trace(); }
  // Every edge on every GPIO pin since reset (or since clear_pin_history()),
  // within BoardOptions::history; pin_edges_dropped() counts those dropped.
  const std::vector<PinEdge>& pin_history() const { return pin_history_; }
  std::uint64_t pin_edges_dropped() const { return pin_dropped_; }
  void clear_pin_history() {
    pin_history_.clear();
    pin_dropped_ = 0;
  }

  // Memory of the core: flash and RAM only (std::out_of_range elsewhere).
  std::uint8_t read_u8(std::uint32_t a) const;
  std::uint16_t read_u16(std::uint32_t a) const;
  std::uint32_t read_u32(std::uint32_t a) const;
  void write_u8(std::uint32_t a, std::uint8_t v);
  void write_u16(std::uint32_t a, std::uint16_t v);
  void write_u32(std::uint32_t a, std::uint32_t v);
  std::vector<std::uint8_t> read_block(std::uint32_t a, std::uint32_t len) const;
  void write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes);

  // Core registers by core_reg number: r0..r15 (13 the SP in use, 14 LR,
  // 15 PC), xPSR, MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL.
  std::uint32_t core_register(int n) const;
  void set_core_register(int n, std::uint32_t v);
  std::uint32_t xpsr() const;

  // Debugger support. Breakpoints and watchpoints replace the whole set each
  // time; none of them changes memory. Watchpoints on RAM are the core's,
  // on peripheral registers and bit-band aliases the bus's.
  void set_breakpoints(const std::vector<std::uint32_t>& addresses);
  void set_watchpoints(const std::vector<WatchRange>& ranges);
  // One instruction (an exception entry ends the step at the handler).
  StopReason step();
  // What a BKPT instruction does (none: it escalates to HardFault).
  void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> h) {
    cpu_->set_bkpt_handler(std::move(h));
  }
  // A peripheral register or alias read without side effects (Bus::peek).
  std::optional<std::uint32_t> peek(std::uint32_t address, unsigned width) { return bus_.peek(address, width); }
  // A store to a peripheral register or a bit-band alias, as the core would
  // make it.
  void poke(std::uint32_t address, unsigned width, std::uint32_t value);
  // Streams the trace to `path` from now on (empty: stop). False if the file
  // cannot be written.
  bool set_trace_file(const std::string& path);

  const Image& image() const { return image_; }
  const Symbol* symbol(const std::string& name) const { return image_.find(name); }

  // Stack high-water mark: paint() fills the stack region below the current
  // SP with a pattern; high_water() is the number of bytes of the region that
  // have been written since (from its top down to the lowest changed word).
  struct StackRegion {
    std::uint32_t base;  // lowest address
    std::uint32_t top;   // one past the highest
  };
  StackRegion stack_region() const;
  void paint_stack(std::uint32_t pattern = 0xA5A5A5A5);
  std::uint32_t stack_high_water() const;

  // Statistics of the run since reset.
  std::uint64_t instructions() const { return cpu_->instructions(); }
  std::uint64_t skipped_instructions() const { return cpu_->skipped_instructions(); }
  Cycles skipped_cycles() const { return cpu_->skipped_cycles(); }
  std::uint64_t interrupts_taken() const { return cpu_->interrupts_taken(); }
  std::uint64_t exceptions_taken() const { return cpu_->exceptions_taken(); }
  int resets() const { return resets_; }


 private:
  Board(Image image, BoardOptions options, int channels);
  void load_memory(bool flash = true);
  void system_reset();
  void reset_models();
  void attach_recorders(SignalRecorder* r);
  void stop_on_output_error();
  StopReason run_loop(Cycles end, std::optional<std::uint32_t> until, bool step = false);
  StopReason describe(StopReason r);
  void check_memory(std::uint32_t a, std::uint32_t len) const;

  BoardOptions options_;
  Image image_;
  int channels_;
  std::vector<std::string> notes_;

  VirtualClock clock_;
  GuestErrorLog errors_{clock_};
  PinNetwork pins_;
  Nvic nvic_{DeviceContext{clock_, errors_}};
  SysTick systick_{DeviceContext{clock_, errors_}, [this] { nvic_.set_pending(exception::kSysTick); }};
  Dwt dwt_{DeviceContext{clock_, errors_}};
  Bus bus_{clock_, errors_};
  ClockControl clocks_;
  Watchdog watchdog_;
  std::array<std::unique_ptr<Gpio>, 3> gpio_;
  Spi spi0_, spi1_;
  Uart uart_;
  std::unique_ptr<Converter> converter_;
  std::vector<std::unique_ptr<BusWindow>> windows_;
  std::unique_ptr<arm::Armv7mCpu> cpu_;  // made once the bus has its windows

  OutputFile trace_file_;
  bool output_failed_ = false;
  std::unique_ptr<VcdWriter> vcd_;
  std::string uart_text_;
  std::vector<Cycles> uart_times_;
  std::vector<PinEdge> pin_history_;
  std::uint64_t uart_dropped_ = 0, pin_dropped_ = 0;
  std::function<void(std::uint8_t, Cycles)> uart_listener_;
  std::function<void(const GuestError&)> error_listener_;

  bool strict_hit_ = false;
  bool reset_requested_ = false;
  bool condition_met_ = false;
  std::atomic<bool> interrupted_{false};
  int resets_ = 0;
  std::optional<std::uint32_t> paint_;
};

}  // namespace orlix::sim
