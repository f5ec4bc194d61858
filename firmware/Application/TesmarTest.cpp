// Bench test of the converter: bring the board up, configure the converter,
// report its read-back configuration once, then report one conversion of
// every result slot per pass, for ever, on the UART.
//
// The build defines exactly one of Tesmar_2, Tesmar_4, Tesmar_8; it fixes
// the channel count of the readout and nothing else.

#include <stdio.h>
#include <string.h>

#include "Orlix.h"
#include "OrlixDriver.h"
#include "Tesmar.h"
#include "UrtLib.h"
#include "startup_Orlix.h"

// ---- Definitions ----------------------------------------------------------

#if defined(Tesmar_2)
#define TESMAR_CHANNELS 2
#elif defined(Tesmar_4)
#define TESMAR_CHANNELS 4
#elif defined(Tesmar_8)
#define TESMAR_CHANNELS 8
#else
#error "define one of Tesmar_2, Tesmar_4, Tesmar_8"
#endif

static_assert(TESMAR_CHANNELS <= TESMAR_CHANNELS_MAX, "ChData holds eight result slots");

// Converter settings written at start-up.
static constexpr uint16_t kConfigValue = 0x00C1;
static constexpr uint16_t kChannelValue = 0x0001;
static constexpr uint16_t kLowLimit = 0x0001;
static constexpr uint16_t kHighLimit = 0x01EE;
static constexpr uint16_t kHysteresis = 0x01CC;
static constexpr uint16_t kReportedChannel = 1;
static constexpr uint32_t kResetDelay = 10;

// A result word: channel number in bits 15..13, value in bits 12..0.
static constexpr int kResultChannelShift = 13;
static constexpr uint16_t kResultValueMask = 0x1FFF;

// ---- Data -----------------------------------------------------------------

uint8_t OutputBuf[TESMAR_BUFFER_BYTES];
uint8_t InputBuf[TESMAR_BUFFER_BYTES];
uint8_t ChNum = TESMAR_CHANNELS;
uint16_t ChData[TESMAR_CHANNELS_MAX];
uint16_t ChConfig[3];

char szTemp[200];
uint8_t nLen;
uint16_t RBChn;
uint16_t RBCon;

// Set by the UART handler on a transmit-empty indication, cleared by
// SendString before each character.
volatile uint8_t ucTxBufferEmpty;
uint8_t i;  // index in szTemp of the character being sent

// ---- Handlers -------------------------------------------------------------

// COMIIR is read once. Bit 1 (transmit-empty, and receive-line-status,
// which shares it) releases SendString. A pending receive, line-status or
// modem-status indication is acknowledged by reading its register, the
// value discarded, so that a noisy receive line cannot keep the core here.
extern "C" void UART_Int_Handler(void) {
  const uint8_t iIir = static_cast<uint8_t>(UrtIntSta(pKVX_UART));
  if (iIir & COMIIR_STA_TXBUFEMPTY) {
    ucTxBufferEmpty = 1;
  }
  if ((iIir & COMIIR_NINT) != 0) {
    return;
  }
  switch (iIir & COMIIR_STA_MSK) {
    case COMIIR_STA_RXBUFFULL:
      UrtRx(pKVX_UART);
      break;
    case COMIIR_STA_RXLINESTATUS:
      UrtLinSta(pKVX_UART);
      break;
    case COMIIR_STA_MODEMSTATUS:
      UrtModSta(pKVX_UART);
      break;
    default:
      break;
  }
}

// ---- Exported functions ---------------------------------------------------

// Hands szTemp[0..nLen-1] to the UART one character per transmit-empty
// indication. The flag is cleared before each hand-over, so the indication
// that answers it cannot be missed. If the transmitter is still busy (the
// last wait was ended by a receive-line-status indication while the
// previous character sat in the holding register), the same character is
// offered again after the next indication instead of being dropped.
void SendString(void) {
  i = 0;
  while (i < nLen) {
    ucTxBufferEmpty = 0;
    const int iTaken = UrtTx(pKVX_UART, szTemp[i]);
    while (ucTxBufferEmpty == 0) {
    }
    if (iTaken != 0) {
      i++;
    }
  }
}

// main's name is never mangled, so the reset path's "bl main" finds it
// without extern "C", which the language does not allow on main.
int main(void) {
  OrlixInitialize();
  NVIC_EnableIRQ(UART_IRQn);

  SoftwareReset();
  Delay(kResetDelay);
  Wr_Config_Tesmar(kConfigValue);
  Wr_Chn_Reg(kChannelValue);
  Config_Lmt_All(kLowLimit, kHighLimit);
  Config_Hys_All(kHysteresis);

  RBChn = Rd_Chn_Reg();
  RBCon = Rd_Config_Tesmar();
  Rd_Chn_Def(kReportedChannel);

  sprintf(szTemp, "\r\nChannel Register is 0x%X \r\nConfig Register is 0x%X \r\n 0x%X 0x%X 0x%X ", RBChn, RBCon,
          ChConfig[0], ChConfig[1], ChConfig[2]);
  nLen = static_cast<uint8_t>(strlen(szTemp));
  SendString();

  for (;;) {
    Single_Read_All_Data();
    sprintf(szTemp,
            "\r\n Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X, Ch%d: 0x%X ",
            ChData[0] >> kResultChannelShift, ChData[0] & kResultValueMask,
            ChData[1] >> kResultChannelShift, ChData[1] & kResultValueMask,
            ChData[2] >> kResultChannelShift, ChData[2] & kResultValueMask,
            ChData[3] >> kResultChannelShift, ChData[3] & kResultValueMask,
            ChData[4] >> kResultChannelShift, ChData[4] & kResultValueMask,
            ChData[5] >> kResultChannelShift, ChData[5] & kResultValueMask,
            ChData[6] >> kResultChannelShift, ChData[6] & kResultValueMask,
            ChData[7] >> kResultChannelShift, ChData[7] & kResultValueMask);
    nLen = static_cast<uint8_t>(strlen(szTemp));
    SendString();
  }
}
