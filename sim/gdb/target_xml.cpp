#include "gdb/target_xml.h"

#include <cstdio>

#include "gdb/target.h"
#include "map/board_map.h"

namespace orlix::sim::gdb {

namespace {

struct RegisterDescription {
  const char* name;
  const char* type;  // "" for plain data
};
// In register-number order (target.h); r0..r13 and the first system register
// open the two features.
constexpr RegisterDescription kRegisters[reg::kCount] = {
    {"r0", ""},        {"r1", ""},       {"r2", ""},      {"r3", ""},       {"r4", ""},
    {"r5", ""},        {"r6", ""},       {"r7", ""},      {"r8", ""},       {"r9", ""},
    {"r10", ""},       {"r11", ""},      {"r12", ""},     {"sp", "data_ptr"}, {"lr", ""},
    {"pc", "code_ptr"}, {"xpsr", ""},    {"msp", "data_ptr"}, {"psp", "data_ptr"}, {"primask", ""},
    {"basepri", ""},   {"faultmask", ""}, {"control", ""},
};

}  // namespace

const char* register_name(int n) { return n >= 0 && n < reg::kCount ? kRegisters[n].name : nullptr; }

const std::string& target_description() {
  static const std::string xml = [] {
    std::string s =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (int n = 0; n < reg::kCount; ++n) {
      if (n == reg::kMsp) s += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
      const RegisterDescription& r = kRegisters[n];
      s += std::string("    <reg name=\"") + r.name + "\" bitsize=\"32\"";
      if (*r.type) s += std::string(" type=\"") + r.type + "\"";
      if (n >= reg::kMsp) s += " group=\"system\"";
      s += " regnum=\"" + std::to_string(n) + "\"/>\n";
    }
    s +=
        "  </feature>\n"
        "</target>\n";
    return s;
  }();
  return xml;
}

std::string memory_map(const MemoryLayout& m) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\"?>\n"
                "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                "<memory-map>\n"
                "  <memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">\n"
                "    <property name=\"blocksize\">0x%x</property>\n"
                "  </memory>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "  <memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "</memory-map>\n",
                m.flash_base, m.flash_size, m.flash_block, m.ram_base, m.ram_size, map::kRamAlias, m.ram_size * 32,
                map::kPeripherals.base, map::kPeripherals.size, map::kPeripheralAlias, map::kBitBandSpan * 32,
                map::kPpb.base, map::kPpb.size);
  return buf;
}

}  // namespace orlix::sim::gdb
