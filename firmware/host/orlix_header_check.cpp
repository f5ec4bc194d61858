// Compiles the register-map header on the host: every offset and size check
// in it runs at build time. The checks below tie the header's pieces together.
#include "Orlix.h"

static_assert(sizeof(pKVX_GP0->GPCON) == 2, "GPCON is a halfword register");
static_assert(sizeof(pKVX_GP0->GPTGL) == 1, "GPTGL is a byte register");
static_assert(sizeof(pKVX_UART->COMTX) == 1, "COMTX is a byte register");
static_assert(KVX_GP1_ADDR - KVX_GP0_ADDR == 0x30, "GPIO ports are 0x30 bytes apart");
static_assert(KVX_GP2_ADDR - KVX_GP1_ADDR == 0x30, "GPIO ports are 0x30 bytes apart");
static_assert(sizeof(KVX_GPIO_TypeDef) <= 0x30, "GPIO ports do not overlap");
static_assert(ISER0_UART_EN == (1 << UART_IRQn), "ISER0_UART_EN enables UART_IRQn");
