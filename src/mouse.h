// Keyboard and mouse input of the graphics window for scripts: the key symbols of the window turned
// into key codes, pointer positions turned into the main image's drawing coordinates, and the
// functions GINKEY to GMOUSESTAT over the rings the render thread fills (graphic.h).
#pragma once

#include <cstdint>

#include "qeltypes.h"

// Installs the window's key mapping with the graphics context, so that keys pressed in a window reach
// the key buffer; start-up, after graphic_init.  Returns 0.
int mouse_init();

// The key code of a window key symbol (an SDL_Keycode), 0 for a symbol that has none.
int mouse_keymap(std::int32_t sym);

// Turns a window pixel position into the drawing coordinates of the main image (undoing its range,
// offset and scale; the dot offset stays).  Does nothing without a screen.
void mouse_to_drawing(int* x, int* y);

// GINKEY() (alias GKEY): the name of the oldest buffered key press, "" when none.
[[nodiscard]] int function_ginkey(value_t* valuep, value_t args);
// GKEYSTAT(name, ...): per key name 1 while the key is held, else 0; a null string yields nothing;
// VALUE_INVALID_TYPE for an argument that is not a STRING.
[[nodiscard]] int function_gkeystat(value_t* valuep, value_t args);
// GMOUSEPOS(): the pointer's x, y in drawing coordinates; -1, -1 without a screen.
[[nodiscard]] int function_gmousepos(value_t* valuep, value_t args);
// GINMOUSE(): the button name, x and y of the oldest buffered button press; "", -1, -1 when none.
[[nodiscard]] int function_ginmouse(value_t* valuep, value_t args);
// GMOUSESTAT(name, ...): per button name 1 while the button is held, else 0; strings as GKEYSTAT.
[[nodiscard]] int function_gmousestat(value_t* valuep, value_t args);
