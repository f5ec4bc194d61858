// UART.

#include "UrtLib.h"

// ---- Definitions ----------------------------------------------------------

static constexpr int kUartClockHz = 16000000;  // UART source clock before its divider
static constexpr int kFbrDivM1 = 0x0800;       // COMFBR M field = 1

// ---- Exported functions ---------------------------------------------------

// Divisors, interrupt enables off, line format. The integer steps run in
// this order because each truncation depends on the one before; the first
// quotient of the fraction comes before the multiplication so that the
// product stays within 32 bits.
int UrtCfg(KVX_UART_TypeDef *pPort, int iBaud, int iBits, int iFormat) {
  const int iCode = (pKVX_CLKCTL->CLKCON1 & CLKCON1_UARTCD_MSK) >> 9;
  int iDiv = 1 << iCode;
  if (pKVX_CLKCTL->CLKSYSDIV & CLKSYSDIV_DIV2EN) {
    iDiv *= 2;
  }
  const int iDivisor = (kUartClockHz / (iDiv * 32)) / iBaud;
  pPort->COMDIV = static_cast<uint16_t>(iDivisor);
  int iFrac = (((2048 / (iDiv * 32)) * kUartClockHz) / iDivisor) / iBaud - 2048;
  // Dividers of 128 and 256 leave no fraction to compute; N is then 0
  // rather than a negative value spilling into the M and enable bits.
  if (iFrac < 0) {
    iFrac = 0;
  }
  pPort->COMFBR = static_cast<uint16_t>(iFrac | COMFBR_ENABLE | kFbrDivM1);
  pPort->COMIEN = 0;
  pPort->COMLCR = static_cast<uint8_t>((iFormat & 0x3C) | (iBits & COMLCR_WLS_MSK));
  return pPort->COMLSR;
}

// Break on or off: one read-modify-write of COMLCR, then the line status.
int UrtBrk(KVX_UART_TypeDef *pPort, int iBrk) {
  if (iBrk != 0) {
    pPort->COMLCR = static_cast<uint8_t>(pPort->COMLCR | COMLCR_BRK);
  } else {
    pPort->COMLCR = static_cast<uint8_t>(pPort->COMLCR & 0x3F);
  }
  return pPort->COMLSR;
}

// One load of the line status.
int UrtLinSta(KVX_UART_TypeDef *pPort) { return pPort->COMLSR; }

// One load of the line status; the byte goes out only into an empty
// transmit register.
int UrtTx(KVX_UART_TypeDef *pPort, int iTx) {
  if ((pPort->COMLSR & COMLSR_THRE) == 0) {
    return 0;
  }
  pPort->COMTX = static_cast<uint8_t>(iTx);
  return 1;
}

// One load of the receive register.
int UrtRx(KVX_UART_TypeDef *pPort) { return pPort->COMRX; }

// Modem control if asked, then the modem status.
int UrtMod(KVX_UART_TypeDef *pPort, int iMcr, int iWr) {
  if (iWr != 0) {
    pPort->COMMCR = static_cast<uint8_t>(iMcr);
  }
  return pPort->COMMSR;
}

// One load of the modem status.
int UrtModSta(KVX_UART_TypeDef *pPort) { return pPort->COMMSR; }

// DMA request enables: one read-modify-write of COMIEN.
int UrtDma(KVX_UART_TypeDef *pPort, int iDmaSel) {
  pPort->COMIEN = static_cast<uint8_t>((pPort->COMIEN & ~(COMIEN_EDMAT | COMIEN_EDMAR)) | iDmaSel);
  return 1;
}

// Whole interrupt enable register.
int UrtIntCfg(KVX_UART_TypeDef *pPort, int iIrq) {
  pPort->COMIEN = static_cast<uint8_t>(iIrq);
  return 1;
}

// One load of the interrupt status.
int UrtIntSta(KVX_UART_TypeDef *pPort) { return pPort->COMIIR; }
