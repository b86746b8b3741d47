#include "array.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "memory.h"
#include "qellib.h"
#include "value.h"

namespace {

// The largest array: beyond it the request is refused before anything is tried (it would take
// gigabytes).
constexpr int array_elements_max = 1 << 26;

int array_num = 0;

// Blocks of released arrays kept for elements that outlived them, by address: such an element finds
// its block here when it is released at last.  They are few (an element a formula's result still
// refers to, a reference a script keeps), so a lookup by address costs little.
std::map<std::uintptr_t, array_t> remains;

value_t elements(array_t array)
{
    return array_records(array) + 1;
}

void discard(array_t array)
{
    array_discard(array);
}

int make(value_t value, const int* n)
{
    if (n[0] < 0)
        return value_set_array(value, nullptr, 0);
    array_t a = nullptr;
    QEL_TRY(array_alloc(&a, n[0]));
    if (n[1] >= 0) {
        for (int i = 0; i < n[0]; ++i) {
            if (const int rc = make(&elements(a)[i], n + 1); rc < 0) {
                discard(a);
                return rc;
            }
        }
    }
    const int rc = value_set_array(value, a, 0);
    // A failed or discarded store leaves the array without a view.
    discard(a);
    return rc;
}

int make_values(value_t value, value_t numbers)
{
    if (numbers == nullptr)
        return value_set_array(value, nullptr, 0);
    integer_t n = 0;
    QEL_TRY(value_get_integer(numbers, &n));
    if (n < 0)
        return QEL_ERRCODE_ARRAY_INVALID_PARAMETER;
    array_t a = nullptr;
    QEL_TRY(array_alloc(&a, n));
    if (numbers->next != nullptr) {
        for (int i = 0; i < n; ++i) {
            if (const int rc = make_values(&elements(a)[i], numbers->next); rc < 0) {
                discard(a);
                return rc;
            }
        }
    }
    const int rc = value_set_array(value, a, 0);
    discard(a);
    return rc;
}

// Every element holds at least an integer's bytes: a structure past the memory ceiling by that count
// alone is refused before anything is built, instead of after filling memory up to the ceiling.
bool beyond_ceiling(double elements)
{
    const long limit = memory_limit();
    return limit > 0 && elements * sizeof(integer_t) > static_cast<double>(limit - memory_bytes());
}

}  // namespace

void array_init()
{
    array_num = 0;
    remains.clear();
}

int array_check()
{
    return array_num != 0 ? QEL_ERRCODE_ARRAY_NOT_EMPTY : 0;
}

int array_alloc_num()
{
    return array_num;
}

int array_alloc(array_t* arrayp, int number)
{
    if (number < 0)
        return QEL_ERRCODE_ARRAY_INVALID_PARAMETER;
    if (number > array_elements_max)
        return QEL_ERRCODE_ARRAY_BUFFER_OVER;
    const long bytes = static_cast<long>(sizeof(array)) + (number + 1L) * static_cast<long>(sizeof(value));
    auto* a = static_cast<array_t>(memory_alloc_tagged(bytes, MEMORY_TAG_ARRAY));
    // The block is the records: without it there are no records to give.
    if (a == nullptr)
        return QEL_ERRCODE_VALUE_BUFFER_OVER;
    std::memset(a, 0, sizeof(array));
    value_t records = array_records(a);
    value_records_init(records, number + 1);
    records[0].home = VALUE_HOME_COUNT;
    records[0].type = VALUE_TYPE_INTEGER;
    records[0].val.integer = number;
    a->value = records;
    a->number = number;
    a->held = number + 1;
    array_num += number + 1;
    *arrayp = a;
    return 0;
}

int array_free(array_t array, int)
{
    if (array == nullptr)
        return 0;
    value_t count = array->value;
    --count->refcount;
    if (count->refcount > 1)
        return 1;
    return value_release_array(array);
}

void array_released(array_t array, int alive)
{
    array_num -= array->number + 1;
    array->value = nullptr;
    array->held = alive;
    if (alive == 0)
        memory_free(array);
    else
        remains.emplace(reinterpret_cast<std::uintptr_t>(array), array);
}

void array_element_gone(value_t element)
{
    auto it = remains.upper_bound(reinterpret_cast<std::uintptr_t>(element));
    if (it == remains.begin())
        return;
    --it;
    array_t a = it->second;
    if (element < array_records(a) || element > array_records(a) + a->number)
        return;
    if (--a->held == 0) {
        remains.erase(it);
        memory_free(a);
    }
}

void array_hold(array_t array)
{
    ++array->value->refcount;
}

void array_discard(array_t array)
{
    // The count record's own reference is the array's base: an array at 1 has no view.
    if (array == nullptr || array->value->refcount != 1)
        return;
    array_hold(array);
    array_free(array, -1);
}

value_t array_count(array_t array)
{
    return array->value;
}

array_t array_of_count(value_t count)
{
    return reinterpret_cast<array_t>(reinterpret_cast<char*>(count) - sizeof(array));
}

value_t array_records(array_t array)
{
    return reinterpret_cast<value_t>(array + 1);
}

int array_get_number(array_t array)
{
    if (array == nullptr || array->value == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    return array->value->val.integer;
}

int array_get_value(array_t array, int index, value_t* valuep)
{
    const int number = array_get_number(array);
    if (number < 0)
        return number;
    if (index < 0 || index >= number)
        return QEL_ERRCODE_ARRAY_OUT_OF_RANGE;
    *valuep = &elements(array)[index];
    return 0;
}

int array_set_value(array_t array, int index, value_t value)
{
    value_t element = nullptr;
    QEL_TRY(array_get_value(array, index, &element));
    return value_copy_value(element, value);
}

int array_make(value_t value, const int* n)
{
    double elements = 1.0;
    for (int i = 0; i < 4 && n[i] >= 0; ++i)
        elements *= n[i];
    if (beyond_ceiling(elements))
        return QEL_ERRCODE_VALUE_BUFFER_OVER;
    return make(value, n);
}

int array_make_values(value_t value, value_t numbers)
{
    double elements = 1.0;
    for (value_t v = numbers; v != nullptr; v = v->next)
        if (integer_t n = 0; value_get_integer(v, &n) >= 0 && n >= 0)
            elements *= n;
    if (beyond_ceiling(elements))
        return QEL_ERRCODE_VALUE_BUFFER_OVER;
    return make_values(value, numbers);
}

int array_dump(FILE* fp, array_t array, unsigned procid, int depth)
{
    const int number = array_get_number(array);
    if (number < 0) {
        std::fputs("[-1]()", fp);
        return 0;
    }
    std::fprintf(fp, "[%d](", number);
    for (int i = 0; i < number && i < 4; ++i) {
        std::fprintf(fp, "[%d]", i);
        value_dump_in_pass(fp, &elements(array)[i], procid, depth);
    }
    if (number > 4)
        std::fputs("...", fp);
    std::fputs(")", fp);
    return 0;
}
