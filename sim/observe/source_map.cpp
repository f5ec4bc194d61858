#include "observe/source_map.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace orlix::sim {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The name of a subprogram, following DW_AT_specification and
// DW_AT_abstract_origin to the declaration that carries it.
std::string function_name(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  for (int a : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dwarf_attr_integrate(die, a, &attr)) {
      if (const char* s = dwarf_formstring(&attr)) return demangle(s);
    }
  }
  if (dwarf_attr_integrate(die, DW_AT_name, &attr)) {
    if (const char* s = dwarf_formstring(&attr)) return s;
  }
  return {};
}

// [start, end) of every function symbol of the ELF (Thumb bit clear). Debug
// information of code the linker dropped stays in the file with its
// addresses resolved to 0, on top of the vector table; only code inside a
// function symbol is real.
struct Symbols {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> functions;
  std::vector<std::pair<std::uint32_t, bool>> mapping;  // $t (false) and $d (true)
};

Symbols read_symbols(Elf* elf) {
  Symbols out;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    for (std::size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const auto start = static_cast<std::uint32_t>(sym.st_value & ~1ull);
      const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (name && name[0] == '$' && (name[1] == 't' || name[1] == 'd') && (name[2] == '\0' || name[2] == '.')) {
        out.mapping.emplace_back(start, name[1] == 'd');
      } else if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size != 0) {
        out.functions.emplace_back(start, static_cast<std::uint32_t>(start + sym.st_size));
      }
    }
  }
  std::sort(out.functions.begin(), out.functions.end());
  std::sort(out.mapping.begin(), out.mapping.end());
  return out;
}

bool inside(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans, std::uint32_t address) {
  auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(address, 0xFFFFFFFFu));
  return it != spans.begin() && address < std::prev(it)->second;
}

class Reader {
 public:
  int file_index(const char* path) {
    const std::string p = path ? path : "";
    auto [it, added] = index_.emplace(p, static_cast<int>(files.size()));
    if (added) files.push_back(p);
    return it->second;
  }

  void read_lines(Dwarf_Die* cu) {
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrclines(cu, &lines, &count) != 0) return;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      Dwarf_Line* row = dwarf_onesrcline(lines, i);
      Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
      bool end = false;
      if (dwarf_lineendsequence(row, &end) != 0 || end) continue;
      Dwarf_Addr a = 0, b = 0;
      int line = 0;
      if (dwarf_lineaddr(row, &a) != 0 || dwarf_lineaddr(next, &b) != 0 || dwarf_lineno(row, &line) != 0) continue;
      if (b <= a || line <= 0) continue;
      ranges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                        file_index(dwarf_linesrc(row, nullptr, nullptr)), line});
    }
  }

  void read_functions(Dwarf_Die* parent) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_subprogram) {
        Dwarf_Addr low = 0, high = 0;
        int line = 0;
        if (dwarf_lowpc(&child, &low) == 0 && dwarf_highpc(&child, &high) == 0 && high > low) {
          dwarf_decl_line(&child, &line);
          functions.push_back({function_name(&child), file_index(dwarf_decl_file(&child)), line,
                               static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)});
        }
      } else if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) {
        read_functions(&child);
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }

  std::vector<std::string> files;
  std::vector<SourceMap::Range> ranges;
  std::vector<SourceMap::Function> functions;

 private:
  std::map<std::string, int> index_;
};

}  // namespace

std::variant<SourceMap, std::string> SourceMap::load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + " for its debug information";
  Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
  if (!dw) {
    ::close(fd);
    return path + " has no debug information (build it with -g)";
  }
  Reader r;
  Elf* elf = dwarf_getelf(dw);
  const Symbols symbols = elf ? read_symbols(elf) : Symbols{};
  const auto& code = symbols.functions;
  Dwarf_Off offset = 0, next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dw, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dw, offset + header, &cu)) {
      r.read_lines(&cu);
      r.read_functions(&cu);
    }
    offset = next;
  }
  dwarf_end(dw);
  ::close(fd);
  if (r.ranges.empty() || code.empty()) return path + " has no line table (build it with -g)";

  SourceMap m;
  m.files_ = std::move(r.files);
  m.mapping_ = symbols.mapping;
  // Sequences of different units may abut or, for code the linker dropped,
  // all start at 0: keep the first range claiming each address.
  std::stable_sort(r.ranges.begin(), r.ranges.end(), [](const Range& a, const Range& b) { return a.address < b.address; });
  for (const Range& x : r.ranges) {
    if (!inside(code, x.address)) continue;
    if (!m.ranges_.empty() && x.address < m.ranges_.back().end) continue;
    m.ranges_.push_back(x);
  }
  std::sort(r.functions.begin(), r.functions.end(), [](const Function& a, const Function& b) { return a.low < b.low; });
  for (Function& f : r.functions) {
    if (!inside(code, f.low)) continue;
    if (!m.functions_.empty() && f.low < m.functions_.back().high) continue;
    m.functions_.push_back(std::move(f));
  }
  return m;
}

bool SourceMap::is_data(std::uint32_t address) const {
  auto it = std::upper_bound(mapping_.begin(), mapping_.end(), std::make_pair(address, true));
  return it != mapping_.begin() && std::prev(it)->second;
}

const SourceMap::Range* SourceMap::range_at(std::uint32_t address) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](std::uint32_t a, const Range& r) { return a < r.address; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

const SourceMap::Function* SourceMap::function_at(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const Function& f) { return a < f.low; });
  if (it == functions_.begin()) return nullptr;
  --it;
  return address < it->high ? &*it : nullptr;
}

std::string SourceMap::describe(std::uint32_t address) const {
  const Range* r = range_at(address);
  if (!r) return {};
  const std::string& f = files_[r->file];
  return f.substr(f.find_last_of('/') + 1) + ":" + std::to_string(r->line);
}

}  // namespace orlix::sim
