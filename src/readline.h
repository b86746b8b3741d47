// The prompt's use of the line editor.
#pragma once

#include "qeltypes.h"

// Reads one line with editing; returns a malloc'd text the caller frees, or nullptr at end of input.
char* qel_readline(const char* prompt);
// Adds a line to the editor's history.
void qel_add_history(const char* line);
// Offers "number,text" of a stored line through the history (after EDIT); nothing without a line.
void qel_edit_line(int number, line_t line);

// Registers the line editor's terminal restore with the interpreter's restorers, so that a fatal
// signal at the prompt does not leave the terminal raw.  0, or MEMORY_BUFFER_OVER.
int qel_readline_init();
