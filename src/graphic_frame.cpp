// What the window shows: the window's picture, and the window update that brings it up to date from
// the main image.  Render thread only, without SDL: graphic_window.cpp puts the picture on the screen.
#include <algorithm>

#include "graphic_impl.h"

// Rows are addressed from width and height, so reset must size the buffer before an update writes
// to it. An update filters by row, block and pixel and widens one span of dirty rows; presented
// empties that span once the rows are on the screen.
void graphic_frame_t::reset()
{
    pixels.assign(static_cast<std::size_t>(width) * height, 0u);
    dirty_top = 0;
    dirty_bottom = height - 1;
}

void graphic_frame_t::clear()
{
    pixels.clear();
}

void graphic_frame_t::mark_dirty(int top, int bottom)
{
    dirty_top = std::min(dirty_top, top);
    dirty_bottom = std::max(dirty_bottom, bottom);
}

void graphic_frame_t::presented()
{
    // An inverted span is the empty one: with height 200 it is 200..-1, and mark_dirty(5, 5) then
    // turns it into 5..5.
    dirty_top = height;
    dirty_bottom = -1;
}

void graphic_frame_update(graphic_context* ctx, image_t image, std::uint32_t count, std::uint32_t flags)
{
    graphic_frame_t& frame = ctx->frame;
    const std::uint32_t screen = ctx->flags.load(std::memory_order_relaxed);
    flags |= screen & (G_FORCE | G_ROUGH | G_HROUGH);
    const std::uint32_t quant = flags & (G_ROUGH | G_HROUGH);
    const bool force = (flags & G_FORCE) != 0;
    const int ww = frame.width;
    std::lock_guard<std::mutex> lock(ctx->draw_lock);
    if (force) {
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0u);
        // The fill touched the whole picture, so rows below a shorter image are due as well.
        frame.mark_dirty(0, frame.height - 1);
    }
    const int w = std::min(image->width, ww);
    const int h = std::min(image->height, frame.height);
    const int per = image->draw.column_per;
    const auto get = image->procs->get_color;
    for (int y = 0; y < h; ++y) {
        if (!force && !image_is_draw_line(image, count, y))
            continue;
        std::uint32_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * ww;
        bool changed = false;
        for (int x = 0; x < w; ++x) {
            if (!force && x % per == 0 && !image_is_draw_column(image, count, x, y)) {
                // The loop's ++x completes the jump: with per 32, x = 64 becomes 95, then 96.
                x += per - 1;
                continue;
            }
            if (!force && !image_is_draw_pixel(image, count, x, y))
                continue;
            const integer_t c = get(image, x, y);
            // A row that yields only negative colours does not widen the dirty span.
            if (c < 0)
                continue;
            row[x] = static_cast<std::uint32_t>(graphic_quantise(c, quant)) & 0xFFFFFFu;
            changed = true;
        }
        if (changed)
            frame.mark_dirty(y, y);
    }
}
