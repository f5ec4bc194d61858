// SPI controller.

#include "SpiLib.h"

// ---- Local functions ------------------------------------------------------

// One read-modify-write of SPICON that sets the bits of iSet.
static void SetCon(KVX_SPI_TypeDef *pSPI, uint16_t iSet) {
  pSPI->SPICON = static_cast<uint16_t>(pSPI->SPICON | iSet);
}

// One read-modify-write of SPICON that keeps only the bits of iKeep.
static void KeepCon(KVX_SPI_TypeDef *pSPI, uint16_t iKeep) {
  pSPI->SPICON = static_cast<uint16_t>(pSPI->SPICON & iKeep);
}

// ---- Exported functions ---------------------------------------------------

// Whole control register.
int SpiCfg(KVX_SPI_TypeDef *pSPI, int iFifoSize, int iMasterEn, int iConfig) {
  pSPI->SPICON = static_cast<uint16_t>(iFifoSize | iMasterEn | iConfig);
  return 1;
}

// Whole divider register.
int SpiBaud(KVX_SPI_TypeDef *pSPI, int iClkDiv, int iCserr) {
  pSPI->SPIDIV = static_cast<uint16_t>(iClkDiv | iCserr);
  return 1;
}

// One load of the receive register.
int SpiRx(KVX_SPI_TypeDef *pSPI) { return pSPI->SPIRX; }

// One store to the transmit register.
int SpiTx(KVX_SPI_TypeDef *pSPI, int iTx) {
  pSPI->SPITX = static_cast<uint8_t>(iTx);
  return 1;
}

// One load of the status register.
int SpiSta(KVX_SPI_TypeDef *pSPI) { return pSPI->SPISTA; }

// Set-then-clear of each flush bit asked for, transmit first: up to four
// read-modify-writes of SPICON.
int SpiFifoFlush(KVX_SPI_TypeDef *pSPI, int iTxFlush, int iRxFlush) {
  if (iTxFlush == SPICON_TFLUSH_EN) {
    SetCon(pSPI, SPICON_TFLUSH_EN);
    KeepCon(pSPI, static_cast<uint16_t>(~SPICON_TFLUSH_EN));
  }
  if (iRxFlush == SPICON_RFLUSH_EN) {
    SetCon(pSPI, SPICON_RFLUSH_EN);
    KeepCon(pSPI, static_cast<uint16_t>(~SPICON_RFLUSH_EN));
  }
  return 1;
}

// Transmit flush bit left set or cleared: one read-modify-write.
int SpiTxFifoFlush(KVX_SPI_TypeDef *pSPI, int iTxFlush) {
  if (iTxFlush == SPICON_TFLUSH_EN) {
    SetCon(pSPI, SPICON_TFLUSH_EN);
  } else {
    KeepCon(pSPI, static_cast<uint16_t>(~SPICON_TFLUSH_EN));
  }
  return 1;
}

// Receive flush bit left set or cleared: one read-modify-write.
int SpiRxFifoFlush(KVX_SPI_TypeDef *pSPI, int iRxFlush) {
  if (iRxFlush == SPICON_RFLUSH_EN) {
    SetCon(pSPI, SPICON_RFLUSH_EN);
  } else {
    KeepCon(pSPI, static_cast<uint16_t>(~SPICON_RFLUSH_EN));
  }
  return 1;
}

// Whole DMA request register.
int SpiDma(KVX_SPI_TypeDef *pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn) {
  pSPI->SPIDMA = static_cast<uint16_t>(iDmaRxSel | iDmaTxSel | iDmaEn);
  return 1;
}

// One load of the count register, unmasked.
int SpiCountRd(KVX_SPI_TypeDef *pSPI) { return pSPI->SPICNT; }
