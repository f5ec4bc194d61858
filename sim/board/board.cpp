#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace orlix::sim {
namespace {

constexpr std::uint32_t kReturnTrap = kFlash.base + kFlash.size - 4;  // beyond any image
constexpr std::uint32_t kStackBytes = 1024;
constexpr Cycles kForever = std::numeric_limits<Cycles>::max() / 2;

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
  return buf;
}

// The power-on content of RAM: a xorshift32 sequence from a fixed seed, one
// word at a time, or a constant byte.
void fill_ram(std::uint8_t* ram, std::uint32_t size, const RamFill& fill) {
  switch (fill.kind) {
    case RamFill::Kind::Zero: std::memset(ram, 0, size); return;
    case RamFill::Kind::Byte: std::memset(ram, fill.byte, size); return;
    case RamFill::Kind::Random: {
      std::uint32_t x = 0x6D2B79F5u;
      for (std::uint32_t a = 0; a + 4 <= size; a += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(ram + a, &x, 4);
      }
      return;
    }
  }
}

// An output file that would overwrite the image or the other output.
std::optional<std::string> clashing_output(const std::string& image, const BoardOptions& o) {
  const std::pair<const std::string&, const char*> outputs[] = {{o.trace_csv, "trace"}, {o.vcd, "waveform"}};
  for (const auto& [file, what] : outputs) {
    if (!file.empty() && same_file(file, image)) {
      return std::string("the ") + what + " file " + file + " is the image: refused, so as not to overwrite it";
    }
  }
  if (!o.trace_csv.empty() && !o.vcd.empty() && same_file(o.trace_csv, o.vcd)) {
    return "the trace and the waveform would go to one file, " + o.trace_csv;
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<Board>, std::string> Board::load(const std::string& path, BoardOptions options) {
  auto loaded = Image::load(path, {kFlash, kRam}, options.load_address);
  if (auto* err = std::get_if<std::string>(&loaded)) return *err;
  if (auto clash = clashing_output(path, options)) return *clash;
  Image image = std::move(std::get<Image>(loaded));
  std::vector<std::string> notes;
  int channels = options.converter_channels;
  const bool named = !image.symbols().empty();
  if (!named) {
    // One note for everything that names code or data by its symbols.
    std::string note = image_text::printable(path.data(), path.size()) + " (" + format_name(image.format()) +
                       ") has no symbols: code is named by its address";
    if (channels == 0) note += "; nor can the image tell its converter variant: using the 8-channel converter (--converter 2|4|8 chooses)";
    notes.push_back(std::move(note));
  }
  if (!image.initial_sp() || !image.reset_vector()) {
    notes.push_back("the image holds no vector table at " + hex32(kFlash.base) + ": the core starts from blank flash");
  }
  if (channels == 0) {
    const Symbol* ch = image.find("ChNum");
    const auto value = ch ? image.initial_byte(ch->address) : std::nullopt;
    if (value && (*value == 2 || *value == 4 || *value == 8)) {
      channels = *value;
    } else {
      channels = 8;
      // An image without ChNum is some other program, which gets the
      // default quietly; one with ChNum of another value is a bench-test
      // image the board cannot read its variant from.
      if (ch) {
        notes.push_back("the image's ChNum holds no converter variant (2, 4 or 8): using the 8-channel converter");
      }
    }
  }
  if (channels != 2 && channels != 4 && channels != 8) {
    return "converter variant must be 2, 4 or 8 channels, not " + std::to_string(channels);
  }
  std::unique_ptr<Board> board(new Board(std::move(image), std::move(options), channels));
  board->notes_ = std::move(notes);
  if (!board->options_.trace_csv.empty()) {
    if (!board->trace_file_.open(board->options_.trace_csv)) {
      return "cannot write the trace file " + board->options_.trace_csv + ": " + board->trace_file_.error();
    }
  }
  board->reset();
  if (board->vcd_ && !board->vcd_->ok()) {
    return "cannot write the waveform file " + board->options_.vcd + ": " + board->vcd_->file().error();
  }
  return board;
}

Board::Board(Image image, BoardOptions options, int channels)
    : options_(std::move(options)),
      image_(std::move(image)),
      channels_(channels),
      clocks_(DeviceContext{clock_, errors_}),
      watchdog_(DeviceContext{clock_, errors_}, IrqLine(&nvic_, map::irq::kWatchdog),
                [this] {
                  reset_requested_ = true;
                  cpu_->stop_soon();
                }),
      spi0_(DeviceContext{clock_, errors_}, 0, clocks_, IrqLine(&nvic_, map::irq::kSpi0)),
      spi1_(DeviceContext{clock_, errors_}, 1, clocks_, IrqLine(&nvic_, map::irq::kSpi1)),
      uart_(DeviceContext{clock_, errors_}, clocks_, IrqLine(&nvic_, map::irq::kUart)) {
  for (int p = 0; p < 3; ++p) gpio_[p] = std::make_unique<Gpio>(DeviceContext{clock_, errors_}, p, pins_);
  converter_ = std::make_unique<Converter>(DeviceContext{clock_, errors_}, channels_, pins_);
  spi0_.attach(converter_.get());

  const auto device = [this](std::uint32_t base, MmioDevice& d) {
    windows_.push_back(std::make_unique<DeviceWindow>(d));
    bus_.add(base, d.window_size(), *windows_.back());
  };
  device(map::kClockControl.base, clocks_);
  device(map::kWatchdog.base, watchdog_);
  device(map::kSpi0.base, spi0_);
  device(map::kSpi1.base, spi1_);
  device(map::kUart.base, uart_);
  for (int p = 0; p < map::kGpioPorts; ++p) device(map::kGpio0.base + p * map::kGpioStride, *gpio_[p]);
  for (const auto& u : map::kUnmodelled) {
    windows_.push_back(std::make_unique<UnmodelledWindow>(u.name, errors_));
    bus_.add(u.window.base, u.window.size, *windows_.back());
  }
  nvic_.attach_systick(&systick_);
  bus_.add(map::kScs.base, map::kScs.size, nvic_);
  device(map::kDwt.base, dwt_);
  nvic_.attach_dwt(&dwt_);
  nvic_.set_current_exception([this] { return cpu_->current_exception(); });

  cpu_ = std::make_unique<arm::Armv7mCpu>(clock_, nvic_, bus_, kFlash, kRam);
  bus_.set_pc_source([this] { return cpu_->precise_pc(); });
  bus_.set_bus_error([this](std::uint32_t) { cpu_->raise_imprecise_bus_fault(); });
  bus_.set_trace(options_.trace, nullptr);
  trace_file_.set_on_error([this] { stop_on_output_error(); });
  cpu_->set_loop_skip(options_.loop_skip);
  cpu_->set_translation(options_.translate);
  cpu_->set_timing(options_.timing);
  nvic_.set_reset_request([this] {
    reset_requested_ = true;
    cpu_->stop_soon();
  });
  errors_.set_pc_source([this] { return cpu_->precise_pc(); });
  errors_.set_listener([this](const GuestError& e) {
    if (options_.strict && !strict_hit_) {
      strict_hit_ = true;
      cpu_->stop_soon();
    }
    if (error_listener_) error_listener_(e);
  });
  uart_.set_tx_listener([this](std::uint8_t ch, Cycles when) {
    if (options_.history) {
      if (uart_text_.size() == options_.history) {
        // Dropping the older half at a time keeps each character's cost constant.
        const std::size_t drop = uart_text_.size() - options_.history / 2;
        uart_text_.erase(0, drop);
        uart_times_.erase(uart_times_.begin(), uart_times_.begin() + static_cast<std::ptrdiff_t>(drop));
        uart_dropped_ += drop;
      }
      uart_text_.push_back(static_cast<char>(ch));
      uart_times_.push_back(when);
    } else {
      ++uart_dropped_;
    }
    if (uart_listener_) uart_listener_(ch, when);
  });
  if (options_.history) {
    for (int port = 0; port < PinNetwork::kPorts; ++port) {
      for (int pin = 0; pin < PinNetwork::kPinsPerPort; ++pin) {
        pins_.subscribe(port, pin, [this, port, pin](bool level) {
          if (pin_history_.size() == options_.history) {
            const std::size_t drop = pin_history_.size() - options_.history / 2;
            pin_history_.erase(pin_history_.begin(), pin_history_.begin() + static_cast<std::ptrdiff_t>(drop));
            pin_dropped_ += drop;
          }
          pin_history_.push_back(PinEdge{clock_.now(), port, pin, level});
        });
      }
    }
  }
}

Board::~Board() {
  if (vcd_) vcd_->finish(clock_.now());
}

void Board::attach_recorders(SignalRecorder* r) {
  spi0_.set_recorder(r);
  uart_.set_recorder(r);
  converter_->set_recorder(r);
}

void Board::load_memory(bool flash) {
  if (flash) std::memset(cpu_->flash_memory(), 0, kFlash.size);
  fill_ram(cpu_->ram_memory(), kRam.size, options_.ram_fill);
  for (const auto& s : image_.segments()) {
    const bool in_flash = kFlash.contains(s.paddr, static_cast<std::uint32_t>(s.bytes.size()));
    if (!s.bytes.empty() && (flash || !in_flash)) {
      std::memcpy(cpu_->host(s.paddr, s.bytes.size()), s.bytes.data(), s.bytes.size());
    }
  }
  cpu_->flush_code();
}

void Board::reset(bool reload_flash) {
  if (vcd_) vcd_->finish(clock_.now());
  attach_recorders(nullptr);
  vcd_.reset();
  clock_.reset();
  load_memory(reload_flash);
  pins_.reset_levels(true);
  reset_models();
  cpu_->reset_core();

  errors_.clear();
  uart_text_.clear();
  uart_times_.clear();
  pin_history_.clear();
  uart_dropped_ = pin_dropped_ = 0;
  bus_.clear_trace();
  if (trace_file_.is_open()) {
    trace_file_.close();
    trace_file_.open(options_.trace_csv);
    bus_.set_trace(options_.trace, &trace_file_);
  }
  if (!options_.vcd.empty()) {
    const std::array<bool, kSignalCount> initial = {pins_.level(1, 2), pins_.level(1, 3), false, false, false, true};
    vcd_ = std::make_unique<VcdWriter>(options_.vcd, clock_, initial, channels_);
    vcd_->file().set_on_error([this] { stop_on_output_error(); });
    attach_recorders(vcd_.get());
  }
  strict_hit_ = reset_requested_ = condition_met_ = output_failed_ = false;
  resets_ = 0;
}

// The models first, so that the interrupt controller's reset sees their lines
// as they are after reset (normally all low) and drops what they pended before.
void Board::reset_models() {
  clocks_.reset();
  watchdog_.reset();
  for (auto& g : gpio_) g->reset();
  spi0_.reset();
  spi1_.reset();
  uart_.reset();
  converter_->reset();
  systick_.reset();
  dwt_.reset();
  nvic_.reset();
}

void Board::system_reset() {
  // The core and every peripheral restart; RAM keeps its content, time runs on.
  reset_models();
  cpu_->reset_core();
  reset_requested_ = false;
  ++resets_;
}

void Board::stop_on_output_error() {
  output_failed_ = true;
  cpu_->stop_soon();
}

std::string Board::output_error() {
  if (!trace_file_.error().empty()) return "cannot write the trace file " + trace_file_.name() + ": " + trace_file_.error();
  if (vcd_ && !vcd_->file().error().empty()) {
    return "cannot write the waveform file " + vcd_->file().name() + ": " + vcd_->file().error();
  }
  return {};
}

std::string Board::close_outputs() {
  if (vcd_) {
    vcd_->finish(clock_.now());
    vcd_->file().close();
  }
  bus_.set_trace(options_.trace, nullptr);
  trace_file_.close();
  std::string why = output_error();
  attach_recorders(nullptr);
  vcd_.reset();
  return why;
}

void Board::request_stop() {
  interrupted_.store(true);
  cpu_->stop_soon();
}

// A halt or lockup: the handler's name, and a message that names it.
StopReason Board::describe(StopReason r) {
  const Symbol* fn = image_.function_at(r.pc);
  r.handler = fn ? fn->name : hex32(r.pc);
  if (r.kind == StopReason::Kind::Halted) {
    r.message = "core halted in " + r.handler + " (" + exception_name(r.exception) + ") at " + hex32(r.pc) +
                "; faulting PC " + hex32(r.fault_pc) + " (" + image_.describe(r.fault_pc) + ")";
  } else {
    r.message = "core locked up in " + exception_name(r.exception) + " at " + hex32(r.pc) + " (" +
                image_.describe(r.pc) + "): " + r.message;
  }
  if (r.exception == exception::kHardFault || r.exception == exception::kBusFault ||
      r.exception == exception::kUsageFault || r.exception == exception::kMemManage) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "; CFSR 0x%08X HFSR 0x%08X", nvic_.read(0xD28, 4), nvic_.read(0xD2C, 4));
    r.message += buf;
  }
  return r;
}

StopReason Board::run_loop(Cycles end, std::optional<std::uint32_t> until, bool step) {
  using K = StopReason::Kind;
  while (true) {
    StopReason r = step ? cpu_->step(end) : cpu_->run(end, until);
    if (vcd_) vcd_->flush();
    switch (r.kind) {
      case K::Breakpoint: r.message = "breakpoint at " + image_.describe(r.pc); return r;
      case K::Bkpt: r.message = "BKPT at " + image_.describe(r.pc); return r;
      case K::Watchpoint:
        r.message = std::string(r.access == WatchKind::Write ? "write to " : "read of ") + hex32(r.address);
        return r;
      case K::TimeLimit: r.message = "time limit reached"; return r;
      case K::Reached: r.message = "reached " + image_.describe(r.pc); return r;
      case K::Halted:
      case K::Lockup: return describe(std::move(r));
      case K::Interrupted:
        if (output_failed_) return {.kind = K::OutputError, .pc = r.pc, .message = output_error()};
        if (strict_hit_) {
          const GuestError* e = errors_.entries().empty() ? nullptr : &errors_.entries().front();
          std::string msg = "guest error (strict)";
          if (e) msg = "guest error at PC " + hex32(e->pc) + " (" + image_.describe(e->pc) + "): " + e->source + ": " + e->message;
          return {.kind = K::GuestError, .pc = r.pc, .message = msg};
        }
        if (reset_requested_) {
          system_reset();
          if (options_.stop_on_reset) {
            return {.kind = K::Reset, .pc = r.pc, .message = "the board was reset (watchdog or software reset)"};
          }
          break;
        }
        if (interrupted_.exchange(false)) return {.kind = K::Interrupted, .pc = r.pc, .message = "stopped on request"};
        if (condition_met_) return {.kind = K::Condition, .pc = r.pc, .message = "stop condition met"};
        break;
      default: return r;
    }
  }
}

StopReason Board::run_until(const std::function<bool()>& stop, Cycles limit) {
  condition_met_ = false;
  if (stop && stop()) return {.kind = StopReason::Kind::Condition, .pc = cpu_->pc(), .message = "stop condition met"};
  if (stop) {
    cpu_->set_poll({&stop, &condition_met_});
  } else {
    cpu_->set_poll({});
  }
  const Cycles end = clock_.now() + std::min(limit, kForever);
  StopReason r = run_loop(end, std::nullopt);
  cpu_->set_poll({});
  return r;
}

StopReason Board::run_for(Cycles duration) { return run_until(nullptr, duration); }

StopReason Board::run_to(std::uint32_t address, Cycles limit) {
  cpu_->set_poll({});
  return run_loop(clock_.now() + std::min(limit, kForever), address & ~1u);
}

StopReason Board::run_to(const std::string& name, Cycles limit) {
  const Symbol* s = image_.find(name);
  if (!s) return {.kind = StopReason::Kind::Lockup, .message = "no symbol " + name + " in the image"};
  return run_to(s->address, limit);
}

CallResult Board::call_function(std::uint32_t address, std::array<std::uint32_t, 4> args, Cycles limit,
                                CallOptions options) {
  std::array<std::uint32_t, 16> saved{};
  for (int n = 0; n < 16; ++n) saved[n] = core_register(n);
  const std::uint32_t saved_xpsr = xpsr();
  const std::uint32_t saved_primask = cpu_->reg(core_reg::kPrimask);

  for (int n = 0; n < 4; ++n) set_core_register(n, args[n]);
  set_core_register(13, options.sp.value_or(saved[13] - 64) & ~7u);
  set_core_register(14, kReturnTrap | 1u);
  if (!options.interrupts) cpu_->set_reg(core_reg::kPrimask, 1);
  cpu_->set_pc(address);

  const Cycles start = clock_.now();
  CallResult result{run_loop(start + std::min(limit, kForever), kReturnTrap)};
  result.r0 = core_register(0);
  result.r1 = core_register(1);
  result.cycles = clock_.now() - start;

  for (int n = 0; n < 15; ++n) set_core_register(n, saved[n]);
  cpu_->set_reg(core_reg::kXpsr, saved_xpsr);
  cpu_->set_reg(core_reg::kPrimask, saved_primask);
  cpu_->set_pc(saved[15]);
  return result;
}

CallResult Board::call_function(const std::string& name, std::array<std::uint32_t, 4> args, Cycles limit,
                                CallOptions options) {
  const Symbol* s = image_.find(name);
  if (!s || !s->function) {
    return CallResult{{.kind = StopReason::Kind::Lockup, .message = "no function " + name + " in the image"}};
  }
  return call_function(s->address, args, limit, options);
}

void Board::check_memory(std::uint32_t a, std::uint32_t len) const {
  if (!kFlash.contains(a, len) && !kRam.contains(a, len)) {
    throw std::out_of_range("memory access outside flash and RAM at " + hex32(a));
  }
}

std::vector<std::uint8_t> Board::read_block(std::uint32_t a, std::uint32_t len) const {
  check_memory(a, len);
  std::vector<std::uint8_t> out(len);
  if (len) std::memcpy(out.data(), cpu_->host(a, len), len);
  return out;
}

void Board::write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
  check_memory(a, static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(cpu_->host(a, static_cast<std::uint32_t>(bytes.size())), bytes.data(), bytes.size());
  const auto len = static_cast<std::uint32_t>(bytes.size());
  if (kFlash.contains(a, len)) {
    cpu_->flush_code();
  } else if (len) {
    cpu_->flush_code(a, len);  // code in RAM, as a debugger may write it
  }
}

void Board::poke(std::uint32_t address, unsigned width, std::uint32_t value) {
  if (address - map::kRamAlias < map::kBitBandSpan * 32) {
    bus_.alias_write(address, width, value);
    cpu_->flush_code(kRam.base + (address - map::kRamAlias) / 32, 1);  // code in RAM, as write_block
  } else if (address - map::kPeripheralAlias < map::kBitBandSpan * 32) {
    bus_.alias_write(address, width, value);
  } else {
    bus_.write(address, width, value);
  }
}

std::uint8_t Board::read_u8(std::uint32_t a) const { return read_block(a, 1)[0]; }
std::uint16_t Board::read_u16(std::uint32_t a) const {
  const auto b = read_block(a, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t Board::read_u32(std::uint32_t a) const {
  const auto b = read_block(a, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
void Board::write_u8(std::uint32_t a, std::uint8_t v) { write_block(a, {v}); }
void Board::write_u16(std::uint32_t a, std::uint16_t v) {
  write_block(a, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void Board::write_u32(std::uint32_t a, std::uint32_t v) {
  write_block(a, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                  static_cast<std::uint8_t>(v >> 24)});
}

namespace {
void check_register(int n) {
  if (n < 0 || n >= core_reg::kCount) throw std::out_of_range("no core register " + std::to_string(n));
}
}  // namespace

std::uint32_t Board::core_register(int n) const {
  check_register(n);
  return cpu_->reg(n);
}
void Board::set_core_register(int n, std::uint32_t v) {
  check_register(n);
  cpu_->set_reg(n, v);
}
std::uint32_t Board::xpsr() const { return cpu_->reg(core_reg::kXpsr); }

void Board::set_breakpoints(const std::vector<std::uint32_t>& addresses) { cpu_->set_breakpoints(addresses); }

void Board::set_watchpoints(const std::vector<WatchRange>& ranges) {
  std::vector<WatchRange> ram, other;
  for (const auto& w : ranges) (kRam.contains(w.address, w.length) ? ram : other).push_back(w);
  cpu_->set_ram_watchpoints(ram);
  bus_.set_watchpoints(other, [this](std::uint32_t a, bool write) { cpu_->watch_hit(a, write); });
}

StopReason Board::step() {
  cpu_->set_poll({});
  return run_loop(clock_.now() + kForever, std::nullopt, true);
}

bool Board::set_trace_file(const std::string& path) {
  if (trace_file_.is_open()) trace_file_.close();
  bus_.set_trace(options_.trace, nullptr);
  options_.trace_csv = path;
  if (path.empty()) return true;
  if (!trace_file_.open(path)) {
    options_.trace_csv.clear();
    return false;
  }
  bus_.set_trace(options_.trace, &trace_file_);
  return true;
}

Board::StackRegion Board::stack_region() const {
  if (const Symbol* s = image_.find("Stack_Mem"); s && s->size) return {s->address, s->address + s->size};
  if (const Symbol* s = image_.find("__initial_sp")) return {s->address - kStackBytes, s->address};
  const std::uint32_t top = read_u32(kFlash.base) & ~7u;
  return {top - kStackBytes, top};
}

void Board::paint_stack(std::uint32_t pattern) {
  const StackRegion r = stack_region();
  const std::uint32_t sp = core_register(13) & ~3u;
  for (std::uint32_t a = r.base; a + 4 <= std::min(sp, r.top); a += 4) write_u32(a, pattern);
  paint_ = pattern;
}

std::uint32_t Board::stack_high_water() const {
  const StackRegion r = stack_region();
  if (!paint_) return 0;
  // The lowest word that no longer holds the paint marks the deepest use.
  std::uint32_t a = r.base;
  while (a + 4 <= r.top && read_u32(a) == *paint_) a += 4;
  return r.top - a;
}

}  // namespace orlix::sim
