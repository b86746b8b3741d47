// The SDL window and the render thread: the only graphics code that calls SDL.  The render thread
// creates the window, waits on SDL's event queue, records keyboard and mouse events in the input
// rings, performs the chains of requests the interpreter thread hands over, and puts the window's
// picture (graphic_frame.cpp) on the screen.
#include <cstring>

#include "graphic_impl.h"
#include "sdl.h"

// The SDL objects of one window: they live on the render thread's stack while its loop runs.
struct graphic_window_t {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool renderer_mode = false;
    // The frame's pixels seen as a surface, for blitting to the window surface.
    SDL_Surface* picture_surface = nullptr;
};

namespace {

std::atomic<graphic_keymap_t> keymap{nullptr};

// Copies the changed rows of the picture to the window and shows them.
void window_present(graphic_context* ctx)
{
    graphic_frame_t& frame = ctx->frame;
    graphic_window_t& win = *ctx->window;
    if (!frame.dirty())
        return;
    const int w = frame.width;
    SDL_Rect rect{0, frame.dirty_top, w, frame.dirty_bottom - frame.dirty_top + 1};
    if (win.renderer_mode) {
        if (win.renderer != nullptr && win.texture != nullptr) {
            sdl_api.UpdateTexture(win.texture, &rect, frame.pixels.data() + static_cast<std::size_t>(rect.y) * w,
                                  w * 4);
            sdl_api.RenderCopy(win.renderer, win.texture, nullptr, nullptr);
            sdl_api.RenderPresent(win.renderer);
        }
    } else if (win.surface != nullptr && win.picture_surface != nullptr) {
        SDL_Rect target = rect;
        sdl_api.UpperBlit(win.picture_surface, &rect, win.surface, &target);
        sdl_api.UpdateWindowSurface(win.window);
    }
    frame.presented();
}

// A picture of the window's size, black, shown whole on the next present.
void picture_reset(graphic_context* ctx)
{
    graphic_frame_t& frame = ctx->frame;
    graphic_window_t& win = *ctx->window;
    if (win.picture_surface != nullptr)
        sdl_api.FreeSurface(win.picture_surface);
    win.picture_surface = nullptr;
    frame.reset();
    if (!win.renderer_mode)
        win.picture_surface = sdl_api.CreateRGBSurfaceWithFormatFrom(frame.pixels.data(), frame.width, frame.height,
                                                                     32, frame.width * 4, SDL_PIXELFORMAT_RGB888);
}

void texture_create(graphic_context* ctx)
{
    graphic_window_t& win = *ctx->window;
    if (win.texture != nullptr)
        sdl_api.DestroyTexture(win.texture);
    win.texture = sdl_api.CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        ctx->frame.width, ctx->frame.height);
}

// Creates the window and the drawing object the screen flags select.  Some SDL back ends refuse a
// window surface and a renderer on one window, so only one of them exists at a time; a re-opened
// screen that switches mode gets a new window.
void window_open(graphic_context* ctx)
{
    graphic_window_t& win = *ctx->window;
    win.renderer_mode = (ctx->flags.load(std::memory_order_relaxed) & G_RENDERER) != 0;
    if (sdl_api.WasInit(SDL_INIT_VIDEO) == 0)
        return;  // no display: the request protocol goes on, and nothing is shown
    win.window = sdl_api.CreateWindow("QEL", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ctx->frame.width,
                                      ctx->frame.height, 0);
    if (win.window == nullptr)
        return;
    if (win.renderer_mode) {
        win.renderer = sdl_api.CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED);
        if (win.renderer == nullptr)
            win.renderer = sdl_api.CreateRenderer(win.window, -1, 0);
        if (win.renderer != nullptr)
            texture_create(ctx);
    } else {
        win.surface = sdl_api.GetWindowSurface(win.window);
    }
    picture_reset(ctx);
    window_present(ctx);
}

void window_close(graphic_context* ctx)
{
    graphic_window_t& win = *ctx->window;
    if (win.picture_surface != nullptr)
        sdl_api.FreeSurface(win.picture_surface);
    if (win.texture != nullptr)
        sdl_api.DestroyTexture(win.texture);
    if (win.renderer != nullptr)
        sdl_api.DestroyRenderer(win.renderer);
    if (win.window != nullptr)
        sdl_api.DestroyWindow(win.window);
    win.picture_surface = nullptr;
    win.texture = nullptr;
    win.renderer = nullptr;
    win.surface = nullptr;
    win.window = nullptr;
    ctx->frame.clear();
}

int map_button(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_LEFT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    default: return 0;
    }
}

int render_thread_main(void* data)
{
    auto* ctx = static_cast<graphic_context*>(data);
    graphic_window_t win;
    ctx->window = &win;
    sdl_api.SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    // Nothing queued before this screen existed is meant for it (a quit for an earlier window, or its
    // request batches).
    sdl_api.FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window_open(ctx);
    ctx->active.store(1, std::memory_order_release);
    graphic_wake_interpreter(ctx);
    SDL_Event event;
    while (sdl_api.WaitEvent(&event) != 0 && event.type != SDL_QUIT) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const graphic_keymap_t map = keymap.load(std::memory_order_acquire);
            if (map != nullptr)
                graphic_record_key(ctx, map(event.key.keysym.sym), event.type == SDL_KEYDOWN);
            break;
        }
        case SDL_MOUSEMOTION: graphic_record_motion(ctx, event.motion.x, event.motion.y); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            graphic_record_button(ctx, map_button(event.button.button), event.button.x, event.button.y,
                                  event.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_WINDOWEVENT:
            graphic_window_update(ctx, ctx->main_image.load(std::memory_order_acquire), 0, G_FORCE);
            break;
        case SDL_USEREVENT:
            if (reinterpret_cast<std::uintptr_t>(event.user.data2) == ctx->generation)
                graphic_perform_chain(ctx, static_cast<eventreq*>(event.user.data1));
            break;
        default: break;
        }
    }
    ctx->active.store(0, std::memory_order_release);
    window_close(ctx);
    ctx->window = nullptr;
    ctx->finished.store(1, std::memory_order_release);
    graphic_wake_interpreter(ctx);
    return 0;
}

}  // namespace

int graphic_window_system_start()
{
    return sdl_start();
}

bool graphic_window_thread_start(graphic_context* ctx)
{
    ctx->thread = sdl_api.CreateThread(render_thread_main, "SDL GRAPHIC thread", ctx);
    return ctx->thread != nullptr;
}

void graphic_window_thread_join(graphic_context* ctx)
{
    sdl_api.WaitThread(ctx->thread, nullptr);
}

bool graphic_window_post_chain(graphic_context* ctx, eventreq* chain)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_USEREVENT;
    event.user.data1 = chain;
    event.user.data2 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(ctx->generation));
    return sdl_api.PushEvent(&event) > 0;
}

bool graphic_window_post_quit()
{
    SDL_Event quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.type = SDL_QUIT;
    return sdl_api.PushEvent(&quit) > 0;
}

void graphic_window_resize(graphic_context* ctx, int width, int height)
{
    graphic_window_t& win = *ctx->window;
    ctx->frame.width = width;
    ctx->frame.height = height;
    const bool renderer_mode = (ctx->flags.load(std::memory_order_relaxed) & G_RENDERER) != 0;
    if (win.window == nullptr || renderer_mode != win.renderer_mode) {
        window_close(ctx);
        window_open(ctx);
        return;
    }
    sdl_api.SetWindowSize(win.window, width, height);
    if (win.renderer_mode) {
        if (win.renderer != nullptr)
            texture_create(ctx);
    } else {
        win.surface = sdl_api.GetWindowSurface(win.window);
    }
    picture_reset(ctx);
    window_present(ctx);
}

void graphic_window_update(graphic_context* ctx, image_t image, std::uint32_t count, std::uint32_t flags)
{
    if (!image_is_active(image) || ctx->window->window == nullptr || ctx->frame.pixels.empty())
        return;
    graphic_frame_update(ctx, image, count, flags);
    window_present(ctx);
}

void graphic_set_keymap(graphic_keymap_t map)
{
    keymap.store(map, std::memory_order_release);
}
