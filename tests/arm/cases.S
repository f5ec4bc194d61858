@ Short instruction sequences for the core's tests (instruction_test.cpp):
@ each case runs from its first instruction to its end.

@case subs_borrow
  movs r0, #0
  subs r0, #1
@case adds_overflow
  adds r0, r0, #1
@case cmp_equal
  cmp r0, r1
@case lsls_carry
  lsls r0, r0, #1
@case lsrs_32
  lsrs r1, r0, #32
@case asrs_reg_40
  asrs r0, r1
@case rors_reg_32
  rors r0, r1
@case lsls_reg_0_keeps_carry
  lsls r0, r1
@case adcs_carry_in
  adcs r0, r1
@case sbcs_no_carry
  sbcs r0, r1
@case negs_zero
  negs r0, r0
@case muls
  muls r0, r1, r0
@case mvns_ands_orrs_eors_bics
  mvns r2, r0
  ands r3, r0, r3
  orrs r4, r0
  eors r5, r0
  bics r6, r0
@case tst_cmn
  tst r0, r1
  cmn r0, r1
@case add_high_registers
  add r8, r0
  mov r9, sp
  add sp, r8
@case sp_writes_clear_low_bits
  mov sp, r0
  mov r1, sp
  add sp, r2
  mov r2, sp
  add.w sp, sp, r3
  mov r3, sp
  addw sp, sp, #5
  mov r4, sp
  sub.w sp, sp, #3
  mov r5, sp
  mov.w sp, r6
  mov r6, sp
@case extend_reverse
  sxtb r1, r0
  sxth r2, r0
  uxtb r3, r0
  uxth r4, r0
  rev r5, r0
  rev16 r6, r0
  revsh r7, r0
@case loads_sign_extend
  ldrsb r2, [r1, r0]
  ldrsh r3, [r1, r0]
  ldrb r4, [r1, #0]
  ldrh r5, [r1, #0]
  ldr r6, [r1, #0]
@case stores_then_loads
  str r0, [r1, #4]
  strh r0, [r1, #8]
  strb r0, [r1, #12]
  ldr r2, [r1, #4]
  ldr r3, [r1, #8]
  ldr r4, [r1, #12]
@case sp_relative
  sub sp, #16
  str r0, [sp, #8]
  ldr r1, [sp, #8]
  add r2, sp, #8
  add sp, #16
@case literal_and_adr
  nop
  ldr r0, 1f
  adr r1, 1f
  b 2f
  .balign 4
1: .word 0x12345678
2:
@case stm_ldm
  stmia r1!, {r2, r3, r4}
  subs r1, #12
  ldmia r1!, {r5, r6, r7}
@case ldm_base_in_list
  ldmia r1, {r0, r1}
@case push_pop
  push {r0, r1, lr}
  movs r0, #0
  movs r1, #0
  pop {r2, r3, r4}
@case bl_bx_lr
  bl 1f
  movs r1, #2
  b 2f
1: movs r0, #1
  bx lr
2:
@case blx_reg
  adr r2, 1f
  adds r2, #1
  blx r2
  b 2f
  .balign 4
1: movs r0, #7
  bx lr
2:
@case pop_pc
  adr r0, 1f
  adds r0, #1
  push {r0}
  pop {pc}
  movs r1, #1
  .balign 4
1: movs r2, #2
@case cbz_cbnz
  cbz r0, 1f
  movs r2, #1
1: cbnz r1, 2f
  movs r3, #1
2: nop
@case b_conditional
  cmp r0, #5
  bgt 1f
  mov r1, r3
1: blt 2f
  mov r2, r3
2: nop
@case wide_branches
  cmp r0, #0
  beq.w 1f
  movs r1, #1
1: b.w 2f
  movs r2, #1
2: nop
@case it_then_else
  cmp r0, #0
  ite eq
  moveq r1, #1
  movne r1, #2
@case it_no_flags_inside
  cmp r0, #0
  itt eq
  addeq r1, r1, #1
  subeq r2, r2, #1
@case it_four
  cmp r0, #1
  ittee eq
  moveq r1, #1
  moveq r2, #1
  movne r3, #1
  movne r4, #1
@case it_flags_change_inside
  cmp r0, #0
  itt eq
  cmpeq r1, #1
  moveq r2, #5
@case msr_mrs_apsr
  msr APSR_nzcvq, r0
  mrs r1, APSR
@case mrs_xpsr_ipsr
  mrs r1, xPSR
  mrs r2, IPSR
  mrs r3, EPSR
@case primask_cps
  cpsid i
  mrs r0, PRIMASK
  cpsie i
  mrs r1, PRIMASK
  cpsid f
  mrs r2, FAULTMASK
  cpsie f
@case basepri_max
  msr BASEPRI, r0
  msr BASEPRI_MAX, r1
  mrs r2, BASEPRI
  msr BASEPRI_MAX, r3
  mrs r4, BASEPRI
@case process_stack
  msr PSP, r0
  movs r1, #2
  msr CONTROL, r1
  isb
  mov r2, sp
  mrs r3, MSP
  mrs r4, CONTROL
@case unprivileged_masks
  movs r1, #1
  msr CONTROL, r1
  isb
  cpsid i
  msr BASEPRI, r1
  mrs r2, PRIMASK
  mrs r3, CONTROL
  movs r1, #0
  msr CONTROL, r1
  mrs r4, CONTROL
@case hints_barriers
  yield
  sev
  wfe
  dmb
  dsb
  isb
  clrex
  nop.w
@case bx_even
  bx r0
@case svc
  nop
  svc #3
@case bkpt
  bkpt #0xAB
@case udf
  udf #1
@case coprocessor
  mrc p15, 0, r0, c0, c0, 0
@case ldm_unaligned
  ldmia r1!, {r2, r3}
@case ldr_unaligned
  ldr r2, [r1, #0]
@case store_to_flash
  str r0, [r1, #0]
@case port_access
  ldr r2, [r1, #4]
  str r0, [r1, #8]
@case self_modifying
  adds r1, #1
  blx r1
  mov r4, r0
  adr r2, 1f
  ldr r3, [r2]
  subs r1, #1
  str r3, [r1]
  adds r1, #1
  blx r1
  b 2f
  .balign 4
1: movs r0, #42
  bx lr
2:
@ The code at r1 - 1 is two NOPs, then `movs r0, #1; bx lr`; a block store
@ of two words puts `movs r0, #42; bx lr` in the second one.
@case self_modifying_stm
  blx r1
  mov r4, r0
  adr r2, 1f
  ldr r3, [r2]
  ldr r5, [r2, #4]
  subs r1, #1
  stm r1!, {r3, r5}
  subs r1, #7
  blx r1
  b 2f
  .balign 4
1: nop
  nop
  movs r0, #42
  bx lr
2:
@case self_modifying_stmdb
  blx r1
  mov r4, r0
  adr r2, 1f
  ldr r3, [r2]
  ldr r5, [r2, #4]
  adds r1, #7
  stmdb r1, {r3, r5}
  subs r1, #7
  blx r1
  b 2f
  .balign 4
1: nop
  nop
  movs r0, #42
  bx lr
2:
@case self_modifying_strd
  blx r1
  mov r4, r0
  adr r2, 1f
  ldrd r3, r5, [r2]
  subs r1, #1
  strd r3, r5, [r1]
  adds r1, #1
  blx r1
  b 2f
  .balign 4
1: nop
  nop
  movs r0, #42
  bx lr
2:
@ The code at r1 - 1 is `movs r0, #1; bx lr`; a store to the RAM bit-band
@ alias of bit 1 of its first byte makes it `movs r0, #3`.
@case self_modifying_bit_band
  blx r1
  mov r4, r0
  ldr r2, =0x22004004
  movs r3, #1
  str r3, [r2]
  blx r1
  b 1f
  .ltorg
1:
@case timing_alu
  movs r0, #1
  adds r0, r0, r0
  mov r8, r0
@case timing_branch
  b 1f
  nop
1: nop
@case timing_branch_not_taken
  cmp r0, #0
  beq 1f
1: nop
@case timing_bl_bx
  bl 1f
  b 2f
1: bx lr
2:
@case timing_loads
  ldr r2, [r1, #0]
  ldr r3, [r1, #4]
  ldr r4, [r1, #8]
@case timing_dependent_load
  ldr r2, [r1, #0]
  ldr r3, [r2, #0]
@case timing_stores
  str r2, [r1, #0]
  str r3, [r1, #4]
@case timing_load_store
  ldr r2, [r1, #0]
  str r2, [r1, #4]
@case timing_push_pop
  push {r0, r1, r2, r3, lr}
  pop {r0, r1, r2, r3}
  pop {r4}
@case timing_pop_pc
  adr r0, 1f
  adds r0, #1
  push {r0}
  pop {pc}
  .balign 4
1:
@case timing_ldm_stm
  stmia r1!, {r2, r3, r4}
  ldmia r1!, {r2, r3}
@case timing_it_skipped
  cmp r0, #0
  itt ne
  movne r1, #1
  movne r2, #1
@case timing_special
  mrs r2, PRIMASK
  msr PRIMASK, r2
  isb
  cpsie i
@case timing_mov_pc
  adr r2, 1f
  mov pc, r2
  .balign 4
1:
