#include "expected.h"

#include <cstdio>

#include "board_map.h"

namespace conformance {

std::vector<ExpectedAccess> bring_up_accesses() {
  const std::uint32_t gp0con = gpio(0, kGPCON), gp0oen = gpio(0, kGPOEN), gp0oce = gpio(0, kGPOCE);
  const std::uint32_t gp1con = gpio(1, kGPCON), gp1oen = gpio(1, kGPOEN), gp1set = gpio(1, kGPSET);
  const std::uint32_t spicon = spi0(kSPICON);
  return {
      // Watchdog: periodic, prescaler 1, interrupt request, enable bit kept.
      rd(kT3CON, 0xE9), wr(kT3CON, 0x62),
      // Clock gates, then divider/source, system divider, peripheral dividers.
      wr(kCLKDIS, 0x00F4), wr(kCLKCON0, 0x0000), wr(kCLKSYSDIV, 0x0000), wr(kCLKCON1, 0x7000),
      // P1.3 and P1.2 to GPIO, outputs, high.
      rd(gp1con, 0x0000), wr(gp1con, 0x0000), rd(gp1con, 0x0000), wr(gp1con, 0x0000),
      rd(gp1oen, 0x00), wr(gp1oen, 0x08), rd(gp1oen, 0x08), wr(gp1oen, 0x0C),
      wr(gp1set, 0x04), rd(gp1set), wr(gp1set, 0x08), rd(gp1set),
      // P0.5 and P0.6: function 0, open circuit off, inputs.
      rd(gp0con, 0x0000), wr(gp0con, 0x0000), rd(gp0con, 0x0000), wr(gp0con, 0x0000),
      rd(gp0oce, 0x00), wr(gp0oce, 0x00), rd(gp0oce, 0x00), wr(gp0oce, 0x00),
      rd(gp0oen, 0x00), wr(gp0oen, 0x00), rd(gp0oen, 0x00), wr(gp0oen, 0x00),
      // SPI0 pins P1.4..P1.7 in mode 2, divider, master set-up, flushes.
      rd(gp1con, 0x0000), wr(gp1con, 0x0200), rd(gp1con, 0x0200), wr(gp1con, 0x0A00),
      rd(gp1con, 0x0A00), wr(gp1con, 0x2A00), rd(gp1con, 0x2A00), wr(gp1con, 0xAA00),
      wr(spi0(kSPIDIV), 0x0080), wr(spicon, 0x09C3),
      rd(spicon, 0x09C3), wr(spicon, 0x29C3), rd(spicon), wr(spicon, 0x09C3),
      rd(spicon), wr(spicon, 0x19C3), rd(spicon), wr(spicon, 0x09C3),
      // UART pins, divisors for 9600 baud from 16 MHz, 8 data bits, modem
      // status read, every interrupt source enabled.
      rd(gp0con, 0x0000), wr(gp0con, 0x003C),
      rd(kCLKCON1, 0x7000), rd(kCLKSYSDIV, 0x0000),
      wr(kCOMDIV, 52), wr(kCOMFBR, 0x8803), wr(kCOMIEN, 0x00), wr(kCOMLCR, 0x03), rd(kCOMLSR),
      rd(kCOMMSR), wr(kCOMIEN, 0x3F),
      // The UART interrupt, and only it, enabled in the NVIC.
      {'W', 4, kISER0, kISER0_UART},
  };
}

std::vector<std::uint16_t> configuration_frames() {
  return {
      0x1600, 0x14C1, 0x0C01,
      // Low and high limit of channels 0..7.
      0x2401, 0x2DEE, 0x3C01, 0x45EE, 0x5401, 0x5DEE, 0x6C01, 0x75EE,
      0x8401, 0x8DEE, 0x9C01, 0xA5EE, 0xB401, 0xBDEE, 0xCC01, 0xD5EE,
      // Hysteresis of channels 0..7.
      0x35CC, 0x4DCC, 0x65CC, 0x7DCC, 0x95CC, 0xADCC, 0xC5CC, 0xDDCC,
      // Read-backs: Channel Register, Config Register, channel 1's limits.
      0x0800, 0x0000, 0x1000, 0x0000, 0x3800, 0x0000, 0x4000, 0x0000, 0x4800, 0x0000,
  };
}

std::string configuration_report(const ReadBacks& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "\r\nChannel Register is 0x%X \r\nConfig Register is 0x%X \r\n 0x%X 0x%X 0x%X ",
                unsigned{r.channel}, unsigned{r.config}, unsigned{r.low}, unsigned{r.high},
                unsigned{r.hysteresis});
  return buf;
}

std::string result_line(const std::array<std::uint16_t, 8>& slots) {
  std::string line = "\r\n";
  for (int k = 0; k < 8; ++k) {
    char field[24];
    std::snprintf(field, sizeof field, " Ch%u: 0x%X", unsigned{slots[k]} >> 13, slots[k] & 0x1FFFu);
    line += field;
    line += k < 7 ? "," : " ";
  }
  return line;
}

}  // namespace conformance
