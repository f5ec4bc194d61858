// Clock control. Every function writes whole registers; none reads what it
// is about to replace.

#include "ClkLib.h"

// ---- Exported functions ---------------------------------------------------

// Divider, source and clock-out into CLKCON0, then the system halving.
int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut) {
  pKVX_CLKCTL->CLKCON0 = static_cast<uint16_t>((iCd & 7) | ((iClkSrc & 3) << 3) | ((iClkOut & 7) << 5));
  pKVX_CLKCTL->CLKSYSDIV = static_cast<uint16_t>(iSysClockDiv);
  return 1;
}

// SPI0 and SPI1 share one code; I2C, UART and PWM dividers follow.
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd) {
  pKVX_CLKCTL->CLKCON1 = static_cast<uint16_t>((iSpiCd & 7) | ((iSpiCd & 7) << 3) | ((iI2cCd & 7) << 6) |
                                               ((iUrtCd & 7) << 9) | ((iPwmCd & 7) << 12));
  return 1;
}

// Replaces every clock gate at once.
int ClkDis(int iClkDis) {
  pKVX_CLKCTL->CLKDIS = static_cast<uint16_t>(iClkDis);
  return 1;
}

// Oscillator enable and halving; the result is what the register reads.
int XOSCCfg(int iXosc) {
  pKVX_CLKCTL->XOSCCON = static_cast<uint8_t>(iXosc & (XOSCCON_ENABLE | XOSCCON_DIV2));
  return pKVX_CLKCTL->XOSCCON;
}
