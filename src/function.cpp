#include "function.h"

#include <cstring>

#include "area.h"
#include "audio.h"
#include "charset.h"
#include "fileid.h"
#include "framebuf.h"
#include "graphic.h"
#include "imath.h"
#include "key.h"
#include "libprintf.h"
#include "line.h"
#include "mouse.h"
#include "picture.h"
#include "qel.h"
#include "queueid.h"
#include "qellib.h"
#include "sound.h"
#include "stack.h"
#include "string.h"
#include "value.h"

namespace {

#define QEL_FUNCTION_ROW_(name, alias, flags, handler) \
    {#name, alias, FUNCTION_TYPE_##name, handler, flags, math_unary(FUNCTION_TYPE_##name)},

constexpr function functions_orig[] = {
    QEL_FUNCTION_LIST(QEL_FUNCTION_ROW_)
    {nullptr, nullptr, FUNCTION_TYPE_NONE, nullptr, 0, nullptr},
};

#undef QEL_FUNCTION_ROW_

static_assert(sizeof(functions_orig) / sizeof(functions_orig[0]) == FUNCTION_NUM + 1);
static_assert(FUNCTION_NUM == 242);

// Every row's number is its position, counted from 1.
constexpr bool rows_in_order()
{
    for (int i = 0; i < FUNCTION_NUM; ++i)
        if (functions_orig[i].type != i + 1)
            return false;
    return true;
}
static_assert(rows_in_order());

int count_args(value_t args)
{
    int n = 0;
    for (value_t a = args; a != nullptr; a = a->next)
        ++n;
    return n;
}

// Runs a text as a direct statement line nested under an EVAL entry, its RETURN value into `result`.
int run_text(const char* text, value_t result, int* retcodep)
{
    if (std::strlen(text) > LINE_MAX_LENGTH)
        return QEL_ERRCODE_LINE_TOO_LONG;
    char buffer[LINE_MAX_LENGTH + 1];
    std::strcpy(buffer, text);
    return qel_parse_exec(nullptr, POSITION_TYPE_EVAL, buffer, result, retcodep);
}

}  // namespace

int result_chain::append(value_t* recordp)
{
    QEL_TRY(value_extend_value(slot_));
    *recordp = *slot_;
    slot_ = &(*slot_)->next;
    return 0;
}

// Result records are new or emptied: a number goes in by a plain store.
int result_chain::append_integer(integer_t n)
{
    value_t v = nullptr;
    QEL_TRY(append(&v));
    if (value_takes_number(v)) {
        v->type = VALUE_TYPE_INTEGER;
        v->val.integer = n;
        return 0;
    }
    return value_set_integer(v, n);
}

int result_chain::append_float(double d)
{
    value_t v = nullptr;
    QEL_TRY(append(&v));
    if (value_takes_number(v)) {
        v->type = VALUE_TYPE_FLOAT;
        v->val.floating = d;
        return 0;
    }
    return value_set_float(v, d);
}

int result_chain::append_string(const char* s, int length)
{
    value_t v = nullptr;
    QEL_TRY(append(&v));
    return value_set_string(v, s, length);
}

int result_chain::append_copy(value_t source)
{
    value_t v = nullptr;
    QEL_TRY(append(&v));
    return value_copy_value(v, source);
}

int result_chain::append_null()
{
    value_t v = nullptr;
    QEL_TRY(append(&v));
    return value_set_null(v);
}

int result_chain::finish()
{
    return value_shrink_value(slot_);
}

int result_chain::close(int rc)
{
    if (rc >= 0)
        rc = finish();
    if (rc < 0)
        value_shrink_value(head_);
    return rc;
}

int result_chain::one_integer(value_t* valuep, integer_t n)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

int result_chain::integers(value_t* valuep, std::initializer_list<integer_t> numbers)
{
    result_chain result(valuep);
    for (const integer_t n : numbers)
        QEL_TRY(result.append_integer(n));
    return result.finish();
}

int function_args::number(int def)
{
    integer_t n = def;
    if (arg_ != nullptr && value_get_integer_float(arg_, &n) < 0)
        n = def;
    next();
    return n;
}

int function_args::integer(int def)
{
    integer_t n = def;
    if (arg_ != nullptr && value_get_integer(arg_, &n) < 0)
        n = def;
    next();
    return n;
}

const char* function_args::text()
{
    char* s = nullptr;
    if (arg_ != nullptr && value_get_string(arg_, &s, nullptr) < 0)
        s = nullptr;
    next();
    return s != nullptr ? s : "";
}

void function_args::next()
{
    if (arg_ != nullptr)
        arg_ = arg_->next;
}

integer_t function_arg_integer(value_t arg, integer_t fallback)
{
    integer_t n = 0;
    return arg != nullptr && value_get_integer(arg, &n) >= 0 ? n : fallback;
}

const char* function_name(function_t function)
{
    return function->name;
}

int function_search(const char* name, function_t* functionp)
{
    for (const function* row = functions_orig; row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            *functionp = row;
            return 0;
        }
    }
    for (const function* row = functions_orig; row->name != nullptr; ++row) {
        if (row->other_name != nullptr && std::strcmp(row->other_name, name) == 0) {
            *functionp = row;
            return 0;
        }
    }
    return QEL_ERRCODE_FORMULA_UNKNOWN_FUNCTION;
}

int function_list(FILE* fp)
{
    for (const function* row = functions_orig; row->name != nullptr; ++row) {
        std::fputs(row->name, fp);
        if (row->other_name != nullptr)
            std::fprintf(fp, "\t(%s)", row->other_name);
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}

int function_proc(function_t function, value_t* valuep, value_t args)
{
    return function->function(valuep, args);
}

int function_unsupported(value_t*, value_t)
{
    return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
}

// FARGS(a, ...) (alias VALUE): per argument, a reference to the argument itself: the caller's place.
int function_fargs(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next) {
        value_t v = nullptr;
        QEL_TRY(result.append(&v));
        QEL_TRY(value_set_value(v, a));
    }
    return result.finish();
}

// COPY(a, ...): per argument, a copy of its value.
int function_copy(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next)
        QEL_TRY(result.append_copy(a));
    return result.finish();
}

namespace {

// TRUE and FALSE: one constant per argument, or a single one without arguments.
int constant_per_argument(value_t* valuep, value_t args, integer_t n)
{
    result_chain result(valuep);
    if (args == nullptr)
        QEL_TRY(result.append_integer(n));
    for (value_t a = args; a != nullptr; a = a->next)
        QEL_TRY(result.append_integer(n));
    return result.finish();
}

}  // namespace

int function_true(value_t* valuep, value_t args)
{
    return constant_per_argument(valuep, args, 1);
}

int function_false(value_t* valuep, value_t args)
{
    return constant_per_argument(valuep, args, 0);
}

// BOOLEAN(a, ...): per argument its truth as 1 or 0; a single 0 without arguments.
int function_boolean(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    if (args == nullptr)
        QEL_TRY(result.append_integer(0));
    for (value_t a = args; a != nullptr; a = a->next) {
        const int truth = value_is_true(a);
        if (truth < 0)
            return truth;
        QEL_TRY(result.append_integer(truth));
    }
    return result.finish();
}

// ARGNUM(...): the number of arguments.
int function_argnum(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(count_args(args)));
    return result.finish();
}

// NZERO(...): 1 when at least one argument is true.
int function_nzero(value_t* valuep, value_t args)
{
    integer_t any = 0;
    for (value_t a = args; a != nullptr && any == 0; a = a->next) {
        const int truth = value_is_true(a);
        if (truth < 0)
            return truth;
        any = truth;
    }
    result_chain result(valuep);
    QEL_TRY(result.append_integer(any));
    return result.finish();
}

// CMP(a, b, ...): 0 when every argument equals the next one, else 1.
int function_cmp(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    int last = 0;
    for (value_t a = args; a->next != nullptr; a = a->next) {
        last = value_cmp_value(a, a->next);
        if (last != 0)
            break;
    }
    if (last < 0)
        return last;
    result_chain result(valuep);
    QEL_TRY(result.append_integer(last));
    return result.finish();
}

// COND(c, a, b): a copy of a when c is true, of b when it is false; NULL when that one is missing.
int function_cond(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    const int truth = value_is_true(args);
    if (truth < 0)
        return truth;
    value_t chosen = args->next;
    if (truth == 0 && chosen != nullptr)
        chosen = chosen->next;
    result_chain result(valuep);
    QEL_TRY(chosen != nullptr ? result.append_copy(chosen) : result.append_null());
    return result.finish();
}

// AT(n, a0, a1, ...): a copy of the argument n places after n (a0 for n <= 0); NULL when there is none.
int function_at(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t n = 0;
    QEL_TRY(value_get_integer(args, &n));
    value_t chosen = args->next;
    for (integer_t i = 0; chosen != nullptr && i < n; ++i)
        chosen = chosen->next;
    result_chain result(valuep);
    QEL_TRY(chosen != nullptr ? result.append_copy(chosen) : result.append_null());
    return result.finish();
}

// SIZEOF(a, ...): per argument its size.
int function_sizeof(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next)
        QEL_TRY(result.append_integer(value_size(a)));
    return result.finish();
}

// TYPEOF(a, ...): per argument its type code.
int function_typeof(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next) {
        const int code = value_typecode(a);
        if (code < 0)
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
        QEL_TRY(result.append_integer(code));
    }
    return result.finish();
}

// TYPENAME(a, ...): per argument its type name.
int function_typename(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next)
        QEL_TRY(result.append_string(value_typename(a), -1));
    return result.finish();
}

// FPUSH(a, ...) (alias LOCAL): pushes a copy of each argument on the user stack; the number pushed.
int function_fpush(value_t* valuep, value_t args)
{
    integer_t n = 0;
    for (value_t a = args; a != nullptr; a = a->next, ++n)
        QEL_TRY(stack_push(a));
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

// FPOP(n) (alias RESTORE): n values popped from the user stack, the latest first; NULL for each pop
// that finds the stack empty.
int function_fpop(value_t* valuep, value_t args)
{
    integer_t n = 1;
    if (value_get_type(args) == VALUE_TYPE_INTEGER)
        QEL_TRY(value_get_integer(args, &n));
    result_chain result(valuep);
    for (integer_t i = 0; i < n; ++i) {
        if (stack_getnum() == 0) {
            QEL_TRY(result.append_null());
            continue;
        }
        value_t v = nullptr;
        QEL_TRY(result.append(&v));
        QEL_TRY(stack_pop(v));
    }
    return result.finish();
}

// STACKNUM(): the number of values on the user stack.
int function_stacknum(value_t* valuep, value_t)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(stack_getnum()));
    return result.finish();
}

// FEVAL(text): runs the text as a direct statement line; the value its RETURN delivers.
int function_feval(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* text = nullptr;
    QEL_TRY(value_get_string(args, &text, nullptr));
    if (text == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    result_chain result(valuep);
    value_t v = nullptr;
    QEL_TRY(result.append(&v));
    QEL_TRY(run_text(text, v, nullptr));
    return result.finish();
}

// FEVALF([path]): runs a file (or the current input) line by line; the value delivered last.
int function_fevalf(value_t* valuep, value_t args)
{
    char* path = nullptr;
    if (args != nullptr && value_get_type(args) == VALUE_TYPE_STRING)
        QEL_TRY(value_get_string(args, &path, nullptr));
    FILE* fp = qel_stdin;
    if (path != nullptr) {
        fp = qel_fopen_read(path);
        if (fp == nullptr)
            return QEL_ERRCODE_FILE_NOT_FOUND;
    }
    result_chain result(valuep);
    value_t v = nullptr;
    int rc = result.append(&v);
    char buffer[LINE_MAX_LENGTH];
    // A line too long for the buffer fails the call rather than ending the reading unnoticed.
    while (rc >= 0 && fp != nullptr && (rc = qel_read_line(buffer, sizeof buffer, fp)) > 0) {
        qel_truncate_line(buffer);
        if (buffer[0] == '\0')
            continue;
        int retcode = 0;
        rc = run_text(buffer, v, &retcode);
        if (retcode != 0)
            break;
    }
    if (path != nullptr)
        std::fclose(fp);
    QEL_TRY(rc);
    return result.finish();
}
