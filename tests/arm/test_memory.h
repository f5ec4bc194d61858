// A flat test memory behind the core's MemoryPort: code and data at fixed
// places, every access recorded, chosen addresses refusing with a bus error.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "arm/core.h"
#include "arm/memory_port.h"

namespace orlix::sim::arm::testing {

inline constexpr std::uint32_t kCode = 0x00000100;
inline constexpr std::uint32_t kData = 0x20000000;
inline constexpr std::uint32_t kDataSize = 0x1000;
inline constexpr std::uint32_t kDevice = 0x40000000;  // through the port

class TestPort final : public MemoryPort {
 public:
  AccessResult read(const Access& a, std::uint32_t& value) override {
    accesses.push_back(a);
    if (a.address - kDevice < 0x100) {
      value = device_value;
      return AccessResult::Ok;
    }
    return AccessResult::BusError;
  }
  AccessResult write(const Access& a, std::uint32_t value) override {
    accesses.push_back(a);
    last_written = value;
    return a.address - kDevice < 0x100 ? AccessResult::Ok : AccessResult::BusError;
  }
  std::vector<Access> accesses;
  std::uint32_t device_value = 0;
  std::uint32_t last_written = 0;
};

// A core with flash at 0 (64 KiB, read-only) and RAM at kData, both direct.
struct TestCore {
  TestCore() : flash(0x10000), ram(kDataSize), core(state, port) {
    core.set_direct_regions({DirectRegion{0, static_cast<std::uint32_t>(flash.size()), flash.data(), false},
                             DirectRegion{kData, kDataSize, ram.data(), true}});
    state.r[13] = kData + kDataSize;
    state.r[15] = kCode;
  }
  // Places halfwords at kCode (a 32-bit encoding as its two halfwords).
  void code(std::initializer_list<std::uint16_t> halfwords) {
    std::uint32_t a = kCode;
    for (std::uint16_t h : halfwords) {
      std::memcpy(&flash[a], &h, 2);
      a += 2;
    }
    end = a;
    core.invalidate_all_code();
  }
  // Runs to the end of the code placed.
  StopReason run() { return core.run(kNever, end); }
  std::uint32_t ram_word(std::uint32_t a) const {
    std::uint32_t v;
    std::memcpy(&v, &ram[a - kData], 4);
    return v;
  }

  std::vector<std::uint8_t> flash, ram;
  CoreState state;
  TestPort port;
  Core core;
  std::uint32_t end = kCode;
};

}  // namespace orlix::sim::arm::testing
