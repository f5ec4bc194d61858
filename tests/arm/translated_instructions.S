@ Cases for every instruction identity the block translator compiles (the
@ test checks that each has one), for translated_instruction_test.cpp. It runs each
@ inside a block, on random registers, flags and memory, with r1 a base in RAM
@ (or the device, through the port) and r2 a small index; cases whose names
@ do not begin with flow_ also run as the one instruction of an IT block.

@case adds_imm3
  adds r0, r1, #3

@case adds_imm8
  adds r0, #200

@case subs_imm3
  subs r0, r1, #3

@case subs_imm8
  subs r0, #200

@case adds_reg
  adds r0, r1, r2

@case subs_reg
  subs r0, r1, r2

@case adcs
  adcs r0, r1

@case sbcs
  sbcs r0, r1

@case rsbs
  rsbs r0, r1, #0

@case cmp_imm
  cmp r0, #77

@case cmp_reg
  cmp r0, r1

@case cmp_high
  cmp r8, r1

@case cmn
  cmn r0, r1

@case add_high
  add r8, r1

@case add_sp_imm
  add r0, sp, #16

@case add_sp_sp
  add sp, #16

@case sub_sp_sp
  sub sp, #16

@case mov_high
  mov r8, r1

@case mov_to_sp
  mov sp, r1

@case movs_imm
  movs r0, #200

@case ands
  ands r0, r1

@case eors
  eors r0, r1

@case orrs
  orrs r0, r1

@case bics
  bics r0, r1

@case mvns
  mvns r0, r1

@case tst
  tst r0, r1

@case lsls_imm
  lsls r0, r1, #5

@case lsrs_imm
  lsrs r0, r1, #5

@case lsrs_32
  lsrs r0, r1, #32

@case asrs_imm
  asrs r0, r1, #7

@case asrs_32
  asrs r0, r1, #32

@case muls
  muls r0, r1, r0

@case rev
  rev r0, r1

@case uxtb
  uxtb r0, r1

@case uxth
  uxth r0, r1

@case sxtb
  sxtb r0, r1

@case sxth
  sxth r0, r1

@case adr
  adr r0, 1f
  movs r3, #1
  .align 2
  1:

@case ldr_imm
  ldr r0, [r1, #8]

@case ldrb_imm
  ldrb r0, [r1, #3]

@case ldrh_imm
  ldrh r0, [r1, #6]

@case ldr_sp
  ldr r0, [sp, #8]

@case ldr_reg
  ldr r0, [r1, r2]

@case ldrb_reg
  ldrb r0, [r1, r2]

@case ldrh_reg
  ldrh r0, [r1, r2]

@case ldrsb_reg
  ldrsb r0, [r1, r2]

@case ldrsh_reg
  ldrsh r0, [r1, r2]

@case str_imm
  str r0, [r1, #8]

@case strb_imm
  strb r0, [r1, #3]

@case strh_imm
  strh r0, [r1, #6]

@case str_sp
  str r0, [sp, #8]

@case str_reg
  str r0, [r1, r2]

@case strb_reg
  strb r0, [r1, r2]

@case strh_reg
  strh r0, [r1, r2]

@case ldr_literal
  ldr r0, 1f
  b 2f
  .align 2
  1: .word 0x89ABCDEF
  2:

@case and_imm_w
  and.w r0, r1, #0x3FC00

@case ands_imm_w
  ands.w r0, r1, #0xFF000000

@case ands_reg_w
  ands.w r0, r1, r2, lsl #3

@case and_reg_w
  and.w r0, r1, r2, asr #7

@case bic_imm_w
  bic.w r0, r1, #0x3FC00

@case bics_imm_w
  bics.w r0, r1, #0xFF000000

@case bics_reg_w
  bics.w r0, r1, r2, lsl #3

@case bic_reg_w
  bic.w r0, r1, r2, asr #7

@case orr_imm_w
  orr.w r0, r1, #0x3FC00

@case orrs_imm_w
  orrs.w r0, r1, #0xFF000000

@case orrs_reg_w
  orrs.w r0, r1, r2, lsl #3

@case orr_reg_w
  orr.w r0, r1, r2, asr #7

@case orn_imm_w
  orn.w r0, r1, #0x3FC00

@case orns_imm_w
  orns.w r0, r1, #0xFF000000

@case orns_reg_w
  orns.w r0, r1, r2, lsl #3

@case orn_reg_w
  orn.w r0, r1, r2, asr #7

@case eor_imm_w
  eor.w r0, r1, #0x3FC00

@case eors_imm_w
  eors.w r0, r1, #0xFF000000

@case eors_reg_w
  eors.w r0, r1, r2, lsl #3

@case eor_reg_w
  eor.w r0, r1, r2, asr #7

@case add_imm_w
  add.w r0, r1, #0x3FC00

@case adds_imm_w
  adds.w r0, r1, #0xFF000000

@case adds_reg_w
  adds.w r0, r1, r2, lsl #3

@case add_reg_w
  add.w r0, r1, r2, asr #7

@case adc_imm_w
  adc.w r0, r1, #0x3FC00

@case adcs_imm_w
  adcs.w r0, r1, #0xFF000000

@case adcs_reg_w
  adcs.w r0, r1, r2, lsl #3

@case adc_reg_w
  adc.w r0, r1, r2, asr #7

@case sbc_imm_w
  sbc.w r0, r1, #0x3FC00

@case sbcs_imm_w
  sbcs.w r0, r1, #0xFF000000

@case sbcs_reg_w
  sbcs.w r0, r1, r2, lsl #3

@case sbc_reg_w
  sbc.w r0, r1, r2, asr #7

@case sub_imm_w
  sub.w r0, r1, #0x3FC00

@case subs_imm_w
  subs.w r0, r1, #0xFF000000

@case subs_reg_w
  subs.w r0, r1, r2, lsl #3

@case sub_reg_w
  sub.w r0, r1, r2, asr #7

@case rsb_imm_w
  rsb.w r0, r1, #0x3FC00

@case rsbs_imm_w
  rsbs.w r0, r1, #0xFF000000

@case rsbs_reg_w
  rsbs.w r0, r1, r2, lsl #3

@case rsb_reg_w
  rsb.w r0, r1, r2, asr #7

@case tst_imm_w
  tst.w r1, #0x80008000

@case tst_reg_w
  tst.w r1, r2, ror #9

@case teq_imm_w
  teq.w r1, #0x80008000

@case teq_reg_w
  teq.w r1, r2, ror #9

@case cmp_imm_w
  cmp.w r1, #0x3FC00

@case cmp_reg_w
  cmp.w r1, r2, ror #9

@case cmn_imm_w
  cmn.w r1, #0x3FC00

@case cmn_reg_w
  cmn.w r1, r2, ror #9

@case mov_imm_w
  mov.w r0, #0xFF00FF00

@case movs_imm_w
  movs.w r0, #0xC0000000

@case mvn_imm_w
  mvn.w r0, #0x55

@case mvns_reg_w
  mvns.w r0, r1, lsr #31

@case movs_reg_w
  lsls.w r0, r1, #1

@case mov_reg_w
  asr.w r0, r1, #32

@case add_sp_imm_w
  add.w r0, sp, #256

@case sub_sp_imm_w
  sub.w sp, sp, #8

@case movw
  movw r0, #0xBEEF

@case uxtb_w
  uxtb.w r0, r1, ror #8

@case uxth_w
  uxth.w r0, r1, ror #16

@case sxtb_w
  sxtb.w r0, r1, ror #24

@case sxth_w
  sxth.w r0, r1

@case ldr_imm12
  ldr.w r0, [r1, #20]

@case ldr_neg
  ldr r0, [r1, #-20]

@case ldr_pre
  ldr r0, [r1, #4]!

@case ldr_post
  ldr r0, [r1], #-8

@case ldr_reg_w
  ldr.w r0, [r1, r2, lsl #2]

@case ldrb_w
  ldrb.w r0, [r1, #7]

@case ldrsb_w
  ldrsb.w r0, [r1, #7]

@case ldrh_w
  ldrh.w r0, [r1, #6]

@case ldrsh_w
  ldrsh.w r0, [r1, #-6]

@case ldrsh_reg_w
  ldrsh.w r0, [r1, r2, lsl #1]

@case str_imm12
  str.w r0, [r1, #20]

@case str_pre
  str r0, [r1, #-4]!

@case str_post
  str r0, [r1], #8

@case strb_w
  strb.w r0, [r1, #5]

@case strh_reg_w
  strh.w r0, [r1, r2, lsl #1]

@case ldr_literal_w
  ldr.w r0, 1f
  b 2f
  .align 2
  1: .word 0x13579BDF
  2:

@case flow_ldrh_literal_neg
  b 2f
  .align 2
  1: .word 0x2468ACE0
  2:
  ldrh.w r0, 1b

@case flow_push_pop
  push {r0, r4, lr}
  pop {r1, r5, r6}

@case flow_ldm
  ldm r1!, {r0, r3}
  ldm r1, {r1, r4}

@case flow_pop_pc
  adr r3, 1f + 1
  push {r3}
  pop {pc}
  movs r0, #1
  .align 2
  1: movs r4, #4

@case flow_bx
  adr r3, 1f + 1
  bx r3
  movs r0, #1
  .align 2
  1: movs r4, #4

@case flow_blx
  adr r3, 1f + 1
  blx r3
  movs r0, #1
  .align 2
  1: movs r4, #4

@case flow_b
  b 1f
  movs r0, #1
  1: movs r4, #4

@case flow_b_w
  b.w 1f
  movs r0, #1
  1: movs r4, #4

@case flow_b_cond
  bne 1f
  movs r0, #1
  1: movs r4, #4

@case flow_b_cond_w
  bcc.w 1f
  movs r0, #1
  1: movs r4, #4

@case flow_cbz
  cbz r0, 1f
  movs r0, #1
  1: movs r4, #4

@case flow_cbnz
  cbnz r0, 1f
  movs r0, #1
  1: movs r4, #4

@case flow_bl_return
  mov r8, lr
  bl 1f
  movs r4, #4
  mov lr, r8
  b 2f
  1: adds r0, #1
  bx lr
  2:

@case flow_loop
  movs r3, #3
  1: adds r0, r1
  subs r3, #1
  bne 1b

@case flow_it_block
  ittee gt
  addgt r0, r1
  ldrgt r3, [r1, #4]
  strle r0, [r1, #8]
  ldrle r4, [r1, #12]

@case flow_it_loads
  itte lo
  ldrlo r3, [r1]
  ldrlo r4, [r1, #4]
  ldrhs r5, [r1, #8]
  ldr r6, [r1, #12]

@case lsr_imm_w
  lsrs.w r0, r1, #9

@case ror_imm_w
  ror.w r0, r1, #13

@case strb_imm8
  strb r0, [r1, #-3]!

@case strb_reg_w
  strb.w r0, [r1, r2]

@case strh_imm12
  strh.w r0, [r1, #10]

@case strh_imm8
  strh r0, [r1], #6

@case str_reg_w
  str.w r0, [r1, r2, lsl #2]

@case ldrb_imm8
  ldrb r0, [r1, #-5]

@case ldrb_reg_w
  ldrb.w r0, [r1, r2, lsl #1]

@case ldrsb_imm8
  ldrsb r0, [r1], #3

@case ldrsb_reg_w
  ldrsb.w r0, [r1, r2]

@case ldrh_imm8
  ldrh r0, [r1, #-2]!

@case ldrh_reg_w
  ldrh.w r0, [r1, r2, lsl #3]

@case ldrsh_imm12
  ldrsh.w r0, [r1, #14]

@case ldrb_literal
  ldrb.w r0, 1f
  b 2f
  .align 2
1: .word 0x80C0E0F0
2:

@case flow_ldrsb_literal_neg
  b 2f
  .align 2
1: .word 0x80C0E0F0
2:
  ldrsb.w r0, 1b

@case ldrsh_literal
  ldrsh.w r0, 1f
  b 2f
  .align 2
1: .word 0x80C0E0F0
2:
