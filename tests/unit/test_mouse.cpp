// Window input as scripts read it.  The key map is checked against the whole range of SDL key symbols;
// then window events are pushed into SDL's queue under the dummy video driver, where the render thread
// takes them as it takes a real window's, and the input functions read them back: key presses in
// order, held states, button presses with their positions in drawing coordinates, and full rings.
// The window tests also run as the ctest graphics/input_threads under ThreadSanitizer.

#include "graphic.h"
#include "image.h"
#include "key.h"
#include "memory.h"
#include "mouse.h"
#include "sdl.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(MouseKeymap, EveryNamedKeyButThreeHasOneSymbol)
{
    struct row {
        SDL_Keycode sym;
        int code;
    };
    const row rows[] = {
        {SDLK_a, 97},          {SDLK_z, 122},         {SDLK_0, 48},        {SDLK_RETURN, 10},  {SDLK_ESCAPE, 27},
        {SDLK_BACKSPACE, 8},   {SDLK_TAB, 9},         {SDLK_SPACE, 32},    {SDLK_EXCLAIM, 33}, {SDLK_AT, 64},
        {SDLK_LEFTBRACKET, 91}, {SDLK_BACKQUOTE, 96}, {SDLK_CAPSLOCK, 128}, {SDLK_F1, 129},   {SDLK_F12, 140},
        {SDLK_PAUSE, 143},     {SDLK_INSERT, 144},    {SDLK_DELETE, 147},  {SDLK_PAGEDOWN, 149}, {SDLK_RIGHT, 150},
        {SDLK_UP, 153},        {SDLK_F13, 154},       {SDLK_F14, 155},     {SDLK_F15, 156},    {SDLK_LCTRL, 157},
        {SDLK_RALT, 162},      {SDLK_PERCENT, 0},     {SDLK_PRINTSCREEN, 0}, {SDLK_SCROLLLOCK, 0}, {SDLK_KP_ENTER, 0},
        {SDLK_KP_1, 0},        {SDLK_LGUI, 0},        {SDLK_UNKNOWN, 0},   {'A', 0},           {SDLK_DELETE + 1, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(mouse_keymap(r.sym), r.code) << r.sym;
    // Over every symbol SDL has (characters, and scancodes turned symbols): 101 map, each to its own
    // named code, and the named codes left out are the percent sign, print screen and scroll lock.
    std::set<int> codes;
    int mapped = 0;
    const auto visit = [&](SDL_Keycode sym) {
        const int code = mouse_keymap(sym);
        if (code == 0)
            return;
        ++mapped;
        EXPECT_NE(keyname_get(code), nullptr) << sym;
        EXPECT_TRUE(codes.insert(code).second) << "code " << code << " twice";
    };
    for (SDL_Keycode sym = 0; sym < 0x80; ++sym)
        visit(sym);
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc)
        visit(SDL_SCANCODE_TO_KEYCODE(sc));
    EXPECT_EQ(mapped, 101);
    std::vector<std::string> left_out;
    for (int code = 1; code < KEY_CODE_NUM; ++code)
        if (keyname_get(code) != nullptr && codes.count(code) == 0)
            left_out.push_back(keyname_get(code));
    EXPECT_EQ(left_out, (std::vector<std::string>{"%", "PRINTSCREEN", "SCROLLLOCK"}));
}

class MouseWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        memory_init();
        value_init();
        ASSERT_EQ(string_init(), 0);
        image_init();
        mouse_init();
        ASSERT_EQ(graphic_setscreen(G_BUFFER, 64, 48, -1), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(value_shrink_value(&args_), 0);
        EXPECT_EQ(value_shrink_value(&result_), 0);
        graphic_done();
        image_done();
        EXPECT_EQ(image_check(), 0);
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(memory_check(), 0);
    }

    static void push(const SDL_Event& event) { ASSERT_EQ(sdl_api.PushEvent(const_cast<SDL_Event*>(&event)), 1); }
    static void key(Uint32 type, SDL_Keycode sym)
    {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = sym;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        push(e);
    }
    static void button(Uint32 type, Uint8 which, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = which;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    static void motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }

    // Calls a handler with string arguments; its results, strings as they are and integers in decimal.
    std::vector<std::string> call(int (*handler)(value_t*, value_t), std::initializer_list<const char*> names = {})
    {
        EXPECT_EQ(value_shrink_value(&args_), 0);
        value_t* slot = &args_;
        for (const char* name : names) {
            EXPECT_EQ(value_extend_value(slot), 0);
            EXPECT_EQ(value_set_string(*slot, name, -1), 0);
            slot = &(*slot)->next;
        }
        EXPECT_EQ(value_shrink_value(&result_), 0);
        EXPECT_GE(handler(&result_, args_), 0);
        std::vector<std::string> out;
        for (value_t v = result_; v != nullptr; v = v->next) {
            char* s = nullptr;
            integer_t n = 0;
            if (value_get_string(v, &s, nullptr) == 0)
                out.emplace_back(s != nullptr ? s : "(null)");
            else if (value_get_integer(v, &n) == 0)
                out.push_back(std::to_string(n));
            else
                out.emplace_back("?");
        }
        return out;
    }
    using strings = std::vector<std::string>;

    value_t args_ = nullptr;
    value_t result_ = nullptr;
};

// Shift+A in the window buffers two presses; held keys read 1 until released; a key without a code
// is ignored.
TEST_F(MouseWindow, KeysFromTheWindow)
{
    key(SDL_KEYDOWN, SDLK_LSHIFT);
    key(SDL_KEYDOWN, SDLK_a);
    key(SDL_KEYUP, SDLK_a);
    key(SDL_KEYDOWN, SDLK_KP_1);
    key(SDL_KEYDOWN, SDLK_LEFT);
    key(SDL_KEYUP, SDLK_LSHIFT);
    ASSERT_EQ(graphic_sync(), 0);
    EXPECT_EQ(call(function_gkeystat, {"a", "LEFT", "LSHIFT", "not a key"}), (strings{"0", "1", "0", "0"}));
    EXPECT_EQ(call(function_ginkey), strings{"LSHIFT"});
    EXPECT_EQ(call(function_ginkey), strings{"a"});
    EXPECT_EQ(call(function_ginkey), strings{"LEFT"});
    EXPECT_EQ(call(function_ginkey), strings{""});
}

// Positions are window pixels turned into the main image's drawing coordinates: a scale of 2 halves
// them, a range with an origin and a magnification maps them back to cells, an offset shifts them.
TEST_F(MouseWindow, ButtonsAndThePointerInDrawingCoordinates)
{
    EXPECT_EQ(call(function_gmousepos), (strings{"0", "0"}));
    graphic_setscale(-1, 2, 2, 1, 1);
    motion(10, 6);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 6);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 21, 33);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 6);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 1);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 3, 4);
    ASSERT_EQ(graphic_sync(), 0);
    EXPECT_EQ(call(function_gmousepos), (strings{"5", "3"}));
    EXPECT_EQ(call(function_gmousestat, {"LEFT", "RIGHT", "MIDDLE", "X1"}), (strings{"0", "1", "1", "0"}));
    EXPECT_EQ(call(function_ginmouse), (strings{"LEFT", "5", "3"}));
    EXPECT_EQ(call(function_ginmouse), (strings{"RIGHT", "10", "16"}));
    graphic_setscale(-1, 0, 0, 0, 0);
    graphic_setrange(-1, 10, 20, 0, 0, 2, 2);
    graphic_setoffset(-1, 1, -1);
    EXPECT_EQ(call(function_ginmouse), (strings{"MIDDLE", "-4", "-7"}));
    EXPECT_EQ(call(function_ginmouse), (strings{"", "-1", "-1"}));
    graphic_mousebuttondown(MOUSE_CODE_LEFT, 30, 40);
    ASSERT_EQ(graphic_sync(), 0);
    EXPECT_EQ(call(function_ginmouse), (strings{"LEFT", "9", "11"}));
}

// A full key ring (1023 unread presses) or mouse ring (255) drops further presses, while the held
// states still follow every event.
TEST_F(MouseWindow, FullRingsDropPresses)
{
    for (int i = 0; i < 1030; ++i)
        key(SDL_KEYDOWN, i % 2 == 0 ? SDLK_x : SDLK_y);
    key(SDL_KEYUP, SDLK_x);
    for (int i = 0; i < 260; ++i)
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, i, 0);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 0, 0);
    ASSERT_EQ(graphic_sync(), 0);
    EXPECT_EQ(call(function_gkeystat, {"x", "y"}), (strings{"0", "1"}));
    EXPECT_EQ(call(function_gmousestat, {"MIDDLE"}), strings{"0"});
    int keys = 0;
    while (!call(function_ginkey).front().empty() && keys < 2000)
        ++keys;
    EXPECT_EQ(keys, 1023);
    int presses = 0;
    std::string last_x;
    for (strings r = call(function_ginmouse); r.front() == "MIDDLE" && presses < 500; r = call(function_ginmouse)) {
        ++presses;
        last_x = r[1];
    }
    EXPECT_EQ(presses, 255);
    EXPECT_EQ(last_x, "254");
}

// After the screen closes every query gives its empty answer again.
TEST_F(MouseWindow, NoScreenNoInput)
{
    key(SDL_KEYDOWN, SDLK_q);
    ASSERT_EQ(graphic_sync(), 0);
    graphic_setscreen(0, 0, 0, 0);
    EXPECT_EQ(call(function_ginkey), strings{""});
    EXPECT_EQ(call(function_gkeystat, {"q"}), strings{"0"});
    EXPECT_EQ(call(function_gmousepos), (strings{"-1", "-1"}));
    EXPECT_EQ(call(function_ginmouse), (strings{"", "-1", "-1"}));
}

}  // namespace
