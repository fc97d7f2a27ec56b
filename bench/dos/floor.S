# The floor for the DOS program: a .COM that does nothing but create ZEPHRON.ANS and write the
# bytes the program writes there (built in by bench/dos/run.sh), in one write, then end.
        .code16
        .text
        .globl  _start
_start:
        movb    $0x3c, %ah
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        jc      1f
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $screen_end - screen, %cx
        movw    $screen, %dx
        int     $0x21
        movb    $0x3e, %ah
        int     $0x21
1:      movw    $0x4c00, %ax
        int     $0x21
name:   .asciz  "ZEPHRON.ANS"
screen: .incbin "ZEPHRON.ANS"
screen_end:
        .section .note.GNU-stack, "", @progbits
