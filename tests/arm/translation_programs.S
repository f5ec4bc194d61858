@ Programs that run translated and interpreted (translation_test.cpp), each
@ placed at 0x100 in flash. r1 points at RAM, r2 at the test port's device,
@ whose status word reads the test's value (bit 5: ready).

@case call_into_polling_loop
  @ Stores, then a call the block follows into a polling loop whose branch
  @ is not taken on the first pass, a store to the device and the return.
  movs r0, #0x41
  str r0, [r1]
  str r0, [r1, #4]
  bl send
  movs r4, #7
  str r4, [r1, #8]
  b .
send:
  movs r1, #0
  ldr r3, [r2]
  lsls r3, r3, #26
  bpl send
  str r0, [r2, #4]
  bx lr
