#include "string.h"

#include <cstring>

#include "memory.h"
#include "qellib.h"

namespace {

constexpr int string_pool_max = 256;
constexpr int string_first_size = 16;

int string_num = 0;
string_t head = nullptr;
string_t pool = nullptr;
int pool_num = 0;
char* buffer = nullptr;

// Live records always own a buffer; pooled ones never do.
bool is_live(string_t s)
{
    return s->s != nullptr;
}

void unlink_live(string_t s)
{
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else
        head = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    s->next = nullptr;
    s->prev = nullptr;
}

void release_record(string_t s)
{
    if (pool_num < string_pool_max) {
        s->next = pool;
        pool = s;
        ++pool_num;
    } else {
        memory_free(s);
    }
}

}  // namespace

int string_init()
{
    string_num = 0;
    head = nullptr;
    pool = nullptr;
    pool_num = 0;
    buffer = static_cast<char*>(memory_alloc(STRING_BUFFER_SIZE));
    if (buffer == nullptr)
        return QEL_ERRCODE_STRING_BUFFER_OVER;
    std::memset(buffer, 0, STRING_BUFFER_SIZE);
    return 0;
}

int string_done()
{
    while (pool != nullptr) {
        string_t s = pool;
        pool = s->next;
        --pool_num;
        QEL_TRY(memory_free(s));
    }
    if (buffer != nullptr) {
        QEL_TRY(memory_free(buffer));
        buffer = nullptr;
    }
    return 0;
}

int string_check()
{
    return (string_num != 0 || head != nullptr || pool_num != 0 || buffer != nullptr)
               ? QEL_ERRCODE_STRING_NOT_EMPTY
               : 0;
}

int string_alloc_num()
{
    return string_num;
}

int string_pool_num()
{
    return pool_num;
}

int string_alloc(string_t* stringp)
{
    string_t s = pool;
    if (s != nullptr) {
        pool = s->next;
        --pool_num;
    } else {
        s = static_cast<string_t>(memory_alloc(sizeof(string)));
        if (s == nullptr)
            return QEL_ERRCODE_STRING_BUFFER_OVER;
    }
    std::memset(s, 0, sizeof(string));
    s->s = static_cast<char*>(memory_alloc(string_first_size));
    if (s->s == nullptr) {
        release_record(s);
        return QEL_ERRCODE_STRING_BUFFER_OVER;
    }
    std::memset(s->s, 0, string_first_size);
    s->size = string_first_size;
    s->next = head;
    if (head != nullptr)
        head->prev = s;
    head = s;
    ++string_num;
    *stringp = s;
    return 0;
}

int string_del(string_t string)
{
    if (string == nullptr || !is_live(string))
        return 0;
    unlink_live(string);
    memory_free(string->s);
    string->s = nullptr;
    string->length = 0;
    string->size = 0;
    --string_num;
    release_record(string);
    return 0;
}

int string_set(string_t string, const char* s, int length)
{
    if (length < 0)
        length = static_cast<int>(std::strlen(s));
    if (length > STRING_MAX_LENGTH)
        return QEL_ERRCODE_STRING_TOO_LONG;
    if (string->size < length + 1) {
        int size = string->size > 0 ? string->size : string_first_size;
        while (size < length + 1)
            size *= 2;
        if (size > STRING_BUFFER_SIZE)
            size = STRING_BUFFER_SIZE;
        // The new buffer is filled before the old one goes, so `s` may point into the old text.
        char* p = static_cast<char*>(memory_alloc(size));
        if (p == nullptr)
            return QEL_ERRCODE_STRING_BUFFER_OVER;
        std::memset(p, 0, static_cast<size_t>(size));
        std::memcpy(p, s, static_cast<size_t>(length));
        memory_free(string->s);
        string->s = p;
        string->size = size;
    } else {
        std::memmove(string->s, s, static_cast<size_t>(length));
    }
    string->length = length;
    string->s[length] = '\0';
    return 0;
}

char* string_buffer()
{
    return buffer;
}

int string_buffer_size()
{
    return STRING_BUFFER_SIZE;
}

int string_dump_string(FILE* fp, string_t string)
{
    std::fputc('"', fp);
    const int n = string->length < 64 ? string->length : 64;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(string->s[i]);
        switch (c) {
        case '\a': std::fputs("\\a", fp); break;
        case '\t': std::fputs("\\t", fp); break;
        case '\n': std::fputs("\\n", fp); break;
        case '\v': std::fputs("\\v", fp); break;
        case '\f': std::fputs("\\f", fp); break;
        case '\r': std::fputs("\\r", fp); break;
        default: std::fputc((c >= 0x20 && c <= 0x7E) ? c : '.', fp); break;
        }
    }
    if (string->length > 64)
        std::fputs("...", fp);
    std::fputc('"', fp);
    return 0;
}

int string_dump(FILE* fp, string_t string)
{
    std::fputs("\n-- String dump --\n", fp);
    for (string_t s = string != nullptr ? string : head; s != nullptr; s = s->next) {
        string_dump_string(fp, s);
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}
