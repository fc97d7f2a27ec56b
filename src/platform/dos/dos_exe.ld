/* An MZ program of two segments: the code in one, and in the other the constants, the data,
   the zeroed data, the heap and, at its top, the stack; the data segment starts at the first
   paragraph after the code. The header asks DOS for the whole 64 KiB of the data segment and
   nothing more, and has it set SS:SP; no relocation is needed, as DOS relocates CS and SS
   itself. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                     /* "MZ" */
    SHORT(__file_size % 512)          /* bytes in the last page */
    SHORT((__file_size + 511) / 512)  /* pages of 512 bytes */
    SHORT(0)                          /* relocations */
    SHORT(2)                          /* header paragraphs */
    SHORT(__extra_paragraphs)         /* least memory beyond the image */
    SHORT(__extra_paragraphs)         /* and most */
    SHORT(__data_paragraph)           /* SS, from the start of the image */
    SHORT(0xFFFC)                     /* SP */
    SHORT(0)                          /* checksum */
    SHORT(_start)                     /* IP */
    SHORT(0)                          /* CS, from the start of the image */
    SHORT(0x1C)                       /* the (empty) relocation table */
    SHORT(0)                          /* overlay */
    LONG(0)
  }

  .text 0 : AT(32) {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  __data_load = ALIGN(32 + SIZEOF(.text), 16);
  __data_paragraph = (__data_load - 32) / 16;

  .rodata 0 : AT(__data_load) { *(.rodata .rodata.*) }
  .init_array : AT(__data_load + ADDR(.init_array)) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : AT(__data_load + ADDR(.data)) { *(.data .data.*) }
  __file_size = __data_load + ADDR(.data) + SIZEOF(.data);
  __image_data = ADDR(.data) + SIZEOF(.data);
  __extra_paragraphs = 0x1000 - __image_data / 16;

  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(4);
  _end = .;

  ASSERT(SIZEOF(.text) <= 0xFFF0, "the code is longer than its segment")
  /* The data segment keeps the stack's reserve at its top and at least 32 KiB of heap. */
  ASSERT(_end <= 0x6000, "the data leaves less than 32 KiB of its segment for the heap")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*) }
}
