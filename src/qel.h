// The statement parser and the executor.
#pragma once

#include "position.h"
#include "qeltypes.h"

// Parses the line's buffer into its chain of command records; the text is normalised in place
// (keywords and label names in capitals).  Returns the number of statements or the first error code,
// which is printed at once and stored in the failed record.
int qel_parse(line_t line);

// Runs from `command` (or the line's first command) until the run ends; returns the last result of
// qel_proc.  *retcodep receives the run's return code.
int qel_start(line_t line, command_t command, int* retcodep);
// Runs the statements of one line from the spot; on return the spot names where to go on.  0 normally,
// -1 after EXIT or QUIT and after an error or break inside a nested run, 1 after NEW.
int qel_proc(spot_t spot, int* retcodep);
// A nested run under a position entry of kind `type`; QEL_INVALID_COMMAND when it ended by EXIT, QUIT,
// NEW, an error or a break.
int qel_exec(spot_t spot, spot_t current, position_type_t type, value_t value, int* retcodep);
// Parses a text as a free-standing line and runs it nested; its RETURN value is copied into `value`.
int qel_parse_exec(spot_t current, position_type_t type, char* buffer, value_t value, int* retcodep);
// Forgets the breakpoint, continue point and data-read position when they are in `line` (all three
// when no line is given).
int qel_clear_line(line_t line);

// Empties the executor's state: skip, step and condition states, breakpoint, continue and data points.
void qel_executor_init();

// Stops runs after `count` more statements (0: no limit), or once `msec` milliseconds have passed
// (0: no time limit), as a user interrupt would; for runs of arbitrary text that must end (fuzzing).
void qel_statement_budget_set(long count, int msec = 0);

char* qel_line_buffer(line_t line);
[[nodiscard]] int qel_line_edit(int number, int number2, const char* buffer, line_t* linep, int save, int move);
int qel_line_free(line_t line);
