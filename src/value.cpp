#include "value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "area.h"
#include "array.h"
#include "framebuf.h"
#include "function.h"
#include "label.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"

namespace {

constexpr int value_pool_max = 4096;

int value_num = 0;
value_t pool = nullptr;
int pool_num = 0;
value_procid_t procid_counter = 0;

// Bytes of growth of the counted allocator's live total before the next collection, at the least
// (QEL_COLLECT_GROWTH; 0 collects at every statement, which tests use).
constexpr long collect_growth_default = 4L << 20;
long collect_growth = collect_growth_default;

// The live total at which the next collection is due: when it has grown by the set growth or by
// itself, whichever is more, so that the work of collecting stays in proportion to the allocation
// between collections; but no later than halfway to the allocator's ceiling, so that garbage cycles
// do not make a program fail there.
void collect_schedule()
{
    if (collect_growth == 0) {
        memory_watch_set(0);
        return;
    }
    constexpr long growth_min = 64L << 10;
    const long live = memory_bytes();
    long growth = std::max(collect_growth, live);
    if (const long limit = memory_limit(); limit > 0)
        growth = std::min(growth, (limit - live) / 2);
    memory_watch_set(live + std::max(growth, growth_min));
}

constexpr const char* type_names[VALUE_TYPE_NUM] = {
    "UNDEF", "NULL", "VALUE", "VECTOR", "INTEGER", "STRING",
    "FLOAT", "ARRAY", "AREA", "POINTER", "FUNCTION", "LABEL",
};

// Releases the payload of a record and makes it UNDEF, whatever its flags.  References, vectors and
// pointers release what they name; strings, arrays, areas and labels drop their object.
int clear_payload(value_t v)
{
    int rc = 0;
    switch (v->type) {
    case VALUE_TYPE_UNDEFINED:
    case VALUE_TYPE_NULL:
    case VALUE_TYPE_INTEGER:
    case VALUE_TYPE_FLOAT:
    case VALUE_TYPE_FUNCTION:
        break;
    case VALUE_TYPE_VALUE:
    case VALUE_TYPE_VECTOR: {
        value_t target = v->val.value;
        v->val.value = nullptr;
        v->type = VALUE_TYPE_UNDEFINED;
        rc = value_free(target);
        break;
    }
    case VALUE_TYPE_POINTER: {
        value_t target = v->val.pointer.point;
        v->val.pointer.point = nullptr;
        v->type = VALUE_TYPE_UNDEFINED;
        rc = value_free(target);
        break;
    }
    case VALUE_TYPE_STRING:
        if (v->val.string != nullptr)
            rc = string_del(v->val.string);
        break;
    case VALUE_TYPE_ARRAY:
        if (v->val.array.a != nullptr)
            rc = array_free(v->val.array.a, -1);
        break;
    case VALUE_TYPE_AREA:
        if (v->val.area != nullptr)
            rc = area_free(v->val.area);
        break;
    case VALUE_TYPE_LABEL:
        if (v->val.label != nullptr)
            rc = label_del(v->val.label);
        break;
    default:
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    }
    v->type = VALUE_TYPE_UNDEFINED;
    std::memset(&v->val, 0, sizeof(v->val));
    return rc < 0 ? rc : 0;
}

// Steps 1 to 4 of every typed write: resolve the target, apply CONST, DISCARD and STATIC, and clear a
// payload of another type.  Returns the target in *tp, or nullptr in *tp for a DISCARD target (the
// write then reports success and changes nothing).
int write_prepare(value_t value, value_type_t type, value_t* tp)
{
    value_t t = value_entity(value);
    *tp = nullptr;
    if (t == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if ((t->flags & VALUE_FLAG_CONST) != 0)
        return QEL_ERRCODE_VALUE_CONST_VALUE;
    if ((t->flags & VALUE_FLAG_DISCARD) != 0)
        return 0;
    if (t->type != VALUE_TYPE_UNDEFINED && t->type != type) {
        if ((t->flags & VALUE_FLAG_STATIC) != 0)
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
        QEL_TRY(clear_payload(t));
    }
    *tp = t;
    return 0;
}

// Records and arrays queued for release while another release is in progress (see value_free).
std::vector<value_t> pending;
std::vector<array_t> pending_arrays;
bool releasing = false;

// Drops the chain's hold on each of its records; records no longer held are cleared and pooled.  A
// record inside an array's block outlived its array (the array released every other one): its block
// is told instead.
int release_chain(value_t value)
{
    int rc = 0;
    for (value_t v = value; v != nullptr;) {
        value_t next = v->next;
        v->next = nullptr;
        if (--v->refcount <= 0) {
            v->flags &= ~(VALUE_FLAG_CONST | VALUE_FLAG_DISCARD);
            if (const int crc = clear_payload(v); crc < 0 && rc >= 0)
                rc = crc;
            --value_num;
            if (v->home != VALUE_HOME_OWN) {
                array_element_gone(v);
            } else if (pool_num < value_pool_max) {
                v->next = pool;
                pool = v;
                ++pool_num;
            } else if (const int frc = memory_free(v); frc < 0 && rc >= 0) {
                rc = frc;
            }
        }
        v = next;
    }
    return rc;
}

// Releases the records of an array no view holds any more, within a release in progress: each one
// dies unless something else still holds it (a reference to an element), and what they hold is
// queued.  The block goes when its last record does.
int release_array_records(array_t a)
{
    int rc = 0;
    int alive = 0;
    value_t records = array_records(a);
    const int count = a->number + 1;
    for (int i = 0; i < count; ++i) {
        value_t v = &records[i];
        if (v->refcount > 1) {
            --v->refcount;
            ++alive;
            continue;
        }
        v->refcount = 0;
        v->flags = 0;
        if (v->next != nullptr) {
            pending.push_back(v->next);
            v->next = nullptr;
        }
        if (const int crc = clear_payload(v); crc < 0 && rc >= 0)
            rc = crc;
    }
    value_num -= count - alive;
    array_released(a, alive);
    return rc;
}

// Output and dump walks stop descending at this depth: a chain of pointers can be as long as memory
// allows, the stack cannot.
constexpr int walk_depth_max = 2000;

// Output goes to a stream, or through the text screen when there is none.
void out_text(FILE* fp, const char* s)
{
    if (fp != nullptr)
        std::fputs(s, fp);
    else
        framebuf_puts(s);
}

void out_format_integer(FILE* fp, integer_t n)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d", n);
    out_text(fp, buffer);
}

void out_format_float(FILE* fp, double d)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", d);
    out_text(fp, buffer);
}

// Writes bytes as characters, printable ASCII as itself and anything else as ".".
void out_bytes(FILE* fp, const unsigned char* p, int n)
{
    char buffer[65];
    int k = 0;
    for (int i = 0; i < n; ++i) {
        buffer[k++] = (p[i] >= 0x20 && p[i] <= 0x7E) ? static_cast<char>(p[i]) : '.';
        if (k == 64) {
            buffer[k] = '\0';
            out_text(fp, buffer);
            k = 0;
        }
    }
    buffer[k] = '\0';
    if (k > 0)
        out_text(fp, buffer);
}

void output_value(FILE* fp, value_t value, value_procid_t procid, int depth);

void output_chain(FILE* fp, value_t chain, const char* separator, value_procid_t procid, int depth)
{
    for (value_t v = chain; v != nullptr; v = v->next) {
        if (v != chain && separator != nullptr)
            out_text(fp, separator);
        output_value(fp, v, procid, depth);
    }
}

void output_value(FILE* fp, value_t value, value_procid_t procid, int depth)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return;
    if (v->procid == procid || depth > walk_depth_max) {
        out_text(fp, "...");
        return;
    }
    v->procid = procid;
    switch (v->type) {
    case VALUE_TYPE_UNDEFINED:
        break;
    case VALUE_TYPE_NULL:
        out_text(fp, "NULL");
        break;
    case VALUE_TYPE_VECTOR:
        out_text(fp, "(");
        output_chain(fp, v->val.value, ",", procid, depth + 1);
        out_text(fp, ")");
        break;
    case VALUE_TYPE_INTEGER:
        out_format_integer(fp, v->val.integer);
        break;
    case VALUE_TYPE_STRING:
        out_text(fp, v->val.string != nullptr ? v->val.string->s : "NULLSTR");
        break;
    case VALUE_TYPE_FLOAT:
        out_format_float(fp, v->val.floating);
        break;
    case VALUE_TYPE_ARRAY: {
        array_t a = v->val.array.a;
        if (a == nullptr) {
            out_text(fp, "NULLARRAY");
            break;
        }
        out_text(fp, "[");
        const int count = array_get_number(a);
        for (int i = v->val.array.offset; i < count; ++i) {
            if (i != v->val.array.offset)
                out_text(fp, ",");
            value_t element = nullptr;
            if (array_get_value(a, i, &element) == 0)
                output_value(fp, element, procid, depth + 1);
        }
        out_text(fp, "]");
        break;
    }
    case VALUE_TYPE_AREA:
        if (v->val.area == nullptr)
            out_text(fp, "NULLMEM");
        else
            out_bytes(fp, reinterpret_cast<const unsigned char*>(area_get_buffer(v->val.area)),
                      area_get_size(v->val.area));
        break;
    case VALUE_TYPE_POINTER:
        if (v->val.pointer.point == nullptr) {
            out_text(fp, "NULLPTR");
        } else {
            out_text(fp, "&");
            output_value(fp, v->val.pointer.point, procid, depth + 1);
        }
        break;
    case VALUE_TYPE_FUNCTION:
        out_text(fp, v->val.function != nullptr ? function_name(v->val.function) : "NULLFUNC");
        break;
    case VALUE_TYPE_LABEL:
        out_text(fp, v->val.label != nullptr ? v->val.label->name : "NULLLABEL");
        break;
    default:
        break;
    }
}

void dump_value(FILE* fp, value_t v, value_procid_t procid, int depth);

void dump_chain(FILE* fp, value_t chain, value_procid_t procid, int depth)
{
    for (value_t v = chain; v != nullptr; v = v->next) {
        if (v != chain)
            std::fputs(",", fp);
        dump_value(fp, v, procid, depth);
    }
}

void dump_value(FILE* fp, value_t v, value_procid_t procid, int depth)
{
    if (v == nullptr)
        return;
    if (v->procid == procid || depth > walk_depth_max) {
        std::fputs("...", fp);
        return;
    }
    v->procid = procid;
    switch (v->type) {
    case VALUE_TYPE_UNDEFINED:
        std::fputs("UNDEF", fp);
        break;
    case VALUE_TYPE_NULL:
        std::fputs("NULL", fp);
        break;
    case VALUE_TYPE_VALUE:
        std::fputs("{", fp);
        dump_chain(fp, v->val.value, procid, depth + 1);
        std::fputs("}", fp);
        break;
    case VALUE_TYPE_VECTOR:
        std::fputs("(", fp);
        dump_chain(fp, v->val.value, procid, depth + 1);
        std::fputs(")", fp);
        break;
    case VALUE_TYPE_INTEGER:
        std::fprintf(fp, "%d", v->val.integer);
        break;
    case VALUE_TYPE_STRING:
        if (v->val.string == nullptr)
            std::fputs("NULLSTR", fp);
        else
            string_dump_string(fp, v->val.string);
        break;
    case VALUE_TYPE_FLOAT:
        std::fprintf(fp, "%f(FLOAT)", v->val.floating);
        break;
    case VALUE_TYPE_ARRAY:
        if (v->val.array.a == nullptr) {
            std::fputs("NULLARRAY", fp);
        } else {
            std::fputs("ARRAY", fp);
            array_dump(fp, v->val.array.a, procid, depth + 1);
        }
        break;
    case VALUE_TYPE_AREA:
        if (v->val.area == nullptr) {
            std::fputs("NULLMEM", fp);
        } else {
            std::fputs("AREA", fp);
            area_dump(fp, v->val.area);
        }
        break;
    case VALUE_TYPE_POINTER:
        if (v->val.pointer.point == nullptr) {
            std::fputs("NULLPTR", fp);
        } else {
            std::fputs("&", fp);
            dump_chain(fp, v->val.pointer.point, procid, depth + 1);
            std::fprintf(fp, "[%d]", v->val.pointer.offset);
        }
        break;
    case VALUE_TYPE_FUNCTION:
        if (v->val.function == nullptr)
            std::fputs("NULLFUNC", fp);
        else
            std::fprintf(fp, "%s(FUNC)", function_name(v->val.function));
        break;
    case VALUE_TYPE_LABEL:
        if (v->val.label == nullptr)
            std::fputs("NULLLABEL", fp);
        else
            std::fprintf(fp, "%s(LABEL)", v->val.label->name);
        break;
    default:
        std::fputs("ERROR", fp);
        break;
    }
    std::fflush(fp);
}

}  // namespace

// Internal to the dump of arrays: the dump form of one record within an ongoing pass.
void value_dump_in_pass(FILE* fp, value_t value, value_procid_t procid, int depth)
{
    dump_value(fp, value, procid, depth);
}

void value_init()
{
    value_num = 0;
    pool = nullptr;
    pool_num = 0;
    const long growth = memory_size_from_environment("QEL_COLLECT_GROWTH");
    collect_growth = growth >= 0 ? growth : collect_growth_default;
    collect_schedule();
}

int value_done()
{
    while (pool != nullptr) {
        value_t v = pool;
        pool = v->next;
        --pool_num;
        QEL_TRY(memory_free(v));
    }
    return 0;
}

int value_check()
{
    return (value_num != 0 || pool_num != 0) ? QEL_ERRCODE_VALUE_NOT_EMPTY : 0;
}

int value_alloc_num()
{
    return value_num;
}

int value_pool_num()
{
    return pool_num;
}

int value_alloc(value_t* valuep)
{
    value_t v = pool;
    if (v != nullptr) {
        pool = v->next;
        --pool_num;
    } else {
        v = static_cast<value_t>(memory_alloc_tagged(sizeof(value), MEMORY_TAG_VALUE));
        if (v == nullptr)
            return QEL_ERRCODE_VALUE_BUFFER_OVER;
    }
    std::memset(v, 0, sizeof(value));
    v->refcount = 1;
    ++value_num;
    *valuep = v;
    return 0;
}

namespace {

[[gnu::noinline]] void defer_release(value_t value)
{
    pending.push_back(value);
}

// Releases everything that releasing queued.
int release_pending(int rc)
{
    for (;;) {
        if (!pending.empty()) {
            value_t v = pending.back();
            pending.pop_back();
            if (const int prc = release_chain(v); prc < 0 && rc >= 0)
                rc = prc;
        } else if (!pending_arrays.empty()) {
            array_t a = pending_arrays.back();
            pending_arrays.pop_back();
            if (const int prc = release_array_records(a); prc < 0 && rc >= 0)
                rc = prc;
        } else {
            return rc;
        }
    }
}

// The outermost release: frees the record's chain, then everything that releasing it queued.
[[gnu::noinline]] int release_root(value_t value)
{
    releasing = true;
    const int rc = release_pending(release_chain(value));
    releasing = false;
    return rc;
}

}  // namespace

int value_free(value_t value)
{
    if (value == nullptr)
        return 0;
    if (value->refcount > 1) {
        --value->refcount;
        return 1;
    }
    // A lone record of its own that holds no payload (a number, a call's argument or result) goes
    // straight back to the pool: nothing it holds can be released with it.
    if (value->next == nullptr && value->home == VALUE_HOME_OWN && pool_num < value_pool_max &&
        (value->type == VALUE_TYPE_INTEGER || value->type == VALUE_TYPE_FLOAT || value->type == VALUE_TYPE_UNDEFINED)) {
        --value_num;
        value->next = pool;
        pool = value;
        ++pool_num;
        return 0;
    }
    // Releasing a record releases what it holds, which may hold more: a structure nested a million
    // levels deep must not take a million stack frames, so what a release frees is queued and freed by
    // the outermost release in a loop.
    if (releasing) {
        defer_release(value);
        return 0;
    }
    return release_root(value);
}

void value_records_init(value_t records, int count)
{
    for (int i = 0; i < count; ++i) {
        value_t v = &records[i];
        std::memset(static_cast<void*>(v), 0, sizeof(value));
        v->refcount = 1;
        v->home = VALUE_HOME_ELEMENT;
    }
    value_num += count;
}

int value_release_array(array_t array)
{
    // An array nested in an array nested in an array ... is released level by level in the loop of
    // the outermost release, as deep vectors are, never by recursion.
    if (releasing) {
        pending_arrays.push_back(array);
        return 0;
    }
    releasing = true;
    const int rc = release_pending(release_array_records(array));
    releasing = false;
    return rc;
}

int value_clear(value_t value)
{
    if (value == nullptr)
        return 0;
    if (value->type < 0 || value->type >= VALUE_TYPE_NUM)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if ((value->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0)
        return 0;
    return clear_payload(value);
}

int value_reset(value_t value)
{
    return clear_payload(value);
}

int value_extend_value(value_t* valuep)
{
    if (*valuep != nullptr)
        return 0;
    return value_alloc(valuep);
}

int value_insert_value(value_t* valuep)
{
    value_t v = nullptr;
    QEL_TRY(value_alloc(&v));
    v->next = *valuep;
    *valuep = v;
    return 0;
}

int value_set_next(value_t value, value_t next)
{
    if (next != nullptr)
        ++next->refcount;
    value_t old = value->next;
    value->next = next;
    return value_free(old) < 0 ? QEL_ERRCODE_VALUE_INVALID_TYPE : 0;
}

int value_shrink_value(value_t* valuep)
{
    value_t v = *valuep;
    *valuep = nullptr;
    const int rc = value_free(v);
    return rc < 0 ? rc : 0;
}

int value_match_values(value_t* valuep, int num)
{
    value_t* slot = valuep;
    for (int i = 0; i < num; ++i) {
        QEL_TRY(value_extend_value(slot));
        slot = &(*slot)->next;
    }
    return value_shrink_value(slot);
}

value_t value_entity(value_t value)
{
    // References never form a cycle (REFER refuses one); the bound only guards against a damaged chain.
    for (int depth = 0; value != nullptr && value->type == VALUE_TYPE_VALUE; ++depth) {
        if (depth > 1000000)
            return nullptr;
        value = value->val.value;
    }
    return value;
}

#define QEL_VALUE_GETTER_PROLOGUE(type_code)  \
    value_t v = value_entity(value);          \
    if (v == nullptr || v->type != (type_code)) \
        return QEL_ERRCODE_VALUE_INVALID_TYPE;

int value_get_integer(value_t value, integer_t* integerp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_INTEGER)
    if (integerp != nullptr)
        *integerp = v->val.integer;
    return 0;
}

int value_get_string(value_t value, char** stringp, int* lengthp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_STRING)
    if (stringp != nullptr)
        *stringp = v->val.string != nullptr ? v->val.string->s : nullptr;
    if (lengthp != nullptr)
        *lengthp = v->val.string != nullptr ? v->val.string->length : -1;
    return 0;
}

int value_get_float(value_t value, double* floatingp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_FLOAT)
    if (floatingp != nullptr)
        *floatingp = v->val.floating;
    return 0;
}

int value_get_array(value_t value, array_t* arrayp, int* offsetp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_ARRAY)
    if (arrayp != nullptr)
        *arrayp = v->val.array.a;
    if (offsetp != nullptr)
        *offsetp = v->val.array.offset;
    return 0;
}

int value_get_area(value_t value, area_t* areap)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_AREA)
    if (areap != nullptr)
        *areap = v->val.area;
    return 0;
}

int value_get_pointer(value_t value, value_t* pointp, int* offsetp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_POINTER)
    if (pointp != nullptr)
        *pointp = v->val.pointer.point;
    if (offsetp != nullptr)
        *offsetp = v->val.pointer.offset;
    return 0;
}

int value_get_function(value_t value, function_t* functionp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_FUNCTION)
    if (functionp != nullptr)
        *functionp = v->val.function;
    return 0;
}

int value_get_label(value_t value, label_t* labelp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_LABEL)
    if (labelp != nullptr)
        *labelp = v->val.label;
    return 0;
}

int value_get_vector(value_t value, value_t* chainp)
{
    QEL_VALUE_GETTER_PROLOGUE(VALUE_TYPE_VECTOR)
    if (chainp != nullptr)
        *chainp = v->val.value;
    return 0;
}

#undef QEL_VALUE_GETTER_PROLOGUE

int value_set_integer(value_t value, integer_t integer)
{
    // The common case, an INTEGER record without flags, is written at once.
    if (value != nullptr && value->type == VALUE_TYPE_INTEGER && value->flags == 0) {
        value->val.integer = integer;
        return 0;
    }
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_INTEGER, &t));
    if (t != nullptr) {
        t->type = VALUE_TYPE_INTEGER;
        t->val.integer = integer;
    }
    return 0;
}

int value_set_float(value_t value, double floating)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_FLOAT, &t));
    if (t != nullptr) {
        t->type = VALUE_TYPE_FLOAT;
        t->val.floating = floating;
    }
    return 0;
}

int value_set_string(value_t value, const char* s, int length)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_STRING, &t));
    if (t == nullptr)
        return 0;
    if (s == nullptr) {
        if (t->type == VALUE_TYPE_STRING && t->val.string != nullptr)
            string_del(t->val.string);
        t->type = VALUE_TYPE_STRING;
        t->val.string = nullptr;
        return 0;
    }
    if (length > STRING_MAX_LENGTH)
        return QEL_ERRCODE_STRING_TOO_LONG;
    if (t->type != VALUE_TYPE_STRING || t->val.string == nullptr) {
        string_t str = nullptr;
        QEL_TRY(string_alloc(&str));
        t->type = VALUE_TYPE_STRING;
        t->val.string = str;
    }
    return string_set(t->val.string, s, length);
}

int value_set_array(value_t value, array_t array, int offset)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_ARRAY, &t));
    if (t == nullptr)
        return 0;
    if (array != nullptr)
        array_hold(array);
    if (t->type == VALUE_TYPE_ARRAY && t->val.array.a != nullptr) {
        array_t old = t->val.array.a;
        t->val.array.a = nullptr;
        QEL_TRY(array_free(old, -1));
    }
    t->type = VALUE_TYPE_ARRAY;
    t->val.array.a = array;
    t->val.array.offset = array != nullptr ? offset : 0;
    return 0;
}

int value_set_area(value_t value, area_t area)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_AREA, &t));
    if (t == nullptr)
        return 0;
    if (area != nullptr)
        ++area->refcount;
    if (t->type == VALUE_TYPE_AREA && t->val.area != nullptr) {
        area_t old = t->val.area;
        t->val.area = nullptr;
        area_free(old);
    }
    t->type = VALUE_TYPE_AREA;
    t->val.area = area;
    return 0;
}

int value_set_pointer(value_t value, value_t point, int offset)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_POINTER, &t));
    if (t == nullptr)
        return 0;
    if (point != nullptr)
        ++point->refcount;
    value_t old = t->type == VALUE_TYPE_POINTER ? t->val.pointer.point : nullptr;
    t->type = VALUE_TYPE_POINTER;
    t->val.pointer.point = point;
    t->val.pointer.offset = point != nullptr ? offset : 0;
    const int rc = value_free(old);
    return rc < 0 ? rc : 0;
}

int value_set_function(value_t value, function_t function)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_FUNCTION, &t));
    if (t != nullptr) {
        t->type = VALUE_TYPE_FUNCTION;
        t->val.function = function;
    }
    return 0;
}

int value_set_label(value_t value, label_t label)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_LABEL, &t));
    if (t == nullptr)
        return 0;
    if (label != nullptr)
        label_hold(label);
    label_t old = t->type == VALUE_TYPE_LABEL ? t->val.label : nullptr;
    t->type = VALUE_TYPE_LABEL;
    t->val.label = label;
    if (old != nullptr)
        QEL_TRY(label_del(old));
    return 0;
}

int value_set_vector(value_t value, value_t chain)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_VECTOR, &t));
    if (t == nullptr)
        return 0;
    if (chain != nullptr)
        ++chain->refcount;
    value_t old = t->type == VALUE_TYPE_VECTOR ? t->val.value : nullptr;
    t->type = VALUE_TYPE_VECTOR;
    t->val.value = chain;
    const int rc = value_free(old);
    return rc < 0 ? rc : 0;
}

int value_set_null(value_t value)
{
    value_t t = nullptr;
    QEL_TRY(write_prepare(value, VALUE_TYPE_NULL, &t));
    if (t != nullptr)
        t->type = VALUE_TYPE_NULL;
    return 0;
}

int value_set_value(value_t value, value_t target)
{
    if (value == nullptr || target == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if ((value->flags & VALUE_FLAG_CONST) != 0)
        return QEL_ERRCODE_VALUE_CONST_VALUE;
    if ((value->flags & VALUE_FLAG_DISCARD) != 0)
        return 0;
    ++target->refcount;
    if (value->type != VALUE_TYPE_UNDEFINED && value->type != VALUE_TYPE_VALUE) {
        if ((value->flags & VALUE_FLAG_STATIC) != 0) {
            --target->refcount;
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
        }
        const int rc = clear_payload(value);
        if (rc < 0) {
            --target->refcount;
            return rc;
        }
    }
    value_t old = value->type == VALUE_TYPE_VALUE ? value->val.value : nullptr;
    value->type = VALUE_TYPE_VALUE;
    value->val.value = target;
    const int rc = value_free(old);
    return rc < 0 ? rc : 0;
}

int value_set_values(value_t value, value_t target)
{
    for (; value != nullptr && target != nullptr; value = value->next, target = target->next)
        QEL_TRY(value_set_value(value, target));
    return 0;
}

value_type_t value_get_type(value_t value)
{
    value_t v = value_entity(value);
    return v != nullptr ? v->type : VALUE_TYPE_UNDEFINED;
}

unsigned value_get_flags(value_t value)
{
    value_t v = value_entity(value);
    return v != nullptr ? v->flags : 0;
}

void value_set_flags(value_t value, unsigned flags)
{
    if (value_t v = value_entity(value); v != nullptr)
        v->flags |= flags;
}

void value_reset_flags(value_t value, unsigned flags)
{
    if (value_t v = value_entity(value); v != nullptr)
        v->flags &= ~flags;
}

int value_typecode(value_t value)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return -1;
    return (v->type >= 0 && v->type < VALUE_TYPE_NUM) ? v->type : -1;
}

const char* value_typename_string(int type)
{
    return (type >= 0 && type < VALUE_TYPE_NUM) ? type_names[type] : "UNKNOWN";
}

const char* value_typename(value_t value)
{
    value_t v = value_entity(value);
    return v != nullptr ? value_typename_string(v->type) : "NULL";
}

namespace {

// Levels of vectors the walks in progress have entered.
int nest_depth = 0;

int copy_values_walk(value_t* dvaluep, value_t svalue);

// The destination vectors whose element chains a copy is filling, outermost first.  A destination
// element that refers back to one of them (the vector holds itself) would have the write clear that
// vector, and with it the chain being filled: such a copy fails instead.
// A vector is filled only while its level of the nesting budget is entered, so there are never more
// than VALUE_NEST_MAX of them.
value_t filling[VALUE_NEST_MAX];
int filling_num = 0;

bool is_filling(value_t d)
{
    for (int i = 0; i < filling_num; ++i)
        if (filling[i] == d)
            return true;
    return false;
}

// The copy itself from the source's entity `s`, once the source is known to be within the nesting
// budget.
int copy_entity(value_t dvalue, value_t s)
{
    // A number into a record that takes one by a plain store.
    if (s->type == VALUE_TYPE_INTEGER || s->type == VALUE_TYPE_FLOAT) {
        value_t d = value_entity(dvalue);
        if (d != nullptr && value_takes_number(d)) {
            d->type = s->type;
            d->val = s->val;
            return 0;
        }
    }
    if (filling_num > 0 && is_filling(value_entity(dvalue)))
        return QEL_ERRCODE_VALUE_TOO_DEEP;
    // The source keeps an extra reference while it is copied, so source and destination may overlap.
    ++s->refcount;
    int rc = 0;
    switch (s->type) {
    case VALUE_TYPE_UNDEFINED:
        break;
    case VALUE_TYPE_NULL:
        rc = value_set_null(dvalue);
        break;
    case VALUE_TYPE_VECTOR: {
        value_t d = value_entity(dvalue);
        if (d == nullptr) {
            rc = QEL_ERRCODE_VALUE_INVALID_TYPE;
        } else if ((d->flags & VALUE_FLAG_CONST) != 0) {
            rc = QEL_ERRCODE_VALUE_CONST_VALUE;
        } else if ((d->flags & VALUE_FLAG_DISCARD) != 0) {
            rc = 0;
        } else {
            rc = value_nest_enter();
            if (rc >= 0) {
                if (d->type != VALUE_TYPE_VECTOR)
                    rc = value_set_vector(d, nullptr);
                if (rc >= 0) {
                    filling[filling_num++] = d;
                    rc = copy_values_walk(&d->val.value, s->val.value);
                    --filling_num;
                }
                value_nest_leave();
            }
        }
        break;
    }
    case VALUE_TYPE_INTEGER:
        rc = value_set_integer(dvalue, s->val.integer);
        break;
    case VALUE_TYPE_STRING:
        if (s->val.string == nullptr)
            rc = value_set_string(dvalue, nullptr, 0);
        else
            rc = value_set_string(dvalue, s->val.string->s, s->val.string->length);
        break;
    case VALUE_TYPE_FLOAT:
        rc = value_set_float(dvalue, s->val.floating);
        break;
    case VALUE_TYPE_ARRAY:
        rc = value_set_array(dvalue, s->val.array.a, s->val.array.offset);
        break;
    case VALUE_TYPE_AREA:
        rc = value_set_area(dvalue, s->val.area);
        break;
    case VALUE_TYPE_POINTER:
        rc = value_set_pointer(dvalue, s->val.pointer.point, s->val.pointer.offset);
        break;
    case VALUE_TYPE_FUNCTION:
        rc = value_set_function(dvalue, s->val.function);
        break;
    case VALUE_TYPE_LABEL:
        rc = value_set_label(dvalue, s->val.label);
        break;
    default:
        rc = QEL_ERRCODE_VALUE_INVALID_TYPE;
        break;
    }
    const int frc = value_free(s);
    if (rc < 0)
        return rc;
    return frc < 0 ? frc : 0;
}

int copy_values_walk(value_t* dvaluep, value_t svalue)
{
    // The source chain is held while it is copied: the destination chain may contain it.
    if (svalue != nullptr)
        ++svalue->refcount;
    value_t* slot = dvaluep;
    int rc = 0;
    for (value_t s = svalue; s != nullptr; s = s->next) {
        rc = value_extend_value(slot);
        if (rc < 0)
            break;
        value_t se = value_entity(s);
        rc = se != nullptr ? copy_entity(*slot, se) : 0;
        if (rc < 0)
            break;
        slot = &(*slot)->next;
    }
    if (rc >= 0)
        rc = value_shrink_value(slot);
    const int frc = value_free(svalue);
    if (rc < 0)
        return rc;
    return frc < 0 ? frc : 0;
}

}  // namespace

int value_nest_enter()
{
    if (nest_depth >= VALUE_NEST_MAX)
        return QEL_ERRCODE_VALUE_TOO_DEEP;
    ++nest_depth;
    return 0;
}

void value_nest_leave()
{
    --nest_depth;
}

namespace {

// The nesting check of a vector that holds references or vectors: depth first with a stack of its own
// rather than the machine's, and never deeper than the budget.  Every vector met counts one level, as
// in the walks, so a check that passes guarantees that the walk that follows does not run out of
// budget.
[[gnu::noinline]] int check_nested_elements(value_t e)
{
    // Where to go on in each enclosing vector; the check calls nothing that could start another.
    static value_t resume[VALUE_NEST_MAX];
    int resume_num = 0;
    int levels = nest_depth + 1;
    value_t cursor = e->val.value;
    for (;;) {
        if (cursor == nullptr) {
            if (resume_num == 0)
                return 0;
            cursor = resume[--resume_num];
            --levels;
            continue;
        }
        value_t ce = value_entity(cursor);
        if (ce != nullptr && ce->type == VALUE_TYPE_VECTOR) {
            if (levels + 1 > VALUE_NEST_MAX)
                return QEL_ERRCODE_VALUE_TOO_DEEP;
            ++levels;
            resume[resume_num++] = cursor->next;
            cursor = ce->val.value;
        } else {
            cursor = cursor->next;
        }
    }
}

// The nesting check of a VECTOR entity.
inline int check_vector_nesting(value_t e)
{
    if (nest_depth >= VALUE_NEST_MAX)
        return QEL_ERRCODE_VALUE_TOO_DEEP;
    // The common case, a vector of plain values or references to them, needs no walk.
    for (value_t v = e->val.value; v != nullptr; v = v->next) {
        const value_t ve = v->type == VALUE_TYPE_VALUE ? value_entity(v) : v;
        if (ve != nullptr && ve->type == VALUE_TYPE_VECTOR)
            return check_nested_elements(e);
    }
    return 0;
}

}  // namespace

int value_check_nesting(value_t value)
{
    value_t e = value_entity(value);
    return (e != nullptr && e->type == VALUE_TYPE_VECTOR) ? check_vector_nesting(e) : 0;
}

int value_copy_value(value_t dvalue, value_t svalue)
{
    value_t s = value_entity(svalue);
    if (s == nullptr)
        return 0;
    if (s->type == VALUE_TYPE_VECTOR)
        QEL_TRY(check_vector_nesting(s));
    return copy_entity(dvalue, s);
}

int value_copy_values(value_t* dvaluep, value_t svalue)
{
    for (value_t s = svalue; s != nullptr; s = s->next)
        QEL_TRY(value_check_nesting(s));
    return copy_values_walk(dvaluep, svalue);
}

int value_cmp_value(value_t value0, value_t value1)
{
    value_t a = value_entity(value0);
    value_t b = value_entity(value1);
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr || b == nullptr || a->type != b->type)
        return 1;
    switch (a->type) {
    case VALUE_TYPE_UNDEFINED:
    case VALUE_TYPE_NULL:
        return 0;
    case VALUE_TYPE_VECTOR: {
        QEL_TRY(value_nest_enter());
        const int rc = value_cmp_values(a->val.value, b->val.value);
        value_nest_leave();
        return rc;
    }
    case VALUE_TYPE_INTEGER:
        return a->val.integer == b->val.integer ? 0 : 1;
    case VALUE_TYPE_AREA:
        return a->val.area == b->val.area ? 0 : 1;
    case VALUE_TYPE_FUNCTION:
        return a->val.function == b->val.function ? 0 : 1;
    case VALUE_TYPE_LABEL:
        return a->val.label == b->val.label ? 0 : 1;
    case VALUE_TYPE_STRING: {
        string_t x = a->val.string;
        string_t y = b->val.string;
        if (x == nullptr || y == nullptr)
            return (x == nullptr && y == nullptr) ? 0 : 1;
        return (x->length == y->length && std::memcmp(x->s, y->s, static_cast<size_t>(x->length)) == 0) ? 0 : 1;
    }
    case VALUE_TYPE_FLOAT:
        return a->val.floating == b->val.floating ? 0 : 1;
    case VALUE_TYPE_ARRAY:
        return (a->val.array.a == b->val.array.a && a->val.array.offset == b->val.array.offset) ? 0 : 1;
    case VALUE_TYPE_POINTER:
        return (a->val.pointer.point == b->val.pointer.point && a->val.pointer.offset == b->val.pointer.offset)
                   ? 0
                   : 1;
    default:
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    }
}

int value_cmp_values(value_t value0, value_t value1)
{
    while (value0 != nullptr && value1 != nullptr) {
        const int rc = value_cmp_value(value0, value1);
        if (rc != 0)
            return rc;
        value0 = value0->next;
        value1 = value1->next;
    }
    return (value0 == nullptr && value1 == nullptr) ? 0 : 1;
}

int value_is_same(value_t value0, value_t value1)
{
    value_t a = value_entity(value0);
    return (a != nullptr && a == value_entity(value1)) ? 1 : 0;
}

int value_is_true(value_t value)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return 0;
    switch (v->type) {
    case VALUE_TYPE_UNDEFINED:
    case VALUE_TYPE_NULL:
        return 0;
    case VALUE_TYPE_VECTOR: {
        QEL_TRY(value_nest_enter());
        int rc = 0;
        for (value_t e = v->val.value; e != nullptr && rc == 0; e = e->next)
            rc = value_is_true(e);
        value_nest_leave();
        return rc;
    }
    case VALUE_TYPE_INTEGER:
        return v->val.integer != 0 ? 1 : 0;
    case VALUE_TYPE_STRING:
        return (v->val.string != nullptr && v->val.string->length > 0) ? 1 : 0;
    case VALUE_TYPE_FLOAT:
        return v->val.floating != 0.0 ? 1 : 0;
    case VALUE_TYPE_ARRAY:
        return v->val.array.a != nullptr ? 1 : 0;
    case VALUE_TYPE_AREA:
        return v->val.area != nullptr ? 1 : 0;
    case VALUE_TYPE_POINTER:
        return v->val.pointer.point != nullptr ? 1 : 0;
    case VALUE_TYPE_FUNCTION:
        return v->val.function != nullptr ? 1 : 0;
    case VALUE_TYPE_LABEL:
        return v->val.label != nullptr ? 1 : 0;
    default:
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    }
}

int value_size(value_t value)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return 0;
    switch (v->type) {
    case VALUE_TYPE_VECTOR: {
        int n = 0;
        for (value_t e = v->val.value; e != nullptr; e = e->next)
            ++n;
        return n;
    }
    case VALUE_TYPE_INTEGER:
    case VALUE_TYPE_FLOAT:
        return 1;
    case VALUE_TYPE_STRING:
        return v->val.string != nullptr ? v->val.string->length : 0;
    case VALUE_TYPE_ARRAY:
        return v->val.array.a != nullptr ? array_get_number(v->val.array.a) - v->val.array.offset : 0;
    case VALUE_TYPE_AREA:
        return v->val.area != nullptr ? area_get_size(v->val.area) : 0;
    case VALUE_TYPE_POINTER:
        return v->val.pointer.point != nullptr ? 1 : 0;
    case VALUE_TYPE_FUNCTION:
        return v->val.function != nullptr ? 1 : 0;
    case VALUE_TYPE_LABEL:
        return v->val.label != nullptr ? 1 : 0;
    default:
        return 0;
    }
}

int value_get_integer_float(value_t value, integer_t* integerp)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t n = 0;
    if (v->type == VALUE_TYPE_INTEGER) {
        n = v->val.integer;
    } else if (v->type == VALUE_TYPE_FLOAT) {
        const double d = std::trunc(v->val.floating);
        // Out of range, infinite and NaN values all give the smallest integer.
        n = (d >= -2147483648.0 && d <= 2147483647.0) ? static_cast<integer_t>(d) : INT32_MIN;
    } else {
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    }
    if (integerp != nullptr)
        *integerp = n;
    return 0;
}

int value_get_float_integer(value_t value, double* floatingp)
{
    value_t v = value_entity(value);
    if (v == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    double d = 0.0;
    if (v->type == VALUE_TYPE_FLOAT)
        d = v->val.floating;
    else if (v->type == VALUE_TYPE_INTEGER)
        d = v->val.integer;
    else
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if (floatingp != nullptr)
        *floatingp = d;
    return 0;
}

namespace {

// The collector finds reference cycles that nothing outside them holds any more.  Its candidates are
// the records that can take part in a cycle: those that hold another record (a successor, a
// reference, a vector, a pointer, an array view) and the count records, which stand for their arrays.
// A record that holds nothing cannot close a cycle; it is released by its holders' release like any
// other.
//
// For each candidate it subtracts, from its reference count, the references that other candidates
// and arrays hold on it.  What remains counts the holders outside the values: variables, both value
// stacks, position entries, the result records of formula elements, the result slots of calls in
// progress, queue entries, and any code that holds a reference while it works.  Candidates with such
// holders, and everything they reach, are alive; the rest is garbage.  Nothing has to list those
// holders, so none can be forgotten: a holder that counts its reference keeps the record.
//
// During a collection the pass stamp of each candidate holds its count of outside holders; the
// survivors get stamp 0 again afterwards, which no output or dump pass uses.

constexpr value_procid_t gc_reached = 0x80000000u;


enum class gc_kind : unsigned char {
    own,      // a record of its own
    element,  // an element of an array still held by a view
    count,    // the count record of such an array
    remnant,  // an element that outlived its array
};

struct gc_candidate {
    value_t v;
    gc_kind kind;
};

inline bool holds_records(value_t v)
{
    if (v->next != nullptr)
        return true;
    switch (v->type) {
    case VALUE_TYPE_VALUE:
    case VALUE_TYPE_VECTOR:
    case VALUE_TYPE_POINTER:
    case VALUE_TYPE_ARRAY:
        return true;
    default:
        return false;
    }
}

// Whether the record is a candidate of this collection: what the walk below collected.
inline bool is_candidate(value_t v)
{
    return v->refcount > 0 && (v->home == VALUE_HOME_COUNT || holds_records(v));
}

// Calls `visit` with every record the candidate holds a reference on that is a candidate too.
template <typename Visit>
void each_held(const std::vector<gc_candidate>& candidates, value_t v, Visit visit)
{
    auto held = [&](value_t target) {
        if (target != nullptr && is_candidate(target))
            visit(target);
    };
    held(v->next);
    switch (v->type) {
    case VALUE_TYPE_VALUE:
    case VALUE_TYPE_VECTOR:
        held(v->val.value);
        break;
    case VALUE_TYPE_POINTER:
        held(v->val.pointer.point);
        break;
    case VALUE_TYPE_ARRAY:
        if (v->val.array.a != nullptr)
            held(array_count(v->val.array.a));
        break;
    default:
        break;
    }
    if (v->home == VALUE_HOME_COUNT) {
        const array_t a = array_of_count(v);
        for (int i = a->gc_first; i < a->gc_last; ++i)
            visit(candidates[static_cast<std::size_t>(i)].v);
    }
}

// Every candidate with its count of references, less the hold of its array for elements and count
// records.  Allocates, and so may throw, before any record is touched.
std::vector<gc_candidate> gather_candidates()
{
    std::vector<gc_candidate> candidates;
    memory_walk(MEMORY_TAG_VALUE, [&](void* p) {
        auto* v = static_cast<value_t>(p);
        if (v->refcount > 0 && holds_records(v))
            candidates.push_back({v, gc_kind::own});
    });
    memory_walk(MEMORY_TAG_ARRAY, [&](void* p) {
        auto* a = static_cast<array_t>(p);
        value_t records = array_records(a);
        if (a->value == nullptr) {
            for (int i = 1; i <= a->number; ++i)
                if (is_candidate(&records[i]))
                    candidates.push_back({&records[i], gc_kind::remnant});
            return;
        }
        candidates.push_back({a->value, gc_kind::count});
        a->gc_first = static_cast<int>(candidates.size());
        for (int i = 1; i <= a->number; ++i)
            if (is_candidate(&records[i]))
                candidates.push_back({&records[i], gc_kind::element});
        a->gc_last = static_cast<int>(candidates.size());
    });
    return candidates;
}

// Marks what the outside holders reach, with `work` as the stack of records still to visit.
void mark_reached(const std::vector<gc_candidate>& candidates, std::vector<value_t>& work)
{
    for (const gc_candidate& c : candidates) {
        if (c.v->procid == 0 || c.v->procid == gc_reached)
            continue;
        c.v->procid = gc_reached;
        work.push_back(c.v);
        while (!work.empty()) {
            value_t v = work.back();
            work.pop_back();
            each_held(candidates, v, [&](value_t target) {
                if (target->procid != gc_reached) {
                    target->procid = gc_reached;
                    work.push_back(target);
                }
            });
        }
    }
}

// Releases the garbage: every garbage record is held while the references among them are cut, so
// that none is released before all are cut; then the arrays among them are released, and last the
// holds.  References from garbage to live records are released as any release does it, and cannot
// release a live record: something outside holds it, or a live record does.
void release_garbage(const std::vector<gc_candidate>& candidates, const std::vector<std::size_t>& garbage)
{
    for (std::size_t i : garbage)
        ++candidates[i].v->refcount;
    for (std::size_t i : garbage) {
        const gc_candidate& c = candidates[i];
        if (c.kind == gc_kind::count)
            continue;
        value_t v = c.v;
        value_t next = v->next;
        v->next = nullptr;
        v->flags = 0;
        value_free(next);
        clear_payload(v);
    }
    for (std::size_t i : garbage) {
        const gc_candidate& c = candidates[i];
        if (c.kind != gc_kind::count)
            continue;
        // Garbage elements go back to the array's single hold, so that they die with it; the
        // array's own hold is the one taken above.
        const array_t a = array_of_count(c.v);
        for (int k = a->gc_first; k < a->gc_last; ++k) {
            value_t e = candidates[static_cast<std::size_t>(k)].v;
            if (e->procid != gc_reached)
                --e->refcount;
        }
        array_free(a, -1);
    }
    for (std::size_t i : garbage) {
        const gc_candidate& c = candidates[i];
        if (c.kind == gc_kind::own || c.kind == gc_kind::remnant)
            value_free(c.v);
    }
}

}  // namespace

int value_collect_garbage()
{
    std::vector<gc_candidate> candidates;
    std::vector<value_t> work;
    std::vector<std::size_t> garbage;
    std::vector<std::size_t> alive;
    try {
        candidates = gather_candidates();
        work.reserve(candidates.size());
        garbage.reserve(candidates.size());
        alive.reserve(candidates.size());
    } catch (const std::bad_alloc&) {
        // No room to look for garbage: the collection waits for a later one.
        return 0;
    }
    const int before = value_num;

    // Outside holders: the reference count less the holds of other candidates (and of the array, for
    // its records).
    for (const gc_candidate& c : candidates)
        c.v->procid = static_cast<value_procid_t>(c.v->refcount - (c.kind == gc_kind::element || c.kind == gc_kind::count ? 1 : 0));
    for (const gc_candidate& c : candidates) {
        if (c.kind == gc_kind::count)
            continue;  // its holds on the elements were taken off above
        each_held(candidates, c.v, [](value_t target) { --target->procid; });
    }
    mark_reached(candidates, work);

    for (std::size_t i = 0; i < candidates.size(); ++i)
        (candidates[i].v->procid == gc_reached ? alive : garbage).push_back(i);
    if (!garbage.empty())
        release_garbage(candidates, garbage);
    // Only now: the release tells the live elements of a garbage array by their mark.  Garbage records
    // may be gone by now; live ones are all still there.
    for (std::size_t i : alive)
        candidates[i].v->procid = 0;
    return before - value_num;
}

void value_collect()
{
    value_collect_garbage();
    collect_schedule();
}


value_procid_t value_procid_set()
{
    ++procid_counter;
    if (procid_counter == 0)
        procid_counter = 1;
    return procid_counter;
}

void value_procid_reset(value_procid_t procid)
{
    procid_counter = procid;
}

int value_output_value(FILE* fp, value_t value)
{
    output_value(fp, value, value_procid_set(), 0);
    if (fp != nullptr)
        std::fflush(fp);
    return 0;
}

int value_output_values(FILE* fp, value_t chain, const char* separator)
{
    output_chain(fp, chain, separator != nullptr ? separator : "", value_procid_set(), 0);
    if (fp != nullptr)
        std::fflush(fp);
    return 0;
}

int value_dump_value(FILE* fp, value_t value)
{
    dump_value(fp, value, value_procid_set(), 0);
    return 0;
}

int value_dump(FILE* fp, value_t chain)
{
    const value_procid_t procid = value_procid_set();
    dump_chain(fp, chain, procid, 0);
    std::fflush(fp);
    return 0;
}
