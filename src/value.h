// The value record: the one datum of the language.  Variables hold one, formula elements carry one,
// built-in functions take and deliver chains of them, arrays are made of them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "memory.h"
#include "qeltypes.h"

// Type codes; visible to scripts through TYPEOF and the T_* constants.
enum value_type_t : int {
    VALUE_TYPE_UNDEFINED = 0,
    VALUE_TYPE_NULL = 1,
    VALUE_TYPE_VALUE = 2,
    VALUE_TYPE_VECTOR = 3,
    VALUE_TYPE_INTEGER = 4,
    VALUE_TYPE_STRING = 5,
    VALUE_TYPE_FLOAT = 6,
    VALUE_TYPE_ARRAY = 7,
    VALUE_TYPE_AREA = 8,
    VALUE_TYPE_POINTER = 9,
    VALUE_TYPE_FUNCTION = 10,
    VALUE_TYPE_LABEL = 11,
    VALUE_TYPE_NUM = 12,
};

// Flag bits of a record.
enum : unsigned {
    VALUE_FLAG_CONST = 0x1,    // typed writes fail, clearing does nothing
    VALUE_FLAG_DISCARD = 0x2,  // writes succeed and change nothing
    VALUE_FLAG_STATIC = 0x4,   // a write may not change a defined type
};

using value_procid_t = std::uint32_t;

// Where a record lives.  Records of their own come from the pool or the counted allocator; an array's
// records (its count record and its elements) are laid out in the array's own block, so that an
// element costs no more than its record (array.h).
enum value_home_t : std::uint8_t {
    VALUE_HOME_OWN = 0,
    VALUE_HOME_ELEMENT = 1,  // an element record inside an array's block
    VALUE_HOME_COUNT = 2,    // the count record at the head of an array's block
};

struct value {
    value_t next;
    // The type code needs a byte; the record's home takes the next one, so that the record stays 40
    // bytes.
    value_type_t type : 8;
    value_home_t home;
    int refcount;
    unsigned flags;
    value_procid_t procid;
    union {
        value_t value;  // VALUE (the record referred to) and VECTOR (head of the element chain)
        integer_t integer;
        string_t string;
        double floating;
        struct {
            array_t a;
            int offset;
        } array;
        area_t area;
        struct {
            value_t point;
            int offset;
        } pointer;
        function_t function;
        label_t label;
    } val;
};
static_assert(sizeof(value) == 40, "a record is 40 bytes: arrays hold millions of them");

// Module life cycle.
void value_init();
int value_done();
int value_check();  // VALUE_NOT_EMPTY while any record is in use or pooled
int value_alloc_num();
int value_pool_num();

// Records and chains.
[[nodiscard]] int value_alloc(value_t* valuep);   // a zeroed UNDEF record, refcount 1; VALUE_BUFFER_OVER
int value_free(value_t value);                    // 1 still held, 0 released, or an error
int value_clear(value_t value);                   // the record itself becomes UNDEF (not CONST/DISCARD ones)
[[nodiscard]] int value_extend_value(value_t* valuep);  // a new record in an empty slot
[[nodiscard]] int value_insert_value(value_t* valuep);  // a new record in front of the slot's chain
int value_set_next(value_t value, value_t next);
int value_shrink_value(value_t* valuep);                 // release the chain in the slot, empty it
[[nodiscard]] int value_match_values(value_t* valuep, int num);
value_t value_entity(value_t value);  // follows VALUE references; nullptr if one names nothing

// Makes `count` UNDEF records in place, inside an array's block, each held once (by the array), and
// counts them as in use.
void value_records_init(value_t records, int count);
// Releases the records of an array that no view holds any more; a record something else still holds
// lives on (array_released keeps the block for it).  The first error met while releasing payloads.
int value_release_array(array_t array);

// A record without flags that holds no payload (UNDEF, INTEGER or FLOAT): a number goes into it by a
// plain store of type and payload, with nothing to release and no write rule to apply.
inline bool value_takes_number(value_t value)
{
    constexpr unsigned number_types =
        (1u << VALUE_TYPE_UNDEFINED) | (1u << VALUE_TYPE_INTEGER) | (1u << VALUE_TYPE_FLOAT);
    return value->flags == 0 && ((number_types >> (static_cast<unsigned>(value->type) & 31u)) & 1u) != 0;
}

// Typed access, on value_entity of the argument.  Getters fail with VALUE_INVALID_TYPE on another type
// or no entity; out-parameters may be nullptr.  Setters follow the typed-write rules (CONST, DISCARD,
// STATIC).
[[nodiscard]] int value_get_integer(value_t value, integer_t* integerp);
[[nodiscard]] int value_get_string(value_t value, char** stringp, int* lengthp);
[[nodiscard]] int value_get_float(value_t value, double* floatingp);
[[nodiscard]] int value_get_array(value_t value, array_t* arrayp, int* offsetp);
[[nodiscard]] int value_get_area(value_t value, area_t* areap);
[[nodiscard]] int value_get_pointer(value_t value, value_t* pointp, int* offsetp);
[[nodiscard]] int value_get_function(value_t value, function_t* functionp);
[[nodiscard]] int value_get_label(value_t value, label_t* labelp);
[[nodiscard]] int value_get_vector(value_t value, value_t* chainp);
[[nodiscard]] int value_set_integer(value_t value, integer_t integer);
[[nodiscard]] int value_set_string(value_t value, const char* string, int length);
[[nodiscard]] int value_set_float(value_t value, double floating);
[[nodiscard]] int value_set_array(value_t value, array_t array, int offset);
[[nodiscard]] int value_set_area(value_t value, area_t area);
[[nodiscard]] int value_set_pointer(value_t value, value_t point, int offset);
[[nodiscard]] int value_set_function(value_t value, function_t function);
[[nodiscard]] int value_set_label(value_t value, label_t label);
[[nodiscard]] int value_set_vector(value_t value, value_t chain);  // the vector takes a new reference to chain
[[nodiscard]] int value_set_null(value_t value);
// Turns the record itself (not its entity) into a reference to `target`.
[[nodiscard]] int value_set_value(value_t value, value_t target);
[[nodiscard]] int value_set_values(value_t value, value_t target);

value_type_t value_get_type(value_t value);
unsigned value_get_flags(value_t value);
void value_set_flags(value_t value, unsigned flags);
void value_reset_flags(value_t value, unsigned flags);
int value_typecode(value_t value);  // 0..11, -1 without entity
const char* value_typename(value_t value);
const char* value_typename_string(int type);

// Copying, comparing, measuring, converting.  Copies, comparisons and truth tests descend into nested
// vectors up to VALUE_NEST_MAX levels and fail with VALUE_TOO_DEEP beyond; a copy checks its source
// first, so that a failing copy leaves the destination as it was.
[[nodiscard]] int value_copy_value(value_t dvalue, value_t svalue);
[[nodiscard]] int value_copy_values(value_t* dvaluep, value_t svalue);
int value_cmp_value(value_t value0, value_t value1);    // 0 equal, 1 different, <0 error
int value_cmp_values(value_t value0, value_t value1);
int value_is_same(value_t value0, value_t value1);
int value_is_true(value_t value);  // 1, 0, or <0 on an invalid type or VALUE_TOO_DEEP

// Vectors nest through references, and a vector may hold a reference to itself: every walk that
// descends into elements shares one nesting budget, so that neither a cycle nor a structure built a
// million levels deep can exhaust the machine stack.  A self-holding vector is infinitely deep and
// fails like any other beyond the budget.
constexpr int VALUE_NEST_MAX = 1000;
// Enters one level of a walk into a vector's elements; VALUE_TOO_DEEP, with no level entered, when
// the budget is spent.
[[nodiscard]] int value_nest_enter();
// Leaves a level entered with value_nest_enter.
void value_nest_leave();
// VALUE_TOO_DEEP when a vector reached from `value` (alone, not its successors) would take the walk
// past the budget; walks that write check first, so that they fail before changing anything.
[[nodiscard]] int value_check_nesting(value_t value);
int value_size(value_t value);
[[nodiscard]] int value_get_integer_float(value_t value, integer_t* integerp);
[[nodiscard]] int value_get_float_integer(value_t value, double* floatingp);

// Releases the values and arrays that only hold each other (a vector holding a pointer to itself, an
// array holding itself) and what they alone hold.  A record that anything outside the values holds (a
// variable, a stack frame, a position entry, a formula element's result, a queue entry, code at work
// that counted its reference), and all it reaches, stays.  Run between statements and at shutdown,
// where whatever is still held is left for the leak check.  Returns how many records it released.
int value_collect_garbage();
// Whether the counted allocator's live total has grown enough since the last collection for the next
// one (by QEL_COLLECT_GROWTH bytes, 4 MiB unless set, or by the live total then, whichever is more).
// Checked between two statements when the attention flag is raised (the allocator raises it at this
// mark), so inline; value_collect sets the mark.
inline bool value_collect_due()
{
    return memory_watch_reached();
}
// A collection, and the live total at which the next one is due.
void value_collect();

// Text forms.  With fp == nullptr the output form goes through the text screen's put-string.
int value_output_value(FILE* fp, value_t value);
int value_output_values(FILE* fp, value_t chain, const char* separator);
int value_dump_value(FILE* fp, value_t value);
int value_dump(FILE* fp, value_t chain);

// The dump form of one record within an ongoing pass (arrays dump their elements this way).
void value_dump_in_pass(FILE* fp, value_t value, value_procid_t procid, int depth);

// Next pass stamp for output and dump walks; never 0.
value_procid_t value_procid_set();
// The pass stamp counter itself (tests set it to check the wrap).
void value_procid_reset(value_procid_t procid);

// Evaluator helpers: operations on the record itself, not through references.
// Makes the record UNDEF whatever its flags (used on result slots the evaluator owns).
int value_reset(value_t value);
// Makes the record itself a reference to `target` unless it already is one.
inline int value_refer(value_t value, value_t target)
{
    if (value->type == VALUE_TYPE_VALUE) {
        value_t old = value->val.value;
        if (old == target)
            return 0;
        // The usual move of an index's result from one element to the next: a plain reference whose
        // old record stays held by another holder, so there is no payload to clear and nothing to
        // release (value_set_value would do the same, with its checks).
        if (value->flags == 0 && target != nullptr && old != nullptr && old->refcount > 1) {
            ++target->refcount;
            --old->refcount;
            value->val.value = target;
            return 0;
        }
    }
    return value_set_value(value, target);
}
