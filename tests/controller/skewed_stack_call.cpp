// The trampoline of skewed_stack_call.h, for 32-bit x86 (cdecl).
#include "skewed_stack_call.h"

#if !defined(__i386__)
#error "the skewed-stack trampoline is written for 32-bit x86"
#endif

// A 16-byte boundary, then `skew` bytes and the 16 that hold the argument:
// at the call instruction the stack pointer is skew bytes below a boundary.
__asm__(R"(
    .text
    .globl veldra_call_on_skewed_stack
veldra_call_on_skewed_stack:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %ecx
    movl 12(%ebp), %eax
    movl 16(%ebp), %edx
    andl $-16, %esp
    subl %ecx, %esp
    subl $12, %esp
    pushl %edx
    call *%eax
    movl %ebp, %esp
    popl %ebp
    ret
)");
