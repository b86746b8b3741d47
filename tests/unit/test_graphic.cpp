// Drawing without a screen, through the module interface on images of the store: coordinates far
// outside the image, radii whose arithmetic needs more than 32 bits, deep fills, and the same drawing
// in every pixel format.  No screen is opened here; the scripts under tests/golden/graphics and
// tests/graphics do that.

#include "graphic.h"
#include "image.h"
#include "sdl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class GraphicTest : public ::testing::Test {
protected:
    void SetUp() override { image_init(); }
    void TearDown() override
    {
        image_done();
        EXPECT_EQ(image_check(), 0);
    }
    // A black image, its index.
    int make(int w, int h, std::uint32_t flags = 0)
    {
        image_t image = image_get(w, h, nullptr, IMAGE_TYPE_NONE, flags);
        EXPECT_NE(image, nullptr);
        graphic_clear(image->index, 0, 0);
        return image->index;
    }
    static int count(int index, integer_t color)
    {
        int n = 0;
        const int w = graphic_getwidth(index);
        const int h = graphic_getheight(index);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                n += graphic_getpixel(index, x, y) == color ? 1 : 0;
        return n;
    }
};

// Each of these would step through some two billion points if drawing visited every point before
// clipping; here each costs what it draws.
TEST_F(GraphicTest, FarCoordinatesDrawOnlyWhatLands)
{
    const int i = make(64, 48);
    graphic_line(i, 5, 5, 2000000000, 5, 0xFF0000, 0);
    EXPECT_EQ(graphic_getpixel(i, 63, 5), 0xFF0000);
    EXPECT_EQ(graphic_getpixel(i, 4, 5), 0);
    EXPECT_EQ(count(i, 0xFF0000), 59);
    graphic_clear(i, 0, 0);
    // A line from far left-above to far right-below crosses the image near its diagonal.
    graphic_line(i, -2000000000, -2000000000, 2000000000, 2000000000, 0x00FF00, 0);
    EXPECT_EQ(graphic_getpixel(i, 10, 10), 0x00FF00);
    EXPECT_EQ(count(i, 0x00FF00), 48);
    graphic_clear(i, 0, 0);
    graphic_box(i, -2000000000, -2000000000, 2000000000, 2000000000, 0x0000FF, G_FILL);
    EXPECT_EQ(count(i, 0x0000FF), 64 * 48);
    graphic_clear(i, 0, 0);
    graphic_box(i, -2000000000, 10, 2000000000, 2000000000, 0x0000FF, 0);
    EXPECT_EQ(count(i, 0x0000FF), 64);  // only the top edge lands
    graphic_setdotsize(i, 2000000000, 1);
    graphic_dot(i, -1999999900, 0, 0xFFFFFF, 0);  // its cells reach x = 99
    EXPECT_EQ(count(i, 0xFFFFFF), 64);
    graphic_setdotsize(i, 0, 0);
    graphic_setscale(i, 2000000000, 2000000000, 0, 0);
    graphic_line(i, -2000000000, 0, 2000000000, 0, 0x123456, 0);
    graphic_setscale(i, 0, 0, 0, 0);
    EXPECT_EQ(graphic_getpixel(i, 0, 0), 0x123456);
    graphic_copy(i, -2000000000, 0, 2000000000, 2000000000, i, 0, 0, 0, 0, 0);
    graphic_rotate(i, 0, 0, 2000000000, 2000000000, 1000000000, 1000000000, 1, 0, 0);
    graphic_scroll(i, 2000000000, -2000000000, 0x010203, 0);
    EXPECT_EQ(count(i, 0x010203), 64 * 48);
}

// The outline's arithmetic multiplies a radius by 10000: above 214748 that no longer fits 32 bits.
TEST_F(GraphicTest, HugeCirclesStayRound)
{
    const int i = make(64, 48);
    for (const int r : {214749, 300000, 2000000000}) {
        graphic_clear(i, 0, 0);
        // The rightmost point of the circle lies at the centre plus the radius: (20, 24).
        graphic_circle(i, 20 - r, 24, r, r, 0xFFFFFF, 0);
        EXPECT_EQ(graphic_getpixel(i, 20, 24), 0xFFFFFF) << r;
        EXPECT_EQ(graphic_getpixel(i, 21, 24), 0) << r;
        EXPECT_GT(count(i, 0xFFFFFF), 40) << r;
        graphic_clear(i, 0, 0);
        graphic_circle(i, 20 - r, 24, r, r, 0xFFFFFF, G_FILL);
        EXPECT_EQ(count(i, 0xFFFFFF), 21 * 48) << r;
    }
}

// A comb of one-pixel corridors: the walk of the fill goes as deep as the picture is large, which must
// not be bounded by the machine stack.
TEST_F(GraphicTest, DeepFillsKeepTheirWorkOffTheStack)
{
    const int n = 512;
    const int i = make(n, n);
    for (int x = 1; x < n - 1; x += 2)
        graphic_line(i, x, x % 4 == 1 ? 0 : 1, x, x % 4 == 1 ? n - 2 : n - 1, 0xFF0000, 0);
    const int walls = count(i, 0xFF0000);
    graphic_paint(i, 0, 0, 0x00FF00, G_DEFAULT, 0);
    EXPECT_EQ(count(i, 0x00FF00), n * n - walls);
    EXPECT_EQ(count(i, 0), 0);
}

TEST_F(GraphicTest, SameDrawingInEveryFormat)
{
    const std::uint32_t formats[] = {G_FULLCOLOR, G_MONOCOLOR, G_MONOBCOLOR, G_BASICCOLOR,
                                     G_ROUGHCOLOR, G_GRAYCOLOR, G_HALFCOLOR};
    std::string reference;
    for (const std::uint32_t f : formats) {
        const int i = make(37, 29, f);
        graphic_circle(i, 18, 14, 11, 9, 0xFFFFFF, G_FILL);
        graphic_box(i, 2, 2, 34, 26, 0xFFFFFF, 0);
        graphic_line(i, 0, 28, 36, 0, 0, 0);
        std::string picture;
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 37; ++x)
                picture += graphic_getpixel(i, x, y) == 0xFFFFFF ? '#' : '.';
        if (reference.empty())
            reference = picture;
        EXPECT_EQ(picture, reference) << "format " << std::hex << f;
        image_destroy(image_get_image(i));
    }
}

// Without G_NCOPY a copy onto itself reads the snapshot; with it, the copy reads what it just wrote.
TEST_F(GraphicTest, OverlappingCopiesReadTheSnapshotUnlessShared)
{
    for (const bool shared : {false, true}) {
        const int i = make(8, 1, shared ? std::uint32_t{G_NCOPY} : 0u);
        graphic_dot(i, 0, 0, 0xFF0000, 0);
        graphic_copy(i, 1, 0, 7, 1, i, 0, 0, 7, 1, 0);
        EXPECT_EQ(count(i, 0xFF0000), shared ? 8 : 2);
        image_destroy(image_get_image(i));
    }
}

TEST_F(GraphicTest, NothingHappensWithoutAnImage)
{
    EXPECT_EQ(graphic_dot(-1, 0, 0, 0xFFFFFF, 0), 0);
    EXPECT_EQ(graphic_getpixel(-1, 0, 0), 0);
    EXPECT_EQ(graphic_getpixel(7, 0, 0), 0);
    EXPECT_EQ(graphic_copy(-1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(graphic_getwidth(3), 0);
    EXPECT_EQ(graphic_setmainimage(0), -1);
    EXPECT_EQ(graphic_get_screen_image(), -1);
    EXPECT_EQ(graphic_sync(), 0);
}

}  // namespace

// The render thread and the window under SDL's dummy video driver.  These also run as the ctest
// graphics/window_threads under ThreadSanitizer.
class GraphicWindow : public GraphicTest {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        GraphicTest::SetUp();
    }
    void TearDown() override
    {
        graphic_done();
        GraphicTest::TearDown();
    }
    // Lets the render thread notice a quit: a bounded number of short waits.
    static bool wait_stopped()
    {
        for (int i = 0; i < 1000 && graphic_get_screen_flags() != 0; ++i)
            sdl_api.Delay(10);
        return graphic_get_screen_flags() == 0;
    }
};

// As when the user closes the window: SDL's quit event ends the render thread by itself.
TEST_F(GraphicWindow, ClosedWindowDropsRequestsAndOpensAgain)
{
    ASSERT_EQ(graphic_setscreen(G_BUFFER, 64, 48, -1), 0);
    graphic_dot(-1, 3, 3, 0xFF0000, 0);
    EXPECT_EQ(graphic_getpixel(-1, 3, 3), 0xFF0000);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(sdl_api.PushEvent(&quit), 1);
    ASSERT_TRUE(wait_stopped());
    EXPECT_EQ(graphic_sync(), -1);
    EXPECT_EQ(graphic_flush(G_SYNC), 0);
    // Requests are dropped; nothing waits for the stopped thread.
    for (int i = 0; i < 1000; ++i)
        graphic_line(-1, 0, i % 48, 63, 47 - i % 48, 0x00FF00, 0);
    EXPECT_EQ(graphic_getpixel(-1, 3, 3), 0xFF0000);
    EXPECT_EQ(graphic_get_screen_width(), 64);
    // The next screen tears the dead one down first.
    ASSERT_EQ(graphic_setscreen(G_DIRECT, 32, 16, -1), 0);
    EXPECT_EQ(graphic_get_screen_flags(), static_cast<int>(G_DIRECT));
    EXPECT_EQ(graphic_get_screen_width(), 32);
    EXPECT_EQ(graphic_getpixel(-1, 3, 3), 0);
    EXPECT_EQ(graphic_sync(), 0);
    EXPECT_EQ(graphic_setscreen(0, 0, 0, 0), -1);
    EXPECT_EQ(image_get_num(), 0);
}

// Direct drawing on the interpreter thread while the render thread updates the window after every
// call, and window events forcing full redraws in between.
TEST_F(GraphicWindow, DirectDrawingMeetsWindowUpdates)
{
    ASSERT_EQ(graphic_setscreen(G_DIRECT | G_FLUSH, 96, 64, -1), 0);
    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    for (int i = 0; i < 400; ++i) {
        graphic_box(-1, i % 90, i % 60, i % 90 + 5, i % 60 + 3, i * 0x10101, G_FILL);
        if (i % 50 == 0)
            sdl_api.PushEvent(&expose);
    }
    EXPECT_EQ(graphic_sync(), 0);
    EXPECT_EQ(graphic_getpixel(-1, 399 % 90, 399 % 60), 399 * 0x10101);
}

// Input fed as if from the window arrives in order behind the drawing requests.
TEST_F(GraphicWindow, InputRequestsReachTheRings)
{
    ASSERT_EQ(graphic_setscreen(G_BUFFER, 16, 16, -1), 0);
    graphic_keydown(97);
    graphic_keydown(151);
    graphic_keyup(97);
    graphic_mousemotion(5, 6);
    graphic_mousebuttondown(2, 7, 8);
    EXPECT_EQ(graphic_sync(), 0);
    EXPECT_EQ(graphic_getkeybuf(), 97);
    EXPECT_EQ(graphic_getkeybuf(), 151);
    EXPECT_EQ(graphic_getkeybuf(), 0);
    EXPECT_EQ(graphic_getkeystatus(97), 0);
    EXPECT_EQ(graphic_getkeystatus(151), 1);
    int x = 0;
    int y = 0;
    EXPECT_EQ(graphic_getmousepos(&x, &y), 0);
    EXPECT_EQ(x * 100 + y, 506);
    EXPECT_EQ(graphic_getmousebuf(&x, &y), 2);
    EXPECT_EQ(x * 100 + y, 708);
    EXPECT_EQ(graphic_getmousestatus(2), 1);
    EXPECT_EQ(graphic_getmousebuf(&x, &y), 0);
}
