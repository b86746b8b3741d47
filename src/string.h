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
