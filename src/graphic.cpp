// The interpreter side of the graphics module: the screen and its context, the request ring between
// the interpreter thread and the render thread (both of its ends), the settings and drawing entry
// points, and the input rings.  graphic_impl.h says who writes which shared field.
#include "graphic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphic_impl.h"
#include "memory.h"

namespace {

// The setters' effects, on whichever thread performs them.
void set_range(image_t image, int x, int y, int width, int height, int mulx, int muly)
{
    image->range = {x, y, width, height, mulx, muly};
}

void set_color_fields(image_t image, integer_t color, integer_t fg, integer_t bg, integer_t from, integer_t to)
{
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

graphic_context* context = nullptr;
std::uint32_t context_generation = 0;

bool thread_active()
{
    return context != nullptr && context->active.load(std::memory_order_acquire) != 0;
}

// Waits until `done` holds: true then, false as soon as the render thread is not running.
template <typename Done>
bool wait_for(graphic_context* ctx, Done done)
{
    std::unique_lock<std::mutex> lock(ctx->wake_lock);
    for (;;) {
        if (done())
            return true;
        if (ctx->active.load(std::memory_order_acquire) == 0)
            return done();
        ctx->wake.wait_for(lock, graphic_poll_interval);
    }
}

// ---- the ring, interpreter side ----

// Hands the pending chain over as one event: 0, or -1 (the chain dropped) once the render thread has
// stopped.
int req_dequeue()
{
    graphic_context* ctx = context;
    if (ctx == nullptr || ctx->req.head == nullptr)
        return 0;
    ctx->req.handover.fetch_add(1, std::memory_order_release);
    for (;;) {
        if (ctx->active.load(std::memory_order_acquire) == 0) {
            ctx->req.head = ctx->req.tail = nullptr;
            return -1;
        }
        if (graphic_window_post_chain(ctx, ctx->req.head))
            break;
        std::unique_lock<std::mutex> lock(ctx->wake_lock);
        ctx->wake.wait_for(lock, graphic_poll_interval);
    }
    ctx->req.head = ctx->req.tail = nullptr;
    return 0;
}

// A zeroed request slot for `code` on `image`, appended to the chain; null when the render thread is not
// running (the operation is dropped).
eventreq* req_new(eventreq_code_t code, image_t image)
{
    graphic_context* ctx = context;
    if (ctx == nullptr || ctx->active.load(std::memory_order_acquire) == 0)
        return nullptr;
    auto& ring = ctx->req.buffer;
    const auto full = [&] {
        return (ring.send_index.load(std::memory_order_relaxed) + 1) % req_ring_size ==
               ring.recv_index.load(std::memory_order_acquire);
    };
    if (full()) {
        req_dequeue();
        if (!wait_for(ctx, [&] { return !full(); }))
            return nullptr;
    }
    const int send = ring.send_index.load(std::memory_order_relaxed);
    eventreq* r = &ring.req[send];
    ring.send_index.store((send + 1) % req_ring_size, std::memory_order_relaxed);
    std::memset(static_cast<void*>(r), 0, sizeof(*r));
    r->code = code;
    r->image = image;
    r->count = image != nullptr ? image->draw.count : 0;
    if (ctx->req.tail != nullptr)
        ctx->req.tail->next = r;
    else
        ctx->req.head = r;
    ctx->req.tail = r;
    return r;
}

bool buffered()
{
    if (context == nullptr)
        return false;
    const std::uint32_t flags = context->flags.load(std::memory_order_relaxed);
    return (flags & G_DIRECT) == 0 && (flags & G_BUFFER) != 0;
}

// Held while the interpreter thread draws with a screen open, so that a window update never reads a
// half-written pixel or draw table.
class direct_guard {
public:
    direct_guard()
    {
        if (context != nullptr) {
            lock_ = std::unique_lock<std::mutex>(context->draw_lock);
        }
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// After a drawing call on the main image: the automatic window update of G_FLUSH.
void after_draw(image_t image, std::uint32_t flags)
{
    if (context != nullptr && image == context->main_image.load(std::memory_order_acquire) &&
        ((flags | context->flags.load(std::memory_order_relaxed)) & G_FLUSH) != 0)
        graphic_flush(0);
}

void set_main_image(image_t image)
{
    if (req_new(EVENTREQ_CODE_MAINIMG, image) != nullptr && graphic_sync() == 0)
        return;
    // The render thread has stopped: nothing else reads the field any more.
    context->main_image.store(image, std::memory_order_release);
}

int screen_close()
{
    graphic_context* ctx = context;
    if (ctx == nullptr)
        return -1;
    if (ctx->thread != nullptr) {
        if (thread_active()) {
            graphic_flush(G_SYNC);
            while (ctx->active.load(std::memory_order_acquire) != 0 && !graphic_window_post_quit()) {
                std::unique_lock<std::mutex> lock(ctx->wake_lock);
                ctx->wake.wait_for(lock, graphic_poll_interval);
            }
            ctx->discard.store(1, std::memory_order_release);
            wait_for(ctx, [] { return false; });
        }
        graphic_window_thread_join(ctx);
    }
    image_destroy(ctx->main_image.load(std::memory_order_acquire));
    ctx->~graphic_context();
    memory_free(ctx);
    context = nullptr;
    return -1;
}

int clamp_size(int v)
{
    return v > GRAPHIC_SIZE_MAX ? GRAPHIC_SIZE_MAX : v;
}

int screen_open(std::uint32_t flags, int width, int height, image_t given)
{
    void* p = memory_alloc(static_cast<int>(sizeof(graphic_context)));
    if (p == nullptr)
        return -1;
    auto* ctx = new (p) graphic_context();
    image_t image = given != nullptr ? given : image_get(width, height, nullptr, IMAGE_TYPE_NONE, flags);
    if (image == nullptr || graphic_window_system_start() < 0) {
        if (given == nullptr)
            image_destroy(image);
        ctx->~graphic_context();
        memory_free(ctx);
        return -1;
    }
    ctx->flags.store(flags);
    ctx->width = width;
    ctx->height = height;
    ctx->frame.width = width;
    ctx->frame.height = height;
    ctx->main_image.store(image);
    for (auto& s : ctx->key.status)
        s.store(0);
    for (auto& s : ctx->mouse.status)
        s.store(0);
    ctx->generation = ++context_generation;
    const bool started = graphic_window_thread_start(ctx);
    context = ctx;
    if (!started) {
        screen_close();
        return -1;
    }
    {
        std::unique_lock<std::mutex> lock(ctx->wake_lock);
        while (ctx->active.load(std::memory_order_acquire) == 0 && ctx->finished.load(std::memory_order_acquire) == 0)
            ctx->wake.wait_for(lock, graphic_poll_interval);
    }
    return 0;
}

template <typename Direct, typename Fill>
void dispatch(image_t image, eventreq_code_t code, Direct direct, Fill fill)
{
    if (context == nullptr || (context->flags.load(std::memory_order_relaxed) & G_DIRECT) != 0) {
        direct_guard guard;
        direct();
    } else if (buffered()) {
        if (eventreq* r = req_new(code, image))
            fill(r);
    }
}

// ---- the ring, render thread side ----

void perform(graphic_context* ctx, eventreq* r)
{
    image_t image = r->image;
    const bool active = image_is_active(image);
    const auto& u = r->u;
    switch (r->code) {
    case EVENTREQ_CODE_RESIZE: graphic_window_resize(ctx, u.point.x, u.point.y); break;
    case EVENTREQ_CODE_FLUSH:
        // The first update of an image (and the one after its count wraps) draws everything; a direct
        // screen reset the tables when it asked for it.
        if (active && r->count == 0 && (ctx->flags.load(std::memory_order_relaxed) & G_DIRECT) == 0)
            image_reset_draw(image);
        graphic_window_update(ctx, image, r->count, r->flags);
        break;
    case EVENTREQ_CODE_ALLFLUSH: graphic_window_update(ctx, image, 0, G_FORCE); break;
    case EVENTREQ_CODE_MAINIMG: ctx->main_image.store(image, std::memory_order_release); break;
    case EVENTREQ_CODE_RANGE:
        if (active)
            set_range(image, u.range.point.x, u.range.point.y, u.range.size.x, u.range.size.y, u.range.mul.x,
                      u.range.mul.y);
        break;
    case EVENTREQ_CODE_OFFSET:
        if (active)
            image->offset = {u.point.x, u.point.y};
        break;
    case EVENTREQ_CODE_SCALE:
        if (active) {
            image->scale.mul = {u.scale.mul.x, u.scale.mul.y};
            image->scale.div = {u.scale.div.x, u.scale.div.y};
        }
        break;
    case EVENTREQ_CODE_DOTOFFSET:
        if (active) {
            image->dot.x = u.point.x;
            image->dot.y = u.point.y;
        }
        break;
    case EVENTREQ_CODE_DOTSIZE:
        if (active) {
            image->dot.width = u.point.x;
            image->dot.height = u.point.y;
        }
        break;
    case EVENTREQ_CODE_COLOR:
        if (active)
            set_color_fields(image, r->color, u.color.fg, u.color.bg, u.color.from, u.color.to);
        break;
    case EVENTREQ_CODE_POSITION: proc_position(image, u.point.x, u.point.y, r->flags); break;
    case EVENTREQ_CODE_KEYDOWN: graphic_record_key(ctx, u.key.code, true); break;
    case EVENTREQ_CODE_KEYUP: graphic_record_key(ctx, u.key.code, false); break;
    case EVENTREQ_CODE_MOUSEMOTION: graphic_record_motion(ctx, u.mouse.x, u.mouse.y); break;
    case EVENTREQ_CODE_MOUSEBUTTONDOWN: graphic_record_button(ctx, u.mouse.code, u.mouse.x, u.mouse.y, true); break;
    case EVENTREQ_CODE_MOUSEBUTTONUP: graphic_record_button(ctx, u.mouse.code, 0, 0, false); break;
    case EVENTREQ_CODE_CLEAR: proc_clear(image, r->count, r->color, r->flags); break;
    case EVENTREQ_CODE_SCROLL: proc_scroll(image, r->count, u.point.x, u.point.y, r->color, r->flags); break;
    case EVENTREQ_CODE_DOT: proc_dot(image, r->count, u.point.x, u.point.y, r->color, r->flags); break;
    case EVENTREQ_CODE_LINE:
        proc_line(image, r->count, u.rect.point0.x, u.rect.point0.y, u.rect.point1.x, u.rect.point1.y, r->color,
                  r->flags);
        break;
    case EVENTREQ_CODE_BOX:
        proc_box(image, r->count, u.rect.point0.x, u.rect.point0.y, u.rect.point1.x, u.rect.point1.y, r->color,
                 r->flags);
        break;
    case EVENTREQ_CODE_CIRCLE:
        proc_circle(image, r->count, u.circle.point.x, u.circle.point.y, u.circle.radius.x, u.circle.radius.y, r->color,
                    r->flags);
        break;
    case EVENTREQ_CODE_PAINT:
        proc_paint(image, r->count, u.paint.point.x, u.paint.point.y, r->color, u.paint.border, r->flags);
        break;
    case EVENTREQ_CODE_COPY:
        proc_copy(image, r->count, u.copy.point.x, u.copy.point.y, u.copy.size.x, u.copy.size.y, u.copy.source.x,
                  u.copy.source.y, u.copy.ssize.x, u.copy.ssize.y, u.copy.simage, r->flags);
        break;
    case EVENTREQ_CODE_ROTATE:
        proc_rotate(image, r->count, u.rotate.point.x, u.rotate.point.y, u.rotate.size.x, u.rotate.size.y,
                    u.rotate.center.x, u.rotate.center.y, u.rotate.num, r->color, r->flags);
        break;
    default: break;
    }
}

}  // namespace

void graphic_wake_interpreter(graphic_context* ctx)
{
    {
        std::lock_guard<std::mutex> lock(ctx->wake_lock);
    }
    ctx->wake.notify_all();
}

void graphic_perform_chain(graphic_context* ctx, eventreq* r)
{
    (void)ctx->req.handover.load(std::memory_order_acquire);
    while (r != nullptr) {
        eventreq* next = r->next;
        if (r->code == EVENTREQ_CODE_SYNC) {
            ctx->sync.store(1, std::memory_order_release);
        } else if (ctx->discard.load(std::memory_order_acquire) == 0) {
            if (r->code == EVENTREQ_CODE_ENABLE)
                ctx->disable.store(r->u.enable.enable == 0 ? 1 : 0, std::memory_order_relaxed);
            else if (ctx->disable.load(std::memory_order_relaxed) == 0)
                perform(ctx, r);
        }
        const int recv = ctx->req.buffer.recv_index.load(std::memory_order_relaxed);
        if (r == &ctx->req.buffer.req[recv])
            ctx->req.buffer.recv_index.store((recv + 1) % req_ring_size, std::memory_order_release);
        r = next;
    }
    graphic_wake_interpreter(ctx);
}

// ===================================================================================================
// Module operations (interpreter thread).
// ===================================================================================================

int graphic_init()
{
    graphic_setscreen(0, 0, 0, 0);
    return 0;
}

int graphic_done()
{
    graphic_setscreen(0, 0, 0, 0);
    return 0;
}

int graphic_check()
{
    return 0;
}

int graphic_setscreen(int flags, int width, int height, int index)
{
    if (flags == 0)
        return screen_close();
    if (flags < 0)
        flags = thread_active() ? static_cast<int>(context->flags.load()) : 1;
    auto uflags = static_cast<std::uint32_t>(flags);
    if ((uflags & (G_DIRECT | G_BUFFER)) == 0)
        uflags |= G_DIRECT;
    width = clamp_size(width);
    height = clamp_size(height);
    // A screen whose window the user closed is torn down before a new one opens.
    if (context != nullptr && !thread_active())
        screen_close();
    image_t given = nullptr;
    if (index >= 0) {
        given = image_get_image(index);
        if (!image_is_active(given))
            return -1;
    }
    if (width <= 0)
        width = given != nullptr ? std::min(given->width, GRAPHIC_SIZE_MAX) : context != nullptr ? context->width : 640;
    if (height <= 0)
        height = given != nullptr ? std::min(given->height, GRAPHIC_SIZE_MAX) : context != nullptr ? context->height : 480;
    if (context == nullptr) {
        if (screen_open(uflags, width, height, given) < 0)
            return -1;
    } else {
        graphic_flush(G_SYNC);
        image_t old = context->main_image.load(std::memory_order_acquire);
        image_t image = given;
        if (image == nullptr) {
            image = image_get(width, height, nullptr, IMAGE_TYPE_NONE, uflags);
            if (image == nullptr)
                return -1;
            // The new main image starts with the old one's pixels, one for one; its drawing settings
            // start afresh.
            if (image_is_active(old)) {
                direct_guard guard;
                const int w = std::min(old->width, image->width);
                const int h = std::min(old->height, image->height);
                if (old->type == IMAGE_TYPE_FULLCOLOR && image->type == IMAGE_TYPE_FULLCOLOR) {
                    // Every full-colour code reads back as itself: rows are copied as they are.
                    constexpr std::size_t unit = 4;
                    for (int y = 0; y < h; ++y)
                        std::memcpy(image->bitmap + unit * static_cast<std::size_t>(image->width) * y,
                                    old->bitmap + unit * static_cast<std::size_t>(old->width) * y, unit * w);
                } else {
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            if (const integer_t c = image_get_color(old, x, y); c >= 0)
                                image_set_color(image, x, y, c, 0);
                }
            }
        }
        set_main_image(image);
        if (old != image)
            image_destroy(old);
        context->flags.store(uflags);
        context->width = width;
        context->height = height;
        if (eventreq* r = req_new(EVENTREQ_CODE_RESIZE, nullptr)) {
            r->u.point = {width, height};
            req_dequeue();
        }
    }
    graphic_flush(G_SYNC);
    return 0;
}

int graphic_flush(int flags)
{
    if (context == nullptr)
        return 0;
    image_t image = context->main_image.load(std::memory_order_acquire);
    if (!image_is_active(image))
        return 0;
    if (image->draw.count == 0 && (context->flags.load(std::memory_order_relaxed) & G_DIRECT) != 0) {
        direct_guard guard;
        image_reset_draw(image);
    }
    if (eventreq* r = req_new(EVENTREQ_CODE_FLUSH, image))
        r->flags = static_cast<std::uint32_t>(flags);
    ++image->draw.count;
    req_dequeue();
    if ((flags & G_SYNC) != 0)
        graphic_sync();
    return 0;
}

int graphic_sync()
{
    graphic_context* ctx = context;
    if (ctx == nullptr)
        return 0;
    ctx->sync.store(0, std::memory_order_relaxed);
    if (req_new(EVENTREQ_CODE_SYNC, nullptr) == nullptr)
        return -1;
    req_dequeue();
    return wait_for(ctx, [&] { return ctx->sync.load(std::memory_order_acquire) != 0; }) ? 0 : -1;
}

void graphic_wait()
{
    graphic_context* ctx = context;
    if (ctx == nullptr || !buffered())
        return;
    req_dequeue();
    auto& ring = ctx->req.buffer;
    wait_for(ctx, [&] {
        return ring.send_index.load(std::memory_order_relaxed) == ring.recv_index.load(std::memory_order_acquire);
    });
}

int graphic_enable(int enable)
{
    if (eventreq* r = req_new(EVENTREQ_CODE_ENABLE, nullptr)) {
        r->u.enable.enable = enable;
        req_dequeue();
    }
    return 0;
}

int graphic_get_screen_flags()
{
    return thread_active() ? static_cast<int>(context->flags.load()) : 0;
}

int graphic_get_screen_width()
{
    return context != nullptr ? context->width : -1;
}

int graphic_get_screen_height()
{
    return context != nullptr ? context->height : -1;
}

int graphic_get_screen_image()
{
    return context != nullptr ? image_get_index(context->main_image.load(std::memory_order_acquire)) : -1;
}

image_t graphic_get_image(int index)
{
    image_t image = nullptr;
    if (index < 0)
        image = context != nullptr ? context->main_image.load(std::memory_order_acquire) : nullptr;
    else
        image = image_get_image(index);
    return image_is_active(image) ? image : nullptr;
}

int graphic_getmainimage()
{
    if (context == nullptr)
        return -1;
    graphic_wait();
    image_t image = context->main_image.load(std::memory_order_acquire);
    return image_is_active(image) ? image->index : -1;
}

int graphic_setmainimage(int index)
{
    if (context == nullptr)
        return -1;
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return -1;
    set_main_image(image);
    return index;
}

int graphic_getwidth(int index)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    return image != nullptr ? image->width : 0;
}

int graphic_getheight(int index)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    return image != nullptr ? image->height : 0;
}

void graphic_getrange(int index, int* x, int* y, int* width, int* height, int* mulx, int* muly)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *x = image->range.x;
        *y = image->range.y;
        *width = image->range.width;
        *height = image->range.height;
        *mulx = image->range.mulx;
        *muly = image->range.muly;
    }
}

int graphic_setrange(int index, int x, int y, int width, int height, int mulx, int muly)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    dispatch(
        image, EVENTREQ_CODE_RANGE, [&] { set_range(image, x, y, width, height, mulx, muly); },
        [&](eventreq* r) {
            r->u.range.point = {x, y};
            r->u.range.size = {width, height};
            r->u.range.mul = {mulx, muly};
        });
    return 0;
}

void graphic_getoffset(int index, int* x, int* y)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *x = image->offset.x;
        *y = image->offset.y;
    }
}

int graphic_setoffset(int index, int x, int y)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    dispatch(
        image, EVENTREQ_CODE_OFFSET, [&] { image->offset = {x, y}; }, [&](eventreq* r) { r->u.point = {x, y}; });
    return 0;
}

void graphic_getscale(int index, int* mulx, int* muly, int* divx, int* divy)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *mulx = image->scale.mul.x;
        *muly = image->scale.mul.y;
        *divx = image->scale.div.x;
        *divy = image->scale.div.y;
    }
}

int graphic_setscale(int index, int mulx, int muly, int divx, int divy)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    dispatch(
        image, EVENTREQ_CODE_SCALE,
        [&] {
            image->scale.mul = {mulx, muly};
            image->scale.div = {divx, divy};
        },
        [&](eventreq* r) {
            r->u.scale.mul = {mulx, muly};
            r->u.scale.div = {divx, divy};
        });
    return 0;
}

void graphic_getdotoffset(int index, int* x, int* y)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *x = image->dot.x;
        *y = image->dot.y;
    }
}

int graphic_setdotoffset(int index, int x, int y)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    dispatch(
        image, EVENTREQ_CODE_DOTOFFSET,
        [&] {
            image->dot.x = x;
            image->dot.y = y;
        },
        [&](eventreq* r) { r->u.point = {x, y}; });
    return 0;
}

void graphic_getdotsize(int index, int* width, int* height)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *width = image->dot.width;
        *height = image->dot.height;
    }
}

int graphic_setdotsize(int index, int width, int height)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    dispatch(
        image, EVENTREQ_CODE_DOTSIZE,
        [&] {
            image->dot.width = width;
            image->dot.height = height;
        },
        [&](eventreq* r) { r->u.point = {width, height}; });
    return 0;
}

void graphic_getcolor(int index, integer_t* color, integer_t* fg, integer_t* bg, integer_t* from, integer_t* to)
{
    graphic_wait();
    if (image_t image = graphic_get_image(index)) {
        *color = image->current.color;
        *fg = image->color.fg;
        *bg = image->color.bg;
        *from = image->color.from;
        *to = image->color.to;
    }
}

integer_t graphic_setcolor(int index, integer_t color, integer_t fg, integer_t bg, integer_t from, integer_t to)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const integer_t previous = image->current.color;
    dispatch(
        image, EVENTREQ_CODE_COLOR, [&] { set_color_fields(image, color, fg, bg, from, to); },
        [&](eventreq* r) {
            r->color = color;
            r->u.color = {fg, bg, from, to};
        });
    return previous;
}

int graphic_clear(int index, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_CLEAR, [&] { proc_clear(image, image->draw.count, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
        });
    after_draw(image, f);
    return 0;
}

int graphic_scroll(int index, int x, int y, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_SCROLL, [&] { proc_scroll(image, image->draw.count, x, y, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.point = {x, y};
        });
    after_draw(image, f);
    return 0;
}

int graphic_dot(int index, int x, int y, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_DOT, [&] { proc_dot(image, image->draw.count, x, y, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.point = {x, y};
        });
    after_draw(image, f);
    return 0;
}

int graphic_line(int index, int x0, int y0, int x1, int y1, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_LINE, [&] { proc_line(image, image->draw.count, x0, y0, x1, y1, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.rect = {{x0, y0}, {x1, y1}};
        });
    after_draw(image, f);
    return 0;
}

int graphic_box(int index, int x0, int y0, int x1, int y1, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_BOX, [&] { proc_box(image, image->draw.count, x0, y0, x1, y1, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.rect = {{x0, y0}, {x1, y1}};
        });
    after_draw(image, f);
    return 0;
}

int graphic_circle(int index, int x, int y, int rx, int ry, integer_t color, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_CIRCLE, [&] { proc_circle(image, image->draw.count, x, y, rx, ry, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.circle = {{x, y}, {rx, ry}};
        });
    after_draw(image, f);
    return 0;
}

int graphic_paint(int index, int x, int y, integer_t color, integer_t border, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_PAINT, [&] { proc_paint(image, image->draw.count, x, y, color, border, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.paint.point = {x, y};
            r->u.paint.border = border;
        });
    after_draw(image, f);
    return 0;
}

int graphic_copy(int index, int x0, int y0, int width0, int height0, int source, int x1, int y1, int width1,
                 int height1, int flags, graphic_update_t update)
{
    image_t image = graphic_get_image(index);
    image_t simage = graphic_get_image(source);
    if (image == nullptr || simage == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_COPY,
        [&] { proc_copy(image, image->draw.count, x0, y0, width0, height0, x1, y1, width1, height1, simage, f); },
        [&](eventreq* r) {
            r->flags = f;
            r->u.copy.point = {x0, y0};
            r->u.copy.size = {width0, height0};
            r->u.copy.source = {x1, y1};
            r->u.copy.ssize = {width1, height1};
            r->u.copy.simage = simage;
        });
    if (update == graphic_update_t::AUTO)
        after_draw(image, f);
    return 0;
}

void graphic_auto_update(int index, int flags)
{
    if (image_t image = graphic_get_image(index))
        after_draw(image, static_cast<std::uint32_t>(flags));
}

int graphic_rotate(int index, int x, int y, int width, int height, int cx, int cy, int num, integer_t color,
                   int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_ROTATE,
        [&] { proc_rotate(image, image->draw.count, x, y, width, height, cx, cy, num, color, f); },
        [&](eventreq* r) {
            r->color = color;
            r->flags = f;
            r->u.rotate.point = {x, y};
            r->u.rotate.size = {width, height};
            r->u.rotate.center = {cx, cy};
            r->u.rotate.num = num;
        });
    after_draw(image, f);
    return 0;
}

int graphic_position(int index, int x, int y, int flags)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    dispatch(
        image, EVENTREQ_CODE_POSITION, [&] { proc_position(image, x, y, f); },
        [&](eventreq* r) {
            r->flags = f;
            r->u.point = {x, y};
        });
    return 0;
}

integer_t graphic_getpixel(int index, int x, int y)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    return proc_getpixel(image, x, y);
}

int graphic_cmpimage(int index, int x0, int y0, int width0, int height0, int source, int x1, int y1, int width1,
                     int height1, int flags)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    image_t simage = graphic_get_image(source);
    if (image == nullptr || simage == nullptr)
        return 0;
    return proc_compare(image, x0, y0, width0, height0, x1, y1, width1, height1, simage,
                        static_cast<std::uint32_t>(flags));
}

// ===================================================================================================
// The input rings.  The render thread records (window events and input requests); the interpreter
// thread reads.
// ===================================================================================================
void graphic_record_key(graphic_context* ctx, int code, bool down)
{
    if (code <= 0 || code >= key_code_num)
        return;
    if (down) {
        const int w = ctx->key.windex.load(std::memory_order_relaxed);
        const int next = (w + 1) % key_ring_size;
        if (next != ctx->key.rindex.load(std::memory_order_acquire)) {
            ctx->key.buffer[w] = code;
            ctx->key.windex.store(next, std::memory_order_release);
        }
    }
    ctx->key.status[code].store(down ? 1 : 0, std::memory_order_relaxed);
}

void graphic_record_motion(graphic_context* ctx, int x, int y)
{
    ctx->mouse.x.store(x, std::memory_order_relaxed);
    ctx->mouse.y.store(y, std::memory_order_relaxed);
}

void graphic_record_button(graphic_context* ctx, int code, int x, int y, bool down)
{
    if (code <= 0 || code >= mouse_code_num)
        return;
    if (down) {
        const int w = ctx->mouse.windex.load(std::memory_order_relaxed);
        const int next = (w + 1) % mouse_ring_size;
        if (next != ctx->mouse.rindex.load(std::memory_order_acquire)) {
            ctx->mouse.buffer[w] = {code, x, y};
            ctx->mouse.windex.store(next, std::memory_order_release);
        }
    }
    ctx->mouse.status[code].store(down ? 1 : 0, std::memory_order_relaxed);
}

namespace {

int queue_input(eventreq_code_t code, int a, int b, int c)
{
    if (eventreq* r = req_new(code, nullptr)) {
        r->u.mouse = {a, b, c};
        req_dequeue();
    }
    return 0;
}

}  // namespace

int graphic_keydown(int code)
{
    return queue_input(EVENTREQ_CODE_KEYDOWN, code, 0, 0);
}

int graphic_keyup(int code)
{
    return queue_input(EVENTREQ_CODE_KEYUP, code, 0, 0);
}

int graphic_mousemotion(int x, int y)
{
    return queue_input(EVENTREQ_CODE_MOUSEMOTION, 0, x, y);
}

int graphic_mousebuttondown(int code, int x, int y)
{
    return queue_input(EVENTREQ_CODE_MOUSEBUTTONDOWN, code, x, y);
}

int graphic_mousebuttonup(int code)
{
    return queue_input(EVENTREQ_CODE_MOUSEBUTTONUP, code, 0, 0);
}

int graphic_getkeybuf()
{
    if (context == nullptr)
        return 0;
    auto& key = context->key;
    const int r = key.rindex.load(std::memory_order_relaxed);
    if (r == key.windex.load(std::memory_order_acquire))
        return 0;
    const int code = key.buffer[r];
    key.rindex.store((r + 1) % key_ring_size, std::memory_order_release);
    return code;
}

int graphic_getkeystatus(int code)
{
    if (context == nullptr || code < 1 || code >= key_code_num)
        return 0;
    return context->key.status[code].load(std::memory_order_relaxed);
}

int graphic_getmousepos(int* x, int* y)
{
    if (context == nullptr)
        return -1;
    *x = context->mouse.x.load(std::memory_order_relaxed);
    *y = context->mouse.y.load(std::memory_order_relaxed);
    return 0;
}

int graphic_getmousebuf(int* x, int* y)
{
    if (context == nullptr)
        return 0;
    auto& mouse = context->mouse;
    const int r = mouse.rindex.load(std::memory_order_relaxed);
    if (r == mouse.windex.load(std::memory_order_acquire))
        return 0;
    const mouse_entry e = mouse.buffer[r];
    mouse.rindex.store((r + 1) % mouse_ring_size, std::memory_order_release);
    *x = e.x;
    *y = e.y;
    return e.code;
}

int graphic_getmousestatus(int code)
{
    if (context == nullptr || code < 1 || code >= mouse_code_num)
        return 0;
    return context->mouse.status[code].load(std::memory_order_relaxed);
}

// ===================================================================================================
// Colours.
// ===================================================================================================

integer_t graphic_color(int red, int green, int blue)
{
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    return (clamp(red) << 16) | (clamp(green) << 8) | clamp(blue);
}

integer_t graphic_rgb(integer_t color, int* red, int* green, int* blue)
{
    *red = (color >> 16) & 0xFF;
    *green = (color >> 8) & 0xFF;
    *blue = color & 0xFF;
    return color;
}
