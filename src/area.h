// Memory areas: shared blocks of raw bytes with bounds-checked, little-endian integer access.
#pragma once

#include <cstdio>

#include "qeltypes.h"

struct area {
    area_t next;
    area_t prev;
    int refcount;   // AREA values holding the area; 0 for a new one
    int size;       // usable bytes
    int area_size;  // reserved bytes: size rounded up to a multiple of 16
};

void area_init();
int area_check();  // AREA_NOT_EMPTY while any area is allocated

[[nodiscard]] int area_alloc(area_t* areap, int size);  // MEMORY_INVALID_PARAMETER, AREA_BUFFER_OVER
int area_free(area_t area);                             // 1 still held, 0 released
int area_get_size(area_t area);
char* area_get_buffer(area_t area);
[[nodiscard]] int area_read(area_t area, int offset, char* buffer, int size);
[[nodiscard]] int area_write(area_t area, int offset, const char* buffer, int size);
[[nodiscard]] int area_copy_area(area_t area, int offset, area_t source, int source_offset, int size);
[[nodiscard]] int area_read_integer(area_t area, int offset, integer_t* integerp, int size);
[[nodiscard]] int area_write_integer(area_t area, int offset, integer_t integer, int size);
int area_dump(FILE* fp, area_t area);

// The memory-area functions.  Areas are required AREA values and never the null area
// (VALUE_INVALID_TYPE); offsets, sizes and widths of another type keep their defaults; every byte
// range is tested against the area's size (AREA_OUT_OF_RANGE, nothing read or written).
[[nodiscard]] int function_fmemory(value_t* valuep, value_t args);  // FMEMORY(size): a zeroed area
[[nodiscard]] int function_peek(value_t* valuep, value_t args);     // PEEK(area, offset, width)
[[nodiscard]] int function_poke(value_t* valuep, value_t args);     // POKE(area, offset, width, value)
// MREAD(area, offset, size): the bytes as a STRING; STRING_TOO_LONG beyond 65536 bytes.
[[nodiscard]] int function_mread(value_t* valuep, value_t args);
[[nodiscard]] int function_mwrite(value_t* valuep, value_t args);  // MWRITE(area, offset, size, string)
// MCOPY(target, toffset, source, soffset, size); overlapping ranges copy as if through a buffer.
[[nodiscard]] int function_mcopy(value_t* valuep, value_t args);
// FDIM(d1, d2, ...): a new array of arrays of those dimensions; the null array without arguments.
[[nodiscard]] int function_fdim(value_t* valuep, value_t args);
