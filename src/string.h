// String records: growable byte buffers owned by STRING values, and the shared string buffer in which
// operations compose texts before storing them.
#pragma once

#include <cstdio>

#include "qeltypes.h"

constexpr int STRING_MAX_LENGTH = 65536;        // bytes of text
constexpr int STRING_BUFFER_SIZE = 65537;       // text and its NUL

struct string {
    string_t next;  // live list, or pool while free
    string_t prev;  // live list only: makes unlinking O(1)
    char* s;        // the text, followed by a NUL
    int length;     // bytes of text (NUL bytes included)
    int size;       // bytes allocated for s
};

// Allocates the string buffer; STRING_BUFFER_OVER when that fails.
[[nodiscard]] int string_init();
int string_done();
int string_check();  // STRING_NOT_EMPTY while any record or the string buffer is allocated
int string_alloc_num();
int string_pool_num();

// A new live record with an empty text in a zeroed 16-byte buffer; STRING_BUFFER_OVER.
[[nodiscard]] int string_alloc(string_t* stringp);
// Unlinks and releases a live record; a record that is not live is left alone.  Returns 0.
int string_del(string_t string);
// Stores a text (length < 0: NUL-terminated).  STRING_TOO_LONG above 65536 bytes (record unchanged);
// STRING_BUFFER_OVER when a larger buffer cannot be had (the record then holds no text).
[[nodiscard]] int string_set(string_t string, const char* s, int length);

char* string_buffer();
int string_buffer_size();

int string_dump_string(FILE* fp, string_t string);  // quoted, at most 64 characters
int string_dump(FILE* fp, string_t string);         // "-- String dump --" listing of live strings

// The string library.  Handlers of the function table: they take their arguments with the strict
// getters, give their results as a chain (one per argument or per byte where the function says so),
// fail with FORMULA_LESS_PARAMETER when a required argument is missing and VALUE_INVALID_TYPE when one
// is of another type, and on failure drop the results of earlier arguments.  Texts are byte strings:
// NUL bytes keep their place, and the classes and case mapping are those of the "C" locale.

// Value lists: REP(n, values...), INSERT(value, n, values...), DELETE(n, values...).
[[nodiscard]] int function_rep(value_t* valuep, value_t args);
[[nodiscard]] int function_insert(value_t* valuep, value_t args);
[[nodiscard]] int function_delete(value_t* valuep, value_t args);

// Conversions, one result per argument; INTEGER and FLOAT are never converted into each other on the
// way in, and a null string gives no result.
[[nodiscard]] int function_itoc(value_t* valuep, value_t args);  // the byte of the low 8 bits
[[nodiscard]] int function_ctoi(value_t* valuep, value_t args);  // one INTEGER per byte
[[nodiscard]] int function_itoa(value_t* valuep, value_t args);  // decimal text
[[nodiscard]] int function_atoi(value_t* valuep, value_t args);  // str2val of the text
[[nodiscard]] int function_itof(value_t* valuep, value_t args);
[[nodiscard]] int function_ftoi(value_t* valuep, value_t args);  // cut toward zero
[[nodiscard]] int function_atof(value_t* valuep, value_t args);  // strtod of the text, 0.0 for none
[[nodiscard]] int function_ftoa(value_t* valuep, value_t args);  // "%f" text

// Character classes: one INTEGER 1 or 0 per byte of every STRING argument.
[[nodiscard]] int function_isalnum(value_t* valuep, value_t args);
[[nodiscard]] int function_isalpha(value_t* valuep, value_t args);
[[nodiscard]] int function_isascii(value_t* valuep, value_t args);
[[nodiscard]] int function_iscntrl(value_t* valuep, value_t args);
[[nodiscard]] int function_isdigit(value_t* valuep, value_t args);
[[nodiscard]] int function_isgraph(value_t* valuep, value_t args);
[[nodiscard]] int function_islower(value_t* valuep, value_t args);
[[nodiscard]] int function_isprint(value_t* valuep, value_t args);
[[nodiscard]] int function_ispunct(value_t* valuep, value_t args);
[[nodiscard]] int function_isspace(value_t* valuep, value_t args);
[[nodiscard]] int function_isupper(value_t* valuep, value_t args);
[[nodiscard]] int function_isxdigit(value_t* valuep, value_t args);

// Case mapping: one STRING per STRING argument, ASCII letters mapped; null strings are skipped.
[[nodiscard]] int function_tolower(value_t* valuep, value_t args);
[[nodiscard]] int function_toupper(value_t* valuep, value_t args);

// Cutting and searching; a null string counts as the empty text unless said otherwise.
[[nodiscard]] int function_left(value_t* valuep, value_t args);    // LEFT(s, n)
[[nodiscard]] int function_right(value_t* valuep, value_t args);   // RIGHT(s, n)
[[nodiscard]] int function_mid(value_t* valuep, value_t args);     // MID(s, offset, size)
[[nodiscard]] int function_instr(value_t* valuep, value_t args);   // INSTR(s0, s1): offset or -1
[[nodiscard]] int function_strlen(value_t* valuep, value_t args);  // per argument; -1 for null
// STRCPY(s0, offset, s1): s0 with s1 written over it from offset; STRING_TOO_LONG past 65536 bytes.
[[nodiscard]] int function_strcpy(value_t* valuep, value_t args);
// SPLIT, SPLITS, CHOMP, LCHOMP, RCHOMP(letters, strings...): a null string to cut is VALUE_INVALID_TYPE.
[[nodiscard]] int function_split(value_t* valuep, value_t args);
[[nodiscard]] int function_splits(value_t* valuep, value_t args);
[[nodiscard]] int function_chomp(value_t* valuep, value_t args);
[[nodiscard]] int function_lchomp(value_t* valuep, value_t args);
[[nodiscard]] int function_rchomp(value_t* valuep, value_t args);
