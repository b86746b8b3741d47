// What the parts of the graphics module share.  The module is three parts around this header:
//
//   graphic_draw.cpp    the drawing primitives: pure functions on images, for any thread, without SDL;
//   graphic.cpp         the graphics context, the render thread and the request ring between the two
//                       threads, and the settings and drawing entry points;
//   graphic_lib.cpp     the built-in functions GSCREEN to GROTATE.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "graphic.h"
#include "image.h"

// ===================================================================================================
// The drawing primitives (graphic_draw.cpp).  Each works on one image with the draw count to stamp
// what it writes, resolves G_DEFAULT positions and colours against the image's current ones, and does
// nothing unless the image is active.  They take no lock: the caller keeps the window update out.
// ===================================================================================================

// Quantisation of the window and of drawing with G_HROUGH (4 levels per component) or G_ROUGH (16).
// Window updates call it once per pixel, hence inline.
inline integer_t graphic_quantise(integer_t color, std::uint32_t flags)
{
    if (color < 0 || (flags & (G_ROUGH | G_HROUGH)) == 0)
        return color;
    const int bits = (flags & G_HROUGH) != 0 ? 63 : 15;
    integer_t result = color & ~0xFFFFFF;
    for (const int shift : {16, 8, 0}) {
        const int c = (color >> shift) & 0xFF;
        result |= (c <= bits ? 0 : (c | bits)) << shift;
    }
    return result;
}

void proc_clear(image_t image, std::uint32_t count, integer_t color, std::uint32_t flags);
void proc_scroll(image_t image, std::uint32_t count, int x, int y, integer_t color, std::uint32_t flags);
void proc_dot(image_t image, std::uint32_t count, int x, int y, integer_t color, std::uint32_t flags);
void proc_line(image_t image, std::uint32_t count, int x0, int y0, int x1, int y1, integer_t color,
               std::uint32_t flags);
void proc_box(image_t image, std::uint32_t count, int x0, int y0, int x1, int y1, integer_t color,
              std::uint32_t flags);
void proc_circle(image_t image, std::uint32_t count, int x, int y, int rx, int ry, integer_t color,
                 std::uint32_t flags);
void proc_paint(image_t image, std::uint32_t count, int x, int y, integer_t color, integer_t border,
                std::uint32_t flags);
// From `src` to `dst`.
void proc_copy(image_t dst, std::uint32_t count, int x0, int y0, int width0, int height0, int x1, int y1,
               int width1, int height1, image_t src, std::uint32_t flags);
void proc_rotate(image_t image, std::uint32_t count, int x, int y, int width, int height, int cx, int cy, int num,
                 integer_t color, std::uint32_t flags);
// Sets the current position (G_OFFSET: relative to it).
void proc_position(image_t image, int x, int y, std::uint32_t flags);
// The pixel a script reads at (x, y) through the image's settings, -1 outside.
integer_t proc_getpixel(image_t image, int x, int y);
// Whether the source rectangle laid over the destination rectangle as a copy would lay it reads any
// other colour than the destination: 1 or 0.  Both images are read as they are.
int proc_compare(image_t dst, int x0, int y0, int width0, int height0, int x1, int y1, int width1, int height1,
                 image_t src, std::uint32_t flags);
