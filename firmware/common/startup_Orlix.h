// Start-up of the Orlix: vector table, reset path, default handlers, and
// the stack and heap reservation.
//
// Every name here is extern "C": the vector table, the linker script and
// the reset path refer to these symbols by their plain names. A function
// of the same name elsewhere in the program replaces a weak handler here.

#ifndef STARTUP_ORLIX_H
#define STARTUP_ORLIX_H

#include <stddef.h>
#include <stdint.h>

// ---- Definitions ----------------------------------------------------------

#define STACK_MEM_SIZE 1024U  // main stack, in bytes
#define HEAP_MEM_SIZE 512U    // reserved heap, in bytes; nothing allocates

typedef void (*IsrHandler)(void);

// The 56-word exception vector table, word 0 at address 0.
typedef struct {
  const void *initial_sp;        // word 0: initial main stack pointer
  IsrHandler reset;              // word 1
  IsrHandler nmi;                // word 2
  IsrHandler hard_fault;         // word 3
  IsrHandler mem_manage;         // word 4
  IsrHandler bus_fault;          // word 5
  IsrHandler usage_fault;        // word 6
  IsrHandler reserved_7_10[4];   // words 7 to 10, 0
  IsrHandler sv_call;            // word 11
  IsrHandler debug_monitor;      // word 12
  IsrHandler reserved_13;        // word 13, 0
  IsrHandler pend_sv;            // word 14
  IsrHandler systick;            // word 15
  IsrHandler irq[40];            // words 16 to 55: device interrupts 0 to 39
} VectorTable;

static_assert(sizeof(VectorTable) == 56 * 4, "the vector table has 56 words");
static_assert(offsetof(VectorTable, irq) == 16 * 4, "device interrupts start at word 16");
static_assert(offsetof(VectorTable, sv_call) == 11 * 4, "SVCall sits at word 11");

// ---- Data -----------------------------------------------------------------

extern "C" {

extern const VectorTable __Vectors;

extern uint8_t Heap_Mem[HEAP_MEM_SIZE];
extern uint8_t Stack_Mem[STACK_MEM_SIZE];
extern uint8_t __initial_sp[];  // linker symbol: end of Stack_Mem

// ---- Exported functions ---------------------------------------------------

void Reset_Handler(void);

// Answers the run-time query for stack and heap placement in r0 to r3, as
// the classic four-word register return does: r0 heap base (Heap_Mem),
// r1 stack base (__initial_sp), r2 heap limit (end of Heap_Mem), r3 stack
// limit (Stack_Mem). A C++ caller cannot receive a four-word register
// return, so it is called from the reset path's assembly only.
void __user_initial_stackheap(void);

void Default_Handler(void);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);

void WakeUp_Int_Handler(void);
void Ext_Int0_Handler(void);
void Ext_Int1_Handler(void);
void Ext_Int2_Handler(void);
void Ext_Int3_Handler(void);
void Ext_Int4_Handler(void);
void Ext_Int5_Handler(void);
void Ext_Int6_Handler(void);
void Ext_Int7_Handler(void);
void WDog_Tmr_Int_Handler(void);
void GP_Tmr0_Int_Handler(void);
void GP_Tmr1_Int_Handler(void);
void ADC0_Int_Handler(void);
void ADC1_Int_Handler(void);
void SINC2_Int_Handler(void);
void Flsh_Int_Handler(void);
void UART_Int_Handler(void);
void SPI0_Int_Handler(void);
void SPI1_Int_Handler(void);
void I2C0_Slave_Int_Handler(void);
void I2C0_Master_Int_Handler(void);
void DMA_Err_Int_Handler(void);
void DMA_SPI1_TX_Int_Handler(void);
void DMA_SPI1_RX_Int_Handler(void);
void DMA_UART_TX_Int_Handler(void);
void DMA_UART_RX_Int_Handler(void);
void DMA_I2C0_STX_Int_Handler(void);
void DMA_I2C0_SRX_Int_Handler(void);
void DMA_I2C0_MTX_Int_Handler(void);
void DMA_I2C0_MRX_Int_Handler(void);
void DMA_DAC_Out_Int_Handler(void);
void DMA_ADC0_Int_Handler(void);
void DMA_ADC1_Int_Handler(void);
void DMA_SINC2_Int_Handler(void);
void PWMTRIP_Int_Handler(void);
void PWM0_Int_Handler(void);
void PWM1_Int_Handler(void);
void PWM2_Int_Handler(void);

}  // extern "C"

#endif  // STARTUP_ORLIX_H
