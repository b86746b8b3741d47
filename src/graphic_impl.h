// What the parts of the graphics module share.  The module is five parts around this header:
//
//   graphic_draw.cpp    the drawing primitives: pure functions on images, for any thread, without SDL;
//   graphic_frame.cpp   what the window shows: a picture of the window and the update that brings it
//                       up to date from the main image, without SDL;
//   graphic_window.cpp  the SDL window and the render thread's event loop: the only graphics code that
//                       calls SDL;
//   graphic.cpp         the interpreter side: the screen, the request ring between the two threads
//                       (both of its ends), the settings and drawing entry points, and the input rings;
//   graphic_lib.cpp     the built-in functions GSCREEN to GROTATE.
//
// Every request kind is one struct below: its fields are what a request carries, its `apply` is what
// performing it does.  A drawing call runs that `apply` at once on the interpreter thread (no screen,
// or a direct screen) or packs the struct into a request slot that the render thread applies later
// (a buffered screen); both modes run the same code.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <variant>
#include <vector>

#include "graphic.h"
#include "image.h"

struct graphic_context;
struct eventreq;
struct graphic_window_t;  // the SDL objects of one window, graphic_window.cpp
struct SDL_Thread;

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

// ===================================================================================================
// What the window shows (graphic_frame.cpp), render thread only.
// ===================================================================================================

// The window's picture: one 0x00RRGGBB word per window pixel, and the rows changed since it was last
// put on the screen.  Updates write only the pixels that changed into it; presenting copies the
// changed rows to the window in one call.  Without a window it holds no pixels.
struct graphic_frame_t {
    int width = 0, height = 0;  // the window's size
    std::vector<std::uint32_t> pixels;
    int dirty_top = 0, dirty_bottom = -1;

    // Black pixels of the window's size, all of them due on the screen.
    void reset();
    // No pixels: the window is gone.
    void clear();
    void mark_dirty(int top, int bottom);
    bool dirty() const { return dirty_top <= dirty_bottom; }
    // Nothing is due any more.
    void presented();
};

// The window update: the pixels of `image` that changed since `count` (all of them when forced by the
// flags or the screen, on a picture cleared to black) replace what the picture shows; transparent
// pixels leave it as it was.  Unchanged rows and 32-pixel blocks are skipped without reading a pixel.
// Holds the draw lock while it reads the image.
void graphic_frame_update(graphic_context* ctx, image_t image, std::uint32_t count, std::uint32_t flags);

// ===================================================================================================
// The window (graphic_window.cpp): what a port to another kind of window provides.  The part also
// holds graphic_set_keymap of graphic.h, since key symbols are the window system's.
// ===================================================================================================

// Interpreter thread.  Makes the window system ready (SDL loaded and started): 0, or -1 when it cannot
// be.
int graphic_window_system_start();
// Starts the render thread on the context: false when it cannot start.
bool graphic_window_thread_start(graphic_context* ctx);
// Waits for the render thread to return, once its loop has been asked to end.
void graphic_window_thread_join(graphic_context* ctx);
// One try to hand a chain of requests to the render thread, tagged with the context's generation:
// false when the window system's queue refused it (try again later).
bool graphic_window_post_chain(graphic_context* ctx, eventreq* chain);
// One try to ask the render thread's loop to end: false when refused.
bool graphic_window_post_quit();

// Render thread.  Gives the window a new size (a window of the screen's mode) and a black picture.
void graphic_window_resize(graphic_context* ctx, int width, int height);
// The window update (graphic_frame_update), then the changed rows on the screen.  Nothing without an
// active image or a window.
void graphic_window_update(graphic_context* ctx, image_t image, std::uint32_t count, std::uint32_t flags);

// ===================================================================================================
// The input rings' producer side (graphic.cpp), render thread: what a window event or an input
// request records for the input functions.
// ===================================================================================================

void graphic_record_key(graphic_context* ctx, int code, bool down);
void graphic_record_motion(graphic_context* ctx, int x, int y);
void graphic_record_button(graphic_context* ctx, int code, int x, int y, bool down);

// ===================================================================================================
// Requests.
// ===================================================================================================

// What every request carries beside its kind: the image, the image's draw count when the request was
// made (drawing stamps what it writes with it, so that the next window update draws it), a colour and
// the call's flags.  Kinds that need none of them leave them 0.
struct eventreq_head {
    image_t image;
    std::uint32_t count;
    integer_t color;
    std::uint32_t flags;
};

struct eventreq_point {
    int x, y;
};

// Requests on an image: the settings and the drawing primitives.  They run on the interpreter thread
// or on the render thread, as the screen's mode says; their `apply` is the same for both.

struct eventreq_range {
    eventreq_point point, size, mul;
    void apply(const eventreq_head& h) const
    {
        if (image_is_active(h.image))
            h.image->range = {point.x, point.y, size.x, size.y, mul.x, mul.y};
    }
};

struct eventreq_offset {
    eventreq_point point;
    void apply(const eventreq_head& h) const
    {
        if (image_is_active(h.image))
            h.image->offset = {point.x, point.y};
    }
};

struct eventreq_scale {
    eventreq_point mul, div;
    void apply(const eventreq_head& h) const
    {
        if (image_is_active(h.image)) {
            h.image->scale.mul = {mul.x, mul.y};
            h.image->scale.div = {div.x, div.y};
        }
    }
};

struct eventreq_dotoffset {
    eventreq_point point;
    void apply(const eventreq_head& h) const
    {
        if (image_is_active(h.image)) {
            h.image->dot.x = point.x;
            h.image->dot.y = point.y;
        }
    }
};

struct eventreq_dotsize {
    eventreq_point size;
    void apply(const eventreq_head& h) const
    {
        if (image_is_active(h.image)) {
            h.image->dot.width = size.x;
            h.image->dot.height = size.y;
        }
    }
};

// The current colour and the image's colours; G_DEFAULT leaves one as it is.
struct eventreq_color {
    integer_t color, fg, bg, from, to;
    void apply(const eventreq_head& h) const
    {
        image_t image = h.image;
        if (!image_is_active(image))
            return;
        if (color != G_DEFAULT)
            image->current.color = color;
        if (fg != G_DEFAULT)
            image->color.fg = fg;
        if (bg != G_DEFAULT)
            image->color.bg = bg;
        if (from != G_DEFAULT)
            image->color.from = from;
        if (to != G_DEFAULT)
            image->color.to = to;
    }
};

struct eventreq_position {
    eventreq_point point;
    void apply(const eventreq_head& h) const { proc_position(h.image, point.x, point.y, h.flags); }
};

struct eventreq_clear {
    void apply(const eventreq_head& h) const { proc_clear(h.image, h.count, h.color, h.flags); }
};

struct eventreq_scroll {
    eventreq_point point;
    void apply(const eventreq_head& h) const { proc_scroll(h.image, h.count, point.x, point.y, h.color, h.flags); }
};

struct eventreq_dot {
    eventreq_point point;
    void apply(const eventreq_head& h) const { proc_dot(h.image, h.count, point.x, point.y, h.color, h.flags); }
};

struct eventreq_line {
    eventreq_point point0, point1;
    void apply(const eventreq_head& h) const
    {
        proc_line(h.image, h.count, point0.x, point0.y, point1.x, point1.y, h.color, h.flags);
    }
};

struct eventreq_box {
    eventreq_point point0, point1;
    void apply(const eventreq_head& h) const
    {
        proc_box(h.image, h.count, point0.x, point0.y, point1.x, point1.y, h.color, h.flags);
    }
};

struct eventreq_circle {
    eventreq_point point, radius;
    void apply(const eventreq_head& h) const
    {
        proc_circle(h.image, h.count, point.x, point.y, radius.x, radius.y, h.color, h.flags);
    }
};

struct eventreq_paint {
    eventreq_point point;
    integer_t border;
    void apply(const eventreq_head& h) const
    {
        proc_paint(h.image, h.count, point.x, point.y, h.color, border, h.flags);
    }
};

struct eventreq_copy {
    eventreq_point point, size, source, ssize;
    image_t simage;
    void apply(const eventreq_head& h) const
    {
        proc_copy(h.image, h.count, point.x, point.y, size.x, size.y, source.x, source.y, ssize.x, ssize.y, simage,
                  h.flags);
    }
};

struct eventreq_rotate {
    eventreq_point point, size, center;
    int num;
    void apply(const eventreq_head& h) const
    {
        proc_rotate(h.image, h.count, point.x, point.y, size.x, size.y, center.x, center.y, num, h.color, h.flags);
    }
};

// Requests on the screen: the render thread alone performs them.  Their `apply` takes the context,
// which holds the request slots and is therefore defined after them; it is a template only so that
// its body may use the context's fields.

// Marks the point the interpreter waits for (graphic_sync); answered even while the screen closes.
struct eventreq_sync {};

// 0 makes the render thread skip the requests that follow until a non-zero one.
struct eventreq_enable {
    int enable;
};

struct eventreq_resize {
    eventreq_point size;
    void apply(auto& ctx, const eventreq_head&) const { graphic_window_resize(&ctx, size.x, size.y); }
};

// The window update asked for by graphic_flush.  The first update of an image (and the one after its
// count wraps) draws everything: a buffered screen resets the draw tables here, on the thread that
// draws; a direct screen reset them when it asked for the update.
struct eventreq_flush {
    void apply(auto& ctx, const eventreq_head& h) const
    {
        if (image_is_active(h.image) && h.count == 0 && (ctx.flags.load(std::memory_order_relaxed) & G_DIRECT) == 0)
            image_reset_draw(h.image);
        graphic_window_update(&ctx, h.image, h.count, h.flags);
    }
};

// A full window update of the image.
struct eventreq_allflush {
    void apply(auto& ctx, const eventreq_head& h) const { graphic_window_update(&ctx, h.image, 0, G_FORCE); }
};

struct eventreq_mainimg {
    void apply(auto& ctx, const eventreq_head& h) const { ctx.main_image.store(h.image, std::memory_order_release); }
};

// Input as if it came from the window.
struct eventreq_keydown {
    int code;
    void apply(auto& ctx, const eventreq_head&) const { graphic_record_key(&ctx, code, true); }
};

struct eventreq_keyup {
    int code;
    void apply(auto& ctx, const eventreq_head&) const { graphic_record_key(&ctx, code, false); }
};

struct eventreq_mousemotion {
    eventreq_point point;
    void apply(auto& ctx, const eventreq_head&) const { graphic_record_motion(&ctx, point.x, point.y); }
};

struct eventreq_mousebuttondown {
    int code;
    eventreq_point point;
    void apply(auto& ctx, const eventreq_head&) const { graphic_record_button(&ctx, code, point.x, point.y, true); }
};

struct eventreq_mousebuttonup {
    int code;
    void apply(auto& ctx, const eventreq_head&) const { graphic_record_button(&ctx, code, 0, 0, false); }
};

// Every request kind; the first alternative is an empty slot, which does nothing.
using eventreq_args = std::variant<std::monostate, eventreq_sync, eventreq_enable, eventreq_resize, eventreq_flush,
                                   eventreq_allflush, eventreq_mainimg, eventreq_range, eventreq_offset,
                                   eventreq_scale, eventreq_dotoffset, eventreq_dotsize, eventreq_color,
                                   eventreq_position, eventreq_keydown, eventreq_keyup, eventreq_mousemotion,
                                   eventreq_mousebuttondown, eventreq_mousebuttonup, eventreq_clear,
                                   eventreq_scroll, eventreq_dot, eventreq_line, eventreq_box, eventreq_circle,
                                   eventreq_paint, eventreq_copy, eventreq_rotate>;

// A request slot of the ring; `next` chains the requests handed over together.
struct eventreq {
    eventreq* next;
    eventreq_head head;
    eventreq_args args;
};

// ===================================================================================================
// The graphics context: one per open screen.
//
// Two threads meet here: the interpreter thread, which opens and closes the screen and draws or
// queues requests, and the render thread, which owns the window.  Every field that both touch, who
// writes it, and how the other thread sees it:
//
// - `flags`: the interpreter thread stores the screen flags when it opens or re-opens the screen (a
//   re-open first waits for every request so far); the render thread reads them for window updates
//   and for the window's mode.
// - `active`: the render thread sets it (release) once the window is open and clears it when its
//   loop ends; every wait of the interpreter thread reads it afresh (acquire) and gives up when it is
//   0.  `finished`: the render thread sets it after it has closed the window, for a thread that ended
//   before it became active.
// - `discard`: the interpreter thread sets it when it closes the screen; from then on the render
//   thread skips every request but a sync.
// - `sync`: the interpreter thread clears it and queues a sync request; the render thread sets it
//   (release) when it reaches that request.  `disable`: the render thread alone (enable requests).
// - `main_image`: set before the render thread starts; then only by the render thread (a MAINIMG
//   request, which the interpreter thread follows with a sync), or by the interpreter thread once the
//   render thread has stopped.
// - The request ring: the interpreter thread alone takes slots (`send_index`), fills them and builds
//   the chain (`req.head`, `req.tail`).  A chain changes hands through the window system's event
//   queue, one event per chain, and `req.handover` (a release increment before each hand-over, an
//   acquire read on receipt) makes the filled slots visible to the render thread.  The render thread
//   alone advances `recv_index` (release), after the slot's request is done; the interpreter thread
//   reads it (acquire) before it reuses a slot and while it waits for the ring to drain.
// - The input rings (`key`, `mouse`): the render thread alone writes an entry and then `windex`
//   (release), the held states and `mouse.x`, `mouse.y`; the interpreter thread alone reads an entry
//   after `windex` (acquire) and then advances `rindex` (release).  Each ring is single-producer,
//   single-consumer.
// - Pixels and draw tables: in buffered mode only the render thread draws; in direct mode the
//   interpreter thread draws and the render thread reads the main image for window updates, both
//   under `draw_lock`.
// - `wake`: the render thread signals it after each chain and when it stops; every wait of the
//   interpreter thread also wakes every 10 ms to notice a thread that ended.
//
// Everything else has one owner: `width`, `height`, `thread` and `generation` the interpreter thread;
// `frame` and `window` the render thread (the frame's size is set before the thread starts).
// ===================================================================================================

constexpr int req_ring_size = 256;
constexpr int key_ring_size = 1024;
constexpr int key_code_num = 163;
constexpr int mouse_ring_size = 256;
constexpr int mouse_code_num = 4;
constexpr auto graphic_poll_interval = std::chrono::milliseconds(10);

struct mouse_entry {
    int code, x, y;
};

struct graphic_context {
    std::atomic<std::uint32_t> flags{0};
    std::atomic<int> active{0};
    std::atomic<int> finished{0};
    std::atomic<int> discard{0};
    std::atomic<int> sync{0};
    std::atomic<int> disable{0};
    std::atomic<image_t> main_image{nullptr};

    struct {
        int buffer[key_ring_size];
        std::atomic<int> rindex{0}, windex{0};
        std::atomic<int> status[key_code_num];
    } key;
    struct {
        std::atomic<int> x{0}, y{0};
        mouse_entry buffer[mouse_ring_size];
        std::atomic<int> rindex{0}, windex{0};
        std::atomic<int> status[mouse_code_num];
    } mouse;
    struct {
        eventreq* head = nullptr;  // the chain not yet handed over
        eventreq* tail = nullptr;
        std::atomic<unsigned> handover{0};
        struct {
            std::atomic<int> send_index{0}, recv_index{0};
            eventreq req[req_ring_size];
        } buffer;
    } req;

    std::mutex draw_lock;
    std::mutex wake_lock;
    std::condition_variable wake;

    // Interpreter thread only.
    int width = 0, height = 0;
    SDL_Thread* thread = nullptr;  // the render thread, as graphic_window.cpp started it
    std::uint32_t generation = 0;  // tags this context's request events

    // Render thread only.
    graphic_frame_t frame;
    graphic_window_t* window = nullptr;
};

// The render thread's side of the ring (graphic.cpp): performs a handed-over chain, releasing each
// slot, in ring order, once its request is done, and wakes the interpreter thread.
void graphic_perform_chain(graphic_context* ctx, eventreq* chain);
// Signals the interpreter thread that a ring index or flag changed.
void graphic_wake_interpreter(graphic_context* ctx);
