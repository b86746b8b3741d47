// The interpreter's own printf engine and the console functions built on it: formatted output to the
// text screen, formatted strings, value output at a screen position, and line input.
#pragma once

#include "qeltypes.h"

// Formats `format` with the argument chain `args` into `str`, storing at most size - 1 characters and
// a NUL (str given, size >= 1); answers the number of characters stored.  Conversions: d u b o x X
// (integers, 32 bits), f (floats), s (strings), c (one byte) and %%, with a zero flag and a field width;
// l, ll and q are accepted and change nothing.  An argument that is missing or of another type formats
// as 0, 0.000000 or the empty text; the engine never fails.
int qel_sprintf(char* str, int size, const char* format, value_t args);

// Reads an integer text: blanks, a sign, a base prefix (0b, 0o, 0x, 0d; none means decimal), then the
// digits of that base; a number beyond 32 bits gives the nearest limit, no digits give 0.
integer_t str2val(const char* text);

// PRINTF(format, ...): the formatted text to the text screen; the number of characters formatted.
[[nodiscard]] int function_printf(value_t* valuep, value_t args);
// SPRINTF(format, ...): the formatted text as a STRING.
[[nodiscard]] int function_sprintf(value_t* valuep, value_t args);
// PRINTM(value, x, y, fg, bg): one value in its output form at a screen position, with colours.
[[nodiscard]] int function_printm(value_t* valuep, value_t args);
// FPRINT(...): every argument in its output form to the text screen; the number of arguments.
[[nodiscard]] int function_fprint(value_t* valuep, value_t args);
// INPUT(prompt, ...): the prompts, then one line read from qel_stdin without its newline.
[[nodiscard]] int function_input(value_t* valuep, value_t args);
// INPUTN(prompt, ...): the prompts, then one line read from qel_stdin, read as an integer.
[[nodiscard]] int function_inputn(value_t* valuep, value_t args);
