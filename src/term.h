// Terminal modes of the text screen: the console mode in which keys are read one by one without echo
// and without waiting, and the curses mode in which the curses library owns the terminal.  This module
// is the only one that talks to curses; the frame buffer draws through the qel_term_curses_* calls.
// Everything here runs on the interpreter thread.
#pragma once

// Start-up of the console side.  A POSIX terminal needs no switch for escape sequences, so this only
// arranges that an abnormal exit, or death from a signal, still gives the terminal back.  Returns 0,
// or MEMORY_BUFFER_OVER when the restorer table is full.
[[nodiscard]] int qel_term_init();
// Gives the terminal back as it was found (console mode left, curses ended) and releases curses.  0.
int qel_term_done();
// Resumes the terminal mode of a screen with flag word `flags`: curses mode when F_CURSES (8) is set
// (started on first use; a terminal curses cannot drive leaves curses off).  Without it nothing
// happens: console key mode is entered by the first key read.  Returns 0.
int qel_term_start(unsigned flags);
// Suspends the terminal mode: curses mode is left when F_CURSES is set, and console key mode is left in
// any case, so that line input and the prompt see a normal terminal.  Returns 0.
int qel_term_restore(unsigned flags);
// The next key code from the key buffer, 0 when none; never waits.  Cursor-pad keys come as the scan
// codes 72, 73, 75, 77, 79, 80 and 81, which framebuf_getkey turns into key codes.
int qel_term_key(unsigned flags);

// Curses drawing for the frame buffer.  qel_term_curses resumes a suspended curses mode when needed and
// tells whether the standard screen can be drawn on; the others do nothing when it cannot.
bool qel_term_curses();
// Registers the 81 colour pairs of the frame buffer's colour indices (when the terminal has colours).
void qel_term_curses_colors();
// Switches on the attributes of an attribute word: effect, foreground and background colour.
void qel_term_curses_attr(int effect, int fg, int bg);
void qel_term_curses_move(int y, int x);
// Moves to column 0 of terminal row y; false when that row lies beyond the terminal.
bool qel_term_curses_next_row(int y);
void qel_term_curses_addnstr(const char* s, int n);
void qel_term_curses_refresh();
void qel_term_curses_cursor(bool visible);
