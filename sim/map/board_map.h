// The board's memory map: where each block of the chip and of the core sits,
// the size of the window the simulator maps for it, and the interrupt line of
// each device, from the chip's and the core's documentation. The one place
// these numbers are written: the models, the system control space, the bus,
// the board and the GDB server's memory map take them from here. (The tests
// keep their own source, the firmware's register map, so that a wrong number
// here fails a test.)
//
// A header of its own below every other layer, so that the models and the
// system control space can use it without the board.
#pragma once

#include <cstdint>

namespace orlix::sim::map {

struct Window {
  std::uint32_t base;
  std::uint32_t size;
  constexpr std::uint32_t end() const { return base + size; }
};

// Memory: the chip's flash and RAM.
inline constexpr Window kFlash{0x00000000, 128 * 1024};
inline constexpr Window kRam{0x20000000, 8 * 1024};

// The peripheral space, and the bit-band aliases of it and of the first
// megabyte of RAM: 32 alias bytes (one word a bit) for each target byte.
inline constexpr Window kPeripherals{0x40000000, 0x100000};
inline constexpr std::uint32_t kPeripheralAlias = 0x42000000;
inline constexpr std::uint32_t kRamAlias = 0x22000000;
inline constexpr std::uint32_t kBitBandSpan = 0x100000;

// The device models' windows.
inline constexpr Window kClockControl{0x40002000, 0x448};  // CLKCON0 .. CLKSYSDIV
inline constexpr Window kWatchdog{0x40002580, 0x1C};
inline constexpr Window kSpi0{0x40004000, 0x1C};
inline constexpr Window kSpi1{0x40004400, 0x1C};
inline constexpr Window kUart{0x40005000, 0x34};
inline constexpr Window kGpio0{0x40006000, 0x30};  // GP1 and GP2 follow, one stride apart
inline constexpr std::uint32_t kGpioStride = 0x30;
inline constexpr int kGpioPorts = 3;

// Blocks of the chip that have no model; each extends to the next block.
struct Block {
  const char* name;
  Window window;
};
inline constexpr Block kUnmodelled[] = {
    {"TM0", {0x40000000, 0x400}},    {"TM1", {0x40000400, 0x400}},    {"PWM", {0x40001000, 0x400}},
    {"WUT", {0x40002500, 0x80}},     {"FEE", {0x40002800, 0x400}},    {"I2C", {0x40003000, 0x400}},
    {"ANA", {0x40008810, 0xF0}},     {"DMA", {0x40010000, 0x1000}},   {"DAC", {0x40020000, 0x400}},
    {"ADC0", {0x40030000, 0x50}},    {"ADCTEST", {0x40030050, 0x30}}, {"ADC1", {0x40030080, 0x50}},
    {"EREFBUF", {0x400300D0, 0x10}}, {"ADCSTEP", {0x400300E0, 0x10}}, {"ADCDMA", {0x400300F0, 0x10}},
};

// The core's private peripheral bus: the DWT, and the system control space
// with its blocks.
inline constexpr Window kPpb{0xE0000000, 0x100000};
inline constexpr Window kDwt{0xE0001000, 0x1000};
inline constexpr Window kScs{0xE000E000, 0x1000};
inline constexpr Window kScnScb{0xE000E000, 0x10};   // ICTR
inline constexpr Window kSysTick{0xE000E010, 0x10};
inline constexpr Window kNvic{0xE000E100, 0xC00};    // ISER .. IPR
inline constexpr Window kScb{0xE000ED00, 0x100};     // CPUID .. DEMCR
inline constexpr Window kStir{0xE000EF00, 4};        // the NVIC's, apart from the rest

// Interrupt lines: the number of device interrupts the NVIC implements, and
// each model's.
inline constexpr int kDeviceIrqs = 40;
namespace irq {
inline constexpr int kWatchdog = 9, kUart = 17, kSpi0 = 18, kSpi1 = 19;
}

}  // namespace orlix::sim::map
