// UART: baud rate and line format, break, line and modem status, byte
// transmit and receive, modem control, DMA requests, interrupt enables and
// interrupt status.
//
// pPort is pKVX_UART. No function waits: UrtTx says in its result whether
// the byte was taken.

#ifndef URTLIB_H
#define URTLIB_H

#include "Orlix.h"

// ---- Exported functions ---------------------------------------------------

// COMDIV and COMFBR for iBaud from the 16 MHz UART clock and the divider
// set in clock control, COMIEN = 0, COMLCR = iBits (COMLCR_WLS_...) OR
// iFormat (COMLCR_STOP, _PEN, _EPS, _SP). Returns COMLSR read after.
int UrtCfg(KVX_UART_TypeDef *pPort, int iBaud, int iBits, int iFormat);

// Sets COMLCR_BRK (iBrk not 0) or clears bits 6 and 7 of COMLCR; returns COMLSR.
int UrtBrk(KVX_UART_TypeDef *pPort, int iBrk);

// Returns the line status, COMLSR.
int UrtLinSta(KVX_UART_TypeDef *pPort);

// If COMLSR_THRE is set, COMTX = iTx and returns 1; otherwise writes
// nothing and returns 0.
int UrtTx(KVX_UART_TypeDef *pPort, int iTx);

// Returns the received byte, COMRX.
int UrtRx(KVX_UART_TypeDef *pPort);

// COMMCR = iMcr if iWr is not 0; returns the modem status, COMMSR.
int UrtMod(KVX_UART_TypeDef *pPort, int iMcr, int iWr);

// Returns the modem status, COMMSR.
int UrtModSta(KVX_UART_TypeDef *pPort);

// COMIEN = (COMIEN without COMIEN_EDMAT, COMIEN_EDMAR) OR iDmaSel. Returns 1.
int UrtDma(KVX_UART_TypeDef *pPort, int iDmaSel);

// COMIEN = iIrq, an OR of COMIEN_... enables. Returns 1.
int UrtIntCfg(KVX_UART_TypeDef *pPort, int iIrq);

// Returns the interrupt status, COMIIR.
int UrtIntSta(KVX_UART_TypeDef *pPort);

#endif  // URTLIB_H
