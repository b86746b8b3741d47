// Handle types shared by every module of the interpreter.
#pragma once

#include <cstdint>

// The language's integer: 32 bits, arithmetic wraps around.
using integer_t = std::int32_t;

struct line;
struct command;
struct command_ope;
struct label;
struct value;
struct string;
struct array;
struct area;
struct function;
struct variable;
struct element;

using line_t = line*;
using command_t = command*;
using command_ope_t = const command_ope*;
using label_t = label*;
using value_t = value*;
using string_t = string*;
using array_t = array*;
using area_t = area*;
using function_t = const function*;
using variable_t = variable*;
using element_t = element*;

// An execution point: a program line (or a direct command's record) and a command record within it.
// A spot without a line ends a run.
struct spot {
    line_t line = nullptr;
    command_t command = nullptr;
};
using spot_t = spot*;

// Handler of a built-in function: fills the result slot from the argument chain.
using function_handler_t = int (*)(value_t* valuep, value_t args);

// Pass-through of an `int` error return: 0 or a count on success, a negative QEL_ERRCODE_* on failure.
#define QEL_TRY(expr)                                 \
    do {                                              \
        if (const int qel_rc_ = (expr); qel_rc_ < 0) \
            return qel_rc_;                           \
    } while (0)

// Wrap-around integer arithmetic, computed through uint32_t so that no signed overflow occurs.
constexpr integer_t integer_add_wrap(integer_t a, integer_t b)
{
    return static_cast<integer_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr integer_t integer_sub_wrap(integer_t a, integer_t b)
{
    return static_cast<integer_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr integer_t integer_mul_wrap(integer_t a, integer_t b)
{
    return static_cast<integer_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr integer_t integer_neg_wrap(integer_t a)
{
    return static_cast<integer_t>(0u - static_cast<std::uint32_t>(a));
}
