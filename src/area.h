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
