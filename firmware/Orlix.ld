/* Memory map of the Orlix: 128 KiB of flash from address 0 and 8 KiB of
 * SRAM from 0x20000000.
 *
 * Flash: the vector table (section RESET) at 0, then code, constant data
 * and the initial values of .data.  RAM: .data, .bss, then the 512-byte
 * heap and, directly above it, the 1024-byte stack, both 8-aligned and
 * reserved by the start-up module.  The stack grows down from
 * __initial_sp, the end of Stack_Mem; the rest of RAM above it is unused.
 *
 * The start-up path copies __data_load..+(__data_end - __data_start) to
 * __data_start and zeroes __bss_start..__bss_end, which includes the heap
 * and the stack.  It runs no constructors, so none may exist.
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

ENTRY(Reset_Handler)

SECTIONS
{
  .text :
  {
    KEEP(*(RESET))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables: nothing unwinds (no exceptions), but a library object
   * may still carry an entry. */
  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH

  .init_array (NOLOAD) : { KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*)) } > FLASH
  ASSERT(SIZEOF(.init_array) == 0, "static constructors found: the start-up path does not run them")

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
  } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.heap))
    __heap_limit = .;
  } > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.stack))
    __initial_sp = .;
    __bss_end = .;
  } > RAM

  ASSERT(SIZEOF(.heap) == 512, "Heap_Mem must be 512 bytes")
  ASSERT(SIZEOF(.stack) == 1024, "Stack_Mem must be 1024 bytes")
  ASSERT(ADDR(.stack) == ADDR(.heap) + SIZEOF(.heap), "the stack must lie directly above the heap")
  ASSERT((__initial_sp % 8) == 0, "__initial_sp must be 8-aligned")

  /* Thread-local data would need a thread pointer that nothing sets up. */
  .tdata : { *(.tdata .tdata.*) } > RAM
  .tbss  : { *(.tbss .tbss.*) } > RAM
  ASSERT(SIZEOF(.tdata) == 0 && SIZEOF(.tbss) == 0, "thread-local data is not supported")
}
