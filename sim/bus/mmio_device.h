// Base of every memory-mapped device model.
//
// A model declares its registers in a table (offset, width, name, access) taken
// from the hardware, never from the firmware's header. The base class uses the
// table to name registers in the bus trace, to turn a bit-band alias access
// into a one-bit change of the target register, and to report accesses the
// hardware does not expect (unknown offset, wrong width, write to a read-only
// register) as guest errors before the model sees them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/guest_errors.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

enum class Access : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct RegisterInfo {
  std::uint32_t offset;
  std::uint8_t width;  // bytes: 1, 2 or 4
  const char* name;
  Access access = Access::ReadWrite;
  // A register that reads as another one at the same offset (a receive
  // buffer behind a transmit register) names its read side here.
  const char* read_name = nullptr;
};

// What every model gets from the board it sits on.
struct DeviceContext {
  VirtualClock& clock;
  GuestErrorLog& errors;
};

class MmioDevice {
 public:
  MmioDevice(DeviceContext ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  virtual ~MmioDevice() = default;
  MmioDevice(const MmioDevice&) = delete;
  MmioDevice& operator=(const MmioDevice&) = delete;

  const std::string& name() const { return name_; }
  // Size of the address window the board maps for this model.
  virtual std::uint32_t window_size() const = 0;
  virtual std::span<const RegisterInfo> registers() const = 0;
  // Every register and internal field back to its reset value.
  virtual void reset() = 0;

  // Entry points for the bus: check the access against the register table,
  // then hand it to the model. An unexpected access reads as 0 and writes
  // nothing.
  std::uint32_t bus_read(std::uint32_t offset, unsigned width) {
    const RegisterInfo* r = checked(offset, width, /*write=*/false);
    return r ? read_register(*r) : 0;
  }
  void bus_write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (const RegisterInfo* r = checked(offset, width, /*write=*/true)) {
      write_register(*r, value & width_mask(r->width));
    }
  }

  // A debugger's read of `width` bytes at `offset`: each byte from the
  // register that holds it, read without side effects; 0 where none does.
  std::uint32_t peek(std::uint32_t offset, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      if (const RegisterInfo* r = containing(offset + i)) {
        value |= ((peek_register(*r) >> ((offset + i - r->offset) * 8)) & 0xFFu) << (8 * i);
      }
    }
    return value;
  }

  // Bit-band alias access to bit `bit` of the byte at `offset`: one read and
  // one write of the register that holds it, at its own width.
  std::uint32_t bitband_read(std::uint32_t offset, unsigned bit) {
    const RegisterInfo* r = containing(offset);
    if (!r) return report_unknown(offset, 4), 0;
    const unsigned pos = (offset - r->offset) * 8 + bit;
    return (read_register(*r) >> pos) & 1u;
  }
  void bitband_write(std::uint32_t offset, unsigned bit, bool value) {
    const RegisterInfo* r = containing(offset);
    if (!r) return report_unknown(offset, 4);
    if (r->access == Access::ReadOnly) return report(describe(*r) + ": bit-band write to a read-only register");
    const unsigned pos = (offset - r->offset) * 8 + bit;
    std::uint32_t v = read_register(*r);
    v = value ? (v | (1u << pos)) : (v & ~(1u << pos));
    write_register(*r, v & width_mask(r->width));
  }

  // "GP1.GPCLR" for the trace, or empty when the offset names no register.
  std::string register_name(std::uint32_t offset) const {
    const RegisterInfo* r = find_register(offset);
    return r ? name_ + "." + r->name : std::string();
  }
  // The same for a read, which may name another register ("UART.COMRX").
  std::string read_register_name(std::uint32_t offset) const {
    const RegisterInfo* r = find_register(offset);
    if (!r) return {};
    return name_ + "." + (r->read_name ? r->read_name : r->name);
  }
  const RegisterInfo* find_register(std::uint32_t offset) const {
    if (offset < by_offset_.size()) return by_offset_[offset];
    return find_register_slow(offset);
  }

 protected:
  // Called only for accesses that match a register of the table at its width.
  // A read of a write-only register, or of a register whose read has side
  // effects, is the model's business.
  virtual std::uint32_t read_register(const RegisterInfo& r) = 0;
  virtual void write_register(const RegisterInfo& r, std::uint32_t value) = 0;
  // What a read of `r` would return, with none of its side effects. A model
  // whose reads change its state (clear a flag, pop a FIFO) overrides this.
  virtual std::uint32_t peek_register(const RegisterInfo& r) { return read_register(r); }

  void report(std::string message) { ctx_.errors.report(name_, std::move(message)); }
  VirtualClock& clock() { return ctx_.clock; }
  const DeviceContext& context() const { return ctx_; }

  static constexpr std::uint32_t width_mask(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
  }

 private:
  const RegisterInfo* checked(std::uint32_t offset, unsigned width, bool write) {
    const RegisterInfo* r = find_register(offset);
    if (r && r->width == width && !(write && r->access == Access::ReadOnly)) return r;
    refuse(r, offset, width, write);
    return nullptr;
  }
  // The guest error of an access that checked() refuses.
  [[gnu::cold, gnu::noinline]] void refuse(const RegisterInfo* r, std::uint32_t offset, unsigned width, bool write) {
    if (!r) return report_unknown(offset, width);
    if (r->width != width) {
      return report(describe(*r) + ": " + std::to_string(width * 8) + "-bit " + (write ? "write" : "read") +
                    " of a " + std::to_string(r->width * 8) + "-bit register");
    }
    report(describe(*r) + ": write to a read-only register");
  }
  const RegisterInfo* containing(std::uint32_t offset) const {
    for (const auto& r : registers()) {
      if (offset >= r.offset && offset < r.offset + r.width) return &r;
    }
    return nullptr;
  }
  void report_unknown(std::uint32_t offset, unsigned width) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u-bit access to offset 0x%03X, which holds no register", width * 8,
                  static_cast<unsigned>(offset));
    report(buf);
  }
  std::string describe(const RegisterInfo& r) const { return name_ + "." + r.name; }
  // Offsets beyond the index, and the first look-up, which builds the index:
  // the register at each offset of the window (the first of the table's
  // entries there), so that an access finds its register in one step.
  [[gnu::noinline]] const RegisterInfo* find_register_slow(std::uint32_t offset) const {
    if (!indexed_) {
      indexed_ = true;
      by_offset_.assign(window_size(), nullptr);
      for (const auto& r : registers()) {
        if (r.offset < by_offset_.size() && !by_offset_[r.offset]) by_offset_[r.offset] = &r;
      }
      if (offset < by_offset_.size()) return by_offset_[offset];
    }
    for (const auto& r : registers()) {
      if (r.offset == offset) return &r;
    }
    return nullptr;
  }

  DeviceContext ctx_;
  std::string name_;
  mutable std::vector<const RegisterInfo*> by_offset_;
  mutable bool indexed_ = false;
};

}  // namespace orlix::sim
