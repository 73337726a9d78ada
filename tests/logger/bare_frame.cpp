// A function without debug information between two that have it, as the
// start-up code's _start lies among the program's own code: the line table
// alone gives it the last line of the function before it. Built with
// -fno-toplevel-reorder so that the assembly stays between the two.
#include <string>

#include "logger/stacktrace.h"

__attribute__((noinline, used)) int BareFrameBefore(int x) { return x * 3 + 1; }

// Returns the trace taken from its own frame; the string is returned
// through the address in %rdi, as for any function returning a string.
asm(R"(
  .text
  .globl TraceWithoutDebugInfo
  .type TraceWithoutDebugInfo, @function
TraceWithoutDebugInfo:
  .cfi_startproc
  pushq %rbx
  .cfi_def_cfa_offset 16
  .cfi_offset %rbx, -16
  movq %rdi, %rbx
  call _ZN6logger8internal10StacktraceB5cxx11Ev@PLT
  movq %rbx, %rax
  popq %rbx
  .cfi_def_cfa_offset 8
  ret
  .cfi_endproc
  .size TraceWithoutDebugInfo, .-TraceWithoutDebugInfo
)");

__attribute__((noinline, used)) int BareFrameAfter(int x) { return x * 5 + 2; }
