# Start-up of the .COM program. DOS loads it at offset 100h of one segment, with CS, DS, ES
# and SS all at the program segment prefix and SP at the top of what it could give (FFFEh
# when 64 KiB were free). Code, data, heap and stack share that one segment.

        .code16
        # Kept free for the stack below its top; the core's deepest calls use far less.
        .set    ZEPHRON_STACK_RESERVE, 0x2000

        .section .text.start, "ax"
        .globl  _start
_start:
        # 8086 instructions only until the processor is known: a 386 is needed for the
        # 32-bit operations the compiler uses everywhere else. On an 8086, flag bits 12 to 15
        # cannot be cleared; on a 286 in real mode, they cannot be set.
        cld
        pushf
        popw    %ax
        movw    %ax, %cx
        andw    $0x0fff, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      .Lno386
        movw    %cx, %ax
        orw     $0xf000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        jz      .Lno386
        pushw   %cx
        popf

        # The compiler addresses the stack through ESP and EBP: all of ESP, not only SP.
        # The stack starts where DOS put it; below it lies the reserve, below that the heap.
        movzwl  %sp, %esp
        andl    $0xfffc, %esp
        movl    %esp, %eax
        subl    $ZEPHRON_STACK_RESERVE, %eax
        jb      .Lno_memory
        cmpl    $_end, %eax
        jb      .Lno_memory
        movl    %eax, dos_heap_end

        # Zeroed .bss (DOS leaves whatever was in memory), then the global constructors.
        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movl    $__init_array_start, %esi
.Lconstructors:
        cmpl    $__init_array_end, %esi
        jae     .Lmain
        pushl   %esi
        calll   *(%si)
        popl    %esi
        addl    $4, %esi
        jmp     .Lconstructors
.Lmain:
        calll   main
        # The run ends the process itself; should main return, this is the exit with code 0.
        movw    $0x4c00, %ax
        int     $0x21

.Lno386:
        movw    $.Lno386_text, %dx
        jmp     .Lsay_and_end
.Lno_memory:
        movw    $.Lno_memory_text, %dx
.Lsay_and_end:
        # Function 09h and INT 20h exist on every DOS; INT 20h ends with code 0.
        movb    $0x09, %ah
        int     $0x21
        int     $0x20

.Lno386_text:
        .ascii  "\r\nRequires a 386 or later\r\n$"
.Lno_memory_text:
        .ascii  "\r\nOut of memory\r\n$"

# INT 24h: a critical error (a drive not ready, a write-protected disk, a printer out of
# paper) must come back to the file layer as a failed call, never as "Abort, Retry, Fail?"
# on an unattended board. The device's error code is kept for the file layer, which turns
# it into the condition. DOS 3 and later fail the call where failing is allowed. DOS 2 knows
# no failing: the call is ignored, and the kept code turns its seeming success into the
# failure it was. DOS calls this with DS anywhere, so the program's data is reached by CS.
        .text
        .globl  dos_critical_handler
dos_critical_handler:
        # Kept: the device's error code in the low byte; in the high byte, bit 1 for "one
        # came" and bit 0 from AH bit 7 (not a disk's own error: a character device).
        pushw   %ax
        movw    %di, %cs:dos_critical_error
        rolb    $1, %ah
        andb    $1, %ah
        orb     $2, %ah
        movb    %ah, %cs:dos_critical_error+1
        popw    %ax
        movb    $0, %al
        cmpb    $3, %cs:dos_major_version
        jb      1f
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al
1:      iret

# INT 23h and INT 1Bh: the break key ends nothing while the program runs.
        .globl  dos_break_handler
dos_break_handler:
        iret

        .data
        .globl  dos_critical_error
        .p2align 1
dos_critical_error:
        .word   0
        .globl  dos_major_version
dos_major_version:
        .byte   0
        # Set before .bss is zeroed, so not in it.
        .globl  dos_heap_end
        .p2align 2
dos_heap_end:
        .long   0


        .section .note.GNU-stack, "", @progbits
