// The interpreter side of the graphics module: the screen and its context, the request ring between
// the interpreter thread and the render thread (both of its ends), the settings and drawing entry
// points, and the input rings.  graphic_impl.h says who writes which shared field.
#include "graphic.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "graphic_impl.h"
#include "memory.h"

namespace {

// The one open screen, or null. screen_open sets it and screen_close clears it; the functions that
// run on the render thread take the context as a parameter instead of reading this.
graphic_context* context = nullptr;
// Counts the screens opened so far. Each screen_open stores the raised count in its context, so
// the first screen gets 1 and no two successive screens share a number.
std::uint32_t context_generation = 0;

// A context alone is not enough to go by: when the render thread ends by itself, the context stays
// until the next graphic_setscreen, and this answers false meanwhile.
bool thread_active()
{
    return context != nullptr && context->active.load(std::memory_order_acquire) != 0;
}

// Waits until `done` holds: true then, false as soon as the render thread is not running.
template <typename Done>
bool wait_for(graphic_context* ctx, Done done)
{
    // The lock is held from the test of `done` to the wait. graphic_wake_interpreter takes the
    // same lock before it notifies, so a wake cannot fall between the two and get lost.
    std::unique_lock<std::mutex> lock(ctx->wake_lock);
    for (;;) {
        if (done())
            return true;
        // The condition is tested once more here because the render thread may have met it and
        // then stopped after the first test.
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
    // Pairs with the acquire load at the start of graphic_perform_chain, so that the render thread
    // sees the slots and their links as they were written here.
    ctx->req.handover.fetch_add(1, std::memory_order_release);
    for (;;) {
        if (ctx->active.load(std::memory_order_acquire) == 0) {
            ctx->req.head = ctx->req.tail = nullptr;
            return -1;
        }
        // A refused post is tried again after a short wait. Each round first tests that the render
        // thread still runs, so a closed window ends the loop.
        if (graphic_window_post_chain(ctx, ctx->req.head))
            break;
        std::unique_lock<std::mutex> lock(ctx->wake_lock);
        ctx->wake.wait_for(lock, graphic_poll_interval);
    }
    // The chain now belongs to the render thread. Without clearing the tail, the next request
    // would be linked onto a chain that is already being walked.
    ctx->req.head = ctx->req.tail = nullptr;
    return 0;
}

// Packs a request of kind `kind` on `image` into the next slot and appends it to the chain: false when
// the render thread is not running (the operation is dropped).
template <typename Kind>
bool req_queue(image_t image, integer_t color, std::uint32_t flags, const Kind& kind)
{
    graphic_context* ctx = context;
    if (ctx == nullptr || ctx->active.load(std::memory_order_acquire) == 0)
        return false;
    auto& ring = ctx->req.buffer;
    // One slot always stays free, because equal indices mean an empty ring. With a size of 8, for
    // example, send 7 and receive 0 give (7 + 1) % 8 = 0: full, with seven slots in use.
    const auto full = [&] {
        return (ring.send_index.load(std::memory_order_relaxed) + 1) % req_ring_size ==
               ring.recv_index.load(std::memory_order_acquire);
    };
    if (full()) {
        // The slots to wait for may belong to the chain that is still pending here. It must be
        // handed over first, or the render thread would have nothing to free and the wait would
        // not end.
        req_dequeue();
        if (!wait_for(ctx, [&] { return !full(); }))
            return false;
    }
    const int send = ring.send_index.load(std::memory_order_relaxed);
    eventreq* r = &ring.req[send];
    // Relaxed order is enough: graphic_perform_chain finds the slot through the chain, not through
    // this index, and the handover count publishes its contents.
    ring.send_index.store((send + 1) % req_ring_size, std::memory_order_relaxed);
    r->next = nullptr;
    // The draw count is taken at queueing time, since a later graphic_flush raises it before this
    // request may have been performed.
    r->head = {image, image != nullptr ? image->draw.count : 0, color, flags};
    r->args = kind;
    if (ctx->req.tail != nullptr)
        ctx->req.tail->next = r;
    else
        ctx->req.head = r;
    ctx->req.tail = r;
    return true;
}

// True only for a running mode that queues its drawing: G_DIRECT wins when both bits are set, and
// without a screen there is nothing to queue for.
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
    // Without a screen no lock is taken. The mutex is not recursive, so code under this guard must
    // not reach another one, for instance through dispatch or a flush of a direct screen.
    direct_guard()
    {
        if (context != nullptr) {
            lock_ = std::unique_lock<std::mutex>(context->draw_lock);
        }
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// A request on an image: performed at once on this thread without a screen or with a direct one,
// queued for the render thread with a buffered one, dropped otherwise.  Both ways run the kind's
// one `apply`, with the image's current draw count.
template <typename Kind>
void dispatch(image_t image, integer_t color, std::uint32_t flags, const Kind& kind)
{
    if (context == nullptr || (context->flags.load(std::memory_order_relaxed) & G_DIRECT) != 0) {
        direct_guard guard;
        kind.apply(eventreq_head{image, image->draw.count, color, flags});
    } else if (buffered()) {
        // The result is ignored on purpose: once the render thread has stopped, the request is
        // simply dropped and the caller goes on.
        req_queue(image, color, flags, kind);
    }
}

// After a drawing call on the main image: the automatic window update of G_FLUSH.
void after_draw(image_t image, std::uint32_t flags)
{
    // G_FLUSH counts whether it comes with this call or from the screen's own flags. Images other
    // than the main one are not shown, so drawing on them causes no update.
    if (context != nullptr && image == context->main_image.load(std::memory_order_acquire) &&
        ((flags | context->flags.load(std::memory_order_relaxed)) & G_FLUSH) != 0)
        graphic_flush(0);
}

// A setting of the image an index selects; nothing without one.
template <typename Kind>
int set(int index, const Kind& kind, std::uint32_t flags = 0)
{
    if (image_t image = graphic_get_image(index))
        dispatch(image, 0, flags, kind);
    return 0;
}

// A drawing call on the image an index selects (nothing without one), then the automatic update.
template <typename Kind>
int draw(int index, integer_t color, int flags, const Kind& kind)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    // The request must go first: the flush that after_draw may queue then follows it in the ring
    // and shows its result.
    dispatch(image, color, f, kind);
    after_draw(image, f);
    return 0;
}

// ---- the ring, render thread side ----

// One request: a kind on an image applies as it does in direct mode, a kind on the screen gets the
// context.  Syncs and enables never get here (graphic_perform_chain answers them).
void perform(graphic_context* ctx, const eventreq& r)
{
    std::visit(
        [&](const auto& kind) {
            using kind_t = std::decay_t<decltype(kind)>;
            // The kind's own `apply` signature decides the call at compile time. A new kind that
            // has neither form fails the assertion below, unless it is added there and answered in
            // graphic_perform_chain.
            if constexpr (requires { kind.apply(r.head); })
                kind.apply(r.head);
            else if constexpr (requires { kind.apply(*ctx, r.head); })
                kind.apply(*ctx, r.head);
            else
                static_assert(std::is_same_v<kind_t, std::monostate> || std::is_same_v<kind_t, eventreq_sync> ||
                              std::is_same_v<kind_t, eventreq_enable>);
        },
        r.args);
}

// ---- the screen ----

void set_main_image(image_t image)
{
    // The render thread makes the switch itself, and the sync waits until it has. On return the
    // caller may therefore destroy the old main image, as graphic_setscreen does.
    if (req_queue(image, 0, 0, eventreq_mainimg{}) && graphic_sync() == 0)
        return;
    // The render thread has stopped: nothing else reads the field any more.
    context->main_image.store(image, std::memory_order_release);
}

// Shuts the render thread down, then frees what it was using, in that order. The answer is -1 with
// or without a screen, and graphic_setscreen passes it on when its flags are 0.
int screen_close()
{
    graphic_context* ctx = context;
    if (ctx == nullptr)
        return -1;
    if (ctx->thread != nullptr) {
        if (thread_active()) {
            // Everything drawn so far is handed over, shown and waited for before the thread is
            // asked to quit.
            graphic_flush(G_SYNC);
            while (ctx->active.load(std::memory_order_acquire) != 0 && !graphic_window_post_quit()) {
                std::unique_lock<std::mutex> lock(ctx->wake_lock);
                ctx->wake.wait_for(lock, graphic_poll_interval);
            }
            // From here on graphic_perform_chain skips the requests still in its way, apart from
            // syncs, but goes on freeing their slots.
            ctx->discard.store(1, std::memory_order_release);
            // The condition never holds, so this returns only when the render thread is no longer
            // active.
            wait_for(ctx, [] { return false; });
        }
        // Needed even for a thread that has already stopped by itself, and before the image and
        // the context go, as the thread uses both.
        graphic_window_thread_join(ctx);
    }
    // The main image goes with the screen, whether screen_open created it or the caller chose it
    // by index.
    image_destroy(ctx->main_image.load(std::memory_order_acquire));
    // The context was built by placement new in memory from memory_alloc, so its destructor is
    // called by hand before the memory is given back.
    ctx->~graphic_context();
    memory_free(ctx);
    context = nullptr;
    return -1;
}

// Limits the upper end only. Zero and negative sizes pass through, because graphic_setscreen reads
// them as a request for a default.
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
        // Until the screen is open, an image given by index still belongs to the caller; only one
        // created here is destroyed on failure.
        if (given == nullptr)
            image_destroy(image);
        ctx->~graphic_context();
        memory_free(ctx);
        return -1;
    }
    // The fields are filled before the render thread starts, so it never sees a context that is
    // half set up.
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
    // Set before the start is checked, because screen_close works on `context` and has to find
    // this one to clean it up.
    context = ctx;
    if (!started) {
        screen_close();
        return -1;
    }
    {
        std::unique_lock<std::mutex> lock(ctx->wake_lock);
        // Also ends on `finished`: a thread that ends before this loop sees it active would
        // otherwise keep the interpreter waiting for ever.
        while (ctx->active.load(std::memory_order_acquire) == 0 && ctx->finished.load(std::memory_order_acquire) == 0)
            ctx->wake.wait_for(lock, graphic_poll_interval);
    }
    return 0;
}

}  // namespace

// The empty locked block is what makes the wake reliable. A waiter has either not yet tested its
// condition, and will see the change, or is already waiting and gets the notification.
void graphic_wake_interpreter(graphic_context* ctx)
{
    {
        std::lock_guard<std::mutex> lock(ctx->wake_lock);
    }
    ctx->wake.notify_all();
}

// Walks one handed-over chain on the render thread, in queue order, and frees each slot as soon as
// its request is done, so that a waiting req_queue can go on.
void graphic_perform_chain(graphic_context* ctx, eventreq* r)
{
    (void)ctx->req.handover.load(std::memory_order_acquire);
    while (r != nullptr) {
        // The link is read before the slot is freed, since the interpreter thread may refill the
        // slot right after that.
        eventreq* next = r->next;
        // Syncs are answered even while requests are discarded or disabled; otherwise graphic_sync
        // would wait on a running thread that never replies.
        if (std::holds_alternative<eventreq_sync>(r->args)) {
            ctx->sync.store(1, std::memory_order_release);
        } else if (ctx->discard.load(std::memory_order_acquire) == 0) {
            // Enables are handled ahead of the disable test, or drawing once turned off could not
            // be turned on again. An enable of 0 stores 1 in `disable`.
            if (const auto* e = std::get_if<eventreq_enable>(&r->args))
                ctx->disable.store(e->enable == 0 ? 1 : 0, std::memory_order_relaxed);
            else if (ctx->disable.load(std::memory_order_relaxed) == 0)
                perform(ctx, *r);
        }
        const int recv = ctx->req.buffer.recv_index.load(std::memory_order_relaxed);
        // Only the slot at the receive index is freed, which keeps the order of the ring. The
        // release store lets the interpreter reuse the slot only after this thread has finished
        // reading it.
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
    // Flags of 0 close the screen; with none open, this changes nothing.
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

// Opens a screen, changes the open one, or closes it when flags are 0. An index of 0 or more makes
// that image the main image; a negative one asks for a new image. The answer is 0 on success and
// -1 on failure or after closing.
int graphic_setscreen(int flags, int width, int height, int index)
{
    if (flags == 0)
        return screen_close();
    // Negative flags keep the flags of a running screen; without one, 1 is used.
    if (flags < 0)
        flags = thread_active() ? static_cast<int>(context->flags.load()) : 1;
    auto uflags = static_cast<std::uint32_t>(flags);
    // With neither mode chosen the screen is direct, so one of the two bits is always set from
    // here on.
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
        // Checked before a running screen is touched, so a wrong index leaves it as it was.
        if (!image_is_active(given))
            return -1;
    }
    // Width and height get their defaults separately: the given image's size, then the open
    // screen's, then 640 by 480. A call with width 0 and height 200, no image and no screen gives
    // 640 by 200.
    if (width <= 0)
        width = given != nullptr ? std::min(given->width, GRAPHIC_SIZE_MAX) : context != nullptr ? context->width : 640;
    if (height <= 0)
        height = given != nullptr ? std::min(given->height, GRAPHIC_SIZE_MAX) : context != nullptr ? context->height : 480;
    if (context == nullptr) {
        if (screen_open(uflags, width, height, given) < 0)
            return -1;
    } else {
        // Drawing still queued for the old image is finished first, so that its pixels are final
        // when they are copied below.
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
                // Only the part common to both images is copied: going from 640 by 480 to 320 by
                // 600 copies 320 by 480 pixels.
                const int w = std::min(old->width, image->width);
                const int h = std::min(old->height, image->height);
                if (old->type == IMAGE_TYPE_FULLCOLOR && image->type == IMAGE_TYPE_FULLCOLOR) {
                    // Every full-colour code reads back as itself: rows are copied as they are.
                    constexpr std::size_t unit = 4;
                    // Each image has its own row length. From a width of 640 to one of 320, row y
                    // starts at byte 2560 * y in the old bitmap and 1280 * y in the new one, and
                    // 1280 bytes are copied.
                    for (int y = 0; y < h; ++y)
                        std::memcpy(image->bitmap + unit * static_cast<std::size_t>(image->width) * y,
                                    old->bitmap + unit * static_cast<std::size_t>(old->width) * y, unit * w);
                } else {
                    // Other type combinations go through colour codes, pixel by pixel. A negative
                    // code is skipped, which leaves the new image's own pixel in place.
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            if (const integer_t c = image_get_color(old, x, y); c >= 0)
                                image_set_color(image, x, y, c, 0);
                }
            }
        }
        // The switch comes before the old image is destroyed, because the render thread may read
        // the main image until then.
        set_main_image(image);
        if (old != image)
            image_destroy(old);
        context->flags.store(uflags);
        context->width = width;
        context->height = height;
        if (req_queue(nullptr, 0, 0, eventreq_resize{{width, height}}))
            req_dequeue();
    }
    graphic_flush(G_SYNC);
    return 0;
}

// Queues a window update of the main image and hands the whole pending chain over. It waits for
// the render thread only with G_SYNC, and answers 0 even when nothing could be queued.
int graphic_flush(int flags)
{
    if (context == nullptr)
        return 0;
    image_t image = context->main_image.load(std::memory_order_acquire);
    if (!image_is_active(image))
        return 0;
    if (image->draw.count == 0 && (context->flags.load(std::memory_order_relaxed) & G_DIRECT) != 0) {
        // The reset changes the image's draw table on this thread, hence the lock against a window
        // update.
        direct_guard guard;
        image_reset_draw(image);
    }
    req_queue(image, 0, static_cast<std::uint32_t>(flags), eventreq_flush{});
    // Raised after queueing: at count 5 the flush carries 5, and the requests queued after it
    // carry 6.
    ++image->draw.count;
    req_dequeue();
    if ((flags & G_SYNC) != 0)
        graphic_sync();
    return 0;
}

// Returns 0 once everything queued before it has been dealt with by the render thread, and -1 when
// that thread has stopped without answering.
int graphic_sync()
{
    graphic_context* ctx = context;
    if (ctx == nullptr)
        return 0;
    // Cleared before the request is queued; clearing it later could wipe out an answer that has
    // already come.
    ctx->sync.store(0, std::memory_order_relaxed);
    if (!req_queue(nullptr, 0, 0, eventreq_sync{}))
        return -1;
    req_dequeue();
    return wait_for(ctx, [&] { return ctx->sync.load(std::memory_order_acquire) != 0; }) ? 0 : -1;
}

// Waits until a buffered screen has worked off its ring, which shows as equal indices. The getters
// call it first, so that they see the settings and drawing queued before them. Direct screens have
// nothing outstanding and return at once.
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

// While drawing is disabled, the render thread drops the requests it receives and does not keep
// them for later. Operations that a direct screen performs on this thread are not affected.
int graphic_enable(int enable)
{
    if (req_queue(nullptr, 0, 0, eventreq_enable{enable}))
        req_dequeue();
    return 0;
}

// Gives 0 as soon as the render thread has stopped, while the width and height below still answer
// from the context that is left.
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

// A negative index selects the main image. Null means that there is no screen for such an index,
// or that the selected image is not active.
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

// Unlike graphic_setscreen, this leaves the old main image in existence. The index comes back as
// it was passed, so a negative one that selects the current main image is returned negative.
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

// ---- settings ----

void graphic_getrange(int index, int* x, int* y, int* width, int* height, int* mulx, int* muly)
{
    // Without an image the outputs are left untouched, here and in the getters below, so callers
    // must give them a value beforehand.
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
    return set(index, eventreq_range{{x, y}, {width, height}, {mulx, muly}});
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
    return set(index, eventreq_offset{{x, y}});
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
    return set(index, eventreq_scale{{mulx, muly}, {divx, divy}});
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
    return set(index, eventreq_dotoffset{{x, y}});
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
    return set(index, eventreq_dotsize{{width, height}});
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
    // Waiting first makes the returned colour the one left by all earlier calls; the new setting
    // itself may still be queued on return.
    graphic_wait();
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    const integer_t previous = image->current.color;
    dispatch(image, 0, 0, eventreq_color{color, fg, bg, from, to});
    return previous;
}

// ---- drawing ----

int graphic_clear(int index, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_clear{});
}

int graphic_scroll(int index, int x, int y, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_scroll{{x, y}});
}

int graphic_dot(int index, int x, int y, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_dot{{x, y}});
}

int graphic_line(int index, int x0, int y0, int x1, int y1, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_line{{x0, y0}, {x1, y1}});
}

int graphic_box(int index, int x0, int y0, int x1, int y1, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_box{{x0, y0}, {x1, y1}});
}

int graphic_circle(int index, int x, int y, int rx, int ry, integer_t color, int flags)
{
    return draw(index, color, flags, eventreq_circle{{x, y}, {rx, ry}});
}

int graphic_paint(int index, int x, int y, integer_t color, integer_t border, int flags)
{
    return draw(index, color, flags, eventreq_paint{{x, y}, border});
}

int graphic_copy(int index, int x0, int y0, int width0, int height0, int source, int x1, int y1, int width1,
                 int height1, int flags, graphic_update_t update)
{
    image_t image = graphic_get_image(index);
    image_t simage = graphic_get_image(source);
    if (image == nullptr || simage == nullptr)
        return 0;
    const auto f = static_cast<std::uint32_t>(flags);
    // The request carries the source's pointer, and on a buffered screen its pixels are read only
    // when the render thread gets there.
    dispatch(image, 0, f, eventreq_copy{{x0, y0}, {width0, height0}, {x1, y1}, {width1, height1}, simage});
    // Only AUTO updates the window here. A caller making several copies can pass another value and
    // call graphic_auto_update once at the end.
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
    return draw(index, color, flags, eventreq_rotate{{x, y}, {width, height}, {cx, cy}, num});
}

int graphic_position(int index, int x, int y, int flags)
{
    // Goes through `set`, not `draw`: moving the position changes no pixel, so it causes no
    // automatic update even with G_FLUSH.
    return set(index, eventreq_position{{x, y}}, static_cast<std::uint32_t>(flags));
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
    // Code 0 is refused because graphic_getkeybuf uses it to say that no key is waiting.
    if (code <= 0 || code >= key_code_num)
        return;
    if (down) {
        const int w = ctx->key.windex.load(std::memory_order_relaxed);
        const int next = (w + 1) % key_ring_size;
        // When the ring is full, the new press is lost and the older ones are kept; the key's
        // status below is still updated.
        if (next != ctx->key.rindex.load(std::memory_order_acquire)) {
            ctx->key.buffer[w] = code;
            // Published after the entry is written, so the reader never sees an index that covers
            // an unfinished entry.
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
            // The position is stored with the press, so the reader gets where the button went down
            // even if the mouse has moved since.
            ctx->mouse.buffer[w] = {code, x, y};
            ctx->mouse.windex.store(next, std::memory_order_release);
        }
    }
    ctx->mouse.status[code].store(down ? 1 : 0, std::memory_order_relaxed);
}

namespace {

// Queues an input request and hands it over at once.
template <typename Kind>
int queue_input(const Kind& kind)
{
    // Simulated input takes the same path as drawing, so the render thread stays the only writer
    // of the input rings. Without a running screen it is dropped, and the answer is still 0.
    if (req_queue(nullptr, 0, 0, kind))
        req_dequeue();
    return 0;
}

}  // namespace

int graphic_keydown(int code)
{
    return queue_input(eventreq_keydown{code});
}

int graphic_keyup(int code)
{
    return queue_input(eventreq_keyup{code});
}

int graphic_mousemotion(int x, int y)
{
    return queue_input(eventreq_mousemotion{{x, y}});
}

int graphic_mousebuttondown(int code, int x, int y)
{
    return queue_input(eventreq_mousebuttondown{code, {x, y}});
}

int graphic_mousebuttonup(int code)
{
    return queue_input(eventreq_mousebuttonup{code});
}

// Takes the oldest key press out of the ring; 0 means none is waiting or there is no screen.
// Releases are not queued and show only in graphic_getkeystatus.
int graphic_getkeybuf()
{
    if (context == nullptr)
        return 0;
    auto& key = context->key;
    const int r = key.rindex.load(std::memory_order_relaxed);
    if (r == key.windex.load(std::memory_order_acquire))
        return 0;
    const int code = key.buffer[r];
    // Moved on only after the code has been read, since the render thread may overwrite the slot
    // from then on.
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

// Takes the oldest button press out of the ring and gives its code and position. With none waiting
// it returns 0 and leaves x and y untouched.
int graphic_getmousebuf(int* x, int* y)
{
    if (context == nullptr)
        return 0;
    auto& mouse = context->mouse;
    const int r = mouse.rindex.load(std::memory_order_relaxed);
    if (r == mouse.windex.load(std::memory_order_acquire))
        return 0;
    // Copied whole before the read index moves, because the slot may be refilled immediately
    // afterwards.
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
    // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For 300, -5 and 16 the
    // parts become 255, 0 and 16, which gives 0xFF0010.
    return (clamp(red) << 16) | (clamp(green) << 8) | clamp(blue);
}

// Splits a colour the way graphic_color packs it: 0xFF8010 gives 255, 128 and 16. Higher bits do
// not affect the three parts, but they remain in the returned value.
integer_t graphic_rgb(integer_t color, int* red, int* green, int* blue)
{
    *red = (color >> 16) & 0xFF;
    *green = (color >> 8) & 0xFF;
    *blue = color & 0xFF;
    return color;
}
