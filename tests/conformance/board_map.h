// The registers of the board as the conformance tests know them: address,
// width and name of every register the firmware may touch, written down from
// the hardware's documentation. Deliberately not taken from the firmware's
// register-map header nor from the simulator's models: a firmware that puts a
// register at the wrong offset or touches it at the wrong width must fail
// against this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace conformance {

struct BoardRegister {
  std::uint32_t address;
  std::uint8_t width;  // bytes
  const char* name;
};

// Clock control.
inline constexpr std::uint32_t kCLKCON0 = 0x40002000;
inline constexpr std::uint32_t kCLKCON1 = 0x40002004;
inline constexpr std::uint32_t kCLKDIS = 0x4000202C;
inline constexpr std::uint32_t kXOSCCON = 0x40002410;
inline constexpr std::uint32_t kCLKSYSDIV = 0x40002444;

// Watchdog (timer 3).
inline constexpr std::uint32_t kT3LD = 0x40002580;
inline constexpr std::uint32_t kT3VAL = 0x40002584;
inline constexpr std::uint32_t kT3CON = 0x40002588;
inline constexpr std::uint32_t kT3CLRI = 0x4000258C;
inline constexpr std::uint32_t kT3STA = 0x40002598;
// Bit-band alias words: T3CON bit 5 and T3STA bit 1.
inline constexpr std::uint32_t kT3CON_ENABLE_BBA = 0x4204B114;
inline constexpr std::uint32_t kT3STA_CLRI_BBA = 0x4204B304;

// GPIO ports, 0x30 apart.
inline constexpr std::uint32_t kGpioBase = 0x40006000;
inline constexpr std::uint32_t kGpioStride = 0x30;
inline constexpr std::uint32_t kGPCON = 0x00;
inline constexpr std::uint32_t kGPOEN = 0x04;
inline constexpr std::uint32_t kGPPUL = 0x08;
inline constexpr std::uint32_t kGPOCE = 0x0C;
inline constexpr std::uint32_t kGPIN = 0x14;
inline constexpr std::uint32_t kGPOUT = 0x18;
inline constexpr std::uint32_t kGPSET = 0x1C;
inline constexpr std::uint32_t kGPCLR = 0x20;
inline constexpr std::uint32_t kGPTGL = 0x24;
constexpr std::uint32_t gpio(int port, std::uint32_t reg) { return kGpioBase + kGpioStride * port + reg; }
inline constexpr std::uint32_t kGP0Base = gpio(0, 0);
inline constexpr std::uint32_t kGP1Base = gpio(1, 0);
inline constexpr std::uint32_t kGP2Base = gpio(2, 0);

// SPI controllers.
inline constexpr std::uint32_t kSPI0Base = 0x40004000;
inline constexpr std::uint32_t kSPI1Base = 0x40004400;
inline constexpr std::uint32_t kSPISTA = 0x00;
inline constexpr std::uint32_t kSPIRX = 0x04;
inline constexpr std::uint32_t kSPITX = 0x08;
inline constexpr std::uint32_t kSPIDIV = 0x0C;
inline constexpr std::uint32_t kSPICON = 0x10;
inline constexpr std::uint32_t kSPIDMA = 0x14;
inline constexpr std::uint32_t kSPICNT = 0x18;
constexpr std::uint32_t spi0(std::uint32_t reg) { return kSPI0Base + reg; }

// UART.
inline constexpr std::uint32_t kUARTBase = 0x40005000;
inline constexpr std::uint32_t kCOMTX = 0x40005000;  // COMRX when read
inline constexpr std::uint32_t kCOMIEN = 0x40005004;
inline constexpr std::uint32_t kCOMIIR = 0x40005008;
inline constexpr std::uint32_t kCOMLCR = 0x4000500C;
inline constexpr std::uint32_t kCOMMCR = 0x40005010;
inline constexpr std::uint32_t kCOMLSR = 0x40005014;
inline constexpr std::uint32_t kCOMMSR = 0x40005018;
inline constexpr std::uint32_t kCOMFBR = 0x40005024;
inline constexpr std::uint32_t kCOMDIV = 0x40005028;
inline constexpr std::uint32_t kCOMCON = 0x40005030;

// Interrupt controller: the first set-enable word and the UART's bit in it.
inline constexpr std::uint32_t kISER0 = 0xE000E100;
inline constexpr std::uint32_t kISER0_UART = 1u << 17;

// Every register above with its width, for names in diffs and width checks.
std::span<const BoardRegister> board_registers();
const BoardRegister* find_register(std::uint32_t address);
// "GP1.GPCLR", or the address in hexadecimal when no register sits there.
std::string register_name(std::uint32_t address);
// Declared width in bytes of the register at `address`, if there is one.
std::optional<unsigned> declared_width(std::uint32_t address);
// True for an address inside one of the blocks above (a reserved filler
// included) or one of the two bit-band words.
bool in_known_block(std::uint32_t address);

}  // namespace conformance
