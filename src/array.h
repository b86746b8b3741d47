// Shared arrays: a block of count + 1 value handles, the first holding the count record whose refcount
// is the array's reference count.
#pragma once

#include <cstdio>

#include "qeltypes.h"

struct array {
    value_t value;  // the count record; the element records follow in the same block
};

void array_init();
int array_check();  // ARRAY_NOT_EMPTY while any array is allocated
int array_alloc_num();

[[nodiscard]] int array_alloc(array_t* arrayp, int number);  // ARRAY_INVALID_PARAMETER, ARRAY_BUFFER_OVER
int array_free(array_t array, int number);                   // 1 still held, 0 released, or an error
int array_get_number(array_t array);
[[nodiscard]] int array_get_value(array_t array, int index, value_t* valuep);  // ARRAY_OUT_OF_RANGE
[[nodiscard]] int array_set_value(array_t array, int index, value_t value);
// Makes `value` a view of a new array of the dimensions n[0], n[1], ... ending at a negative entry.
[[nodiscard]] int array_make(value_t value, const int* n);
[[nodiscard]] int array_make_values(value_t value, value_t numbers);
int array_dump(FILE* fp, array_t array, unsigned procid, int depth);

// Raises the reference count by one (for a view being stored).
void array_hold(array_t array);
// Releases an array that no view holds (nothing for nullptr or an array a view holds).
void array_discard(array_t array);
// The count record, whose reference count is the array's.
value_t array_count(array_t array);
// Frees the array's block without touching its records (the shutdown sweep releases those itself).
void array_forget(array_t array);
