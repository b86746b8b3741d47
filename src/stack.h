// The user value stack (PUSH, POP, FPUSH, FPOP) and the call stack (arguments of parameterized labels,
// result slots of GOSUB, label calls and nested evaluations).  Both hold copies of values.
#pragma once

#include <cstdio>

#include "qeltypes.h"

enum stack_type_t : int {
    STACK_TYPE_USER = 0,
    STACK_TYPE_CALL = 1,
};

constexpr int STACK_MAX = 256;

// Pushes a copy of `value` (an empty frame when nullptr); STACK_STACK_OVER with 256 frames in use.
[[nodiscard]] int stack_push_type(stack_type_t type, value_t value);
// Pops the top frame, copying it into `value` when given; STACK_NOT_FOUND when empty.
[[nodiscard]] int stack_pop_type(stack_type_t type, value_t value);
// Pushes a list of one value: a VECTOR frame holding a copy of `value` (an UNDEF one when nullptr), as
// stack_push_type would push such a list.
[[nodiscard]] int stack_push_list_type(stack_type_t type, value_t value);
// A label called with one number (`arg`, or a reference to it): the call's empty result frame and the
// list of the number, pushed on the call stack at once as the two pushes would push them.  1 when
// pushed, 0 when the two pushes are needed (nothing is changed then), or an error.
[[nodiscard]] int stack_push_call_number(value_t arg);
// Replaces the top frame by a copy of `value` (empty when nullptr), as a pop and a push would;
// STACK_NOT_FOUND when empty.
[[nodiscard]] int stack_replace_type(stack_type_t type, value_t value);
// Pops a top frame that is a list of exactly `count` numbers into the places, each a record that takes
// a number (or a reference to one), as a pop into the list of those places would: 1 when done, 0 when
// the frame or a place needs the general pop (nothing is changed then).
[[nodiscard]] int stack_pop_numbers(stack_type_t type, const value_t* places, int count);
// The same for a list of one number, a label's one parameter receiving its argument.
[[nodiscard]] int stack_pop_number(stack_type_t type, value_t place);
[[nodiscard]] int stack_push(value_t value);
[[nodiscard]] int stack_pop(value_t value);
int stack_getnum();
int stack_getnum_type(stack_type_t type);
int stack_clean();  // pops every frame of both stacks
int stack_clear();  // releases every frame record (shutdown)
void stack_init();
int stack_check();  // STACK_NOT_EMPTY while a frame is in use or a frame record is allocated
int stack_dump(FILE* fp);
