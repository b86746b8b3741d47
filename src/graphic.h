// The graphics context: the window with its render thread, the request ring between the two threads,
// the per-image drawing settings and the drawing primitives, and the built-in functions GSCREEN to
// GROTATE.
//
// Without a screen every operation on an image runs on the interpreter thread (scripts draw headless).
// A screen opened in direct mode (G_DIRECT) still draws on the interpreter thread, and the render
// thread copies what changed to the window when asked; in buffered mode (G_BUFFER) every drawing call
// becomes a request that the render thread performs.  Image index -1 (G_MAINIMG) is the image the
// window shows; every operation on it does nothing while no screen exists.
//
// The module's parts, and the rules of the two threads, are in graphic_impl.h.
#pragma once

#include <cstdint>

#include "image.h"
#include "qeltypes.h"

// Screen and drawing bits of the flag word (the image bits are in image.h).
enum : std::uint32_t {
    G_DISABLE = 0,
    G_ENABLE = 1,
    G_DIRECT = 1,     // drawing runs at once on the interpreter thread
    G_BUFFER = 2,     // drawing becomes requests for the render thread
    G_RENDERER = 4,   // window updates go through the SDL renderer instead of the window surface
    G_FORCE = 8,      // every window update redraws everything
    G_SYNC = 16,      // GFLUSH waits until the window shows the update
    G_FLUSH = 32,     // every drawing call on the main image updates the window
    G_ROUGH = 64,     // colours quantised to 16 levels per component
    G_HROUGH = 128,   // colours quantised to 4 levels per component
    G_FILL = 0x400000,
    G_ODDPOS = 0x800000,
    G_EVENPOS = 0x1000000,
    G_NUPDATE = 0x2000000,
    G_OFFSET = 0x4000000,
};
// As a coordinate the current position's, as a colour the current colour.
constexpr integer_t G_DEFAULT = 2147483647;
constexpr int G_MAINIMG = -1;
// Largest window and main image side.
constexpr int GRAPHIC_SIZE_MAX = 4096;

// Start-up and shutdown: both close the screen; graphic_done joins the render thread.  Return 0.
int graphic_init();
int graphic_done();
// Nothing of the module outlives graphic_done; returns 0.
int graphic_check();

// Opens (flags != 0), re-opens or closes (flags 0) the screen; flags < 0 keeps the current flags.  0 when
// a screen is open afterwards, -1 on failure and after closing.
int graphic_setscreen(int flags, int width, int height, int index);
// Asks the render thread to copy what changed in the main image to the window (G_FORCE: everything;
// G_SYNC: and waits for it).  Returns 0.
int graphic_flush(int flags);
// Waits until the render thread has performed every request so far: 0, or -1 when it is not running
// (0 without a screen).
int graphic_sync();
// Hands over pending requests and waits until the render thread has performed them (nothing without a
// screen or in direct mode).  Callers that read pixels or settings of any image call it first.
void graphic_wait();
// 0 makes the render thread skip drawing requests until a non-zero call; returns 0.
int graphic_enable(int enable);

int graphic_get_screen_flags();   // 0 without a running screen
int graphic_get_screen_width();   // -1 without a screen
int graphic_get_screen_height();  // -1 without a screen
int graphic_get_screen_image();   // index of the main image, -1 without a screen

// The image an index selects: a negative index the main image (null without a screen), otherwise the
// active image in that slot, or null.
image_t graphic_get_image(int index);
int graphic_getmainimage();
int graphic_setmainimage(int index);
int graphic_getwidth(int index);   // 0 for no image
int graphic_getheight(int index);  // 0 for no image

// Drawing settings of an image.  Getters leave their outputs alone when there is no image; setters do
// nothing then.  graphic_setcolor returns the previous current colour (0 without an image); its
// arguments equal to G_DEFAULT leave that colour unchanged.
void graphic_getrange(int index, int* x, int* y, int* width, int* height, int* mulx, int* muly);
int graphic_setrange(int index, int x, int y, int width, int height, int mulx, int muly);
void graphic_getoffset(int index, int* x, int* y);
int graphic_setoffset(int index, int x, int y);
void graphic_getscale(int index, int* mulx, int* muly, int* divx, int* divy);
int graphic_setscale(int index, int mulx, int muly, int divx, int divy);
void graphic_getdotoffset(int index, int* x, int* y);
int graphic_setdotoffset(int index, int x, int y);
void graphic_getdotsize(int index, int* width, int* height);
int graphic_setdotsize(int index, int width, int height);
void graphic_getcolor(int index, integer_t* color, integer_t* fg, integer_t* bg, integer_t* from, integer_t* to);
integer_t graphic_setcolor(int index, integer_t color, integer_t fg, integer_t bg, integer_t from, integer_t to);

// Drawing on the image an index selects (nothing without one); see the manual for each primitive.  All
// return 0.
int graphic_clear(int index, integer_t color, int flags);
int graphic_scroll(int index, int x, int y, integer_t color, int flags);
int graphic_dot(int index, int x, int y, integer_t color, int flags);
int graphic_line(int index, int x0, int y0, int x1, int y1, integer_t color, int flags);
int graphic_box(int index, int x0, int y0, int x1, int y1, integer_t color, int flags);
int graphic_circle(int index, int x, int y, int rx, int ry, integer_t color, int flags);
int graphic_paint(int index, int x, int y, integer_t color, integer_t border, int flags);
// Whether a drawing call ends with the automatic window update of G_FLUSH; text makes one update after
// its last glyph rather than one per glyph.
enum class graphic_update_t { AUTO, NONE };
int graphic_copy(int index, int x0, int y0, int width0, int height0, int source, int x1, int y1, int width1,
                 int height1, int flags, graphic_update_t update = graphic_update_t::AUTO);
// The automatic window update of G_FLUSH (in the flags or the screen's) after drawing on the image an
// index selects, when that is the main image.
void graphic_auto_update(int index, int flags);
int graphic_rotate(int index, int x, int y, int width, int height, int cx, int cy, int num, integer_t color,
                   int flags);
// Sets the current position (G_OFFSET: relative to it; G_DEFAULT keeps a coordinate).  Returns 0.
int graphic_position(int index, int x, int y, int flags);
// The colour a script would read at (x, y) through the image's settings: -1 outside, 0 without an image.
integer_t graphic_getpixel(int index, int x, int y);

// Once pending drawing is done, lays the source rectangle over the destination rectangle as GCOPY
// would (positions, settings, default sizes, mirroring, dots) and reads both images as they are: 1 at
// the first pair of differing colours (transparent included), else 0, also when an image is missing.
int graphic_cmpimage(int index, int x0, int y0, int width0, int height0, int source, int x1, int y1, int width1,
                     int height1, int flags);

// Input as if it came from the window: queued behind pending drawing, recorded by the render thread.
int graphic_keydown(int code);
int graphic_keyup(int code);
int graphic_mousemotion(int x, int y);
int graphic_mousebuttondown(int code, int x, int y);
int graphic_mousebuttonup(int code);
// The recorded input, for the input functions.  Positions are window pixels.  Each returns 0 (or 0
// codes) without a screen.
int graphic_getkeybuf();                       // oldest buffered key code, removed; 0 when none
int graphic_getkeystatus(int code);            // 1 while key code 1..162 is held
int graphic_getmousepos(int* x, int* y);       // last pointer position; -1 without a screen
int graphic_getmousebuf(int* x, int* y);       // oldest buffered button code with its position, removed
int graphic_getmousestatus(int code);          // 1 while button code 1..3 is held
// How the render thread turns a window key symbol (an SDL_Keycode) into a key code; 0 ignores the key.
// Until the input functions install their table, window keys are ignored.
using graphic_keymap_t = int (*)(std::int32_t sym);
void graphic_set_keymap(graphic_keymap_t map);

// (red << 16) | (green << 8) | blue with each component clamped to 0..255.
integer_t graphic_color(int red, int green, int blue);
// The three bytes of a colour; returns the colour.
integer_t graphic_rgb(integer_t color, int* red, int* green, int* blue);

// Built-in functions.  Coordinates and sizes are integers or floats cut toward zero; colours, flags and
// indexes are integers; an argument of another type keeps its default.  The image index is the last
// argument, -1 (the main image) by default.
[[nodiscard]] int function_gscreen(value_t* valuep, value_t args);
[[nodiscard]] int function_gscrstat(value_t* valuep, value_t args);
[[nodiscard]] int function_gcolor(value_t* valuep, value_t args);
[[nodiscard]] int function_grgb(value_t* valuep, value_t args);
[[nodiscard]] int function_gsync(value_t* valuep, value_t args);
[[nodiscard]] int function_gflush(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetmainimg(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetmainimg(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetsize(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetrange(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetrange(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetoffset(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetoffset(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetscale(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetscale(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetdotoffset(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetdotoffset(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetdotsize(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetdotsize(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetcolor(value_t* valuep, value_t args);
[[nodiscard]] int function_gsetcolor(value_t* valuep, value_t args);
[[nodiscard]] int function_ggetpixel(value_t* valuep, value_t args);
[[nodiscard]] int function_gclear(value_t* valuep, value_t args);
[[nodiscard]] int function_gscroll(value_t* valuep, value_t args);
[[nodiscard]] int function_gdot(value_t* valuep, value_t args);
[[nodiscard]] int function_gline(value_t* valuep, value_t args);
[[nodiscard]] int function_gbox(value_t* valuep, value_t args);
[[nodiscard]] int function_gcircle(value_t* valuep, value_t args);
[[nodiscard]] int function_gpaint(value_t* valuep, value_t args);
[[nodiscard]] int function_gcopy(value_t* valuep, value_t args);
[[nodiscard]] int function_grotate(value_t* valuep, value_t args);
