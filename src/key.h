// Key codes and mouse-button codes with their names, shared by the text screen and the graphics
// window, and the key functions of the text screen.
#pragma once

#include "qeltypes.h"

// Key codes 0..162: printable keys carry their character's code (letters their lower-case one), the
// others codes from 128 on.  Scripts see the same numbers as the KEY_* constants.
enum key_code_t : int {
    KEY_CODE_NONE = 0,
    KEY_CODE_BACKSPACE = 8,
    KEY_CODE_TAB = 9,
    KEY_CODE_ENTER = 10,
    KEY_CODE_ESCAPE = 27,
    KEY_CODE_SPACE = 32,
    KEY_CODE_A = 97,
    KEY_CODE_Z = 122,
    KEY_CODE_CAPSLOCK = 128,
    KEY_CODE_F1 = 129,
    KEY_CODE_F12 = 140,
    KEY_CODE_PRINTSCREEN = 141,
    KEY_CODE_SCROLLLOCK = 142,
    KEY_CODE_PAUSE = 143,
    KEY_CODE_INSERT = 144,
    KEY_CODE_HOME = 145,
    KEY_CODE_PAGEUP = 146,
    KEY_CODE_DELETE = 147,
    KEY_CODE_END = 148,
    KEY_CODE_PAGEDOWN = 149,
    KEY_CODE_RIGHT = 150,
    KEY_CODE_LEFT = 151,
    KEY_CODE_DOWN = 152,
    KEY_CODE_UP = 153,
    KEY_CODE_F13 = 154,
    KEY_CODE_F15 = 156,
    KEY_CODE_LCTRL = 157,
    KEY_CODE_LSHIFT = 158,
    KEY_CODE_LALT = 159,
    KEY_CODE_RCTRL = 160,
    KEY_CODE_RSHIFT = 161,
    KEY_CODE_RALT = 162,
    KEY_CODE_NUM = 163,
};

enum mouse_code_t : int {
    MOUSE_CODE_NONE = 0,
    MOUSE_CODE_RIGHT = 1,
    MOUSE_CODE_LEFT = 2,
    MOUSE_CODE_MIDDLE = 3,
    MOUSE_CODE_NUM = 4,
};

// The name of a key code; nullptr for 0, for codes without a name and for codes outside 1..162.
const char* keyname_get(int code);
// The code of a key name (exact, case-sensitive); 0 for a name not in the table or nullptr.
int keycode_get(const char* name);
// "RIGHT", "LEFT", "MIDDLE" for 1, 2, 3, else nullptr.
const char* mousename_get(int code);
// The code of one of those names; 0 for any other name or nullptr.
int mousecode_get(const char* name);

// KEYNAME(code, ...): per argument the key's name, "" for a code without one; VALUE_INVALID_TYPE for
// an argument that is not an INTEGER.
[[nodiscard]] int function_keyname(value_t* valuep, value_t args);
// KEYCODE(name, ...): per argument the key code, 0 for an unknown name; a null string yields nothing;
// VALUE_INVALID_TYPE for an argument that is not a STRING.
[[nodiscard]] int function_keycode(value_t* valuep, value_t args);
// INKEY() (alias KEY): the next key as a string, "" when none; never waits.
[[nodiscard]] int function_inkey(value_t* valuep, value_t args);
