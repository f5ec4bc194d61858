// Board support.

#include "OrlixDriver.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "SpiLib.h"
#include "UrtLib.h"
#include "WdtLib.h"

// ---- Definitions ----------------------------------------------------------

// Pin numbers on port 1 and their function codes.
static constexpr int kConvstPin = 2;
static constexpr int kChipSelectPin = 3;
static constexpr int kPinGpio = 0;
static constexpr int kPinSpi0 = 2;

static constexpr int kUartBaud = 9600;

// ---- Exported functions ---------------------------------------------------

void SPIINIT(void) {
  DioCfgPin(pKVX_GP1, 4, kPinSpi0);  // MISO
  DioCfgPin(pKVX_GP1, 5, kPinSpi0);  // SCLK
  DioCfgPin(pKVX_GP1, 6, kPinSpi0);  // MOSI
  DioCfgPin(pKVX_GP1, 7, kPinSpi0);  // CS
  SpiBaud(pKVX_SPI0, 0, SPIDIV_BCRST_EN);
  SpiCfg(pKVX_SPI0, SPICON_MOD_TX1RX1, SPICON_MASEN_EN,
         SPICON_CON_EN | SPICON_RXOF_EN | SPICON_ZEN_EN | SPICON_TIM_TXWR | SPICON_ENABLE_EN);
  SpiFifoFlush(pKVX_SPI0, SPICON_TFLUSH_EN, SPICON_RFLUSH_EN);
}

// The receive FIFO is empty between exchanges, so after each byte the wait
// is for a count of exactly one.
void SpiReadWrite(uint8_t *InputBuffer, uint8_t *OutputBuffer, uint8_t NoOfBytes) {
  for (uint32_t n = 0; n < NoOfBytes; n++) {
    SpiTx(pKVX_SPI0, *OutputBuffer);
    while ((SpiSta(pKVX_SPI0) & SPISTA_RXFSTA_MSK) != SPISTA_RXFSTA_ONEBYTE) {
    }
    *InputBuffer = static_cast<uint8_t>(SpiRx(pKVX_SPI0));
    OutputBuffer++;
    InputBuffer++;
  }
}

// Clocks first, UART last: UrtCfg reads the UART divider that ClkSel sets.
// The converter lines are made outputs before they are driven high.
void OrlixInitialize(void) {
  WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
  ClkDis(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK | CLKDIS_DIST0CLK | CLKDIS_DIST1CLK | CLKDIS_DISDACCLK);
  ClkCfg(CLKCON0_CD_DIV1, 0, 0, 0);  // source HFOSC, clock-out UCLKCG, no halving
  ClkSel(0, 0, 0, 7);                // every divider 1 except PWM, 128

  DioCfgPin(pKVX_GP1, kChipSelectPin, kPinGpio);
  DioCfgPin(pKVX_GP1, kConvstPin, kPinGpio);
  DioOenPin(pKVX_GP1, kChipSelectPin, 1);
  DioOenPin(pKVX_GP1, kConvstPin, 1);
  DioSet(pKVX_GP1, GP1SET_SET2);
  DioSet(pKVX_GP1, GP1SET_SET3);

  // P0.5 and P0.6: plain inputs that nothing reads.
  DioCfgPin(pKVX_GP0, 5, 0);
  DioCfgPin(pKVX_GP0, 6, 0);
  DioOcePin(pKVX_GP0, 5, 0);
  DioOcePin(pKVX_GP0, 6, 0);
  DioOenPin(pKVX_GP0, 5, 0);
  DioOenPin(pKVX_GP0, 6, 0);

  SPIINIT();
  UARTINIT();
}

void UARTINIT(void) {
  pKVX_GP0->GPCON = static_cast<uint16_t>(pKVX_GP0->GPCON | GP0CON_CON1_UARTRXD | GP0CON_CON2_UARTTXD);
  UrtCfg(pKVX_UART, kUartBaud, COMLCR_WLS_8BITS, 0);
  UrtMod(pKVX_UART, COMMCR_DTR, 0);  // write flag 0: COMMCR untouched, COMMSR read
  UrtIntCfg(pKVX_UART, COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_ELSI | COMIEN_EDSSI | COMIEN_EDMAT | COMIEN_EDMAR);
}

// The empty asm that claims to change the counter keeps every optimisation
// level from folding or dropping the loop: each pass is one decrement and
// one test.
void Delay(uint32_t DelayTime) {
  while (DelayTime != 0) {
    __asm__ volatile("" : "+r"(DelayTime));
    DelayTime--;
  }
}

void OrlixGpioOutput(uint8_t GpioNo, uint8_t OutputValue) {
  KVX_GPIO_TypeDef *pPort;
  switch (GpioNo & 0xF0) {
    case 0x00:
      pPort = pKVX_GP0;
      break;
    case 0x10:
      pPort = pKVX_GP1;
      break;
    case 0x20:
      pPort = pKVX_GP2;
      break;
    default:
      return;
  }
  const uint8_t iMask = static_cast<uint8_t>(1U << (GpioNo & 0x0F));
  if (OutputValue == 1) {
    pPort->GPSET = iMask;
  } else if (OutputValue == 0) {
    pPort->GPCLR = iMask;
  }
}
