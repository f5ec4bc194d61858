// Start-up of the Orlix.
//
// The core loads the stack pointer from word 0 of the vector table and
// starts Reset_Handler from word 1. Reset_Handler copies the initial data
// into RAM, zeroes the zero-initialised data together with the heap and
// the stack, sets the stack pointer from the stack-and-heap query and calls
// main. No clock or board set-up happens here; main does all of it.

#include "startup_Orlix.h"

// ---- Data -----------------------------------------------------------------

// The stack and heap reservations. The linker script places the heap
// directly above .bss and the stack directly above the heap; the zero fill
// covers both.
__attribute__((section(".heap"), aligned(8), used)) uint8_t Heap_Mem[HEAP_MEM_SIZE];
__attribute__((section(".stack"), aligned(8), used)) uint8_t Stack_Mem[STACK_MEM_SIZE];

// The vector table; the linker script puts section RESET at address 0.
extern "C" __attribute__((section("RESET"), used)) const VectorTable __Vectors = {
    .initial_sp = __initial_sp,
    .reset = Reset_Handler,
    .nmi = NMI_Handler,
    .hard_fault = HardFault_Handler,
    .mem_manage = MemManage_Handler,
    .bus_fault = BusFault_Handler,
    .usage_fault = UsageFault_Handler,
    .reserved_7_10 = {nullptr, nullptr, nullptr, nullptr},
    .sv_call = SVC_Handler,
    .debug_monitor = DebugMon_Handler,
    .reserved_13 = nullptr,
    .pend_sv = PendSV_Handler,
    .systick = SysTick_Handler,
    .irq = {
        WakeUp_Int_Handler,        // 0
        Ext_Int0_Handler,          // 1
        Ext_Int1_Handler,          // 2
        Ext_Int2_Handler,          // 3
        Ext_Int3_Handler,          // 4
        Ext_Int4_Handler,          // 5
        Ext_Int5_Handler,          // 6
        Ext_Int6_Handler,          // 7
        Ext_Int7_Handler,          // 8
        WDog_Tmr_Int_Handler,      // 9
        nullptr,                   // 10, reserved
        GP_Tmr0_Int_Handler,       // 11
        GP_Tmr1_Int_Handler,       // 12
        ADC0_Int_Handler,          // 13
        ADC1_Int_Handler,          // 14
        SINC2_Int_Handler,         // 15
        Flsh_Int_Handler,          // 16
        UART_Int_Handler,          // 17
        SPI0_Int_Handler,          // 18
        SPI1_Int_Handler,          // 19
        I2C0_Slave_Int_Handler,    // 20
        I2C0_Master_Int_Handler,   // 21
        DMA_Err_Int_Handler,       // 22
        DMA_SPI1_TX_Int_Handler,   // 23
        DMA_SPI1_RX_Int_Handler,   // 24
        DMA_UART_TX_Int_Handler,   // 25
        DMA_UART_RX_Int_Handler,   // 26
        DMA_I2C0_STX_Int_Handler,  // 27
        DMA_I2C0_SRX_Int_Handler,  // 28
        DMA_I2C0_MTX_Int_Handler,  // 29
        DMA_I2C0_MRX_Int_Handler,  // 30
        DMA_DAC_Out_Int_Handler,   // 31
        DMA_ADC0_Int_Handler,      // 32
        DMA_ADC1_Int_Handler,      // 33
        DMA_SINC2_Int_Handler,     // 34
        PWMTRIP_Int_Handler,       // 35
        PWM0_Int_Handler,          // 36
        PWM1_Int_Handler,          // 37
        PWM2_Int_Handler,          // 38
        nullptr,                   // 39, reserved
    },
};

// ---- Handlers -------------------------------------------------------------

// Each fault and system exception stops the core in a loop of its own, so a
// debugger shows at once which one was taken.
#define ORLIX_STOP_HANDLER(name) \
  extern "C" __attribute__((weak)) void name(void) { for (;;) { __asm__ volatile(""); } }

ORLIX_STOP_HANDLER(NMI_Handler)
ORLIX_STOP_HANDLER(HardFault_Handler)
ORLIX_STOP_HANDLER(MemManage_Handler)
ORLIX_STOP_HANDLER(BusFault_Handler)
ORLIX_STOP_HANDLER(UsageFault_Handler)
ORLIX_STOP_HANDLER(SVC_Handler)
ORLIX_STOP_HANDLER(DebugMon_Handler)
ORLIX_STOP_HANDLER(PendSV_Handler)
ORLIX_STOP_HANDLER(SysTick_Handler)

// Every device interrupt that the program does not handle stops here.
extern "C" void Default_Handler(void) {
  for (;;) {
    __asm__ volatile("");
  }
}

#define ORLIX_DEFAULT_HANDLER(name) \
  extern "C" void name(void) __attribute__((weak, alias("Default_Handler")));

ORLIX_DEFAULT_HANDLER(WakeUp_Int_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int0_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int1_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int2_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int3_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int4_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int5_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int6_Handler)
ORLIX_DEFAULT_HANDLER(Ext_Int7_Handler)
ORLIX_DEFAULT_HANDLER(WDog_Tmr_Int_Handler)
ORLIX_DEFAULT_HANDLER(GP_Tmr0_Int_Handler)
ORLIX_DEFAULT_HANDLER(GP_Tmr1_Int_Handler)
ORLIX_DEFAULT_HANDLER(ADC0_Int_Handler)
ORLIX_DEFAULT_HANDLER(ADC1_Int_Handler)
ORLIX_DEFAULT_HANDLER(SINC2_Int_Handler)
ORLIX_DEFAULT_HANDLER(Flsh_Int_Handler)
ORLIX_DEFAULT_HANDLER(UART_Int_Handler)
ORLIX_DEFAULT_HANDLER(SPI0_Int_Handler)
ORLIX_DEFAULT_HANDLER(SPI1_Int_Handler)
ORLIX_DEFAULT_HANDLER(I2C0_Slave_Int_Handler)
ORLIX_DEFAULT_HANDLER(I2C0_Master_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_Err_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_SPI1_TX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_SPI1_RX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_UART_TX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_UART_RX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_I2C0_STX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_I2C0_SRX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_I2C0_MTX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_I2C0_MRX_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_DAC_Out_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_ADC0_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_ADC1_Int_Handler)
ORLIX_DEFAULT_HANDLER(DMA_SINC2_Int_Handler)
ORLIX_DEFAULT_HANDLER(PWMTRIP_Int_Handler)
ORLIX_DEFAULT_HANDLER(PWM0_Int_Handler)
ORLIX_DEFAULT_HANDLER(PWM1_Int_Handler)
ORLIX_DEFAULT_HANDLER(PWM2_Int_Handler)

// ---- Exported functions ---------------------------------------------------

// Heap base, stack base, heap limit and stack limit in r0 to r3. Naked, so
// it touches no stack and can run before the stack pointer is final.
extern "C" __attribute__((naked)) void __user_initial_stackheap(void) {
  __asm__ volatile(
      "ldr r0, =Heap_Mem\n"
      "ldr r1, =__initial_sp\n"
      "ldr r2, =__heap_limit\n"
      "ldr r3, =Stack_Mem\n"
      "bx lr\n"
      ".ltorg\n");
}

// The reset path, in assembly so that no compiler setting can put a
// variable on the stack while the stack itself is being zeroed: the copy
// and the fill run in r0 to r3 only, one word at a time, and the linker
// script keeps every bound word-aligned. The stack pointer already holds
// __initial_sp from word 0; it is set again from the query, rounded down to
// 8, before main. main never returns; should it, the core stops here.
extern "C" __attribute__((weak, naked, noreturn)) void Reset_Handler(void) {
  __asm__ volatile(
      "ldr r0, =__data_load\n"
      "ldr r1, =__data_start\n"
      "ldr r2, =__data_end\n"
      "1: cmp r1, r2\n"
      "bhs 2f\n"
      "ldr r3, [r0], #4\n"
      "str r3, [r1], #4\n"
      "b 1b\n"
      "2: ldr r1, =__bss_start\n"
      "ldr r2, =__bss_end\n"
      "movs r3, #0\n"
      "3: cmp r1, r2\n"
      "bhs 4f\n"
      "str r3, [r1], #4\n"
      "b 3b\n"
      "4: bl __user_initial_stackheap\n"
      "bic r1, r1, #7\n"
      "mov sp, r1\n"
      "bl main\n"
      "5: b 5b\n"
      ".ltorg\n");
}
