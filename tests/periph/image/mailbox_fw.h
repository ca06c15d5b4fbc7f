// The firmware side of the test images' mailbox: the test writes a command and its arguments
// into these globals, the image's loop runs it and leaves the result (tests/periph/mailbox.h
// is the test's side).
#pragma once

#include <stdint.h>

extern "C" {
extern volatile uint32_t t_cmd;
extern volatile uint32_t t_arg[8];
extern volatile uint32_t t_result;
extern volatile uint32_t t_done;
}

typedef uint32_t (*mailbox_fn_t)(uint32_t cmd, volatile uint32_t* args);

// Starts the log, then runs the commands for ever, writing the log out between them.
[[noreturn]] void mailbox_run(mailbox_fn_t fn);
