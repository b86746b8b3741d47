#include "array.h"

#include <climits>
#include <cstring>

#include "memory.h"
#include "qellib.h"
#include "value.h"

namespace {

constexpr int array_elements_max = 1 << 26;

int array_num = 0;

value_t* handles(array_t array)
{
    return &array->value;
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
            if (const int rc = make(handles(a)[i + 1], n + 1); rc < 0) {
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
            if (const int rc = make_values(handles(a)[i + 1], numbers->next); rc < 0) {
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
    // An array of more elements than this would take gigabytes; it is refused before anything is tried.
    if (number > array_elements_max)
        return QEL_ERRCODE_ARRAY_BUFFER_OVER;
    const int bytes = (number + 1) * static_cast<int>(sizeof(value_t));
    auto* a = static_cast<array_t>(memory_alloc_tagged(bytes, MEMORY_TAG_ARRAY));
    if (a == nullptr)
        return QEL_ERRCODE_ARRAY_BUFFER_OVER;
    array_num += number + 1;
    std::memset(a, 0, static_cast<size_t>(bytes));
    value_t* h = handles(a);
    if (const int rc = value_alloc(&h[0]); rc < 0) {
        array_num -= number + 1;
        memory_free(a);
        return rc;
    }
    h[0]->type = VALUE_TYPE_INTEGER;
    h[0]->val.integer = number;
    for (int i = 1; i <= number; ++i) {
        if (const int rc = value_alloc(&h[i]); rc < 0) {
            discard(a);
            return rc;
        }
    }
    *arrayp = a;
    return 0;
}

int array_free(array_t array, int number)
{
    if (array == nullptr)
        return 0;
    value_t* h = handles(array);
    value_t count = h[0];
    --count->refcount;
    if (count->refcount > 1)
        return 1;
    if (number < 0)
        number = count->val.integer;
    int rc = 0;
    for (int i = 1; i <= number; ++i) {
        value_t element = h[i];
        h[i] = nullptr;
        if (const int frc = value_free(element); frc < 0 && rc == 0)
            rc = frc;
    }
    h[0] = nullptr;
    value_free(count);
    array_num -= number + 1;
    memory_free(array);
    return rc;
}

void array_hold(array_t array)
{
    ++handles(array)[0]->refcount;
}

void array_discard(array_t array)
{
    // The count record's own reference is the array's base: an array at 1 has no view.
    if (array == nullptr || handles(array)[0]->refcount != 1)
        return;
    array_hold(array);
    array_free(array, -1);
}

value_t array_count(array_t array)
{
    return handles(array)[0];
}

void array_forget(array_t array)
{
    const int number = array_get_number(array);
    array_num -= number + 1;
    memory_free(array);
}

int array_get_number(array_t array)
{
    if (array == nullptr || handles(array)[0] == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    return handles(array)[0]->val.integer;
}

int array_get_value(array_t array, int index, value_t* valuep)
{
    const int number = array_get_number(array);
    if (number < 0)
        return number;
    if (index < 0 || index >= number)
        return QEL_ERRCODE_ARRAY_OUT_OF_RANGE;
    *valuep = handles(array)[index + 1];
    return 0;
}

int array_set_value(array_t array, int index, value_t value)
{
    const int number = array_get_number(array);
    if (number < 0)
        return number;
    if (index < 0 || index >= number)
        return QEL_ERRCODE_ARRAY_OUT_OF_RANGE;
    handles(array)[index + 1] = value;
    return 0;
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
        value_dump_in_pass(fp, handles(array)[i + 1], procid, depth);
    }
    if (number > 4)
        std::fputs("...", fp);
    std::fputs(")", fp);
    return 0;
}
