// The six built-in character sets, three fonts and three sets of sprites, and the functions that draw
// from them: GCHARSET, GCHAR and GPRINT.
//
// A set is a strip of equally sized glyphs stacked top to bottom; on first use it becomes an ordinary
// image (kept until shutdown), and drawing a glyph copies its rectangle from that image.  Each set's
// image lies over a writable copy of the set's designed glyphs, so a script may redraw glyphs; the
// change lasts until the interpreter ends.
#pragma once

#include <cstdint>

#include "qeltypes.h"

enum charset_type_t : int {
    CHARSET_FONT8X8 = 0,    // G_FONT8X8
    CHARSET_FONT16X16 = 1,  // G_FONT16X16
    CHARSET_FONT5X5 = 2,    // G_FONT5X5
    CHARSET_CHARA = 3,      // G_CHARA: 64 x 64 sprites
    CHARSET_CHARA2 = 4,     // G_CHARA2: 32 x 32 sprites
    CHARSET_CHARA3 = 5,     // G_CHARA3: 32 x 32 sprites
    CHARSET_NUM = 6,
};

// The designed glyphs of a set, laid out as its image's bitmap, with their size in bytes; null for a
// number that is no set.  They never change: scripts draw into a copy.
const std::uint8_t* charset_glyphs(int type, int* sizep);

// The index of a set's image, made on the first call with `flags` added to the set's own flags (an
// image made anew after shutdown starts from the designed glyphs again), with the glyph size and count;
// -1 for a number that is no set or an image that cannot be made.
int graphic_charset(int type, int* width, int* height, int* num, int flags);
// Copies glyph `ch` of a set to (x, y) of the image an index selects, scaled to width x height (0: the
// glyph's own size); a glyph number the set does not have draws nothing.  Returns 0.
int graphic_char(int index, int x, int y, int width, int height, int ch, int type, int flags);
// Draws `length` bytes of `string` glyph by glyph from (x, y) (G_OFFSET: relative to the current
// position), moving the current position by xgrid, ygrid after each (G_DEFAULT: the glyph width, or
// `width` when given, and 0).  Returns 0.
int graphic_print(int index, int x, int y, int width, int height, const char* string, int length, int type, int xgrid,
                  int ygrid, int flags);

// GCHARSET(type, flags): image index, glyph width, height and count; -1, 0, 0, 0 for no set.
[[nodiscard]] int function_gcharset(value_t* valuep, value_t args);
// GCHAR(x, y, width, height, ch, type, flags, index): 0.
[[nodiscard]] int function_gchar(value_t* valuep, value_t args);
// GPRINT(x, y, width, height, string, type, xgrid, ygrid, flags, index): 0.
[[nodiscard]] int function_gprint(value_t* valuep, value_t args);
