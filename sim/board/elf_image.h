// The ELF reader: an ELF32 little-endian ARM executable as the linker wrote
// it, its PT_LOAD segments and the functions, objects and global labels of its
// first symbol table. Each problem is one line (not an ELF, not 32-bit ARM, a
// truncated file, a segment outside flash and RAM, more than kMaxSymbols
// symbols).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "board/image.h"

namespace orlix::sim {

std::variant<Image, std::string> read_elf(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                          const MemoryLayout& memory);

}  // namespace orlix::sim
