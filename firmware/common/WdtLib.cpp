// Watchdog timer.

#include "WdtLib.h"

// ---- Exported functions ---------------------------------------------------

// Read-modify-write of T3CON that carries over only the enable bit.
int WdtCfg(int iPre, int iInt, int iPd) {
  const int iKeep = pKVX_WDT->T3CON & T3CON_ENABLE;
  pKVX_WDT->T3CON = static_cast<uint16_t>(iKeep | T3CON_MOD_PERIODIC | iPre | iInt | iPd);
  return 1;
}

// One bit-band store: only bit 5 of T3CON changes.
int WdtGo(int iEnable) {
  T3CON_ENABLE_BBA = (iEnable != 0) ? 1 : 0;
  return 1;
}

// Load value.
int WdtLd(int iTld) {
  pKVX_WDT->T3LD = static_cast<uint16_t>(iTld);
  return 1;
}

// Current count.
int WdtVal(void) { return pKVX_WDT->T3VAL; }

// Status.
int WdtSta(void) { return pKVX_WDT->T3STA; }

// One bit-band read of T3STA_CLRI decides whether the clear value is written.
int WdtClrInt(void) {
  if (T3STA_CLRI_BBA != 0) {
    return 0;
  }
  pKVX_WDT->T3CLRI = T3CLRI_VALUE_CLR;
  return 1;
}
