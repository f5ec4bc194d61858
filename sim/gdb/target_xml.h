// The documents GDB reads with qXfer: the target description (the M-profile
// core registers and the system registers, in the order of the register
// numbers in target.h) and the memory map (flash with its erase block size,
// RAM, the peripheral and system spaces and the bit-band aliases).
#pragma once

#include <cstdint>
#include <string>

namespace orlix::sim::gdb {

const std::string& target_description();
// The name the target description gives register `n` ("r0", "sp", "xpsr"),
// or null past the last one.
const char* register_name(int n);

struct MemoryLayout {
  std::uint32_t flash_base, flash_size, flash_block;
  std::uint32_t ram_base, ram_size;
};
std::string memory_map(const MemoryLayout& layout);

}  // namespace orlix::sim::gdb
