# Start-up of the MZ program (its header is made by dos_exe.ld). DOS loads the image after
# the program segment prefix and starts it with CS at the code, SS:SP at the top of the data
# segment, and DS and ES at the prefix.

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

        # The compiler's code takes DS, ES and SS as one segment: the data segment.
        movw    %ds, %bx
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:dos_data_segment
        # The compiler addresses the stack through ESP and EBP: all of ESP, not only SP.
        movzwl  %sp, %esp

        # Zeroed .bss (DOS leaves whatever was in memory), then the global constructors.
        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %bx, dos_psp_segment
        movl    %esp, %eax
        subl    $ZEPHRON_STACK_RESERVE, %eax
        movl    %eax, dos_heap_end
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
        pushw   %ds
        pushw   %cs
        popw    %ds
        movw    $.Lno386_text, %dx
        movb    $0x09, %ah
        int     $0x21
        popw    %ds
        movw    %ds, %cs:dos_psp_at_start
        jmp     .Lend_at_once

.Lno386_text:
        .ascii  "\r\nRequires a 386 or later\r\n$"

# The end for a DOS without function 4Ch (DOS 1): INT 20h at offset 0 of the program segment
# prefix, reached with CS there, ends the program with code 0.
        .globl  dos_end_at_once
dos_end_at_once:
        movw    dos_psp_segment, %ax
        movw    %ax, %cs:dos_psp_at_start
.Lend_at_once:
        pushw   %cs:dos_psp_at_start
        xorw    %ax, %ax                # no "push imm" on an 8086
        pushw   %ax
        lret

# INT 24h: a critical error (a drive not ready, a write-protected disk, a printer out of
# paper) must come back to the file layer as a failed call, never as "Abort, Retry, Fail?"
# on an unattended board. The device's error code is kept for the file layer, which turns
# it into the condition. DOS 3 and later fail the call where failing is allowed. DOS 2 knows
# no failing: the call is ignored, and the kept code turns its seeming success into the
# failure it was. DOS calls this with DS anywhere: the data segment is kept in the code's.
        .globl  dos_critical_handler
dos_critical_handler:
        pushw   %ds
        movw    %cs:dos_data_segment, %ds
        # Kept: the device's error code in the low byte; in the high byte, bit 1 for "one
        # came" and bit 0 from AH bit 7 (not a disk's own error: a character device).
        pushw   %ax
        movw    %di, dos_critical_error
        rolb    $1, %ah
        andb    $1, %ah
        orb     $2, %ah
        movb    %ah, dos_critical_error+1
        popw    %ax
        movb    $0, %al
        cmpb    $3, dos_major_version
        jb      1f
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al
1:      popw    %ds
        iret

# INT 23h and INT 1Bh: the break key ends nothing while the program runs.
        .globl  dos_break_handler
dos_break_handler:
        iret

dos_data_segment:
        .word   0
dos_psp_at_start:
        .word   0

        .data
        .globl  dos_critical_error
        .p2align 1
dos_critical_error:
        .word   0
        .globl  dos_psp_segment
dos_psp_segment:
        .word   0
        .globl  dos_major_version
dos_major_version:
        .byte   0
        .globl  dos_heap_end
        .p2align 2
dos_heap_end:
        .long   0

        .section .note.GNU-stack, "", @progbits
