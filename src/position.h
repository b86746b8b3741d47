// The position stack: every open block (LOOP, FOR, IF) and pending return (GOSUB, label calls, nested
// evaluations) of the executor, 64 entries at most.
#pragma once

#include <cstdio>

#include "qeltypes.h"

enum position_type_t : int {
    POSITION_TYPE_NONE = 0,  // as a pop request: any kind
    POSITION_TYPE_LOOP = 1,
    POSITION_TYPE_FOR = 2,
    POSITION_TYPE_IF = 3,
    POSITION_TYPE_GOSUB = 4,
    POSITION_TYPE_LABEL = 5,
    POSITION_TYPE_EVAL = 6,
};

constexpr int POSITION_MAX = 64;

struct position {
    position_type_t type;
    ::spot spot;
    value_t value;  // owned by the entry; UNDEF unless a value was pushed
    int arg;
};
using position_t = position*;

// POSITION_STACK_OVER with 64 entries in use.
[[nodiscard]] int position_push(position_type_t type, spot_t spot, value_t value, int arg);
// Pops the top entry if its kind is `type` (NONE: any).  POSITION_NOT_FOUND, POSITION_DIFFERENT_TYPE.
[[nodiscard]] int position_pop(position_type_t type, position_type_t* typep, spot_t spot, value_t value, int* argp);
[[nodiscard]] int position_peek(position_type_t type, spot_t spot, value_t* valuep, int* argp);
position_type_t position_get_type();
// The top entry, or nullptr when the stack is empty.  The executor's loop ends read and rewrite it in
// place instead of popping and pushing an equal entry on every pass.
position_t position_top();
// Removes the top entry, which holds no value (position_pop without its checks and copies).
void position_drop();
int position_clean();
int position_clear();
int position_get(spot_t spot, position_t* positionp);
int position_reset(position_t position);
// Empties the spot of every entry that names `line` (the line record is being freed).
void position_forget_line(line_t line);
int position_dump(FILE* fp);
void position_init();
int position_check();  // POSITION_NOT_EMPTY while any entry is in use
int position_num();
