#include "string.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "function.h"
#include "libprintf.h"
#include "memory.h"
#include "qellib.h"
#include "value.h"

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

// ---- The string library

namespace {

// A text argument.  The null string reads as the empty text with `null` set, so that the functions
// for which it is the empty text need no case of their own.
struct text {
    const char* s = "";
    int length = 0;
    bool null = false;
};

[[nodiscard]] int read_text(value_t arg, text* t)
{
    char* s = nullptr;
    int length = -1;
    QEL_TRY(value_get_string(arg, &s, &length));
    *t = s != nullptr ? text{s, length, false} : text{"", 0, true};
    return 0;
}

// The bytes of positions begin to end - 1 that lie inside the text, as one STRING.  Positions are
// wider than integer_t so that offsets and counts near its limits cannot wrap into the text.
[[nodiscard]] int append_range(result_chain& result, const text& t, long long begin, long long end)
{
    if (begin < 0)
        begin = 0;
    if (end > t.length)
        end = t.length;
    if (end <= begin)
        return result.append_string("", 0);
    return result.append_string(t.s + begin, static_cast<int>(end - begin));
}

// A function with one STRING result cut from its first argument.
template <typename Cut>
int one_cut(value_t* valuep, value_t args, Cut cut)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    text t;
    QEL_TRY(read_text(args, &t));
    result_chain result(valuep);
    return result.close(cut(t, args->next, result));
}

// The "C" locale's character classes, by byte value: bytes 128 to 255 belong to none.
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_ascii(unsigned char c) { return c <= 127; }
constexpr bool is_cntrl(unsigned char c) { return c <= 31 || c == 127; }
constexpr bool is_graph(unsigned char c) { return c >= 33 && c <= 126; }
constexpr bool is_print(unsigned char c) { return c >= 32 && c <= 126; }
constexpr bool is_punct(unsigned char c) { return is_graph(c) && !is_alnum(c); }
constexpr bool is_space(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }
constexpr bool is_xdigit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One INTEGER 1 or 0 per byte of every argument, each a STRING; null and empty strings give nothing.
int per_byte_class(value_t* valuep, value_t args, bool (*in_class)(unsigned char))
{
    return function_per_argument(valuep, args, [&](value_t a, result_chain& result) {
        text t;
        QEL_TRY(read_text(a, &t));
        for (int i = 0; i < t.length; ++i)
            QEL_TRY(result.append_integer(in_class(static_cast<unsigned char>(t.s[i])) ? 1 : 0));
        return 0;
    });
}

// One STRING per STRING argument with every byte mapped; null strings are skipped and no argument
// is no result.
int per_byte_map(value_t* valuep, value_t args, unsigned char (*map)(unsigned char))
{
    result_chain result(valuep);
    int rc = 0;
    for (value_t a = args; a != nullptr && rc >= 0; a = a->next) {
        text t;
        rc = read_text(a, &t);
        if (rc < 0 || t.null)
            continue;
        char* buffer = string_buffer();
        for (int i = 0; i < t.length; ++i)
            buffer[i] = static_cast<char>(map(static_cast<unsigned char>(t.s[i])));
        rc = result.append_string(buffer, t.length);
    }
    return result.close(rc);
}

// The set of delimiter bytes named by a text; any byte may be one, NUL included.
class delimiter_set {
public:
    explicit delimiter_set(const text& letters)
    {
        for (int i = 0; i < letters.length; ++i)
            member_[static_cast<unsigned char>(letters.s[i])] = true;
    }
    bool has(char c) const { return member_[static_cast<unsigned char>(c)]; }

private:
    bool member_[256] = {};
};

// The functions that cut strings at delimiters: `cut(t, set, result)` for every string after the
// letters.  A null string to cut is refused: it has no text to cut, unlike the empty string.
template <typename Cut>
int per_delimited(value_t* valuep, value_t args, Cut cut)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    text letters;
    QEL_TRY(read_text(args, &letters));
    const delimiter_set set(letters);
    result_chain result(valuep);
    int rc = 0;
    for (value_t a = args->next; a != nullptr && rc >= 0; a = a->next) {
        text t;
        rc = read_text(a, &t);
        if (rc >= 0 && t.null)
            rc = QEL_ERRCODE_VALUE_INVALID_TYPE;
        if (rc >= 0)
            rc = cut(t, set, result);
    }
    return result.close(rc);
}

// Pieces between delimiters; with `runs`, a run of delimiters counts as one.
int split_text(const text& t, const delimiter_set& set, result_chain& result, bool runs)
{
    int start = 0;
    for (;;) {
        int end = start;
        while (end < t.length && !set.has(t.s[end]))
            ++end;
        QEL_TRY(append_range(result, t, start, end));
        if (end == t.length)
            return 0;
        start = end + 1;
        while (runs && start < t.length && set.has(t.s[start]))
            ++start;
    }
}

enum class chomp_side : unsigned { left = 1, right = 2, both = 3 };

int chomp_text(const text& t, const delimiter_set& set, result_chain& result, chomp_side side)
{
    int begin = 0;
    int end = t.length;
    if ((static_cast<unsigned>(side) & static_cast<unsigned>(chomp_side::left)) != 0)
        while (begin < end && set.has(t.s[begin]))
            ++begin;
    if ((static_cast<unsigned>(side) & static_cast<unsigned>(chomp_side::right)) != 0)
        while (end > begin && set.has(t.s[end - 1]))
            --end;
    return append_range(result, t, begin, end);
}

}  // namespace

// REP(n, values...): the list of values, n times over.
int function_rep(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t n = 0;
    QEL_TRY(value_get_integer(args, &n));
    result_chain result(valuep);
    int rc = 0;
    // Without values there is nothing to repeat, however large n is.
    for (integer_t i = 0; i < n && args->next != nullptr && rc >= 0; ++i)
        for (value_t a = args->next; a != nullptr && rc >= 0; a = a->next)
            rc = result.append_copy(a);
    return result.close(rc);
}

// INSERT(value, n, values...): the values with `value` before position n; negative n counts from the
// end, -1 meaning after the last; a position beyond the end inserts nothing.
int function_insert(value_t* valuep, value_t args)
{
    if (args == nullptr || args->next == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t n = 0;
    QEL_TRY(value_get_integer(args->next, &n));
    value_t values = args->next->next;
    long long count = 0;
    for (value_t a = values; a != nullptr; a = a->next)
        ++count;
    const long long position = n < 0 ? n + count + 1 : n;
    result_chain result(valuep);
    int rc = 0;
    value_t a = values;
    for (long long i = 0; rc >= 0; ++i) {
        if (i == position)
            rc = result.append_copy(args);
        if (a == nullptr || rc < 0)
            break;
        rc = result.append_copy(a);
        a = a->next;
    }
    return result.close(rc);
}

// DELETE(n, values...): the values without the one at position n; negative n counts from the end.
int function_delete(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t n = 0;
    QEL_TRY(value_get_integer(args, &n));
    long long count = 0;
    for (value_t a = args->next; a != nullptr; a = a->next)
        ++count;
    const long long position = n < 0 ? n + count : n;
    result_chain result(valuep);
    int rc = 0;
    long long i = 0;
    for (value_t a = args->next; a != nullptr && rc >= 0; a = a->next, ++i)
        if (i != position)
            rc = result.append_copy(a);
    return result.close(rc);
}

// ITOC(n, ...) (alias CHAR): per argument the one-byte string of its low 8 bits; the byte 0 gives the
// empty string.
int function_itoc(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        integer_t n = 0;
        QEL_TRY(value_get_integer(a, &n));
        const char c = static_cast<char>(n & 0xFF);
        return result.append_string(&c, c != 0 ? 1 : 0);
    });
}

// CTOI(s, ...) (alias ASCII): one INTEGER 0 to 255 per byte.
int function_ctoi(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        text t;
        QEL_TRY(read_text(a, &t));
        for (int i = 0; i < t.length; ++i)
            QEL_TRY(result.append_integer(static_cast<unsigned char>(t.s[i])));
        return 0;
    });
}

// ITOA(n, ...) (alias STR): per argument its decimal text.
int function_itoa(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        integer_t n = 0;
        QEL_TRY(value_get_integer(a, &n));
        char digits[16];
        const int length = std::snprintf(digits, sizeof digits, "%d", n);
        return result.append_string(digits, length);
    });
}

// ATOI(s, ...) (alias VAL): per non-null string the integer its text starts with.
int function_atoi(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        text t;
        QEL_TRY(read_text(a, &t));
        // A record's text always ends in a NUL, so the parser stops inside it.
        return t.null ? 0 : result.append_integer(str2val(t.s));
    });
}

// ITOF(n, ...): per argument the same number as a FLOAT.
int function_itof(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        integer_t n = 0;
        QEL_TRY(value_get_integer(a, &n));
        return result.append_float(n);
    });
}

// FTOI(x, ...): per argument the FLOAT cut toward zero.  Values outside the 32-bit range, the
// infinities and NaN give -2147483648, as every other float-to-integer reading does.
int function_ftoi(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        integer_t n = 0;
        QEL_TRY(value_get_float(a, nullptr));
        QEL_TRY(value_get_integer_float(a, &n));
        return result.append_integer(n);
    });
}

// ATOF(s, ...): per non-null string the floating-point number its text starts with, 0.0 for none.
int function_atof(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        text t;
        QEL_TRY(read_text(a, &t));
        return t.null ? 0 : result.append_float(std::strtod(t.s, nullptr));
    });
}

// FTOA(x, ...): per argument its "%f" text, six decimals.
int function_ftoa(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        double d = 0.0;
        QEL_TRY(value_get_float(a, &d));
        // The largest double takes 309 digits before the point.
        char digits[512];
        const int length = std::snprintf(digits, sizeof digits, "%f", d);
        return result.append_string(digits, length);
    });
}

int function_isalnum(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_alnum); }
int function_isalpha(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_alpha); }
int function_isascii(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_ascii); }
int function_iscntrl(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_cntrl); }
int function_isdigit(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_digit); }
int function_isgraph(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_graph); }
int function_islower(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_lower); }
int function_isprint(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_print); }
int function_ispunct(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_punct); }
int function_isspace(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_space); }
int function_isupper(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_upper); }
int function_isxdigit(value_t* valuep, value_t args) { return per_byte_class(valuep, args, is_xdigit); }

int function_tolower(value_t* valuep, value_t args)
{
    return per_byte_map(valuep, args, [](unsigned char c) -> unsigned char { return is_upper(c) ? c + 32 : c; });
}

int function_toupper(value_t* valuep, value_t args)
{
    return per_byte_map(valuep, args, [](unsigned char c) -> unsigned char { return is_lower(c) ? c - 32 : c; });
}

// LEFT(s, n): the first n bytes (all by default); a negative n drops the last -n.
int function_left(value_t* valuep, value_t args)
{
    return one_cut(valuep, args, [](const text& t, value_t rest, result_chain& result) {
        long long n = function_arg_integer(rest, t.length);
        if (n < 0)
            n += t.length;
        return append_range(result, t, 0, n);
    });
}

// RIGHT(s, n): the last n bytes (all by default); a negative n drops the first -n.
int function_right(value_t* valuep, value_t args)
{
    return one_cut(valuep, args, [](const text& t, value_t rest, result_chain& result) {
        const long long n = function_arg_integer(rest, t.length);
        return append_range(result, t, n >= 0 ? t.length - n : -n, t.length);
    });
}

// MID(s, offset, size): size bytes from offset (from 0; negative counts from the end once); the size
// defaults to the rest, and a negative size stops -size bytes before the end.
int function_mid(value_t* valuep, value_t args)
{
    return one_cut(valuep, args, [](const text& t, value_t rest, result_chain& result) {
        long long offset = function_arg_integer(rest, 0);
        if (offset < 0)
            offset += t.length;
        const value_t size_arg = rest != nullptr ? rest->next : nullptr;
        integer_t given = 0;
        const long long size =
            size_arg != nullptr && value_get_integer(size_arg, &given) >= 0 ? given : t.length - offset;
        return append_range(result, t, offset, size >= 0 ? offset + size : t.length + size);
    });
}

// INSTR(s0, s1): the offset of the first s1 in s0, -1 when there is none, 0 for an empty s1.
int function_instr(value_t* valuep, value_t args)
{
    if (args == nullptr || args->next == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    text haystack;
    text needle;
    QEL_TRY(read_text(args, &haystack));
    QEL_TRY(read_text(args->next, &needle));
    const std::size_t at = std::string_view(haystack.s, static_cast<std::size_t>(haystack.length))
                               .find(std::string_view(needle.s, static_cast<std::size_t>(needle.length)));
    result_chain result(valuep);
    const integer_t offset = at == std::string_view::npos ? -1 : static_cast<integer_t>(at);
    return result.close(result.append_integer(offset));
}

// STRLEN(s, ...): per argument its length in bytes, -1 for the null string.
int function_strlen(value_t* valuep, value_t args)
{
    return function_per_argument(valuep, args, [](value_t a, result_chain& result) {
        text t;
        QEL_TRY(read_text(a, &t));
        return result.append_integer(t.null ? -1 : t.length);
    });
}

// STRCPY(s0, offset, s1): s0 with s1 written over it from offset (a negative offset appends).  Bytes
// between the end of s0 and a later offset are blanks, so that the result prints whole.
int function_strcpy(value_t* valuep, value_t args)
{
    if (args == nullptr || args->next == nullptr || args->next->next == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    text base;
    text part;
    QEL_TRY(read_text(args, &base));
    QEL_TRY(read_text(args->next->next, &part));
    long long offset = function_arg_integer(args->next, -1);
    if (offset < 0)
        offset = base.length;
    if (offset + part.length + 1 > STRING_BUFFER_SIZE)
        return QEL_ERRCODE_STRING_TOO_LONG;
    const long long end = offset + part.length;
    const long long length = end > base.length ? end : base.length;
    char* buffer = string_buffer();
    std::memcpy(buffer, base.s, static_cast<std::size_t>(base.length));
    if (offset > base.length)
        std::memset(buffer + base.length, ' ', static_cast<std::size_t>(offset - base.length));
    std::memcpy(buffer + offset, part.s, static_cast<std::size_t>(part.length));
    result_chain result(valuep);
    return result.close(result.append_string(buffer, static_cast<int>(length)));
}

// SPLIT(letters, s, ...): the pieces of every string between single delimiter bytes.
int function_split(value_t* valuep, value_t args)
{
    return per_delimited(valuep, args, [](const text& t, const delimiter_set& set, result_chain& result) {
        return split_text(t, set, result, false);
    });
}

// SPLITS(letters, s, ...): the pieces of every string between runs of delimiter bytes.
int function_splits(value_t* valuep, value_t args)
{
    return per_delimited(valuep, args, [](const text& t, const delimiter_set& set, result_chain& result) {
        return split_text(t, set, result, true);
    });
}

// CHOMP, LCHOMP, RCHOMP(letters, s, ...): per string, without its delimiter bytes at both ends, the
// front only or the end only.
int function_chomp(value_t* valuep, value_t args)
{
    return per_delimited(valuep, args, [](const text& t, const delimiter_set& set, result_chain& result) {
        return chomp_text(t, set, result, chomp_side::both);
    });
}

int function_lchomp(value_t* valuep, value_t args)
{
    return per_delimited(valuep, args, [](const text& t, const delimiter_set& set, result_chain& result) {
        return chomp_text(t, set, result, chomp_side::left);
    });
}

int function_rchomp(value_t* valuep, value_t args)
{
    return per_delimited(valuep, args, [](const text& t, const delimiter_set& set, result_chain& result) {
        return chomp_text(t, set, result, chomp_side::right);
    });
}
