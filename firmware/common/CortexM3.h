// Cortex-M3 core layer: access qualifiers and the nested vectored interrupt
// controller, as far as this firmware needs them.
//
// The device header defines IRQn_Type, __CM3_REV, __MPU_PRESENT,
// __NVIC_PRIO_BITS and __Vendor_SysTickConfig and then includes this file,
// so everything below may use IRQn_Type.

#ifndef CORTEXM3_H
#define CORTEXM3_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>  // static_assert in C11
#endif

#if !defined(__CM3_REV) || !defined(__NVIC_PRIO_BITS)
#error "CortexM3.h is included through the device header, after IRQn_Type"
#endif

#define __I volatile const  // read-only register or reserved filler
#define __O volatile   // write-only register
#define __IO volatile  // read/write register

// System control space and the interrupt controller inside it.
#define SCS_BASE (0xE000E000UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)

typedef struct {
  __IO uint32_t ISER[8];       // 0x000 interrupt set-enable
  uint32_t RESERVED0[24];      // 0x020
  __IO uint32_t ICER[8];       // 0x080 interrupt clear-enable
  uint32_t RESERVED1[24];      // 0x0A0
  __IO uint32_t ISPR[8];       // 0x100 interrupt set-pending
  uint32_t RESERVED2[24];      // 0x120
  __IO uint32_t ICPR[8];       // 0x180 interrupt clear-pending
  uint32_t RESERVED3[24];      // 0x1A0
  __IO uint32_t IABR[8];       // 0x200 interrupt active bits
  uint32_t RESERVED4[56];      // 0x220
  __IO uint8_t IP[240];        // 0x300 interrupt priority, one byte each
  uint32_t RESERVED5[644];     // 0x3F0
  __O uint32_t STIR;           // 0xE00 software trigger
} NVIC_Type;

static_assert(offsetof(NVIC_Type, ISER) == 0x000, "NVIC ISER offset");
static_assert(offsetof(NVIC_Type, ICER) == 0x080, "NVIC ICER offset");
static_assert(offsetof(NVIC_Type, ISPR) == 0x100, "NVIC ISPR offset");
static_assert(offsetof(NVIC_Type, ICPR) == 0x180, "NVIC ICPR offset");
static_assert(offsetof(NVIC_Type, IABR) == 0x200, "NVIC IABR offset");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IP offset");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC STIR offset");
static_assert(sizeof(NVIC_Type) == 0xE04, "NVIC block size");

#define NVIC ((NVIC_Type *)NVIC_BASE)

// Enables device interrupt IRQn: one 32-bit store of its bit into the
// set-enable word that holds it. Set-enable leaves every other interrupt as
// it was, so no read is needed.
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
  NVIC->ISER[((uint32_t)IRQn) >> 5] = (1UL << (((uint32_t)IRQn) & 0x1FUL));
}

#endif  // CORTEXM3_H
