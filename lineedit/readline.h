#pragma once

// Interactive line editor: reads one line from the terminal with cursor
// movement, deletion, a cut buffer, screen clearing and history browsing.

// Completion hook.  It is called with a copy of the word before the cursor
// (the run of non-blank characters ending at the cursor) and that word's
// offsets [start, end) in the edited text.  It returns nullptr for "no
// completion", or a malloc'd, nullptr-terminated array of malloc'd strings
// that the editor frees: element 0 replaces the word (Tab), elements 1.. are
// the candidates listed by ^D at the end of the text.
using rl_completion_func_t = char **(const char *text, int start, int end);

// The completion hook; nullptr (the default) makes Tab and ^D-at-end do nothing.
extern rl_completion_func_t *rl_attempted_completion_function;

// Writes prompt and edits one line; returns the text in a malloc'd buffer that
// the caller frees with free(), "" after ^C, or nullptr at end of input (^D on an
// empty line, or the key source running dry with no text typed) or when memory
// runs out.  Text pending when the key source runs dry is accepted as if Enter
// had been pressed.
char *readline(const char *prompt);

// Puts back the terminal mode that the current readline call found, when one is
// editing now; nothing otherwise.  Async-signal-safe: for the handlers of fatal
// signals, which must not leave the terminal raw.
void readline_restore_terminal();

// Adds a copy of line to the history as its newest entry (the history owns it).
void add_history(const char *line);

// Removes and frees every history entry.
void clear_history();
