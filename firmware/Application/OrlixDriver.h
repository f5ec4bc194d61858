// Board support: the SPI link to the converter, whole-board bring-up, the
// UART set-up, a busy-wait and a GPIO output helper.
//
// Pins: P0.1/P0.2 UART receive/transmit; P1.2 converter CONVST and P1.3
// converter chip select, GPIO outputs idling high; P1.4 to P1.7 SPI0 MISO,
// SCLK, MOSI, CS.

#ifndef ORLIXDRIVER_H
#define ORLIXDRIVER_H

#include <stdint.h>

// ---- Exported functions ---------------------------------------------------

// P1.4 to P1.7 to their SPI0 functions, SPI0 master at divider 0 in
// transmit-initiated mode, both FIFOs flushed.
void SPIINIT(void);

// Sends OutputBuffer[0..NoOfBytes-1], one byte in flight at a time, and
// stores the byte received with each at the same index of InputBuffer.
// Does not touch the chip-select line.
void SpiReadWrite(uint8_t *InputBuffer, uint8_t *OutputBuffer, uint8_t NoOfBytes);

// Watchdog, clocks, converter control pins, SPI0 and UART, in that order.
void OrlixInitialize(void);

// UART pins, 9600 baud 8-bit words, every UART interrupt source enabled.
void UARTINIT(void);

// Busy count-down of DelayTime passes, not tied to any clock.
void Delay(uint32_t DelayTime);

// Drives pin GpioNo (port * 16 + pin) high (OutputValue 1) or low (0) with
// one store to the port's GPSET or GPCLR; ignores other ports and values.
void OrlixGpioOutput(uint8_t GpioNo, uint8_t OutputValue);

#endif  // ORLIXDRIVER_H
