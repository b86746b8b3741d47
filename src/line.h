// Program lines: the stored program is an ordered, doubly linked list of line records.  Line N is the
// N-th record; numbers are positions, not labels.
#pragma once

#include <cstdio>

#include "qeltypes.h"

constexpr int LINE_MAX_LENGTH = 256;

struct line {
    line_t next;
    line_t prev;
    char buffer[LINE_MAX_LENGTH + 1];  // the text as typed after the number, normalised by the parser
    command_t commands;                // the parsed statements
};

void line_init();
int line_done();
int line_check();  // LINE_NOT_EMPTY while any record is in use, listed or pooled
int line_alloc_num();
int line_pool_num();
int line_list_num();

[[nodiscard]] int line_alloc(line_t* linep);  // a zeroed record; LINE_BUFFER_OVER
int line_free(line_t line);                   // releases a record that is not linked in the list
int line_clear();                             // deletes the whole program
int line_clean();                             // resets the run-time state of every line's commands
line_t line_head();
line_t line_tail();
int line_is_exist(line_t line);               // 1 for a line of the program, 0 otherwise
int line_get(int number, line_t* linep);      // the number-th line or none; always 0
// Finds the number of a program line (1-based), 0 when the record is not in the program.
int line_number(line_t line);
// The one editing operation; *linep receives the new record that must be parsed, or none.
// LINE_TOO_LONG, LINE_BUFFER_OVER.
[[nodiscard]] int line_set(int number, int number2, const char* buffer, line_t* linep, int save, int move);
int line_print(FILE* fp, int start_number, int end_number);
int line_dump(FILE* fp, line_t line);
