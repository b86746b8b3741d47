#include "mouse.h"

#include <array>

#include "function.h"
#include "graphic.h"
#include "key.h"
#include "qellib.h"
#include "sdl.h"
#include "value.h"

namespace {

struct keymap_row {
    SDL_Keycode sym;
    int code;
};

// Every window key that has a key name: letters are always their lower-case code, whatever the shift
// state, because the window reports the shift key as a key of its own.  The percent sign, print screen
// and scroll lock are left out; the first never arrives as a symbol of its own on common layouts, and
// the window system keeps the other two for itself.
constexpr int keymap_num = 101;

constexpr std::array<keymap_row, keymap_num> make_keymap()
{
    std::array<keymap_row, keymap_num> rows{};
    int n = 0;
    const auto add = [&](SDL_Keycode sym, int code) { rows[n++] = {sym, code}; };
    add(SDLK_BACKSPACE, KEY_CODE_BACKSPACE);
    add(SDLK_TAB, KEY_CODE_TAB);
    add(SDLK_RETURN, KEY_CODE_ENTER);
    add(SDLK_ESCAPE, KEY_CODE_ESCAPE);
    add(SDLK_SPACE, KEY_CODE_SPACE);
    // The punctuation and digits from '!' to '@', and from '[' to '`', carry their ASCII codes both as
    // symbols and as key codes.
    for (int c = SDLK_EXCLAIM; c <= SDLK_AT; ++c)
        if (c != SDLK_PERCENT)
            add(c, c);
    for (int c = SDLK_LEFTBRACKET; c <= SDLK_BACKQUOTE; ++c)
        add(c, c);
    for (int c = SDLK_a; c <= SDLK_z; ++c)
        add(c, c);
    add(SDLK_CAPSLOCK, KEY_CODE_CAPSLOCK);
    constexpr SDL_Keycode f1_to_f12[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                         SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
    for (int i = 0; i < 12; ++i)
        add(f1_to_f12[i], KEY_CODE_F1 + i);
    add(SDLK_PAUSE, KEY_CODE_PAUSE);
    add(SDLK_INSERT, KEY_CODE_INSERT);
    add(SDLK_HOME, KEY_CODE_HOME);
    add(SDLK_PAGEUP, KEY_CODE_PAGEUP);
    add(SDLK_DELETE, KEY_CODE_DELETE);
    add(SDLK_END, KEY_CODE_END);
    add(SDLK_PAGEDOWN, KEY_CODE_PAGEDOWN);
    add(SDLK_RIGHT, KEY_CODE_RIGHT);
    add(SDLK_LEFT, KEY_CODE_LEFT);
    add(SDLK_DOWN, KEY_CODE_DOWN);
    add(SDLK_UP, KEY_CODE_UP);
    add(SDLK_F13, KEY_CODE_F13);
    add(SDLK_F14, KEY_CODE_F13 + 1);
    add(SDLK_F15, KEY_CODE_F15);
    add(SDLK_LCTRL, KEY_CODE_LCTRL);
    add(SDLK_LSHIFT, KEY_CODE_LSHIFT);
    add(SDLK_LALT, KEY_CODE_LALT);
    add(SDLK_RCTRL, KEY_CODE_RCTRL);
    add(SDLK_RSHIFT, KEY_CODE_RSHIFT);
    add(SDLK_RALT, KEY_CODE_RALT);
    // Too few rows leaves a zero row behind, too many writes past the end: either fails to compile.
    if (n != keymap_num || rows[keymap_num - 1].code == 0)
        throw "the key map does not hold 101 rows";
    return rows;
}

constexpr auto keymap = make_keymap();

// Every key code the map gives has a name, so that GINKEY never reads a window key as "".
constexpr bool keymap_named()
{
    for (const keymap_row& row : keymap)
        if (row.code <= 0 || row.code >= KEY_CODE_NUM)
            return false;
    return true;
}
static_assert(keymap_named());

// Two's-complement wrap of a 64-bit intermediate to the language's integer.
integer_t wrap(long long v)
{
    return static_cast<integer_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}

// One axis of the conversion: the range's origin and magnification, then the offset, then the scale,
// each undone in the reverse of the order in which drawing applies them.
integer_t undo_axis(long long v, int range_pos, int range_mul, int offset, int mul, int div)
{
    if (range_pos != 0)
        v = (v - range_pos) / (range_mul == 0 ? 1 : range_mul);
    v -= offset;
    if (div != 0)
        v *= div;
    if (mul != 0)
        v /= mul;
    return wrap(v);
}

// Per name, the held state that `status` gives for the code `code_of` finds; null strings are skipped.
template <typename CodeOf, typename Status>
int held_states(value_t* valuep, value_t args, CodeOf code_of, Status status)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next) {
        char* name = nullptr;
        QEL_TRY(value_get_string(a, &name, nullptr));
        if (name == nullptr)
            continue;
        const int code = code_of(name);
        QEL_TRY(result.append_integer(code != 0 ? status(code) : 0));
    }
    return result.finish();
}

}  // namespace

int mouse_init()
{
    graphic_set_keymap(mouse_keymap);
    return 0;
}

int mouse_keymap(std::int32_t sym)
{
    for (const keymap_row& row : keymap)
        if (row.sym == sym)
            return row.code;
    return 0;
}

void mouse_to_drawing(int* x, int* y)
{
    if (graphic_get_screen_image() < 0)
        return;
    int rx = 0, ry = 0, rw = 0, rh = 0, mulx = 0, muly = 0;
    int ox = 0, oy = 0;
    int sx = 0, sy = 0, dx = 0, dy = 0;
    graphic_getrange(G_MAINIMG, &rx, &ry, &rw, &rh, &mulx, &muly);
    graphic_getoffset(G_MAINIMG, &ox, &oy);
    graphic_getscale(G_MAINIMG, &sx, &sy, &dx, &dy);
    *x = undo_axis(*x, rx, mulx, ox, sx, dx);
    *y = undo_axis(*y, ry, muly, oy, sy, dy);
}

int function_ginkey(value_t* valuep, value_t)
{
    const char* name = keyname_get(graphic_getkeybuf());
    result_chain result(valuep);
    QEL_TRY(result.append_string(name != nullptr ? name : "", -1));
    return result.finish();
}

int function_gkeystat(value_t* valuep, value_t args)
{
    return held_states(valuep, args, keycode_get, graphic_getkeystatus);
}

int function_gmousepos(value_t* valuep, value_t)
{
    int x = -1;
    int y = -1;
    if (graphic_getmousepos(&x, &y) == 0)
        mouse_to_drawing(&x, &y);
    else
        x = y = -1;
    result_chain result(valuep);
    QEL_TRY(result.append_integer(x));
    QEL_TRY(result.append_integer(y));
    return result.finish();
}

int function_ginmouse(value_t* valuep, value_t)
{
    int x = -1;
    int y = -1;
    const char* name = mousename_get(graphic_getmousebuf(&x, &y));
    if (name != nullptr) {
        mouse_to_drawing(&x, &y);
    } else {
        name = "";
        x = y = -1;
    }
    result_chain result(valuep);
    QEL_TRY(result.append_string(name, -1));
    QEL_TRY(result.append_integer(x));
    QEL_TRY(result.append_integer(y));
    return result.finish();
}

int function_gmousestat(value_t* valuep, value_t args)
{
    return held_states(valuep, args, mousecode_get, graphic_getmousestatus);
}
