// The text screen: direct escape-sequence output or a buffered, cursor-addressed frame of cells.
//
// In direct mode (no frame buffer, the state after start-up) every operation writes its escape
// sequence to qel_stdout at once.  In buffered mode a grid of at most 120 x 60 cells, each a character
// byte and an attribute word, is changed in memory and drawn by a flush, with escape sequences or, for a
// screen opened with F_CURSES, through curses.  No operation fails: every one returns 0 unless stated,
// sizes out of range fall back to 40 x 25, positions out of the grid keep the cursor or are skipped, and
// colours and effects out of range are ignored.
#pragma once

#include "qeltypes.h"

// Flag word bits of a screen, as scripts pass them to SCREEN, FLUSH and CLEAR.
enum : unsigned {
    FRAMEBUF_FLAG_BUFFER = 0x1,  // a frame buffer exists
    FRAMEBUF_FLAG_FLUSH = 0x2,   // flush after every write, clear and scroll
    FRAMEBUF_FLAG_CURSOR = 0x4,  // the terminal cursor stays visible
    FRAMEBUF_FLAG_CURSES = 0x8,  // draw through curses
    FRAMEBUF_FLAG_FORCE = 0x10,  // redraw every row, not only changed ones
};
// The coordinate that stands for the cursor's own (LINE, BOX).
constexpr integer_t FRAMEBUF_CURSORPOS = 2147483647;

// Start-up: the terminal side, then direct mode with nothing written.  Returns 0.
[[nodiscard]] int framebuf_init();
// Shutdown: back to direct mode (resetting attributes and showing the cursor when a screen was open),
// then the terminal as it was found.  Returns 0.
int framebuf_done();
// 0 suspends the terminal mode of the current screen, non-zero resumes it (around program runs).
int framebuf_enable(int enable);
// Opens (flags != 0), re-opens or closes (flags 0) the frame buffer; flags < 0 keeps the current ones.
int framebuf_setscreen(int flags, int width, int height);
// Draws the changed rows (every row with FRAMEBUF_FLAG_FORCE); nothing in direct mode.
int framebuf_flush(int flags);
// Writes a NUL-terminated text at the cursor (directly to qel_stdout when no frame buffer is open).
int framebuf_puts(const char* str);
int framebuf_move_cursor(int x, int y);
int framebuf_move_left(int n);
int framebuf_move_right(int n);
int framebuf_move_up(int n);
int framebuf_move_down(int n);
int framebuf_seteffect(int effect);
int framebuf_setfgcolor(int color);
int framebuf_setbgcolor(int color);
// The character byte of a cell, -1 in direct mode.
int framebuf_getch(int x, int y);
int framebuf_clear(int chara, int flags);
int framebuf_scroll(int x, int y, int chara);
int framebuf_line(int x0, int y0, int x1, int y1, const char* str);
int framebuf_box(int x0, int y0, int x1, int y1, const char* str, int flags);
// Screen state; each is -1 in direct mode, the flags 0.
int framebuf_get_screen_flags();
int framebuf_get_screen_width();
int framebuf_get_screen_height();
int framebuf_get_cursor_x();
int framebuf_get_cursor_y();
int framebuf_get_cursor_effect();
int framebuf_get_cursor_fgcolor();
int framebuf_get_cursor_bgcolor();
// The next key (key code, 0 when none) in the terminal mode of the current screen; never waits.
int framebuf_getkey();

// Built-in functions of the text screen.  Coordinates, sizes and amounts are integers or floats cut
// toward zero; flags, colours, effects and characters are integers.  A missing argument or one of
// another type keeps its default; none of them fails.
[[nodiscard]] int function_screen(value_t* valuep, value_t args);      // flags, width, height
[[nodiscard]] int function_scrstat(value_t* valuep, value_t args);     // flags, width, height
[[nodiscard]] int function_flush(value_t* valuep, value_t args);       // flags
[[nodiscard]] int function_getcolor(value_t* valuep, value_t args);    // foreground, background
[[nodiscard]] int function_getfgcolor(value_t* valuep, value_t args);
[[nodiscard]] int function_getbgcolor(value_t* valuep, value_t args);
[[nodiscard]] int function_setcolor(value_t* valuep, value_t args);    // fg, bg
[[nodiscard]] int function_getattr(value_t* valuep, value_t args);
[[nodiscard]] int function_setattr(value_t* valuep, value_t args);     // effect
[[nodiscard]] int function_getpos(value_t* valuep, value_t args);      // x, y
[[nodiscard]] int function_move(value_t* valuep, value_t args);        // x, y, dx, dy
[[nodiscard]] int function_getch(value_t* valuep, value_t args);       // x, y: the cell's character
[[nodiscard]] int function_clear(value_t* valuep, value_t args);       // chara, flags
[[nodiscard]] int function_scroll(value_t* valuep, value_t args);      // x, y, chara
[[nodiscard]] int function_line(value_t* valuep, value_t args);        // x0, y0, x1, y1, string
[[nodiscard]] int function_box(value_t* valuep, value_t args);         // x0, y0, x1, y1, string, flags
