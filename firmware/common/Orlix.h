// Register map of the Orlix microcontroller: interrupt numbers, core
// settings, one structure per peripheral block with its registers at their
// hardware offsets, the base address of every instance and a typed pointer
// to it. The bit-field constants of every register come from OrlixFields.h,
// generated from OrlixFields.tsv.
//
// Data only: types, constants and macros. Every offset and block size is
// checked at compile time, in the cross build and in the host build alike.

#ifndef ORLIX_H
#define ORLIX_H

// Selects the structure-and-pointer view of the registers.
#define __NO_MMR_STRUCTS__ 0x0

typedef enum IRQn {
  // Cortex-M3 core exceptions
  Reset_IRQn = -15,
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  // Device interrupts; number 10 is not assigned
  WUT_IRQn = 0,
  EINT0_IRQn = 1,
  EINT1_IRQn = 2,
  EINT2_IRQn = 3,
  EINT3_IRQn = 4,
  EINT4_IRQn = 5,
  EINT5_IRQn = 6,
  EINT6_IRQn = 7,
  EINT7_IRQn = 8,
  WDT_IRQn = 9,
  TIMER0_IRQn = 11,
  TIMER1_IRQn = 12,
  ADC0_IRQn = 13,
  ADC1_IRQn = 14,
  SINC2_IRQn = 15,
  FLASH_IRQn = 16,
  UART_IRQn = 17,
  SPI0_IRQn = 18,
  SPI1_IRQn = 19,
  I2CS_IRQn = 20,
  I2CM_IRQn = 21,
  DMA_ERR_IRQn = 22,
  DMA_SPI1_TX_IRQn = 23,
  DMA_SPI1_RX_IRQn = 24,
  DMA_UART_TX_IRQn = 25,
  DMA_UART_RX_IRQn = 26,
  DMA_I2CS_TX_IRQn = 27,
  DMA_I2CS_RX_IRQn = 28,
  DMA_I2CM_TX_IRQn = 29,
  DMA_I2CM_RX_IRQn = 30,
  DMA_DAC_IRQn = 31,
  DMA_ADC0_IRQn = 32,
  DMA_ADC1_IRQn = 33,
  DMA_SINC2_IRQn = 34,
  PWM_TRIP_IRQn = 35,
  PWM_PAIR0_IRQn = 36,
  PWM_PAIR1_IRQn = 37,
  PWM_PAIR2_IRQn = 38
} IRQn_Type;

// Settings of the Cortex-M3 core, read by the core layer.
#define __CM3_REV 0x0200
#define __MPU_PRESENT 0
#define __NVIC_PRIO_BITS 3
#define __Vendor_SysTickConfig 0

#include "CortexM3.h"

#if (__NO_MMR_STRUCTS__ == 0)

// ---------------------------------------------------------------------------
// Blocks that the firmware addresses. Every register starts on a 4-byte
// boundary; the filler after it has the register's element width.
// ---------------------------------------------------------------------------

// Clock control. Sparse: its long reserved runs span the power-control,
// interrupt-configuration and reset-status blocks, declared separately.
typedef struct {
  __IO uint16_t CLKCON0;          // 0x000 clock divider, source, clock out
  __I uint16_t RESERVED0;         // 0x002
  __IO uint16_t CLKCON1;          // 0x004 per-peripheral clock dividers
  __I uint16_t RESERVED1[19];     // 0x006
  __IO uint16_t CLKDIS;           // 0x02C per-peripheral clock gates
  __I uint16_t RESERVED2[497];    // 0x02E
  __IO uint8_t XOSCCON;           // 0x410 crystal oscillator control
  __I uint8_t RESERVED3[51];      // 0x411
  __IO uint16_t CLKSYSDIV;        // 0x444 system clock halving
} KVX_CLKCTL_TypeDef;

static_assert(offsetof(KVX_CLKCTL_TypeDef, CLKCON0) == 0x000, "CLKCON0 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, RESERVED0) == 0x002, "CLKCTL RESERVED0 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, CLKCON1) == 0x004, "CLKCON1 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, RESERVED1) == 0x006, "CLKCTL RESERVED1 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, CLKDIS) == 0x02C, "CLKDIS offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, RESERVED2) == 0x02E, "CLKCTL RESERVED2 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, XOSCCON) == 0x410, "XOSCCON offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, RESERVED3) == 0x411, "CLKCTL RESERVED3 offset");
static_assert(offsetof(KVX_CLKCTL_TypeDef, CLKSYSDIV) == 0x444, "CLKSYSDIV offset");
static_assert(sizeof(KVX_CLKCTL_TypeDef) == 0x446, "KVX_CLKCTL_TypeDef size");

// Watchdog timer; its registers carry the names of timer 3.
typedef struct {
  __IO uint16_t T3LD;             // 0x00 load value
  __I uint16_t RESERVED0;         // 0x02
  __IO uint16_t T3VAL;            // 0x04 current count
  __I uint16_t RESERVED1;         // 0x06
  __IO uint16_t T3CON;            // 0x08 control
  __I uint16_t RESERVED2;         // 0x0A
  __IO uint16_t T3CLRI;           // 0x0C interrupt clear
  __I uint16_t RESERVED3[5];      // 0x0E
  __IO uint16_t T3STA;            // 0x18 status
} KVX_WDT_TypeDef;

static_assert(offsetof(KVX_WDT_TypeDef, T3LD) == 0x00, "T3LD offset");
static_assert(offsetof(KVX_WDT_TypeDef, RESERVED0) == 0x02, "WDT RESERVED0 offset");
static_assert(offsetof(KVX_WDT_TypeDef, T3VAL) == 0x04, "T3VAL offset");
static_assert(offsetof(KVX_WDT_TypeDef, RESERVED1) == 0x06, "WDT RESERVED1 offset");
static_assert(offsetof(KVX_WDT_TypeDef, T3CON) == 0x08, "T3CON offset");
static_assert(offsetof(KVX_WDT_TypeDef, RESERVED2) == 0x0A, "WDT RESERVED2 offset");
static_assert(offsetof(KVX_WDT_TypeDef, T3CLRI) == 0x0C, "T3CLRI offset");
static_assert(offsetof(KVX_WDT_TypeDef, RESERVED3) == 0x0E, "WDT RESERVED3 offset");
static_assert(offsetof(KVX_WDT_TypeDef, T3STA) == 0x18, "T3STA offset");
static_assert(sizeof(KVX_WDT_TypeDef) == 0x1A, "KVX_WDT_TypeDef size");

// One GPIO port of up to eight pins: a 2-bit function field per pin in
// GPCON, one bit per pin (bit n for pin n) in each byte register.
typedef struct {
  __IO uint16_t GPCON;            // 0x00 pin functions
  __I uint16_t RESERVED0;         // 0x02
  __IO uint8_t GPOEN;             // 0x04 output enable
  __I uint8_t RESERVED1[3];       // 0x05
  __IO uint8_t GPPUL;             // 0x08 pull-up enable
  __I uint8_t RESERVED2[3];       // 0x09
  __IO uint8_t GPOCE;             // 0x0C open-circuit enable
  __I uint8_t RESERVED3[7];       // 0x0D
  __IO uint8_t GPIN;              // 0x14 input levels
  __I uint8_t RESERVED4[3];       // 0x15
  __IO uint8_t GPOUT;             // 0x18 output levels
  __I uint8_t RESERVED5[3];       // 0x19
  __IO uint8_t GPSET;             // 0x1C set outputs by mask
  __I uint8_t RESERVED6[3];       // 0x1D
  __IO uint8_t GPCLR;             // 0x20 clear outputs by mask
  __I uint8_t RESERVED7[3];       // 0x21
  __IO uint8_t GPTGL;             // 0x24 toggle outputs by mask
} KVX_GPIO_TypeDef;

static_assert(offsetof(KVX_GPIO_TypeDef, GPCON) == 0x00, "GPCON offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED0) == 0x02, "GPIO RESERVED0 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPOEN) == 0x04, "GPOEN offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED1) == 0x05, "GPIO RESERVED1 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPPUL) == 0x08, "GPPUL offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED2) == 0x09, "GPIO RESERVED2 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPOCE) == 0x0C, "GPOCE offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED3) == 0x0D, "GPIO RESERVED3 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPIN) == 0x14, "GPIN offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED4) == 0x15, "GPIO RESERVED4 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPOUT) == 0x18, "GPOUT offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED5) == 0x19, "GPIO RESERVED5 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPSET) == 0x1C, "GPSET offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED6) == 0x1D, "GPIO RESERVED6 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPCLR) == 0x20, "GPCLR offset");
static_assert(offsetof(KVX_GPIO_TypeDef, RESERVED7) == 0x21, "GPIO RESERVED7 offset");
static_assert(offsetof(KVX_GPIO_TypeDef, GPTGL) == 0x24, "GPTGL offset");
static_assert(sizeof(KVX_GPIO_TypeDef) == 0x26, "KVX_GPIO_TypeDef size");

// Serial peripheral interface.
typedef struct {
  __IO uint16_t SPISTA;           // 0x00 status
  __I uint16_t RESERVED0;         // 0x02
  __IO uint8_t SPIRX;             // 0x04 receive data
  __I uint8_t RESERVED1[3];       // 0x05
  __IO uint8_t SPITX;             // 0x08 transmit data
  __I uint8_t RESERVED2[3];       // 0x09
  __IO uint16_t SPIDIV;           // 0x0C bit-rate divider
  __I uint16_t RESERVED3;         // 0x0E
  __IO uint16_t SPICON;           // 0x10 control
  __I uint16_t RESERVED4;         // 0x12
  __IO uint16_t SPIDMA;           // 0x14 DMA control
  __I uint16_t RESERVED5;         // 0x16
  __IO uint16_t SPICNT;           // 0x18 received byte count
} KVX_SPI_TypeDef;

static_assert(offsetof(KVX_SPI_TypeDef, SPISTA) == 0x00, "SPISTA offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED0) == 0x02, "SPI RESERVED0 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPIRX) == 0x04, "SPIRX offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED1) == 0x05, "SPI RESERVED1 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPITX) == 0x08, "SPITX offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED2) == 0x09, "SPI RESERVED2 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPIDIV) == 0x0C, "SPIDIV offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED3) == 0x0E, "SPI RESERVED3 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPICON) == 0x10, "SPICON offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED4) == 0x12, "SPI RESERVED4 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPIDMA) == 0x14, "SPIDMA offset");
static_assert(offsetof(KVX_SPI_TypeDef, RESERVED5) == 0x16, "SPI RESERVED5 offset");
static_assert(offsetof(KVX_SPI_TypeDef, SPICNT) == 0x18, "SPICNT offset");
static_assert(sizeof(KVX_SPI_TypeDef) == 0x1A, "KVX_SPI_TypeDef size");

// UART. Transmit and receive data share the byte at offset 0.
typedef struct {
  union {
    __IO uint8_t COMTX;           // 0x00 transmit data (write)
    __IO uint8_t COMRX;           // 0x00 receive data (read)
  };
  __I uint8_t RESERVED0[3];       // 0x01
  __IO uint8_t COMIEN;            // 0x04 interrupt enable
  __I uint8_t RESERVED1[3];       // 0x05
  __IO uint8_t COMIIR;            // 0x08 interrupt identification
  __I uint8_t RESERVED2[3];       // 0x09
  __IO uint8_t COMLCR;            // 0x0C line control
  __I uint8_t RESERVED3[3];       // 0x0D
  __IO uint8_t COMMCR;            // 0x10 modem control
  __I uint8_t RESERVED4[3];       // 0x11
  __IO uint8_t COMLSR;            // 0x14 line status
  __I uint8_t RESERVED5[3];       // 0x15
  __IO uint8_t COMMSR;            // 0x18 modem status
  __I uint8_t RESERVED6[11];      // 0x19
  __IO uint16_t COMFBR;           // 0x24 fractional baud rate
  __I uint16_t RESERVED7;         // 0x26
  __IO uint16_t COMDIV;           // 0x28 baud-rate divisor
  __I uint16_t RESERVED8[3];      // 0x2A
  __IO uint8_t COMCON;            // 0x30 UART enable
} KVX_UART_TypeDef;

static_assert(offsetof(KVX_UART_TypeDef, COMTX) == 0x00, "COMTX offset");
static_assert(offsetof(KVX_UART_TypeDef, COMRX) == 0x00, "COMRX offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED0) == 0x01, "UART RESERVED0 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMIEN) == 0x04, "COMIEN offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED1) == 0x05, "UART RESERVED1 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMIIR) == 0x08, "COMIIR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED2) == 0x09, "UART RESERVED2 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMLCR) == 0x0C, "COMLCR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED3) == 0x0D, "UART RESERVED3 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMMCR) == 0x10, "COMMCR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED4) == 0x11, "UART RESERVED4 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMLSR) == 0x14, "COMLSR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED5) == 0x15, "UART RESERVED5 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMMSR) == 0x18, "COMMSR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED6) == 0x19, "UART RESERVED6 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMFBR) == 0x24, "COMFBR offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED7) == 0x26, "UART RESERVED7 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMDIV) == 0x28, "COMDIV offset");
static_assert(offsetof(KVX_UART_TypeDef, RESERVED8) == 0x2A, "UART RESERVED8 offset");
static_assert(offsetof(KVX_UART_TypeDef, COMCON) == 0x30, "COMCON offset");
static_assert(sizeof(KVX_UART_TypeDef) == 0x32, "KVX_UART_TypeDef size");

// ---------------------------------------------------------------------------
// Blocks that no firmware code addresses. Their register layouts are not
// modelled here: each is declared with its first word only, so that its
// instance pointer has a type. A full layout replaces the placeholder
// member when code first needs one of its registers.
// ---------------------------------------------------------------------------

typedef struct { __IO uint32_t REG0; } KVX_TIMER_TypeDef;      // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_PWM_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_PWRCTL_TypeDef;     // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_RESET_TypeDef;      // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_INTERRUPT_TypeDef;  // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_WUT_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_FEE_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_I2C_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_ANA_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_DMA_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_ADC_TypeDef;        // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_ADCSTEP_TypeDef;    // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_ADCDMA_TypeDef;     // layout not modelled
typedef struct { __IO uint32_t REG0; } KVX_DAC_TypeDef;        // layout not modelled

// ---------------------------------------------------------------------------
// Base addresses of the peripheral instances.
// ---------------------------------------------------------------------------

#define KVX_TM0_ADDR 0x40000000UL
#define KVX_TM1_ADDR 0x40000400UL
#define KVX_PWM_ADDR 0x40001000UL
#define KVX_PWRCTL_ADDR 0x40002400UL
#define KVX_RESET_ADDR 0x40002440UL
#define KVX_INTERRUPT_ADDR 0x40002420UL
#define KVX_WDT_ADDR 0x40002580UL
#define KVX_WUT_ADDR 0x40002500UL
#define KVX_CLKCTL_ADDR 0x40002000UL
#define KVX_FEE_ADDR 0x40002800UL
#define KVX_I2C_ADDR 0x40003000UL
#define KVX_SPI0_ADDR 0x40004000UL
#define KVX_SPI1_ADDR 0x40004400UL
#define KVX_UART_ADDR 0x40005000UL
#define KVX_GP0_ADDR 0x40006000UL
#define KVX_GP1_ADDR 0x40006030UL
#define KVX_GP2_ADDR 0x40006060UL
#define KVX_ANA_ADDR 0x40008810UL
#define KVX_DMA_ADDR 0x40010000UL
#define KVX_NVIC_ADDR 0xE000E000UL
#define KVX_ADC0_ADDR 0x40030000UL
#define KVX_ADC1_ADDR 0x40030080UL
#define KVX_ADCSTEP_ADDR 0x400300E0UL
#define KVX_ADCTEST_ADDR 0x40030050UL
#define KVX_ADCDMA_ADDR 0x400300F0UL
#define KVX_EREFBUF_ADDR 0x400300D0UL
#define KVX_DAC_ADDR 0x40020000UL

// ---------------------------------------------------------------------------
// Instance pointers.
// ---------------------------------------------------------------------------

#define pKVX_TM0 ((KVX_TIMER_TypeDef *)KVX_TM0_ADDR)
#define pKVX_TM1 ((KVX_TIMER_TypeDef *)KVX_TM1_ADDR)
#define pKVX_PWM ((KVX_PWM_TypeDef *)KVX_PWM_ADDR)
#define pKVX_PWRCTL ((KVX_PWRCTL_TypeDef *)KVX_PWRCTL_ADDR)
#define pKVX_RESET ((KVX_RESET_TypeDef *)KVX_RESET_ADDR)
#define pKVX_INTERRUPT ((KVX_INTERRUPT_TypeDef *)KVX_INTERRUPT_ADDR)
#define pKVX_WDT ((KVX_WDT_TypeDef *)KVX_WDT_ADDR)
#define pKVX_WUT ((KVX_WUT_TypeDef *)KVX_WUT_ADDR)
#define pKVX_CLKCTL ((KVX_CLKCTL_TypeDef *)KVX_CLKCTL_ADDR)
#define pKVX_FEE ((KVX_FEE_TypeDef *)KVX_FEE_ADDR)
#define pKVX_I2C ((KVX_I2C_TypeDef *)KVX_I2C_ADDR)
#define pKVX_SPI0 ((KVX_SPI_TypeDef *)KVX_SPI0_ADDR)
#define pKVX_SPI1 ((KVX_SPI_TypeDef *)KVX_SPI1_ADDR)
#define pKVX_UART ((KVX_UART_TypeDef *)KVX_UART_ADDR)
#define pKVX_GP0 ((KVX_GPIO_TypeDef *)KVX_GP0_ADDR)
#define pKVX_GP1 ((KVX_GPIO_TypeDef *)KVX_GP1_ADDR)
#define pKVX_GP2 ((KVX_GPIO_TypeDef *)KVX_GP2_ADDR)
#define pKVX_ANA ((KVX_ANA_TypeDef *)KVX_ANA_ADDR)
#define pKVX_DMA ((KVX_DMA_TypeDef *)KVX_DMA_ADDR)
#define pKVX_ADC0 ((KVX_ADC_TypeDef *)KVX_ADC0_ADDR)
#define pKVX_ADC1 ((KVX_ADC_TypeDef *)KVX_ADC1_ADDR)
#define pKVX_ADCSTEP ((KVX_ADCSTEP_TypeDef *)KVX_ADCSTEP_ADDR)
#define pKVX_ADCDMA ((KVX_ADCDMA_TypeDef *)KVX_ADCDMA_ADDR)
#define pKVX_DAC ((KVX_DAC_TypeDef *)KVX_DAC_ADDR)

#endif  // __NO_MMR_STRUCTS__ == 0

// Bit-field constants of every register, and the general constants.
#include "OrlixFields.h"

#endif  // ORLIX_H
