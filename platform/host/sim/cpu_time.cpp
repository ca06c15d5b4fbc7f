// The compiler's basic-block hook and its way into the kernel (see sim/cpu_time.h).
//
// The hook runs at the start of every block of the firmware's code, so its common path is a
// few instructions of assembly: note the block, charge its cost, return. Only when the budget is
// spent does it save the callee-saved registers, which hold everything the firmware keeps
// across the call, and enter the kernel. The call frame information lets the fatal path, a reset
// or System OFF taken in an interrupt at this boundary unwind through it to the CPU's entry.
#include "sim/cpu_time.h"

#include "sim/kernel.h"

#define SIM_STR2(x) #x
#define SIM_STR(x) SIM_STR2(x)

extern "C" {

__attribute__((visibility("hidden"))) int32_t sim_block_budget = 0;
__attribute__((visibility("hidden"))) uintptr_t sim_block_pc = 0;
__attribute__((visibility("hidden"))) uintptr_t sim_block_sp = 0;
__attribute__((visibility("hidden"))) uintptr_t sim_block_regs[SIM_BLOCK_REGS] = {};

__attribute__((visibility("hidden"), used)) void sim_block_slow(void) { sim::kernel().block(); }

}  // extern "C"

#if defined(__x86_64__)
asm(R"(
  .text
  .globl __sanitizer_cov_trace_pc
  .type __sanitizer_cov_trace_pc, @function
  .p2align 4
__sanitizer_cov_trace_pc:
  .cfi_startproc
  movq (%rsp), %rax
  movq %rax, sim_block_pc(%rip)
  leaq 8(%rsp), %rax
  movq %rax, sim_block_sp(%rip)
  subl $)" SIM_STR(SIM_BLOCK_COST) R"(, sim_block_budget(%rip)
  js 1f
  ret
1:
  movq %rbx, sim_block_regs(%rip)
  movq %rbp, sim_block_regs+8(%rip)
  movq %r12, sim_block_regs+16(%rip)
  movq %r13, sim_block_regs+24(%rip)
  movq %r14, sim_block_regs+32(%rip)
  movq %r15, sim_block_regs+40(%rip)
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  call sim_block_slow
  addq $8, %rsp
  .cfi_adjust_cfa_offset -8
  ret
  .cfi_endproc
  .size __sanitizer_cov_trace_pc, .-__sanitizer_cov_trace_pc
)");
#elif defined(__i386__)
asm(R"(
  .text
  .globl __sanitizer_cov_trace_pc
  .type __sanitizer_cov_trace_pc, @function
  .p2align 4
__sanitizer_cov_trace_pc:
  .cfi_startproc
  call 2f
  .cfi_adjust_cfa_offset 4
2:
  popl %ecx
  .cfi_adjust_cfa_offset -4
  addl $_GLOBAL_OFFSET_TABLE_+[.-2b], %ecx
  movl (%esp), %eax
  movl %eax, sim_block_pc@GOTOFF(%ecx)
  leal 4(%esp), %eax
  movl %eax, sim_block_sp@GOTOFF(%ecx)
  subl $)" SIM_STR(SIM_BLOCK_COST) R"(, sim_block_budget@GOTOFF(%ecx)
  js 1f
  ret
1:
  movl %ebx, sim_block_regs@GOTOFF(%ecx)
  movl %ebp, sim_block_regs@GOTOFF+4(%ecx)
  movl %esi, sim_block_regs@GOTOFF+8(%ecx)
  movl %edi, sim_block_regs@GOTOFF+12(%ecx)
  subl $12, %esp
  .cfi_adjust_cfa_offset 12
  call sim_block_slow
  addl $12, %esp
  .cfi_adjust_cfa_offset -12
  ret
  .cfi_endproc
  .size __sanitizer_cov_trace_pc, .-__sanitizer_cov_trace_pc
)");
#else
#error "the block hook is written for x86-64 and i386 hosts"
#endif

static_assert(SIM_BLOCK_COST == SIM_BLOCK_CYCLES * sim::kCycle, "the hook charges SIM_BLOCK_CYCLES cycles a block");
