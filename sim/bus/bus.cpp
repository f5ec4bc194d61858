#include "bus/bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orlix::sim {
namespace {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

std::string format_csv(const BusAccess& a) {
  char head[96];
  std::snprintf(head, sizeof head, "%llu,0x%08X,%c,%u,0x%08X,",
                static_cast<unsigned long long>(cycles_to_ns(a.time)), static_cast<unsigned>(a.pc), a.op,
                static_cast<unsigned>(a.width), static_cast<unsigned>(a.address));
  char tail[16];
  std::snprintf(tail, sizeof tail, ",0x%X", static_cast<unsigned>(a.value));
  return head + a.reg + tail;
}

void Bus::add(std::uint32_t base, std::uint32_t size, BusWindow& window) {
  for (const auto& e : entries_) {
    if (base < e.base + e.size && e.base < base + size) {
      throw std::logic_error("bus windows overlap at " + hex32(base));
    }
  }
  entries_.push_back(Entry{base, size, &window, window.model()});
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.base < b.base; });
  last_ = nullptr;
  // Each page of the peripheral space: the run of (sorted) windows that
  // touch it.
  pages_.assign(map::kBitBandSpan / kPage, PageWindows{});
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    for (std::uint64_t a = e.base & ~(kPage - 1); a < std::uint64_t{e.base} + e.size; a += kPage) {
      if (a - map::kPeripherals.base >= map::kBitBandSpan) continue;
      PageWindows& p = pages_[(a - map::kPeripherals.base) / kPage];
      if (p.first == p.last) p.first = static_cast<std::uint16_t>(i);
      p.last = static_cast<std::uint16_t>(i + 1);
    }
  }
  page_models_.fill(nullptr);
  for (const Entry& e : entries_) {
    if (!e.model) continue;
    for (std::uint64_t a = e.base & ~(kPage - 1); a < std::uint64_t{e.base} + e.size; a += kPage) {
      if (a - map::kPeripherals.base >= map::kBitBandSpan) continue;
      const std::uint32_t page = static_cast<std::uint32_t>((a - map::kPeripherals.base) / kPage);
      if (pages_[page].last - pages_[page].first == 1) page_models_[page] = &e;
    }
  }
}

bool Bus::page_mapped(std::uint32_t address) const {
  if (const std::uint32_t off = address - map::kPeripherals.base; off < map::kBitBandSpan && !pages_.empty()) {
    return pages_[off / kPage].first != pages_[off / kPage].last;
  }
  const std::uint32_t page = address & ~(kPage - 1);
  for (const auto& e : entries_) {
    const std::uint32_t first = e.base & ~(kPage - 1);
    const std::uint32_t last = (e.base + e.size + kPage - 1) & ~(kPage - 1);
    if (page >= first && page < last) return true;
  }
  return false;
}

void Bus::set_trace(bool keep_in_memory, std::ostream* csv) {
  keep_ = keep_in_memory;
  csv_ = csv;
  tracing_ = keep_ || csv_;
  observed_ = tracing_ || !watches_.empty();
  if (csv_) *csv_ << kTraceCsvHeader << '\n';
}

Bus::Entry* Bus::find_uncached(std::uint32_t address) {
  if (const std::uint32_t off = address - map::kPeripherals.base; off < map::kBitBandSpan && !pages_.empty()) {
    const PageWindows p = pages_[off / kPage];
    for (std::uint16_t i = p.first; i < p.last; ++i) {
      if (address - entries_[i].base < entries_[i].size) return last_ = &entries_[i];
    }
    return nullptr;
  }
  for (auto& e : entries_) {
    if (address - e.base < e.size) return last_ = &e;
  }
  return nullptr;
}

void Bus::record(char op, unsigned width, std::uint32_t address, std::string reg, std::uint32_t value) {
  BusAccess a{clock_.now(), pc_source_ ? pc_source_() : 0, op, static_cast<std::uint8_t>(width), address,
              std::move(reg), value};
  if (csv_) *csv_ << format_csv(a) << '\n';
  if (keep_) trace_.push_back(std::move(a));
}

void Bus::no_block(const char* op, unsigned width, std::uint32_t address) {
  errors_.report("bus", std::to_string(width * 8) + "-bit " + op + " at " + hex32(address) +
                            ": no peripheral block answers there (bus fault)");
  if (bus_error_) bus_error_(address);
}

std::uint32_t Bus::read_general(std::uint32_t address, unsigned width) {
  std::uint32_t value = 0;
  Entry* e = find(address);
  remember(address, e);
  if (e) {
    value = e->model ? e->model->bus_read(address - e->base, width) : e->window->read(address - e->base, width);
  } else {
    no_block("read", width, address);
  }
  if (tracing_ || !watches_.empty()) observe('R', e, address, width, value);
  return value;
}

void Bus::write_general(std::uint32_t address, unsigned width, std::uint32_t value) {
  Entry* e = find(address);
  remember(address, e);
  if (e) {
    if (e->model) {
      e->model->bus_write(address - e->base, width, value);
    } else {
      e->window->write(address - e->base, width, value);
    }
  } else {
    no_block("write", width, address);
  }
  if (tracing_ || !watches_.empty()) observe('W', e, address, width, value);
}

void Bus::observe(char op, Entry* e, std::uint32_t address, unsigned width, std::uint32_t value) {
  if (tracing_) {
    std::string reg;
    if (e) {
      const std::uint32_t offset = address - e->base;
      reg = op == 'R' ? e->window->read_register_name(offset) : e->window->register_name(offset);
    }
    record(op, width, address, std::move(reg), value);
  }
  if (!watches_.empty()) check_watch(address, width, op == 'W');
}

std::string Bus::bit_label(Entry* e, std::uint32_t target, unsigned bit) const {
  if (!e) return {};
  const std::uint32_t offset = target - e->base;
  // The register that holds the byte: the nearest named offset at or below it
  // within a word.
  for (std::uint32_t back = 0; back < 4 && back <= offset; ++back) {
    std::string name = e->window->register_name(offset - back);
    if (!name.empty()) return name + "[" + std::to_string(back * 8 + bit) + "]";
  }
  return {};
}

std::uint32_t Bus::alias_read(std::uint32_t alias, unsigned width) {
  const bool ram = alias < map::kPeripheralAlias;
  const std::uint32_t word = (alias - (ram ? map::kRamAlias : map::kPeripheralAlias)) / 4;
  const std::uint32_t target = (ram ? ram_.base : map::kPeripherals.base) + word / 8;
  const unsigned bit = word % 8;
  if (width != 4) {
    errors_.report("bus", std::to_string(width * 8) + "-bit read of bit-band alias " + hex32(alias) +
                              "; alias accesses are words");
  }
  std::uint32_t value = 0;
  Entry* e = nullptr;
  if (ram) {
    if (ram_host_ && ram_.contains(target, 1)) {
      value = (ram_host_[target - ram_.base] >> bit) & 1u;
    } else {
      no_block("bit-band read", width, target);
    }
  } else if ((e = find(target))) {
    value = e->window->bitband_read(target - e->base, bit);
  } else {
    no_block("bit-band read", width, target);
  }
  if (tracing_) record('R', width, alias, bit_label(e, target, bit), value);
  if (!watches_.empty()) {
    check_watch(alias, width, false);
    check_watch(target, 1, false);
  }
  return value;
}

void Bus::alias_write(std::uint32_t alias, unsigned width, std::uint32_t value) {
  const bool ram = alias < map::kPeripheralAlias;
  const std::uint32_t word = (alias - (ram ? map::kRamAlias : map::kPeripheralAlias)) / 4;
  const std::uint32_t target = (ram ? ram_.base : map::kPeripherals.base) + word / 8;
  const unsigned bit = word % 8;
  const bool set = value & 1u;
  if (width != 4) {
    errors_.report("bus", std::to_string(width * 8) + "-bit write of bit-band alias " + hex32(alias) +
                              "; alias accesses are words");
  }
  Entry* e = nullptr;
  if (ram) {
    if (ram_host_ && ram_.contains(target, 1)) {
      std::uint8_t& b = ram_host_[target - ram_.base];
      b = set ? (b | (1u << bit)) : (b & ~(1u << bit));
    } else {
      no_block("bit-band write", width, target);
    }
  } else if ((e = find(target))) {
    e->window->bitband_write(target - e->base, bit, set);
  } else {
    no_block("bit-band write", width, target);
  }
  if (tracing_) record('W', width, alias, bit_label(e, target, bit), value);
  if (!watches_.empty()) {
    check_watch(alias, width, true);
    check_watch(target, 1, true);
  }
}

void Bus::set_watchpoints(std::vector<WatchRange> ranges, std::function<void(std::uint32_t, bool)> hit) {
  watches_ = std::move(ranges);
  watch_hit_ = std::move(hit);
  observed_ = tracing_ || !watches_.empty();
}

void Bus::check_watch(std::uint32_t address, unsigned width, bool write) {
  for (const auto& w : watches_) {
    if (watches(w.kind, write) && address < w.address + w.length && w.address < address + width) {
      if (watch_hit_) watch_hit_(address, write);
      return;
    }
  }
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned width) {
  GuestErrorLog::Mute mute(errors_);
  const Entry* saved = last_;
  std::optional<std::uint32_t> value;
  if (address >= map::kRamAlias && address < map::kRamAlias + map::kBitBandSpan * 32) {
    const std::uint32_t word = (address - map::kRamAlias) / 4;
    const std::uint32_t target = ram_.base + word / 8;
    if (ram_host_ && ram_.contains(target, 1)) {
      value = (ram_host_[target - ram_.base] >> (word % 8)) & 1u;
    }
  } else if (address >= map::kPeripheralAlias && address < map::kPeripheralAlias + map::kBitBandSpan * 32) {
    const std::uint32_t word = (address - map::kPeripheralAlias) / 4;
    const std::uint32_t target = map::kPeripherals.base + word / 8;
    if (Entry* e = find(target)) {
      const std::uint32_t offset = target - e->base;
      value = (e->window->peek(offset & ~3u, 4) >> ((offset & 3) * 8 + word % 8)) & 1u;
    }
  } else if (Entry* e = find(address)) {
    value = e->window->peek(address - e->base, width);
  }
  last_ = const_cast<Entry*>(saved);
  return value;
}

}  // namespace orlix::sim
