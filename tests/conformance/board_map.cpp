#include "board_map.h"

#include <array>
#include <cstdio>
#include <vector>

namespace conformance {
namespace {

struct Block {
  const char* name;
  std::uint32_t base, size;
};

// Address windows of the blocks the firmware addresses, end exclusive.
constexpr std::array kBlocks = {
    Block{"CLKCTL", 0x40002000, 0x446}, Block{"WDT", 0x40002580, 0x1A},
    Block{"GP0", 0x40006000, 0x25},     Block{"GP1", 0x40006030, 0x25},
    Block{"GP2", 0x40006060, 0x25},     Block{"SPI0", 0x40004000, 0x1A},
    Block{"SPI1", 0x40004400, 0x1A},    Block{"UART", 0x40005000, 0x31},
};

std::vector<BoardRegister> build_table() {
  std::vector<BoardRegister> t = {
      {kCLKCON0, 2, "CLKCTL.CLKCON0"},  {kCLKCON1, 2, "CLKCTL.CLKCON1"},
      {kCLKDIS, 2, "CLKCTL.CLKDIS"},    {kXOSCCON, 1, "CLKCTL.XOSCCON"},
      {kCLKSYSDIV, 2, "CLKCTL.CLKSYSDIV"},
      {kT3LD, 2, "WDT.T3LD"},           {kT3VAL, 2, "WDT.T3VAL"},
      {kT3CON, 2, "WDT.T3CON"},         {kT3CLRI, 2, "WDT.T3CLRI"},
      {kT3STA, 2, "WDT.T3STA"},
      {kT3CON_ENABLE_BBA, 4, "WDT.T3CON[5] (bit-band)"},
      {kT3STA_CLRI_BBA, 4, "WDT.T3STA[1] (bit-band)"},
      {kCOMTX, 1, "UART.COMTX/COMRX"},  {kCOMIEN, 1, "UART.COMIEN"},
      {kCOMIIR, 1, "UART.COMIIR"},      {kCOMLCR, 1, "UART.COMLCR"},
      {kCOMMCR, 1, "UART.COMMCR"},      {kCOMLSR, 1, "UART.COMLSR"},
      {kCOMMSR, 1, "UART.COMMSR"},      {kCOMFBR, 2, "UART.COMFBR"},
      {kCOMDIV, 2, "UART.COMDIV"},      {kCOMCON, 1, "UART.COMCON"},
      {kISER0, 4, "NVIC.ISER0"},
  };
  static const char* const gpio_names[3][9] = {
      {"GP0.GPCON", "GP0.GPOEN", "GP0.GPPUL", "GP0.GPOCE", "GP0.GPIN", "GP0.GPOUT", "GP0.GPSET",
       "GP0.GPCLR", "GP0.GPTGL"},
      {"GP1.GPCON", "GP1.GPOEN", "GP1.GPPUL", "GP1.GPOCE", "GP1.GPIN", "GP1.GPOUT", "GP1.GPSET",
       "GP1.GPCLR", "GP1.GPTGL"},
      {"GP2.GPCON", "GP2.GPOEN", "GP2.GPPUL", "GP2.GPOCE", "GP2.GPIN", "GP2.GPOUT", "GP2.GPSET",
       "GP2.GPCLR", "GP2.GPTGL"}};
  constexpr std::uint32_t gpio_offsets[9] = {kGPCON, kGPOEN, kGPPUL, kGPOCE, kGPIN,
                                             kGPOUT, kGPSET, kGPCLR, kGPTGL};
  for (int port = 0; port < 3; ++port) {
    for (int r = 0; r < 9; ++r) {
      t.push_back({gpio(port, gpio_offsets[r]), static_cast<std::uint8_t>(r == 0 ? 2 : 1),
                   gpio_names[port][r]});
    }
  }
  static const char* const spi_names[2][7] = {
      {"SPI0.SPISTA", "SPI0.SPIRX", "SPI0.SPITX", "SPI0.SPIDIV", "SPI0.SPICON", "SPI0.SPIDMA",
       "SPI0.SPICNT"},
      {"SPI1.SPISTA", "SPI1.SPIRX", "SPI1.SPITX", "SPI1.SPIDIV", "SPI1.SPICON", "SPI1.SPIDMA",
       "SPI1.SPICNT"}};
  constexpr std::uint32_t spi_offsets[7] = {kSPISTA, kSPIRX, kSPITX, kSPIDIV,
                                            kSPICON, kSPIDMA, kSPICNT};
  constexpr std::uint8_t spi_widths[7] = {2, 1, 1, 2, 2, 2, 2};
  for (int n = 0; n < 2; ++n) {
    for (int r = 0; r < 7; ++r) {
      t.push_back({(n ? kSPI1Base : kSPI0Base) + spi_offsets[r], spi_widths[r], spi_names[n][r]});
    }
  }
  return t;
}

const std::vector<BoardRegister>& table() {
  static const std::vector<BoardRegister> t = build_table();
  return t;
}

}  // namespace

std::span<const BoardRegister> board_registers() { return table(); }

const BoardRegister* find_register(std::uint32_t address) {
  for (const auto& r : table()) {
    if (r.address == address) return &r;
  }
  return nullptr;
}

std::string register_name(std::uint32_t address) {
  if (const BoardRegister* r = find_register(address)) return r->name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(address));
  return buf;
}

std::optional<unsigned> declared_width(std::uint32_t address) {
  if (const BoardRegister* r = find_register(address)) return r->width;
  return std::nullopt;
}

bool in_known_block(std::uint32_t address) {
  if (address == kT3CON_ENABLE_BBA || address == kT3STA_CLRI_BBA || address == kISER0) return true;
  for (const auto& b : kBlocks) {
    if (address >= b.base && address < b.base + b.size) return true;
  }
  return false;
}

}  // namespace conformance
