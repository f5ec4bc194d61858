// Converter driver.

#include "Tesmar.h"

#include "DioLib.h"
#include "OrlixDriver.h"

// ---- Definitions ----------------------------------------------------------

// Command word fields.
static constexpr uint16_t kWriteFlag = 0x0400;
static constexpr uint16_t kAddressUnit = 2048;  // address shifted to bits 15..11

// Register addresses.
static constexpr uint16_t kChannelRegister = 1;
static constexpr uint16_t kConfigRegister = 2;
static constexpr uint16_t kAltRegister = 3;
static constexpr uint16_t kLowLimitCh0 = 4;    // low limit of channel ch: 4 + 3 * ch
static constexpr uint16_t kHighLimitCh0 = 5;   // high limit: 5 + 3 * ch
static constexpr uint16_t kHysteresisCh0 = 6;  // hysteresis: 6 + 3 * ch
static constexpr uint16_t kChannelStride = 3;

static constexpr uint16_t kSoftwareResetData = 0x0200;

// Port 1 masks of the converter lines.
static constexpr int kConvstMask = 0x04;      // P1.2
static constexpr int kChipSelectMask = 0x08;  // P1.3

// Delays between a channel's low-limit and high-limit writes.
static constexpr uint32_t kLimitPairDelayAll = 5;
static constexpr uint32_t kLimitPairDelayCh = 10;

// ---- Local functions ------------------------------------------------------

// The write command of register address iAddress carrying UData, in 16 bits.
static uint16_t WriteCommand(uint16_t iAddress, uint16_t UData) {
  return static_cast<uint16_t>(kWriteFlag | (iAddress * kAddressUnit) | UData);
}

// The read command of register address iAddress.
static uint16_t ReadCommand(uint16_t iAddress) { return static_cast<uint16_t>(iAddress * kAddressUnit); }

// The read procedure: the read command, then the all-zero frame whose two
// received bytes are the register's content, high byte first.
static uint16_t ReadWord(uint16_t UCommand) {
  WriteRegister(UCommand, TESMAR_FRAME_BYTES);
  WriteRegister(0, TESMAR_FRAME_BYTES);
  return static_cast<uint16_t>(InputBuf[0] * 256U + InputBuf[1]);
}

// ---- Exported functions ---------------------------------------------------

// NoOfBytes is clamped to the 4-byte buffers so that no call can read or
// write past them; every frame of this firmware is 2 bytes.
uint8_t WriteRegister(unsigned long RegData, uint8_t NoOfBytes) {
  if (NoOfBytes > TESMAR_BUFFER_BYTES) {
    NoOfBytes = TESMAR_BUFFER_BYTES;
  }
  for (uint8_t b = 0; b < NoOfBytes; b++) {
    OutputBuf[b] = static_cast<uint8_t>(RegData >> (8U * (NoOfBytes - 1U - b)));
    InputBuf[b] = 0;
  }
  DioClr(pKVX_GP1, kChipSelectMask);
  SpiReadWrite(InputBuf, OutputBuf, NoOfBytes);
  DioSet(pKVX_GP1, kChipSelectMask);
  return InputBuf[0];
}

void Wr_Config_Tesmar(uint16_t UConfig) {
  WriteRegister(WriteCommand(kConfigRegister, UConfig), TESMAR_FRAME_BYTES);
}

uint16_t Rd_Config_Tesmar(void) { return ReadWord(ReadCommand(kConfigRegister)); }

void Wr_Tesmar(uint16_t UReg, uint16_t UConfig) {
  WriteRegister(static_cast<uint16_t>(UReg | kWriteFlag | UConfig), TESMAR_FRAME_BYTES);
}

uint16_t Rd_Tesmar(uint16_t UReg) { return ReadWord(UReg); }

void SoftwareReset(void) {
  WriteRegister(WriteCommand(kConfigRegister, kSoftwareResetData), TESMAR_FRAME_BYTES);
}

void Wr_Chn_Reg(uint16_t UCh) { WriteRegister(WriteCommand(kChannelRegister, UCh), TESMAR_FRAME_BYTES); }

uint16_t Rd_Chn_Reg(void) { return ReadWord(ReadCommand(kChannelRegister)); }

uint16_t Rd_Alt_Reg(void) { return ReadWord(ReadCommand(kAltRegister)); }

// No wait between the edges: CONVST is low for one register write.
void ConvStart(void) {
  DioClr(pKVX_GP1, kConvstMask);
  DioSet(pKVX_GP1, kConvstMask);
}

// Channels 0 to 7 in every build, whatever ChNum is.
void Config_Lmt_All(uint16_t ULow, uint16_t UHi) {
  for (uint8_t j = kLowLimitCh0; j < kLowLimitCh0 + kChannelStride * TESMAR_CHANNELS_MAX; j += kChannelStride) {
    WriteRegister(WriteCommand(j, ULow), TESMAR_FRAME_BYTES);
    Delay(kLimitPairDelayAll);
    WriteRegister(WriteCommand(j + 1U, UHi), TESMAR_FRAME_BYTES);
  }
}

// A channel above 7 would address registers beyond the limit registers.
void Config_Lmt_Ch(uint8_t Uch, uint16_t ULow, uint16_t UHi) {
  if (Uch >= TESMAR_CHANNELS_MAX) {
    return;
  }
  WriteRegister(WriteCommand(kChannelStride * Uch + kLowLimitCh0, ULow), TESMAR_FRAME_BYTES);
  Delay(kLimitPairDelayCh);
  WriteRegister(WriteCommand(kChannelStride * Uch + kHighLimitCh0, UHi), TESMAR_FRAME_BYTES);
}

// Channels 0 to 7 in every build, back to back.
void Config_Hys_All(uint16_t UHys) {
  for (uint8_t k = kHysteresisCh0; k < kHysteresisCh0 + kChannelStride * TESMAR_CHANNELS_MAX; k += kChannelStride) {
    WriteRegister(WriteCommand(k, UHys), TESMAR_FRAME_BYTES);
  }
}

// A channel above 7 would address registers beyond the limit registers.
void Config_Hys_Ch(uint8_t Uch, uint16_t UHys) {
  if (Uch >= TESMAR_CHANNELS_MAX) {
    return;
  }
  WriteRegister(WriteCommand(kChannelStride * Uch + kHysteresisCh0, UHys), TESMAR_FRAME_BYTES);
}

// The result word is what the converter sends during the all-zero frame
// right after the pulse; there is no read command.
uint16_t Single_Read_All_Data(void) {
  for (uint8_t k = 0; k != ChNum; k++) {
    ConvStart();
    WriteRegister(0, TESMAR_FRAME_BYTES);
    ChData[k] = static_cast<uint16_t>(InputBuf[0] * 256U + InputBuf[1]);
  }
  return ChData[0];
}

// A channel above 7 would address registers beyond the limit registers.
uint16_t Rd_Chn_Def(uint16_t Uch) {
  if (Uch >= TESMAR_CHANNELS_MAX) {
    return ChConfig[0];
  }
  for (uint16_t k = 0; k < 3; k++) {
    ChConfig[k] = ReadWord(ReadCommand(static_cast<uint16_t>(kChannelStride * Uch + kLowLimitCh0 + k)));
  }
  return ChConfig[0];
}
