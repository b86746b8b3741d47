// Drawing throughput (Google Benchmark): pixels per second of filled boxes, lines and copies into a
// 640 x 480 image, headless and through the window, and full-window updates per second; beside them
// SDL's own SDL_FillRect of the same area on a surface of the same size, in the same run.
//
// Pixels are counted as items: compare the items_per_second columns.  The window runs under whatever
// SDL_VIDEODRIVER says (bench/graphics/run.sh runs it under the dummy driver and under Xvfb).

#include "graphic.h"
#include "image.h"
#include "sdl.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

namespace {

constexpr int width = 640;
constexpr int height = 480;

// SDL_FillRect on a 32-bit surface: a plain memory fill, the floor any per-pixel drawing is held to.
void BM_SDL_FillRect(benchmark::State& state)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    Uint32 color = 0;
    for (auto _ : state) {
        SDL_FillRect(surface, nullptr, ++color);
        benchmark::DoNotOptimize(surface->pixels);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    SDL_FreeSurface(surface);
}
BENCHMARK(BM_SDL_FillRect);

// A 640 x 480 image of the given format without a screen, drawn on this thread.
class headless {
public:
    explicit headless(std::uint32_t flags)
    {
        image_init();
        index_ = image_get(width, height, nullptr, IMAGE_TYPE_NONE, flags)->index;
    }
    ~headless() { image_done(); }
    int index() const { return index_; }

private:
    int index_;
};

void BM_GBOX_fill_headless(benchmark::State& state)
{
    headless image(static_cast<std::uint32_t>(state.range(0)));
    integer_t color = 0;
    for (auto _ : state)
        graphic_box(image.index(), 0, 0, width - 1, height - 1, ++color & 0xFFFFFF, G_FILL);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_GBOX_fill_headless)->Arg(G_FULLCOLOR)->Arg(G_ROUGHCOLOR)->Arg(G_MONOCOLOR);

// Lines across the image in every direction: 640 pixels each.
void BM_GLINE_headless(benchmark::State& state)
{
    headless image(G_FULLCOLOR);
    int i = 0;
    for (auto _ : state) {
        const int y = i++ % height;
        graphic_line(image.index(), 0, y, width - 1, height - 1 - y, 0xFF8040, 0);
    }
    state.SetItemsProcessed(state.iterations() * width);
}
BENCHMARK(BM_GLINE_headless);

// Copies of a 320 x 240 block within the image (snapshot, then pixel by pixel).
void BM_GCOPY_headless(benchmark::State& state)
{
    headless image(G_FULLCOLOR);
    graphic_box(image.index(), 0, 0, width - 1, height - 1, 0x336699, G_FILL);
    int i = 0;
    for (auto _ : state) {
        ++i;
        graphic_copy(image.index(), i % 320, i % 240, 320, 240, image.index(), 0, 0, 320, 240, 0);
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_GCOPY_headless);

// A screen of 640 x 480 in the given mode; its main image is index -1.
class screen {
public:
    explicit screen(std::uint32_t flags)
    {
        image_init();
        ok_ = graphic_setscreen(static_cast<int>(flags), width, height, -1) == 0;
    }
    ~screen()
    {
        graphic_done();
        image_done();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Filled boxes through the window's request ring, drawn by the render thread; the sync at the end of
// each batch counts the drawing in.
void BM_GBOX_fill_buffered(benchmark::State& state)
{
    screen s(G_BUFFER);
    if (!s.ok()) {
        state.SkipWithError("no screen");
        return;
    }
    integer_t color = 0;
    for (auto _ : state) {
        graphic_box(-1, 0, 0, width - 1, height - 1, ++color & 0xFFFFFF, G_FILL);
        graphic_sync();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_GBOX_fill_buffered)->UseRealTime();

void BM_GLINE_buffered(benchmark::State& state)
{
    screen s(G_BUFFER);
    if (!s.ok()) {
        state.SkipWithError("no screen");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        for (int n = 0; n < 100; ++n, ++i)
            graphic_line(-1, 0, i % height, width - 1, height - 1 - i % height, 0xFF8040, 0);
        graphic_sync();
    }
    state.SetItemsProcessed(state.iterations() * 100 * width);
}
BENCHMARK(BM_GLINE_buffered)->UseRealTime();

void BM_GCOPY_buffered(benchmark::State& state)
{
    screen s(G_BUFFER);
    if (!s.ok()) {
        state.SkipWithError("no screen");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        ++i;
        graphic_copy(-1, i % 320, i % 240, 320, 240, -1, 0, 0, 320, 240, 0);
        graphic_sync();
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_GCOPY_buffered)->UseRealTime();

// Full-window updates: the whole main image changes (a filled box in a new colour, drawn directly)
// and the window shows it before the next one starts.  Iterations per second are updates per second.
// Arguments: the screen mode, and whether the picture has few colours (a box) or a gradient of 640
// colours per row.
void BM_window_update(benchmark::State& state)
{
    screen s(static_cast<std::uint32_t>(state.range(0)));
    if (!s.ok()) {
        state.SkipWithError("no screen");
        return;
    }
    integer_t color = 0;
    for (auto _ : state) {
        ++color;
        if (state.range(1) == 0) {
            graphic_box(-1, 0, 0, width - 1, height - 1, (color * 0x10305) & 0xFFFFFF, G_FILL);
        } else {
            for (int x = 0; x < width; ++x)
                graphic_line(-1, x, 0, x, height - 1, ((x + color) * 0x10203) & 0xFFFFFF, 0);
        }
        graphic_flush(G_SYNC);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_window_update)
    ->Args({G_DIRECT, 0})
    ->Args({G_DIRECT | G_RENDERER, 0})
    ->Args({G_DIRECT, 1})
    ->Args({G_DIRECT | G_RENDERER, 1})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
