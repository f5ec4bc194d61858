// Builds small ELF files for the loader and command-line tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orlix::sim::testing_elf {

struct Sym {
  std::string name;
  std::uint32_t value;
  std::uint32_t size;
  bool function;
};

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// An ARM executable with one PT_LOAD segment of `data` at `paddr` and a
// symbol table.
inline std::vector<std::uint8_t> make_elf(std::uint32_t paddr, const std::vector<std::uint8_t>& data,
                                          const std::vector<Sym>& syms = {}) {
  constexpr std::size_t kData = 0x100;
  std::vector<std::uint8_t> b(kData + data.size(), 0);
  std::copy(data.begin(), data.end(), b.begin() + kData);
  while (b.size() % 4) b.push_back(0);

  const std::size_t strtab = b.size();
  std::vector<std::uint32_t> name_at;
  b.push_back(0);
  for (const auto& s : syms) {
    name_at.push_back(static_cast<std::uint32_t>(b.size() - strtab));
    b.insert(b.end(), s.name.begin(), s.name.end());
    b.push_back(0);
  }
  const std::size_t strtab_size = b.size() - strtab;
  while (b.size() % 4) b.push_back(0);
  const std::size_t symtab = b.size();
  b.resize(b.size() + 16 * (syms.size() + 1), 0);
  for (std::size_t n = 0; n < syms.size(); ++n) {
    const std::size_t e = symtab + 16 * (n + 1);
    put32(b, e, name_at[n]);
    put32(b, e + 4, syms[n].value);
    put32(b, e + 8, syms[n].size);
    b[e + 12] = static_cast<std::uint8_t>((1 << 4) | (syms[n].function ? 2 : 1));
    put16(b, e + 14, 1);
  }
  const std::size_t shstr = b.size();
  const char names[] = "\0.symtab\0.strtab\0.shstrtab";
  b.insert(b.end(), names, names + sizeof names);
  while (b.size() % 4) b.push_back(0);
  const std::size_t shoff = b.size();
  b.resize(b.size() + 40 * 4, 0);
  const auto section = [&](int n, std::uint32_t name, std::uint32_t type, std::size_t off, std::size_t size,
                           std::uint32_t link, std::uint32_t entsize) {
    const std::size_t s = shoff + 40 * n;
    put32(b, s, name);
    put32(b, s + 4, type);
    put32(b, s + 16, static_cast<std::uint32_t>(off));
    put32(b, s + 20, static_cast<std::uint32_t>(size));
    put32(b, s + 24, link);
    put32(b, s + 36, entsize);
  };
  section(1, 1, 2, symtab, 16 * (syms.size() + 1), 2, 16);
  section(2, 9, 3, strtab, strtab_size, 0, 0);
  section(3, 17, 3, shstr, sizeof names, 0, 0);

  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(ident, ident + sizeof ident, b.begin());
  put16(b, 16, 2);   // executable
  put16(b, 18, 40);  // ARM
  put32(b, 20, 1);
  put32(b, 24, paddr | 1);
  put32(b, 28, 52);
  put32(b, 32, static_cast<std::uint32_t>(shoff));
  put32(b, 36, 0x05000000);
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, 1);
  put16(b, 46, 40);
  put16(b, 48, 4);
  put16(b, 50, 3);
  put32(b, 52, 1);  // PT_LOAD
  put32(b, 56, kData);
  put32(b, 60, paddr);
  put32(b, 64, paddr);
  put32(b, 68, static_cast<std::uint32_t>(data.size()));
  put32(b, 72, static_cast<std::uint32_t>(data.size()));
  put32(b, 76, 5);
  put32(b, 80, 4);
  return b;
}

// A firmware image whose reset handler jumps to 0x30000000, where nothing is:
// the core ends in HardFault_Handler, a branch to itself.
inline std::vector<std::uint8_t> faulting_image() {
  std::vector<std::uint8_t> flash(0x90, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  put32(flash, 12, 0x81);
  // movs r0,#3 ; lsls r0,#28 ; adds r0,#1 ; bx r0
  const std::uint16_t reset[] = {0x2003, 0x0700, 0x3001, 0x4700};
  for (int n = 0; n < 4; ++n) put16(flash, 0x40 + 2 * n, reset[n]);
  put16(flash, 0x80, 0xE7FE);
  return make_elf(0, flash, {{"Reset_Handler", 0x41, 8, true}, {"HardFault_Handler", 0x81, 2, true}});
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orlix::sim::testing_elf
