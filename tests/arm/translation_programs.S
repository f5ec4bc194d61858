@ Programs that run translated and interpreted (translation_test.cpp), each
@ placed at 0x100 in flash. r1 points at RAM, r2 at the test port's device,
@ whose status word reads ready (bit 5) from the test's chosen read on. A
@ program ends at UDF, where the run stops (no exception model).

@case call_into_polling_loop
  @ Stores, then a call the block follows into a polling loop whose branch
  @ is not taken on the first pass, a store to the device and the return.
  movs r0, #0x41
  str r0, [r1]
  str r0, [r1, #4]
  bl send
  movs r4, #7
  str r4, [r1, #8]
  udf #0                  @ the run stops here
send:
  movs r1, #0
  ldr r3, [r2]
  lsls r3, r3, #26
  bpl send
  str r0, [r2, #4]
  bx lr

@case failed_loads_in_it_block
  @ Two loads that fail their condition, the second pipelined behind the
  @ first had it run; then one that fails behind one that runs.
  movs r0, #0
  cmp r0, #1
  itt eq
  ldreq r3, [r1]
  ldreq r4, [r1, #4]
  movs r5, #1
  ite ne
  ldrne r3, [r1]
  ldreq r4, [r1, #4]
  itt eq
  ldreq r3, [r1]
  streq r4, [r1, #4]
  movs r6, #1
  udf #0                  @ the run stops here

@case store_over_code_ahead
  @ Placed in RAM: a word store over the two halfwords two instructions
  @ ahead, in the same block.
  ldr r0, =0x2309230A     @ movs r3, #10; movs r3, #9
  adr r5, ahead
  str r0, [r5]
  movs r4, #1
ahead:
  movs r3, #1
  movs r3, #2
  adds r4, #1
  adds r4, #1
  udf #0                  @ the run stops here
  .ltorg

@case it_al
  @ IT AL in a block whose flags say GT (the other condition of its code).
  movs r0, #2
  cmp r0, #1
  .hword 0xBFE8            @ it al (as halfwords: the assembler keeps no IT AL)
  .hword 0x2305            @ mov r3, #5
  movs r4, #1
  udf #0

@case failed_load_then_unaligned_load
  @ A load that fails its condition, then one that runs at an unaligned
  @ address (the block leaves before it): the second does not pipeline.
  movs r0, #2
  cmp r0, #1
  ite ls
  ldrls r3, [r1]
  ldrhhi.w r5, [r1, #-0x93]
  movs r4, #1
  udf #0

@case narrow_stores_to_the_device
  ldr r0, =0x12345678
  strb r0, [r2, #4]
  strb.w r0, [r2, #5]
  strh r0, [r2, #6]
  strh.w r0, [r2, #6]
  movs r4, #1
  udf #0
  .ltorg
