// The trampoline of skewed_stack_call.h, for 32-bit x86 (cdecl).
#include "skewed_stack_call.h"

#if !defined(__i386__) && !defined(_M_IX86)
#error "the skewed-stack trampoline is written for 32-bit x86"
#endif

// A 16-byte boundary, then `skew` bytes and the 16 that hold the argument:
// at the call instruction the stack pointer is skew bytes below a boundary.
#if defined(_MSC_VER)
extern "C" __declspec(naked) void VeldraCallOnSkewedStack(uint32_t, void (*)(void*), void*) {
  __asm {
    push ebp
    mov ebp, esp
    mov ecx, [ebp + 8]
    mov eax, [ebp + 12]
    mov edx, [ebp + 16]
    and esp, -16
    sub esp, ecx
    sub esp, 12
    push edx
    call eax
    mov esp, ebp
    pop ebp
    ret
  }
}
#else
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
#endif
