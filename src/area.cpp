#include "area.h"

#include <climits>
#include <cstring>

#include "memory.h"
#include "qellib.h"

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
