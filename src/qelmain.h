// Module start and stop, the prompt loop and the script-argument variables.
#pragma once

#include <cstdio>

#include "qeltypes.h"

// Starts every module in order with `in` and `out` as the interpreter's streams; the first failure is
// returned (the start-up treats it as fatal).
[[nodiscard]] int qel_init(FILE* in, FILE* out);
// Releases outside resources, the interpreter's state and the pools, then runs every leak check; the
// first negative result is returned.
[[nodiscard]] int qel_done();

// The prompt loop: input files, the "-e" command, the automatic RUN, then the prompt.  Returns the
// return code of the last direct command.
int qel_main(int argc, char** argv, int quit, int auto_run, int auto_number, char* command);

// Resets the program state after NEW: program, labels, stacks, positions, debugger and data points,
// and the variables nothing refers to.
int qel_new();

[[nodiscard]] int qel_make_argc(int argc);
int qel_del_argc();
[[nodiscard]] int qel_make_argv(int argc, char** argv);
int qel_del_argv();
[[nodiscard]] int qel_set_arg(int index, value_t arg);
