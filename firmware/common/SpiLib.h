// SPI controller: configuration, baud rate, byte transmit and receive,
// status and count, FIFO flushes, DMA requests.
//
// pSPI is pKVX_SPI0 or pKVX_SPI1. The configuration functions take the
// header's shifted SPI... constants ORed together.

#ifndef SPILIB_H
#define SPILIB_H

#include "Orlix.h"

// ---- Exported functions ---------------------------------------------------

// SPICON = iFifoSize OR iMasterEn OR iConfig, one store. Returns 1.
int SpiCfg(KVX_SPI_TypeDef *pSPI, int iFifoSize, int iMasterEn, int iConfig);

// SPIDIV = iClkDiv OR iCserr, one store. Returns 1.
int SpiBaud(KVX_SPI_TypeDef *pSPI, int iClkDiv, int iCserr);

// Returns one received byte, SPIRX.
int SpiRx(KVX_SPI_TypeDef *pSPI);

// SPITX = iTx, starting a transfer in transmit-initiated mode. Returns 1.
int SpiTx(KVX_SPI_TypeDef *pSPI, int iTx);

// Returns the status, SPISTA.
int SpiSta(KVX_SPI_TypeDef *pSPI);

// Pulses SPICON_TFLUSH if iTxFlush is SPICON_TFLUSH_EN, then SPICON_RFLUSH if
// iRxFlush is SPICON_RFLUSH_EN. Returns 1.
int SpiFifoFlush(KVX_SPI_TypeDef *pSPI, int iTxFlush, int iRxFlush);

// Sets SPICON_TFLUSH if iTxFlush is SPICON_TFLUSH_EN, clears it otherwise. Returns 1.
int SpiTxFifoFlush(KVX_SPI_TypeDef *pSPI, int iTxFlush);

// Sets SPICON_RFLUSH if iRxFlush is SPICON_RFLUSH_EN, clears it otherwise. Returns 1.
int SpiRxFifoFlush(KVX_SPI_TypeDef *pSPI, int iRxFlush);

// SPIDMA = iDmaRxSel OR iDmaTxSel OR iDmaEn, one store. Returns 1.
int SpiDma(KVX_SPI_TypeDef *pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn);

// Returns the transfer count, SPICNT, as read.
int SpiCountRd(KVX_SPI_TypeDef *pSPI);

#endif  // SPILIB_H
