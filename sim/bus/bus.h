// The peripheral side of the address space.
//
// Each window (a device model, the system control space, an unmodelled block)
// answers the accesses in its range at their exact width. Windows may share a
// 1 KiB page of the memory map (the GPIO ports, clock control and watchdog);
// an address in such a page that no window covers is a guest error and
// raises a bus fault.
//
// Bit-band: each word of the alias regions (map/board_map.h: of the
// peripheral space and of RAM) is one bit of the target byte. An
// alias access becomes a read (and for a write, a write back) of the target
// register through its model, at the register's own width; in RAM the bit is
// changed in memory. The core allows byte and halfword alias accesses too; the
// board treats them as guest errors and performs them all the same.
//
// Trace: when enabled, every access (bit-band ones included, labelled with the
// target register and bit, e.g. "WDT.T3CON[5]") is recorded with the virtual
// time, the PC of the instruction, the direction, the width in bytes, the
// address and the value read or written. The trace costs nothing when off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/bus_window.h"
#include "arm/debug_hooks.h"
#include "board/image.h"
#include "bus/guest_errors.h"
#include "clock/virtual_clock.h"
#include "map/board_map.h"

namespace orlix::sim {

struct BusAccess {
  Cycles time;
  std::uint32_t pc;
  char op;            // 'R' or 'W'
  std::uint8_t width; // bytes: 1, 2 or 4
  std::uint32_t address;
  std::string reg;    // "GP1.GPCLR", "WDT.T3CON[5]" for a bit-band access, or empty
  std::uint32_t value;
  bool operator==(const BusAccess&) const = default;
};

// One line of the CSV trace: time_ns,pc,op,width,address,register,value
std::string format_csv(const BusAccess& a);
inline constexpr const char* kTraceCsvHeader = "time_ns,pc,op,width,address,register,value";

class Bus {
 public:
  static constexpr std::uint32_t kPage = 0x400;  // the CPU's mapping granularity

  Bus(const VirtualClock& clock, GuestErrorLog& errors) : clock_(clock), errors_(errors) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Windows must not overlap; `name` labels guest errors of the bus itself.
  void add(std::uint32_t base, std::uint32_t size, BusWindow& window);
  // The host memory behind RAM, for the RAM bit-band alias.
  void attach_ram(MemoryRegion ram, std::uint8_t* host) {
    ram_ = ram;
    ram_host_ = host;
  }
  // Whether `address` lies in a 1 KiB page that a window covers (an access
  // there that no window answers is an imprecise bus error; elsewhere a
  // precise one).
  bool page_mapped(std::uint32_t address) const;

  // The PC of the instruction making the access in progress.
  void set_pc_source(std::function<std::uint32_t()> f) { pc_source_ = std::move(f); }
  // An access that reached no block: the CPU raises a bus fault after it.
  void set_bus_error(std::function<void(std::uint32_t address)> f) { bus_error_ = std::move(f); }

  void set_trace(bool keep_in_memory, std::ostream* csv);
  const std::vector<BusAccess>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }


  // A debugger's read of a peripheral register or a bit-band alias: no side
  // effect on any model, no trace record, no guest error, not counted as an
  // access. Nullopt where no block answers.
  std::optional<std::uint32_t> peek(std::uint32_t address, unsigned width);

  // Watchpoints on peripheral registers and the bit-band aliases: `hit` is
  // called (once the access is done) for every access that touches one; an
  // alias access touches both its alias word and the target byte.
  void set_watchpoints(std::vector<WatchRange> ranges, std::function<void(std::uint32_t, bool write)> hit);

  // The core's accesses. A device model's register, with nothing observing the bus, is handed
  // to the model here (its page found once, at add()); the rest out of line.
  std::uint32_t read(std::uint32_t address, unsigned width) {
    if (const Entry* e = model_at(address)) {
      const std::uint32_t value = e->model->bus_read(address - e->base, width);
      return value;
    }
    return read_general(address, width);
  }
  void write(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (const Entry* e = model_at(address)) {
      e->model->bus_write(address - e->base, width, value);
      return;
    }
    write_general(address, width, value);
  }
  std::uint32_t alias_read(std::uint32_t alias, unsigned width);
  void alias_write(std::uint32_t alias, unsigned width, std::uint32_t value);

 private:
  struct Entry {
    std::uint32_t base, size;
    BusWindow* window;
    MmioDevice* model;  // window->model(), asked once
  };
  Entry* find(std::uint32_t address) {
    if (last_ && address - last_->base < last_->size) return last_;
    return find_uncached(address);
  }
  Entry* find_uncached(std::uint32_t address);
  // The device model's window that answers `address` when nothing observes
  // the bus: the only window in its page of the peripheral space, or in a
  // page that windows share, the model used there last (remember()).
  const Entry* model_at(std::uint32_t address) const {
    const std::uint32_t off = address - map::kPeripherals.base;
    if (off >= map::kBitBandSpan || observed_) return nullptr;
    const Entry* e = page_models_[off / kPage];
    return e && address - e->base < e->size ? e : nullptr;
  }
  void remember(std::uint32_t address, const Entry* e) {
    if (e && e->model && address - map::kPeripherals.base < map::kBitBandSpan) page_models_[(address - map::kPeripherals.base) / kPage] = e;
  }
  [[gnu::noinline]] std::uint32_t read_general(std::uint32_t address, unsigned width);
  [[gnu::noinline]] void write_general(std::uint32_t address, unsigned width, std::uint32_t value);
  // The trace record and the watchpoint check of an access ('R' or 'W').
  [[gnu::cold, gnu::noinline]] void observe(char op, Entry* e, std::uint32_t address, unsigned width,
                                             std::uint32_t value);
  void record(char op, unsigned width, std::uint32_t address, std::string reg, std::uint32_t value);
  void no_block(const char* op, unsigned width, std::uint32_t address);
  std::string bit_label(Entry* e, std::uint32_t target, unsigned bit) const;
  void check_watch(std::uint32_t address, unsigned width, bool write);

  const VirtualClock& clock_;
  GuestErrorLog& errors_;
  MemoryRegion ram_{0, 0};
  std::uint8_t* ram_host_ = nullptr;
  std::vector<Entry> entries_;
  struct PageWindows {
    std::uint16_t first = 0, last = 0;  // entries_[first, last) touch the page
  };
  std::vector<PageWindows> pages_;  // the peripheral space's 1 KiB pages
  std::array<const Entry*, map::kBitBandSpan / kPage> page_models_{};  // model_at()
  Entry* last_ = nullptr;
  std::function<std::uint32_t()> pc_source_;
  std::function<void(std::uint32_t)> bus_error_;
  bool tracing_ = false;
  bool observed_ = false;  // tracing, or watchpoints set
  bool keep_ = false;
  std::ostream* csv_ = nullptr;
  std::vector<BusAccess> trace_;
  std::vector<WatchRange> watches_;
  std::function<void(std::uint32_t, bool)> watch_hit_;
};

}  // namespace orlix::sim
