// The firmware's own code takes CPU time. Its sources are compiled with the compiler's
// basic-block hook (-fsanitize-coverage=trace-pc): every block calls __sanitizer_cov_trace_pc
// on entry, which charges the block's cycles against a budget the kernel arms, the time left
// before the next event, the world's deadline or an interrupt that can be taken. Only when the
// budget is spent does the kernel look (Kernel::block()): virtual time moves on by what the
// blocks cost, and an interrupt that has fallen due is taken at that block boundary.
//
// What the model promises: approximate CPU time, not cycle accuracy. Every block costs the same
// number of cycles (SIM_BLOCK_CYCLES), about what a Cortex-M4 takes for the few instructions and
// the branch of a typical block; the same code compiled differently (the host's -O0 against -O2,
// 32 against 64 bits) has other blocks and so takes somewhat other times. A poll of a flag, a
// counted wait and a loop that never sleeps take time as on the chip, within that.
#pragma once

#include <cstddef>
#include <cstdint>

// 4 cycles of the 64 MHz core: a block of three to five instructions and its branch.
#define SIM_BLOCK_CYCLES 4
// The same in the kernel's unit of time (1/256 us), as the hook subtracts it.
#define SIM_BLOCK_COST 16

#if defined(__x86_64__)
#define SIM_BLOCK_REGS 6  // rbx rbp r12 r13 r14 r15
#else
#define SIM_BLOCK_REGS 4  // ebx ebp esi edi
#endif

extern "C" {
// Units of virtual time the firmware's blocks may still spend before the kernel must look.
extern __attribute__((visibility("hidden"))) int32_t sim_block_budget;
// The last block entered: its address (the hook's return address) and the firmware's stack
// pointer there.
extern __attribute__((visibility("hidden"))) uintptr_t sim_block_pc;
extern __attribute__((visibility("hidden"))) uintptr_t sim_block_sp;
// The callee-saved registers at the block whose hook called the kernel: with the stack and
// the image's memory, everything the firmware holds there (the hook is a call, so nothing
// live stays in another register across it).
extern __attribute__((visibility("hidden"))) uintptr_t sim_block_regs[SIM_BLOCK_REGS];
}
