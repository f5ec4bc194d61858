// The Intel HEX reader: one ':' record a line (CR LF or LF), data (type 00),
// end of file (01), extended segment address (02), start segment address
// (03), extended linear address (04) and start linear address (05) records.
// Contiguous data becomes one segment; the image has no symbols.
//
// Each problem is one line naming the file's line: a line that is no record,
// a non-hexadecimal character, an odd number of digits, a length byte that
// disagrees with the record, a bad checksum, an unknown record type or a
// wrong size for its type, data past the end of the address space, outside
// flash and RAM or over data an earlier record gave, a second start address
// that differs from the first, text after the end-of-file record, and a file
// without one. Blank lines are allowed. Memory is bounded by the size of
// flash and RAM (pages of it, as records reach them), time linear in the
// file's size.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "board/image.h"

namespace orlix::sim {

std::variant<Image, std::string> read_hex(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                          const MemoryLayout& memory);

}  // namespace orlix::sim
