// Clock control: system clock divider and source, clock-out, peripheral
// clock dividers and gates, oscillator control.

#ifndef CLKLIB_H
#define CLKLIB_H

#include "Orlix.h"

// ---- Exported functions ---------------------------------------------------

// CLKCON0 = divider code iCd, source code iClkSrc, clock-out code iClkOut
// (codes unshifted), then CLKSYSDIV = iSysClockDiv. Returns 1.
int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut);

// CLKCON1 = the four divider codes; iSpiCd sets both SPI dividers. Returns 1.
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd);

// CLKDIS = iClkDis, an OR of CLKDIS_DIS... gate bits. Returns 1.
int ClkDis(int iClkDis);

// XOSCCON = iXosc AND (XOSCCON_ENABLE | XOSCCON_DIV2); returns XOSCCON read back.
int XOSCCfg(int iXosc);

#endif  // CLKLIB_H
