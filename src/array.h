// Shared arrays: one block that holds the count record, whose refcount is the array's reference count,
// followed by the element records in index order.
#pragma once

#include <cstdio>

#include "qeltypes.h"

// The head of an array's block; the records follow it directly (the count record first), so that an
// element costs its record and nothing else.
struct array {
    value_t value;  // the count record, the block's first record; nullptr once the array is released
    int number;     // the element count
    // Records of the block still alive once no view holds the array: an element that something else
    // still holds outlives its array, and the block stays until the last such element is released.
    int held;
    // Bookkeeping of the collector during one collection: its candidates among the elements.
    int gc_first;
    int gc_last;
};

void array_init();
int array_check();  // ARRAY_NOT_EMPTY while any array is allocated
int array_alloc_num();

// A new array of `number` UNDEF elements, held by no view yet.  ARRAY_INVALID_PARAMETER for a negative
// count, ARRAY_BUFFER_OVER beyond the largest array, VALUE_BUFFER_OVER when no memory holds its records.
[[nodiscard]] int array_alloc(array_t* arrayp, int number);
// Drops one view; the last one releases the array (its elements through value_release_array).
// `number` is not needed: the count record knows it.  1 still held, 0 released, or an error.
int array_free(array_t array, int number);
int array_get_number(array_t array);
[[nodiscard]] int array_get_value(array_t array, int index, value_t* valuep);  // ARRAY_OUT_OF_RANGE
// Copies `value` into the element at `index` (the element's flags apply).  ARRAY_OUT_OF_RANGE.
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
// The array whose count record this is.
array_t array_of_count(value_t count);
// The block's records: the count record, then the elements.
value_t array_records(array_t array);
// Called once the records of a released array have been released as far as they can be: `alive`
// of them are still held elsewhere.  The block goes back to the allocator when none is.
void array_released(array_t array, int alive);
// Called when an element that outlived its array is released at last; the block goes back to the
// allocator with its last such element.
void array_element_gone(value_t element);
