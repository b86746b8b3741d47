#include "area.h"

#include <climits>
#include <cstring>

#include "array.h"
#include "function.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

namespace {

// The list of all areas, oldest first; new areas are appended at the tail.
area_t head = nullptr;
area_t tail = nullptr;
long buffer_size = 0;

unsigned char* bytes(area_t area)
{
    return reinterpret_cast<unsigned char*>(area + 1);
}

bool in_range(area_t area, int offset, int count)
{
    return offset >= 0 && count >= 0 && static_cast<long>(offset) + count <= area->size;
}

}  // namespace

void area_init()
{
    head = nullptr;
    tail = nullptr;
    buffer_size = 0;
}

int area_check()
{
    return (buffer_size != 0 || head != nullptr) ? QEL_ERRCODE_AREA_NOT_EMPTY : 0;
}

int area_alloc(area_t* areap, int size)
{
    if (size < 0)
        return QEL_ERRCODE_MEMORY_INVALID_PARAMETER;
    if (size > INT_MAX - 15 - static_cast<int>(sizeof(area)))
        return QEL_ERRCODE_AREA_BUFFER_OVER;
    const int area_size = (size + 15) / 16 * 16;
    auto* a = static_cast<area_t>(memory_alloc(static_cast<int>(sizeof(area)) + area_size));
    if (a == nullptr)
        return QEL_ERRCODE_AREA_BUFFER_OVER;
    std::memset(a, 0, sizeof(area) + static_cast<size_t>(area_size));
    a->size = size;
    a->area_size = area_size;
    buffer_size += area_size;
    a->prev = tail;
    if (tail != nullptr)
        tail->next = a;
    else
        head = a;
    tail = a;
    *areap = a;
    return 0;
}

int area_free(area_t area)
{
    if (area == nullptr)
        return 0;
    if (area->refcount > 1) {
        --area->refcount;
        return 1;
    }
    area->refcount = 0;
    if (area->prev != nullptr)
        area->prev->next = area->next;
    else
        head = area->next;
    if (area->next != nullptr)
        area->next->prev = area->prev;
    else
        tail = area->prev;
    buffer_size -= area->area_size;
    memory_free(area);
    return 0;
}

int area_get_size(area_t area)
{
    return area->size;
}

char* area_get_buffer(area_t area)
{
    return reinterpret_cast<char*>(bytes(area));
}

int area_read(area_t area, int offset, char* buffer, int size)
{
    if (!in_range(area, offset, size))
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    std::memcpy(buffer, bytes(area) + offset, static_cast<size_t>(size));
    return 0;
}

int area_write(area_t area, int offset, const char* buffer, int size)
{
    if (!in_range(area, offset, size))
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    std::memcpy(bytes(area) + offset, buffer, static_cast<size_t>(size));
    return 0;
}

int area_copy_area(area_t area, int offset, area_t source, int source_offset, int size)
{
    if (!in_range(area, offset, size) || !in_range(source, source_offset, size))
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    std::memmove(bytes(area) + offset, bytes(source) + source_offset, static_cast<size_t>(size));
    return 0;
}

int area_read_integer(area_t area, int offset, integer_t* integerp, int size)
{
    if (size != 1 && size != 2)
        size = 4;
    if (!in_range(area, offset, size))
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    std::uint32_t n = 0;
    for (int i = size - 1; i >= 0; --i)
        n = (n << 8) | bytes(area)[offset + i];
    *integerp = static_cast<integer_t>(n);
    return 0;
}

int area_write_integer(area_t area, int offset, integer_t integer, int size)
{
    if (size != 1 && size != 2)
        size = 4;
    if (!in_range(area, offset, size))
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    auto n = static_cast<std::uint32_t>(integer);
    for (int i = 0; i < size; ++i, n >>= 8)
        bytes(area)[offset + i] = static_cast<unsigned char>(n & 0xFF);
    return 0;
}

int area_dump(FILE* fp, area_t area)
{
    std::fprintf(fp, "(%d)[", area->size);
    const int n = area->size < 64 ? area->size : 64;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = bytes(area)[i];
        std::fputc((c >= 0x20 && c <= 0x7E) ? c : '.', fp);
    }
    if (area->size > 64)
        std::fputs("...", fp);
    std::fputs("]", fp);
    return 0;
}

// ---- The memory-area functions

namespace {

// The argument at a position counted from 0, or nullptr when the chain is shorter.
value_t nth(value_t args, int position)
{
    for (; args != nullptr && position > 0; --position)
        args = args->next;
    return args;
}

// An area argument: a missing one is FORMULA_LESS_PARAMETER, the null area VALUE_INVALID_TYPE.
int read_area(value_t arg, area_t* areap)
{
    if (arg == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_area(arg, areap));
    return *areap != nullptr ? 0 : QEL_ERRCODE_VALUE_INVALID_TYPE;
}

// A count that must be a byte range's length: beyond the int range no area holds it.
int range_size(long long size, int* sizep)
{
    if (size < 0 || size > INT_MAX)
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    *sizep = static_cast<int>(size);
    return 0;
}

}  // namespace

// FMEMORY(size): a new zeroed area of size bytes; the null area for a negative or missing size.
int function_fmemory(value_t* valuep, value_t args)
{
    const long long size = function_arg_integer(args, -1);
    area_t area = nullptr;
    if (size >= 0)
        QEL_TRY(area_alloc(&area, static_cast<int>(size)));
    result_chain result(valuep);
    value_t v = nullptr;
    int rc = result.append(&v);
    if (rc >= 0)
        rc = value_set_area(v, area);
    // An area no value took is released here.
    if (area != nullptr && area->refcount == 0) {
        area->refcount = 1;
        area_free(area);
    }
    if (rc >= 0)
        rc = result.finish();
    return rc;
}

// PEEK(area, offset, width): the little-endian integer of 1, 2 or 4 bytes (any other width is 4) at
// offset; 1 and 2 bytes read unsigned.
int function_peek(value_t* valuep, value_t args)
{
    area_t area = nullptr;
    QEL_TRY(read_area(args, &area));
    integer_t n = 0;
    QEL_TRY(area_read_integer(area, static_cast<int>(function_arg_integer(nth(args, 1), 0)), &n,
                              static_cast<int>(function_arg_integer(nth(args, 2), -1))));
    return result_chain::one_integer(valuep, n);
}

// POKE(area, offset, width, value): stores the low bytes of value; answers value.
int function_poke(value_t* valuep, value_t args)
{
    if (nth(args, 3) == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    area_t area = nullptr;
    QEL_TRY(read_area(args, &area));
    integer_t n = 0;
    QEL_TRY(value_get_integer(nth(args, 3), &n));
    QEL_TRY(area_write_integer(area, static_cast<int>(function_arg_integer(nth(args, 1), 0)), n,
                               static_cast<int>(function_arg_integer(nth(args, 2), -1))));
    return result_chain::one_integer(valuep, n);
}

// MREAD(area, offset, size): size bytes from offset (the rest of the area by default) as a STRING.
int function_mread(value_t* valuep, value_t args)
{
    area_t area = nullptr;
    QEL_TRY(read_area(args, &area));
    const long long offset = function_arg_integer(nth(args, 1), 0);
    long long size = function_arg_integer(nth(args, 2), -1);
    if (size < 0)
        size = area->size - offset;
    if (size < 0)
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    if (size + 1 > STRING_BUFFER_SIZE)
        return QEL_ERRCODE_STRING_TOO_LONG;
    char* buffer = string_buffer();
    QEL_TRY(area_read(area, static_cast<int>(offset), buffer, static_cast<int>(size)));
    result_chain result(valuep);
    QEL_TRY(result.append_string(buffer, static_cast<int>(size)));
    return result.finish();
}

// MWRITE(area, offset, size, string): the string's first size bytes (all by default) at offset;
// answers the count.
int function_mwrite(value_t* valuep, value_t args)
{
    if (nth(args, 3) == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    area_t area = nullptr;
    QEL_TRY(read_area(args, &area));
    char* s = nullptr;
    int length = 0;
    QEL_TRY(value_get_string(nth(args, 3), &s, &length));
    // The null string writes nothing, like the empty one.
    const char* text = s != nullptr ? s : "";
    if (s == nullptr)
        length = 0;
    long long size = function_arg_integer(nth(args, 2), -1);
    if (size < 0)
        size = length;
    if (size > length)
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    QEL_TRY(area_write(area, static_cast<int>(function_arg_integer(nth(args, 1), 0)), text, static_cast<int>(size)));
    return result_chain::one_integer(valuep, static_cast<integer_t>(size));
}

// MCOPY(target, toffset, source, soffset, size) (alias MEMCPY): size bytes (the rest of the source by
// default) from the source range to the target range; answers the count.
int function_mcopy(value_t* valuep, value_t args)
{
    if (nth(args, 2) == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    area_t target = nullptr;
    area_t source = nullptr;
    QEL_TRY(read_area(args, &target));
    QEL_TRY(read_area(nth(args, 2), &source));
    const long long toffset = function_arg_integer(nth(args, 1), 0);
    const long long soffset = function_arg_integer(nth(args, 3), 0);
    long long size = function_arg_integer(nth(args, 4), -1);
    if (size < 0)
        size = source->size - soffset;
    int count = 0;
    QEL_TRY(range_size(size, &count));
    QEL_TRY(area_copy_area(target, static_cast<int>(toffset), source, static_cast<int>(soffset), count));
    return result_chain::one_integer(valuep, count);
}

// FDIM(d1, d2, ...): an array of d1 elements, each an array of d2 elements, and so on.
int function_fdim(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    value_t v = nullptr;
    QEL_TRY(result.append(&v));
    QEL_TRY(array_make_values(v, args));
    return result.finish();
}
