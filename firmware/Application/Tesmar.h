// Converter driver: 16-bit command frames over the SPI link, register
// write and read, software reset, limits and hysteresis per channel, and the
// conversion readout.
//
// Command word: register address in bits 15..11, write flag in bit 10,
// data in bits 9..0; sent high byte first in one frame with chip select
// (P1.3) low. A register read is the read command followed by the all-zero
// frame, during which the converter returns the register's content.

#ifndef TESMAR_H
#define TESMAR_H

#include <stdint.h>

// ---- Definitions ----------------------------------------------------------

#define TESMAR_FRAME_BYTES 2U   // every command frame
#define TESMAR_BUFFER_BYTES 4U  // longest frame the buffers hold
#define TESMAR_CHANNELS_MAX 8U  // channels 0 to 7 have limit registers

// ---- Data -----------------------------------------------------------------
// Storage in the test application.

extern uint8_t OutputBuf[TESMAR_BUFFER_BYTES];  // bytes sent in the last frame
extern uint8_t InputBuf[TESMAR_BUFFER_BYTES];   // bytes received in the last frame
extern uint8_t ChNum;                           // readout frames per pass: 2, 4 or 8
extern uint16_t ChData[TESMAR_CHANNELS_MAX];    // result words of the last pass
extern uint16_t ChConfig[3];                    // low limit, high limit, hysteresis read back

// ---- Exported functions ---------------------------------------------------

// One frame of the low NoOfBytes bytes of RegData (at most 4), most
// significant first, chip select low around it. Returns InputBuf[0].
uint8_t WriteRegister(unsigned long RegData, uint8_t NoOfBytes);

// Config Register = UConfig.
void Wr_Config_Tesmar(uint16_t UConfig);

// Returns the Config Register.
uint16_t Rd_Config_Tesmar(void);

// Register UReg (address already in bits 15..11) = UConfig.
void Wr_Tesmar(uint16_t UReg, uint16_t UConfig);

// Returns the register whose read command is UReg (address in bits 15..11).
uint16_t Rd_Tesmar(uint16_t UReg);

// Config Register = 0x0200: resets the converter. The caller waits before
// the next frame.
void SoftwareReset(void);

// Channel Register = UCh.
void Wr_Chn_Reg(uint16_t UCh);

// Returns the Channel Register.
uint16_t Rd_Chn_Reg(void);

// Returns the Alt Register.
uint16_t Rd_Alt_Reg(void);

// One CONVST pulse on P1.2, low then high.
void ConvStart(void);

// Low limit ULow and high limit UHi on channels 0 to 7.
void Config_Lmt_All(uint16_t ULow, uint16_t UHi);

// Low limit ULow and high limit UHi on channel Uch; nothing for Uch above 7.
void Config_Lmt_Ch(uint8_t Uch, uint16_t ULow, uint16_t UHi);

// Hysteresis UHys on channels 0 to 7.
void Config_Hys_All(uint16_t UHys);

// Hysteresis UHys on channel Uch; nothing for Uch above 7.
void Config_Hys_Ch(uint8_t Uch, uint16_t UHys);

// ChNum conversions, each a CONVST pulse and the all-zero frame, into
// ChData[0..ChNum-1]. Returns ChData[0].
uint16_t Single_Read_All_Data(void);

// Reads channel Uch's low limit, high limit and hysteresis into ChConfig.
// Returns ChConfig[0]; for Uch above 7 sends nothing and returns it unchanged.
uint16_t Rd_Chn_Def(uint16_t Uch);

#endif  // TESMAR_H
