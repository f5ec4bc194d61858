// Seeded random bare-metal programs for the translator's differential test:
// valid Thumb-2 code made of the lockstep generator's instruction groups
// (data processing, loads and stores, IT blocks) inside a structure the
// translator follows and leaves: calls and returns (BL/BX LR, PUSH/POP {..,
// PC}, BLX into RAM), counted loops, a polling loop on a device's status
// register and one on a RAM flag that SysTick's handler sets (the loop skip),
// stores to the device, stores over code in RAM two instructions ahead,
// table branches and conditional skips. SysTick interrupts at a reload the
// seed chooses.
//
// Memory (DifferentialMachine): flash at 0 (vectors, handlers, the program
// from kMainCode), RAM at kRamBase: the generator's data window first, then
// the loop counters and the tick count, code copied to kRamCode, the stack.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orlix::sim::arm::differential {

inline constexpr std::uint32_t kFlashSize = 0x10000;
inline constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x4000;
inline constexpr std::uint32_t kCounters = kRamBase + 0x2000;  // past the generator's data window
inline constexpr std::uint32_t kTicks = kRamBase + 0x2100;      // SysTick's handler counts here
inline constexpr std::uint32_t kRamCode = kRamBase + 0x2800;
inline constexpr std::uint32_t kStackTop = kRamBase + kRamSize;
inline constexpr std::uint32_t kMainCode = 0x1000;
// The device: a status word (bit 5: ready) and a data register; a write of
// the data register makes it busy for a time the seed chooses.
inline constexpr std::uint32_t kDevice = 0x40005000, kDeviceStatus = 0x0, kDeviceData = 0x4;
inline constexpr std::uint32_t kReady = 1u << 5;

struct Program {
  std::uint64_t seed = 0;
  std::vector<std::uint8_t> flash;     // kFlashSize bytes: what is not code is random
  std::vector<std::uint8_t> ram_code;  // at kRamCode
  std::uint32_t busy_cycles = 0;       // the device's time per data write
  std::uint32_t code_end = 0;          // the flash code lies in [0, code_end)
  std::map<std::uint32_t, unsigned> instructions;  // the address and size of each instruction, for listing()
};

Program random_program(std::uint64_t seed);

// A disassembly of the program's code around `address` (flash or RAM), for a report.
std::string listing(const Program& p, std::uint32_t address, unsigned before = 12, unsigned after = 6);

}  // namespace orlix::sim::arm::differential
