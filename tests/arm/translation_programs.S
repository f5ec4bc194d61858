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
