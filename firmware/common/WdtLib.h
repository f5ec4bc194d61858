// Watchdog timer (registers named after timer 3): configuration, start and
// stop, load, count, status and interrupt clear.

#ifndef WDTLIB_H
#define WDTLIB_H

#include "Orlix.h"

// ---- Exported functions ---------------------------------------------------

// T3CON = (T3CON AND T3CON_ENABLE) OR T3CON_MOD_PERIODIC OR iPre OR iInt OR iPd.
// Neither starts nor stops the timer. Returns 1.
int WdtCfg(int iPre, int iInt, int iPd);

// Sets (iEnable not 0) or clears the enable bit through its bit-band word. Returns 1.
int WdtGo(int iEnable);

// T3LD = iTld. Returns 1.
int WdtLd(int iTld);

// Returns the current count, T3VAL.
int WdtVal(void);

// Returns the status, T3STA.
int WdtSta(void);

// Writes the clear value to T3CLRI unless T3STA_CLRI reads 1.
// Returns 1 after the write, 0 if nothing was written.
int WdtClrInt(void);

#endif  // WDTLIB_H
