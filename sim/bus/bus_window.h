// Anything the bus maps into the address space: a device model, the core's
// system control space, or a block of the chip that is not modelled.
#pragma once

#include <cstdint>
#include <string>

#include "bus/mmio_device.h"

namespace orlix::sim {

class BusWindow {
 public:
  virtual ~BusWindow() = default;
  virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
  virtual void write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
  // "GP1.GPCLR" for the trace; empty when the offset names no register.
  virtual std::string register_name(std::uint32_t offset) const = 0;
  // The name a read of `offset` shows; only a few registers differ.
  virtual std::string read_register_name(std::uint32_t offset) const { return register_name(offset); }
  // A debugger's read: the value without side effects (the bus mutes guest
  // errors around it). A window whose reads change state overrides this.
  virtual std::uint32_t peek(std::uint32_t offset, unsigned width) { return read(offset, width); }
  // Bit-band alias access to bit `bit` of the byte at `offset`.
  virtual std::uint32_t bitband_read(std::uint32_t offset, unsigned bit) {
    return (read(offset & ~3u, 4) >> ((offset & 3) * 8 + bit)) & 1u;
  }
  virtual void bitband_write(std::uint32_t offset, unsigned bit, bool value) {
    const unsigned pos = (offset & 3) * 8 + bit;
    const std::uint32_t v = read(offset & ~3u, 4);
    write(offset & ~3u, 4, value ? (v | (1u << pos)) : (v & ~(1u << pos)));
  }
  // The device model behind the window, if it is one: the bus hands it the
  // accesses itself (read and write above are then its bus_read and bus_write).
  virtual MmioDevice* model() { return nullptr; }
};

// A device model on the bus: the model's own table checks every access.
class DeviceWindow final : public BusWindow {
 public:
  explicit DeviceWindow(MmioDevice& device) : device_(device) {}
  std::uint32_t read(std::uint32_t offset, unsigned width) override { return device_.bus_read(offset, width); }
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override {
    device_.bus_write(offset, width, value);
  }
  std::uint32_t peek(std::uint32_t offset, unsigned width) override { return device_.peek(offset, width); }
  std::string register_name(std::uint32_t offset) const override { return device_.register_name(offset); }
  std::string read_register_name(std::uint32_t offset) const override { return device_.read_register_name(offset); }
  std::uint32_t bitband_read(std::uint32_t offset, unsigned bit) override { return device_.bitband_read(offset, bit); }
  void bitband_write(std::uint32_t offset, unsigned bit, bool value) override {
    device_.bitband_write(offset, bit, value);
  }
  MmioDevice* model() override { return &device_; }

 private:
  MmioDevice& device_;
};

// A block that exists on the chip but has no model: reads return 0, writes
// are dropped, and every access is a guest error naming the block.
class UnmodelledWindow final : public BusWindow {
 public:
  UnmodelledWindow(std::string name, GuestErrorLog& errors) : name_(std::move(name)), errors_(errors) {}
  std::uint32_t read(std::uint32_t offset, unsigned width) override {
    complain("read", offset, width);
    return 0;
  }
  void write(std::uint32_t offset, unsigned width, std::uint32_t) override { complain("write", offset, width); }
  std::string register_name(std::uint32_t) const override { return {}; }

 private:
  void complain(const char* op, std::uint32_t offset, unsigned width) {
    errors_.report(name_, std::to_string(width * 8) + "-bit " + op + " at offset 0x" + hex(offset) +
                              ": this block is not modelled (reads 0, writes ignored)");
  }
  static std::string hex(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%03X", static_cast<unsigned>(v));
    return buf;
  }
  std::string name_;
  GuestErrorLog& errors_;
};

}  // namespace orlix::sim
