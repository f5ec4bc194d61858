@ Programs for the exception model on the running core (exception_program_test.cpp).
@ Each is placed at 0x100 in flash; its handlers sit at fixed offsets that
@ the test's vector table points at:
@   +0x080 HardFault   +0x0C0 IRQ 0   +0x100 PendSV   +0x180 SVCall
@ Results go to RAM at 0x20000000 (the test names each word).

@case pend_then_unmask
  @ A store to ISPR pends IRQ 0: it is taken before the next instruction.
  ldr r2, =0xE000E200
  movs r3, #1
  str r3, [r2]
  movs r0, #0x11          @ +6: the return address the handler must see
  @ Masked by PRIMASK it waits; CPSIE takes it before the next instruction.
  cpsid i
  str r3, [r2]
  movs r0, #0x22
  cpsie i
  movs r0, #0x33
  b .
  .org 0xC0
  @ IRQ 0: record the stacked PC and r0, per entry.
  ldr r1, =0x20000000
  ldr r2, [r1]            @ entries so far
  lsls r3, r2, #3
  adds r3, r1
  ldr r0, [sp, #24]
  str r0, [r3, #4]
  ldr r0, [sp, #0]
  str r0, [r3, #8]
  adds r2, #1
  str r2, [r1]
  bx lr
  .ltorg

@case unprivileged_scs
  @ Thread mode drops privilege, then reads ICSR: a precise BusFault.
  movs r0, #1
  msr control, r0
  isb
  ldr r1, =0xE000ED04
  ldr r2, [r1]            @ +12: faults
  b .
  .ltorg
  .org 0x80
  b .                     @ HardFault

@case rtos
  @ Two threads on the process stack, switched by PendSV, which SVC requests.
  @ Thread A counts in r4 (and at 0x20000000), thread B in r7 (0x20000004);
  @ each also checks that r4-r7 and r8-r11 hold what it left there.
  @ Thread B's first context, at the top of its stack: r4-r7, r8-r11, then
  @ the frame r0-r3, r12, lr, pc, xpsr that the return from PendSV pops.
  ldr r0, =0x20000C00
  subs r0, #64
  adr r1, thread_b
  adds r1, #1
  str r1, [r0, #56]       @ pc (bit 0 is cleared on return)
  ldr r1, =0x01000000
  str r1, [r0, #60]       @ xpsr: Thumb
  ldr r1, =0x20000010
  str r0, [r1, #4]        @ tcb[1] = B's PSP
  movs r2, #0
  str r2, [r1, #8]        @ current = 0
  ldr r0, =0x20000800     @ thread A's stack
  msr psp, r0
  movs r0, #2
  msr control, r0         @ thread mode on the PSP
  isb
thread_a:
  movs r4, #0
  ldr r5, =0x5555AAAA
  mov r8, r5
  mov r11, r5
1:
  adds r4, #1
  ldr r1, =0x20000000
  str r4, [r1]
  svc #0
  cmp r8, r5
  bne fail
  cmp r11, r5
  bne fail
  b 1b
  .ltorg
  .align 2
thread_b:
  movs r7, #0
  ldr r6, =0x12345678
  mov r9, r6
  mov r10, r6
1:
  adds r7, #1
  ldr r1, =0x20000004
  str r7, [r1]
  svc #0
  cmp r9, r6
  bne fail
  cmp r10, r6
  bne fail
  b 1b
fail:
  ldr r1, =0x20000008
  str r1, [r1]
  b fail
  .ltorg
  .org 0x100
  @ PendSV: save r4-r11 below the PSP, switch, restore.
  mrs r0, psp
  subs r0, #32
  stmia r0!, {r4-r7}
  mov r4, r8
  mov r5, r9
  mov r6, r10
  mov r7, r11
  stmia r0!, {r4-r7}
  subs r0, #32
  ldr r1, =0x20000010
  ldr r2, [r1, #8]        @ current
  lsls r3, r2, #2
  str r0, [r1, r3]        @ tcb[current] = PSP
  movs r3, #1
  eors r2, r3
  str r2, [r1, #8]
  lsls r3, r2, #2
  ldr r0, [r1, r3]        @ the other's PSP
  adds r0, #16
  ldmia r0!, {r4-r7}
  mov r8, r4
  mov r9, r5
  mov r10, r6
  mov r11, r7
  msr psp, r0
  subs r0, #32
  ldmia r0!, {r4-r7}
  bx lr
  .ltorg
  .org 0x180
  @ SVCall: pend PendSV, which runs once SVCall returns (lower priority).
  ldr r0, =0xE000ED04
  ldr r1, =0x10000000
  str r1, [r0]
  bx lr
  .ltorg

@case sleep_on_exit
  @ Everything after the start-up runs in IRQ 0: SLEEPONEXIT, then the pend.
  ldr r2, =0xE000ED10
  movs r3, #2
  str r3, [r2]            @ SCR.SLEEPONEXIT
  ldr r2, =0xE000E200
  movs r3, #1
  str r3, [r2]            @ ISPR: IRQ 0
  movs r0, #0x55          @ runs once the core wakes with IRQ 0 masked
  b .
  .ltorg
  .org 0xC0
  @ IRQ 0: count, and record the SP it runs on.
  ldr r1, =0x20000000
  ldr r2, [r1]
  adds r2, #1
  str r2, [r1]
  mov r3, sp
  str r3, [r1, #4]
  bx lr
  .ltorg

@case svc_then_tail_chain
  @ SVC from thread mode; its handler pends IRQ 0, which has the same
  @ priority and so waits for the return, and is tail-chained there.
  ldr r2, =0xE000E200     @ ISPR0
  movs r3, #1
  svc #0
  movs r0, #0x11          @ +6: the return address of both exceptions
  b .
  .ltorg
  .org 0xC0
  bx lr                   @ IRQ 0
  .org 0x180
  str r3, [r2]            @ SVCall: pend IRQ 0
  bx lr

@case stacked_ipsr_out_of_range
  @ IRQ 0, below SVCall's priority, calls SVC; the SVC handler rewrites the
  @ stacked xPSR of IRQ 0's context to IPSR 0x1FF, a number with no exception
  @ behind it, and returns there. IRQ 0's own return then returns exception
  @ 0x1FF, which is not active: a UsageFault (INVPC), escalated to HardFault.
  ldr r2, =0xE000E400     @ IPR0
  movs r3, #0x80
  strb r3, [r2]
  ldr r2, =0xE000E100     @ ISER0
  movs r3, #1
  str r3, [r2]
  ldr r2, =0xE000E200     @ ISPR0
  str r3, [r2]
  b .
  .ltorg
  .org 0x80
  b .                     @ HardFault
  .org 0xC0
  svc #0                  @ IRQ 0
  bx lr
  .org 0x180
  ldr r0, [sp, #28]       @ SVCall: the stacked xPSR
  lsrs r0, r0, #9
  lsls r0, r0, #9
  movw r1, #0x1FF
  orrs r0, r1
  str r0, [sp, #28]
  bx lr
