#include "gdb/board_target.h"

#include <algorithm>

namespace orlix::sim::gdb {
namespace {

bool in_memory(std::uint32_t address, std::size_t length) {
  const auto n = static_cast<std::uint32_t>(length);
  return length <= kRam.size + kFlash.size && (kFlash.contains(address, n) || kRam.contains(address, n));
}

}  // namespace

// The target description numbers the registers as the board's core does.
static_assert(reg::kCount == core_reg::kCount && reg::kMsp == core_reg::kMsp && reg::kControl == core_reg::kControl);

std::uint32_t BoardTarget::read_register(int n) { return board_.cpu().reg(n); }
// A client may write any bits; the core takes only what the architecture
// lets a debugger write (SP word aligned, one-bit masks, implemented
// priority bits, an IT state only with instructions left in its mask).
void BoardTarget::write_register(int n, std::uint32_t value) { board_.cpu().set_reg(n, value); }

bool BoardTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  if (in_memory(address, out.size())) {
    const auto bytes = board_.read_block(address, static_cast<std::uint32_t>(out.size()));
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  }
  // Peripheral space: word by word, each word as one side-effect-free read.
  for (std::size_t i = 0; i < out.size();) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    const std::uint32_t word = a & ~3u;
    const auto v = board_.peek(word, 4);
    if (!v) return false;
    for (std::uint32_t b = a - word; b < 4 && i < out.size(); ++b, ++i) out[i] = static_cast<std::uint8_t>(*v >> (8 * b));
  }
  return true;
}

bool BoardTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (in_memory(address, bytes.size())) {
    board_.write_block(address, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return true;
  }
  // A peripheral register is written at its own width when the write is one
  // aligned halfword or word; anything else byte by byte.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!board_.peek(address + static_cast<std::uint32_t>(i), 1)) return false;
  }
  const std::size_t n = bytes.size();
  if ((n == 2 || n == 4) && address % n == 0) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{bytes[i]} << (8 * i);
    board_.poke(address, static_cast<unsigned>(n), v);
    return true;
  }
  for (std::size_t i = 0; i < n; ++i) board_.poke(address + static_cast<std::uint32_t>(i), 1, bytes[i]);
  return true;
}

bool BoardTarget::flash_erase(std::uint32_t address, std::uint32_t length) {
  if (address % kFlashBlock || length % kFlashBlock || !kFlash.contains(address, length)) return false;
  board_.write_block(address, std::vector<std::uint8_t>(length, 0xFF));
  erased_.emplace_back(address, length);
  return true;
}

bool BoardTarget::erased(std::uint32_t address, std::size_t length) const {
  return std::any_of(erased_.begin(), erased_.end(), [&](const auto& e) {
    return address >= e.first && address + length <= e.first + e.second;
  });
}

bool BoardTarget::flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Flash takes writes only where it was erased in this load.
  if (!kFlash.contains(address, static_cast<std::uint32_t>(bytes.size())) || !erased(address, bytes.size())) return false;
  board_.write_block(address, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return true;
}

// The converter variant is read from the image's data by its symbol when the
// board is made; the bytes of a load carry no symbols, so other code loaded
// keeps the converter the board has, and the user is told.
void BoardTarget::flash_done() {
  erased_.clear();
  const Image& image = board_.image();
  const bool same = std::all_of(image.segments().begin(), image.segments().end(), [&](const Segment& s) {
    return !kFlash.contains(s.paddr, static_cast<std::uint32_t>(s.bytes.size())) ||
           board_.read_block(s.paddr, static_cast<std::uint32_t>(s.bytes.size())) == s.bytes;
  });
  if (!same && note_) {
    note_("the debugger loaded other code than " + image_text::printable(image.path().data(), image.path().size()) + " into flash: the board keeps its " +
          std::to_string(board_.converter_channels()) +
          "-channel converter (a load names no variant; --converter or the image on the command line chooses it)");
  }
}

bool BoardTarget::set_breakpoint(std::uint32_t address, bool on) {
  address &= ~1u;
  if (on) {
    if (breakpoints_.contains(address)) return true;
    if (rights_.breakpoints && breakpoints_.size() >= rights_.breakpoints) return false;
    breakpoints_.insert(address);
  } else {
    breakpoints_.erase(address);
  }
  board_.set_breakpoints(std::vector<std::uint32_t>(breakpoints_.begin(), breakpoints_.end()));
  return true;
}

bool BoardTarget::set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on) {
  // A range that wraps past the top of the address space matches nothing a
  // comparator could: refused rather than accepted and never hit.
  if (length == 0 || address + std::uint64_t{length} > (std::uint64_t{1} << 32)) return false;
  const WatchRange w{address, length, kind};
  if (on) {
    if (rights_.watchpoints && watches_.size() >= rights_.watchpoints) return false;
    watches_.push_back(w);
  } else {
    const auto it = std::find(watches_.begin(), watches_.end(), w);
    if (it == watches_.end()) return false;
    watches_.erase(it);
  }
  board_.set_watchpoints(watches_);
  return true;
}

void BoardTarget::clear_points() {
  if (!breakpoints_.empty()) {
    breakpoints_.clear();
    board_.set_breakpoints({});
  }
  if (!watches_.empty()) {
    watches_.clear();
    board_.set_watchpoints({});
  }
}

// The board's stop as the debugger takes it: the end of the run limits or
// the program's own exit is Exited; a watchpoint is reported as GDB set it.
StopReason BoardTarget::for_debugger(StopReason r) {
  using K = StopReason::Kind;
  switch (r.kind) {
    case K::TimeLimit:
      if (board_.clock().now() >= limits_.end) r.kind = K::Exited;
      else r.message.clear();
      break;
    case K::Condition: r.kind = K::Exited; break;
    case K::Watchpoint:
      // The access may start below the range it touched (a word store over a
      // watched byte): GDB wants an address inside its watchpoint.
      for (const auto& w : watches_) {
        if (r.address < w.address + w.length && w.address < r.address + 4) {
          r.address = std::max(r.address, w.address);
          if (w.kind == WatchKind::Access) r.access = WatchKind::Access;
          break;
        }
      }
      break;
    case K::Bkpt:
      if (limits_.exit_status) {
        if (const auto status = limits_.exit_status()) {
          r.kind = K::Exited;
          r.exit_status = *status;
          r.message = "the program exited with status " + std::to_string(*status);
        }
      }
      break;
    default: break;
  }
  return r;
}

StopReason BoardTarget::step() { return for_debugger(board_.step()); }

StopReason BoardTarget::resume(Cycles budget) {
  const Cycles now = board_.clock().now();
  if (now >= limits_.end) return {.kind = StopReason::Kind::Exited, .message = "time limit reached"};
  return for_debugger(board_.run_until(limits_.done, std::min(budget, limits_.end - now)));
}

void BoardTarget::reset() {
  if (limits_.restart) limits_.restart();
  board_.reset(/*reload_flash=*/false);
}

std::string BoardTarget::set_trace_file(const std::string& path) {
  if (!path.empty()) {
    if (!rights_.output_file) return "monitor commands may not write host files (orlix-sim --gdb-allow-files allows it)";
    if (std::string why = rights_.output_file(path); !why.empty()) return why;
  }
  return board_.set_trace_file(path) ? std::string() : "cannot write the trace file " + path;
}

}  // namespace orlix::sim::gdb
