/*
 * Keeps the interpreter's variables in one doubly linked list, newest first, and looks them up by
 * name. A lookup that finds nothing builds a new record, filled from the constants and function
 * tables before it is linked. Holders are counted: dropping the last one removes an undefined
 * variable at once, while one with a value stays until variable_clean. Removed records go to a
 * bounded pool that serves later creations. The list, the pool and their counters are file-wide
 * state, so variable_done has to empty the pool before variable_check can report success.
 */
#include "variable.h"

#include <cstring>

#include "constval.h"
#include "function.h"
#include "memory.h"
#include "qellib.h"
#include "value.h"

namespace {

constexpr int variable_pool_max = 256;

variable_t head = nullptr;
int variable_num = 0;
variable_t pool = nullptr;
int pool_num = 0;

void unlink_variable(variable_t v)
{
    if (v->prev != nullptr)
        v->prev->next = v->next;
    else
        head = v->next;
    if (v->next != nullptr)
        v->next->prev = v->prev;
    v->next = nullptr;
    v->prev = nullptr;
}

// The variable must already be out of the list, because its next field becomes the pool link.
// value_free gives 1 when something else still holds the record; that is no error here, so it
// becomes 0.
int release_variable(variable_t v)
{
    const int rc = value_free(v->value);
    v->value = nullptr;
    --variable_num;
    if (pool_num < variable_pool_max) {
        v->next = pool;
        pool = v;
        ++pool_num;
    } else {
        memory_free(v);
    }
    return rc < 0 ? rc : 0;
}

// Fills a new variable's value from the constants table and the function table.
int fill_from_tables(variable_t v)
{
    double floating = 0.0;
    if (const const_variable* row = constval_search(v->name, &floating); row != nullptr)
        QEL_TRY(constval_set(v->value, row, floating));
    function_t function = nullptr;
    if (function_search(v->name, &function) == 0) {
        // A name in both tables ends up as the function. The flags are dropped first because a
        // typed write to a CONST record fails.
        v->value->flags = 0;
        QEL_TRY(value_set_function(v->value, function));
        v->value->flags = VALUE_FLAG_CONST;
    }
    return 0;
}

}  // namespace

void variable_init()
{
    head = nullptr;
    variable_num = 0;
    pool = nullptr;
    pool_num = 0;
}

int variable_done()
{
    while (pool != nullptr) {
        variable_t v = pool;
        pool = v->next;
        --pool_num;
        QEL_TRY(memory_free(v));
    }
    return 0;
}

int variable_check()
{
    return (variable_num != 0 || head != nullptr || pool_num != 0) ? QEL_ERRCODE_VARIABLE_NOT_EMPTY : 0;
}

int variable_alloc_num()
{
    return variable_num;
}

int variable_pool_num()
{
    return pool_num;
}

int variable_get(const char* name, variable_t* variablep)
{
    for (variable_t v = head; v != nullptr; v = v->next) {
        // Nameless variables are never matched, so each request for an empty name creates another
        // one.
        if (v->name[0] != '\0' && std::strcmp(v->name, name) == 0) {
            ++v->refcount;
            *variablep = v;
            return 0;
        }
    }
    if (std::strlen(name) > VARIABLE_NAME_MAX)
        return QEL_ERRCODE_VARIABLE_TOO_LONG;
    variable_t v = pool;
    if (v != nullptr) {
        pool = v->next;
        --pool_num;
    } else {
        v = static_cast<variable_t>(memory_alloc(sizeof(variable)));
        if (v == nullptr)
            return QEL_ERRCODE_VARIABLE_BUFFER_OVER;
    }
    // A pooled record still carries its old name and pool link.
    std::memset(v, 0, sizeof(variable));
    // Counted before the steps that can fail, since release_variable takes one off again.
    ++variable_num;
    if (const int rc = value_alloc(&v->value); rc < 0) {
        release_variable(v);
        return rc;
    }
    std::strcpy(v->name, name);
    if (const int rc = fill_from_tables(v); rc < 0) {
        v->value->flags = 0;
        release_variable(v);
        return rc;
    }
    // Linked only once complete, so the failure paths above have nothing to unlink.
    v->next = head;
    if (head != nullptr)
        head->prev = v;
    head = v;
    v->refcount = 1;
    *variablep = v;
    return 1;
}

int variable_del(variable_t variable)
{
    if (variable == nullptr)
        return 0;
    if (--variable->refcount <= 0) {
        variable->refcount = 0;
        // With a last holder gone, an UNDEF variable is released, but one holding the integer 5
        // stays listed with count 0, and the next variable_get finds it with its value.
        if (variable->value->type == VALUE_TYPE_UNDEFINED) {
            unlink_variable(variable);
            return release_variable(variable);
        }
    }
    return 0;
}

int variable_new(variable_t variable)
{
    if ((variable->value->flags & VALUE_FLAG_CONST) != 0)
        return QEL_ERRCODE_VALUE_CONST_VALUE;
    if ((variable->value->flags & VALUE_FLAG_DISCARD) != 0)
        return 0;
    value_t fresh = nullptr;
    // Allocating first leaves the variable unchanged on failure. The record is replaced rather
    // than cleared, so others that hold the old one keep its value.
    QEL_TRY(value_alloc(&fresh));
    value_t old = variable->value;
    variable->value = fresh;
    const int rc = value_free(old);
    return rc < 0 ? rc : 0;
}

int variable_clear()
{
    for (variable_t v = head; v != nullptr; v = v->next)
        QEL_TRY(value_clear(v->value));
    return 0;
}

int variable_clean()
{
    for (variable_t v = head; v != nullptr;) {
        // Read ahead, because release_variable reuses the link or frees the record.
        variable_t next = v->next;
        if (v->refcount <= 0) {
            unlink_variable(v);
            QEL_TRY(release_variable(v));
        }
        v = next;
    }
    return 0;
}

int variable_dump(FILE* fp, variable_t variable)
{
    std::fputs("\n-- Variable dump --\n", fp);
    // Given a variable, the dump starts there and goes on through the older ones.
    for (variable_t v = variable != nullptr ? variable : head; v != nullptr; v = v->next) {
        std::fprintf(fp, "%s:\tRef:%d\tValue:", v->name, v->refcount);
        if ((v->value->flags & VALUE_FLAG_CONST) != 0)
            std::fputs("(C)", fp);
        if ((v->value->flags & VALUE_FLAG_DISCARD) != 0)
            std::fputs("(R)", fp);
        if ((v->value->flags & VALUE_FLAG_STATIC) != 0)
            std::fputs("(S)", fp);
        value_dump_value(fp, v->value);
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}

int variable_const_list(FILE* fp)
{
    int floating_index = 0;
    for (const const_variable* row = const_variables; row->name != nullptr; ++row) {
        std::fputs(row->name, fp);
        switch (row->type) {
        case VALUE_TYPE_STRING:
            if (row->string != nullptr)
                std::fprintf(fp, "\t\"%s\"", row->string);
            break;
        case VALUE_TYPE_FLOAT:
            // Float values stand in their own array in row order, so the index moves only on FLOAT
            // rows: the third such row prints element 2.
            std::fprintf(fp, "\t%f(FLOAT)", const_variables_floating[floating_index++]);
            break;
        case VALUE_TYPE_INTEGER:
            // Integers are 32-bit, so their hexadecimal form is too.
            std::fprintf(fp, "\t%d(0x%x)", row->integer, static_cast<unsigned>(row->integer));
            break;
        default:
            std::fprintf(fp, "\t(%s)", value_typename_string(row->type));
            break;
        }
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}
