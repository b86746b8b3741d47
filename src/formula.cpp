#include "formula.h"

#include <array>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <climits>
#include <cstring>
#include <vector>

#include "array.h"
#include "command.h"
#include "function.h"
#include "label.h"
#include "memory.h"
#include "position.h"
#include "qel.h"
#include "qellib.h"
#include "stack.h"
#include "string.h"
#include "value.h"
#include "variable.h"

// The operator table.  Order matters: the lexer takes the first row whose word matches, and
// operator_get returns the first row of a kind.
const operator_row operators[OPERATOR_NUM] = {
    {"===", nullptr, 6, OPERATOR_TYPE_VEQ, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"!==", nullptr, 6, OPERATOR_TYPE_VNE, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"<<=", nullptr, 12, OPERATOR_TYPE_LSHIFTEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {">>=", nullptr, 12, OPERATOR_TYPE_RSHIFTEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"++", nullptr, 1, OPERATOR_TYPE_INC, OPERATOR_SUBTYPE_MONADIC, 0x5},
    {"--", nullptr, 1, OPERATOR_TYPE_DEC, OPERATOR_SUBTYPE_MONADIC, 0x5},
    {"++", nullptr, 1, OPERATOR_TYPE_INCA, OPERATOR_SUBTYPE_MONADIC, 0x6},
    {"--", nullptr, 1, OPERATOR_TYPE_DECA, OPERATOR_SUBTYPE_MONADIC, 0x6},
    {"<<", nullptr, 4, OPERATOR_TYPE_LSHIFT, OPERATOR_SUBTYPE_BINARY, 0xA},
    {">>", nullptr, 4, OPERATOR_TYPE_RSHIFT, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"<=", nullptr, 5, OPERATOR_TYPE_LE, OPERATOR_SUBTYPE_BINARY, 0xA},
    {">=", nullptr, 5, OPERATOR_TYPE_GE, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"==", nullptr, 6, OPERATOR_TYPE_EQ, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"!=", nullptr, 6, OPERATOR_TYPE_NE, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"<>", nullptr, 6, OPERATOR_TYPE_NE, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"&&", nullptr, 10, OPERATOR_TYPE_LOGAND, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"||", nullptr, 11, OPERATOR_TYPE_LOGOR, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"&>", nullptr, 10, OPERATOR_TYPE_LOGCAND, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"|>", nullptr, 11, OPERATOR_TYPE_LOGCOR, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"+=", nullptr, 12, OPERATOR_TYPE_ADDEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"-=", nullptr, 12, OPERATOR_TYPE_SUBEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"*=", nullptr, 12, OPERATOR_TYPE_MULEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"/=", nullptr, 12, OPERATOR_TYPE_DIVEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"%=", nullptr, 12, OPERATOR_TYPE_MODEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"&=", nullptr, 12, OPERATOR_TYPE_ANDEQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"^=", nullptr, 12, OPERATOR_TYPE_XOREQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"|=", nullptr, 12, OPERATOR_TYPE_OREQ, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"?=", nullptr, 12, OPERATOR_TYPE_STATIC, OPERATOR_SUBTYPE_BINARY, 0x5},
    {"@=", nullptr, 12, OPERATOR_TYPE_REFER, OPERATOR_SUBTYPE_BINARY, 0x1},
    {"->", nullptr, 0, OPERATOR_TYPE_ARROW, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"!", nullptr, 1, OPERATOR_TYPE_NOT, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"~", nullptr, 1, OPERATOR_TYPE_INV, OPERATOR_SUBTYPE_MONADIC, 0x9},
    {"+", nullptr, 1, OPERATOR_TYPE_PLUS, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"-", nullptr, 1, OPERATOR_TYPE_MINUS, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"+", nullptr, 1, OPERATOR_TYPE_PUSH, OPERATOR_SUBTYPE_MON_BIN, 0x2},
    {"-", nullptr, 1, OPERATOR_TYPE_POP, OPERATOR_SUBTYPE_MON_BIN, 0x6},
    {"*", nullptr, 1, OPERATOR_TYPE_POINTER, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"&", nullptr, 1, OPERATOR_TYPE_ADDRESS, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"#", nullptr, 1, OPERATOR_TYPE_SIZE, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"%", nullptr, 1, OPERATOR_TYPE_VALUES, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"?", nullptr, 1, OPERATOR_TYPE_BOOLEAN, OPERATOR_SUBTYPE_MON_BIN, 0x9},
    {"*", nullptr, 2, OPERATOR_TYPE_MUL, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"/", nullptr, 2, OPERATOR_TYPE_DIV, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"%", nullptr, 2, OPERATOR_TYPE_MOD, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"+", nullptr, 3, OPERATOR_TYPE_ADD, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"-", nullptr, 3, OPERATOR_TYPE_SUB, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"<", nullptr, 5, OPERATOR_TYPE_LT, OPERATOR_SUBTYPE_BINARY, 0xA},
    {">", nullptr, 5, OPERATOR_TYPE_GT, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"^", nullptr, 8, OPERATOR_TYPE_XOR, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"&", nullptr, 7, OPERATOR_TYPE_AND, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"|", nullptr, 9, OPERATOR_TYPE_OR, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"?", nullptr, 2, OPERATOR_TYPE_COND, OPERATOR_SUBTYPE_BINARY, 0x9},
    {"@", nullptr, 2, OPERATOR_TYPE_AT, OPERATOR_SUBTYPE_BINARY, 0x9},
    {"=", nullptr, 12, OPERATOR_TYPE_SUBST, OPERATOR_SUBTYPE_BINARY, 0x5},
    {".", nullptr, 0, OPERATOR_TYPE_DOT, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"(", ")", 0, OPERATOR_TYPE_BRACKET, OPERATOR_SUBTYPE_MONADIC, 0x9},
    {"{", "}", 0, OPERATOR_TYPE_RBRACKET, OPERATOR_SUBTYPE_MONADIC, 0x9},
    {"[", "]", 0, OPERATOR_TYPE_ARRAY, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"#", nullptr, 1, OPERATOR_TYPE_VECTOR, OPERATOR_SUBTYPE_BINARY, 0xA},
    {"!", nullptr, 12, OPERATOR_TYPE_EXEC, OPERATOR_SUBTYPE_BINARY, 0xA},
    {",", nullptr, 13, OPERATOR_TYPE_COMMA, OPERATOR_SUBTYPE_NONE, 0x0},
    {nullptr, nullptr, 13, OPERATOR_TYPE_NOP, OPERATOR_SUBTYPE_NONE, 0xA},
    {nullptr, nullptr, 1, OPERATOR_TYPE_FUNCTION, OPERATOR_SUBTYPE_BINARY, 0x9},
    {nullptr, nullptr, 0, OPERATOR_TYPE_NONE, OPERATOR_SUBTYPE_NONE, 0x0},
};

namespace {

constexpr int element_pool_max = 1024;

int element_num = 0;
element_t pool = nullptr;
int pool_num = 0;

// ---------------------------------------------------------------------------------------------------
// Element records

int element_alloc(element_t* elementp)
{
    element_t e = pool;
    if (e != nullptr) {
        pool = e->next;
        --pool_num;
    } else {
        e = static_cast<element_t>(memory_alloc(sizeof(element)));
        if (e == nullptr)
            return QEL_ERRCODE_FORMULA_BUFFER_OVER;
    }
    std::memset(e, 0, sizeof(element));
    ++element_num;
    *elementp = e;
    return 0;
}

void free_list(element_t e);

// Calls `visit` with each list an element holds: the operands of an operator, the trees of a bracket.
template <typename Visit>
void each_held_list(element_t e, Visit visit)
{
    if (e->type == ELEMENT_TYPE_OPERATOR) {
        for (element_t operand : e->param.ope.args)
            if (operand != nullptr)
                visit(operand);
    } else if (e->type == ELEMENT_TYPE_ELEMENTS) {
        visit(e->param.elements.head);
    }
}

// Releases one element with its operands or nested list; the `next` link is not followed.
void free_element(element_t e)
{
    if (e->type == ELEMENT_TYPE_VARIABLE)
        variable_del(e->param.variable);
    each_held_list(e, free_list);
    if (e->value != nullptr) {
        e->value->flags &= ~(VALUE_FLAG_CONST | VALUE_FLAG_DISCARD);
        value_free(e->value);
    }
    e->value = nullptr;
    e->type = ELEMENT_TYPE_NONE;
    --element_num;
    if (pool_num < element_pool_max) {
        e->next = pool;
        pool = e;
        ++pool_num;
    } else {
        memory_free(e);
    }
}

void free_list(element_t e)
{
    while (e != nullptr) {
        element_t next = e->next;
        free_element(e);
        e = next;
    }
}

int new_operator(operator_t op, element_t* elementp)
{
    QEL_TRY(element_alloc(elementp));
    (*elementp)->type = ELEMENT_TYPE_OPERATOR;
    (*elementp)->param.ope.op = op;
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Lexer

bool is_symbol_start(unsigned char c)
{
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

bool is_symbol_char(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Appends a literal element with a new CONST value record.
struct list_builder {
    element_t head = nullptr;
    element_t* tail = &head;

    void append(element_t e)
    {
        *tail = e;
        tail = &e->next;
    }
};

int append_literal(list_builder& list, element_type_t type, element_t* elementp)
{
    element_t e = nullptr;
    QEL_TRY(element_alloc(&e));
    e->type = type;
    list.append(e);
    QEL_TRY(value_alloc(&e->value));
    *elementp = e;
    return 0;
}

// Reads a numeric literal at p; returns the position after it.
int lex_number(list_builder& list, const char* p, const char** endp)
{
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
        p += 1;
    }
    std::uint32_t integer = 0;
    double accumulator = 0.0;
    double whole = 0.0;
    double scale = 1.0;
    bool fraction = false;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '.' && !fraction) {
            fraction = true;
            whole = accumulator;
            base = 10;
            integer = 0;
            accumulator = 0.0;
            continue;
        }
        const int d = digit_value(c);
        if (d >= base)
            break;
        integer = integer * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        accumulator = accumulator * base + d;
        if (fraction)
            scale *= 10.0;
    }
    *endp = p;
    element_t e = nullptr;
    if (fraction) {
        QEL_TRY(append_literal(list, ELEMENT_TYPE_FLOAT, &e));
        QEL_TRY(value_set_float(e->value, whole + accumulator / scale));
    } else {
        QEL_TRY(append_literal(list, ELEMENT_TYPE_INTEGER, &e));
        QEL_TRY(value_set_integer(e->value, static_cast<integer_t>(integer)));
    }
    e->value->flags = VALUE_FLAG_CONST;
    return 0;
}

operator_t match_operator(const char* p)
{
    for (int i = 0; i < OPERATOR_NUM - 1; ++i) {
        const char* word = operators[i].word;
        if (word != nullptr && std::strncmp(p, word, std::strlen(word)) == 0)
            return &operators[i];
    }
    return nullptr;
}

int lex(element_t* elementp, char* formula, char** endp, const char* terminator, int depth);

// Scans a bracketed sub-list after its opening character; p is left after the closing character.
int lex_nested(list_builder& list, operator_t op, char** pp, int depth)
{
    element_t nested = nullptr;
    char* end = nullptr;
    QEL_TRY(lex(&nested, *pp, &end, op->term, depth + 1));
    element_t e = nullptr;
    if (const int rc = element_alloc(&e); rc < 0) {
        free_list(nested);
        return rc;
    }
    e->type = ELEMENT_TYPE_ELEMENTS;
    e->param.elements.head = nested;
    e->param.elements.op = op;
    if (op->type == OPERATOR_TYPE_RBRACKET)
        e->flags |= ELEMENT_FLAG_RAW;
    list.append(e);
    if (*end == op->term[0])
        ++end;
    *pp = end;
    return 0;
}

int lex_body(list_builder& list, char* formula, char** endp, const char* terminator, int depth)
{
    // Brackets nest at most as deep as one line is long; the bound keeps the recursion finite anyway.
    if (depth > 1024)
        return QEL_ERRCODE_FORMULA_BUFFER_OVER;
    char* p = formula;
    char quote = 0;
    char* buffer = string_buffer();
    int length = 0;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0')
            break;  // a literal still open is dropped
        if (quote != 0) {
            if (c == static_cast<unsigned char>(quote)) {
                ++p;
                element_t e = nullptr;
                if (quote == '"') {
                    QEL_TRY(append_literal(list, ELEMENT_TYPE_STRING, &e));
                    QEL_TRY(value_set_string(e->value, buffer, length));
                } else {
                    QEL_TRY(append_literal(list, ELEMENT_TYPE_INTEGER, &e));
                    QEL_TRY(value_set_integer(e->value, length > 0 ? static_cast<unsigned char>(buffer[0]) : 0));
                }
                e->value->flags = VALUE_FLAG_CONST;
                quote = 0;
                continue;
            }
            if (c != '\\') {
                if (length < STRING_MAX_LENGTH)
                    buffer[length++] = static_cast<char>(c);
                ++p;
                continue;
            }
            // An escape: a letter code, a numeric escape, or the character itself.
            ++p;
            const unsigned char e = static_cast<unsigned char>(*p);
            if (e == '\0')
                break;
            int code = -1;
            int base = 0;
            switch (std::tolower(e)) {
            case 'a': code = 7; break;
            case 'f': code = 12; break;
            case 'n': code = 10; break;
            case 'r': code = 13; break;
            case 't': code = 9; break;
            case 'v': code = 11; break;
            case '0': base = 8; break;
            case 'b': base = 2; break;
            case 'x': base = 16; break;
            default: code = e; break;
            }
            ++p;
            if (base != 0) {
                unsigned n = 0;
                for (; digit_value(static_cast<unsigned char>(*p)) < base; ++p)
                    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(static_cast<unsigned char>(*p)));
                code = static_cast<int>(n % 256);
            }
            if (length < STRING_MAX_LENGTH)
                buffer[length++] = static_cast<char>(code);
            continue;
        }
        if (terminator != nullptr && std::strchr(terminator, c) != nullptr) {
            break;
        }
        if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
            length = 0;
            ++p;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            ++p;
            continue;
        }
        if (c >= '0' && c <= '9') {
            const char* end = nullptr;
            QEL_TRY(lex_number(list, p, &end));
            p = const_cast<char*>(end);
            continue;
        }
        if (is_symbol_start(c)) {
            char name[SYMBOL_NAME_MAX + 1];
            const int n = formula_get_symbol(name, p);
            if (n < 0)
                return n;
            std::memcpy(p, name, static_cast<size_t>(n));
            element_t e = nullptr;
            QEL_TRY(element_alloc(&e));
            e->type = ELEMENT_TYPE_SYMBOL;
            std::memcpy(e->param.name, name, static_cast<size_t>(n) + 1);
            list.append(e);
            p += n;
            continue;
        }
        operator_t op = match_operator(p);
        if (op == nullptr)
            return QEL_ERRCODE_FORMULA_INVALID_OPERATOR;
        p += std::strlen(op->word);
        if (op->type == OPERATOR_TYPE_BRACKET || op->type == OPERATOR_TYPE_RBRACKET) {
            QEL_TRY(lex_nested(list, op, &p, depth));
            continue;
        }
        element_t e = nullptr;
        QEL_TRY(new_operator(op, &e));
        list.append(e);
        if (op->type == OPERATOR_TYPE_ARRAY)
            QEL_TRY(lex_nested(list, op, &p, depth));
    }
    if (endp != nullptr)
        *endp = p;
    return 0;
}

int lex(element_t* elementp, char* formula, char** endp, const char* terminator, int depth)
{
    list_builder list;
    const int rc = lex_body(list, formula, endp, terminator, depth);
    if (rc < 0) {
        free_list(list.head);
        *elementp = nullptr;
        return rc;
    }
    *elementp = list.head;
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Parser

bool is_operand(element_t e)
{
    return e != nullptr && e->value != nullptr;
}

operator_t twin_of(operator_type_t type)
{
    switch (type) {
    case OPERATOR_TYPE_NOT: return operator_get(OPERATOR_TYPE_EXEC);
    case OPERATOR_TYPE_PLUS:
    case OPERATOR_TYPE_PUSH: return operator_get(OPERATOR_TYPE_ADD);
    case OPERATOR_TYPE_MINUS:
    case OPERATOR_TYPE_POP: return operator_get(OPERATOR_TYPE_SUB);
    case OPERATOR_TYPE_POINTER: return operator_get(OPERATOR_TYPE_MUL);
    case OPERATOR_TYPE_ADDRESS: return operator_get(OPERATOR_TYPE_AND);
    case OPERATOR_TYPE_SIZE: return operator_get(OPERATOR_TYPE_VECTOR);
    case OPERATOR_TYPE_VALUES: return operator_get(OPERATOR_TYPE_MOD);
    case OPERATOR_TYPE_BOOLEAN: return operator_get(OPERATOR_TYPE_COND);
    default: return nullptr;
    }
}

// PLUS and MINUS without a right operand become the postfix PUSH and POP.
operator_t postfix_of(operator_type_t type)
{
    switch (type) {
    case OPERATOR_TYPE_PLUS:
    case OPERATOR_TYPE_PUSH: return operator_get(OPERATOR_TYPE_PUSH);
    case OPERATOR_TYPE_MINUS:
    case OPERATOR_TYPE_POP: return operator_get(OPERATOR_TYPE_POP);
    default: return nullptr;
    }
}

// An element that becomes an operand is a tree of its own, no longer a member of the list.
element_t detach(element_t e)
{
    e->next = nullptr;
    return e;
}

int give_value(element_t e)
{
    return value_alloc(&e->value);
}

int parse_list(element_t* headp);

// One grouping pass over the list held in `items` (left to right order), for one priority and one
// direction.  B is the neighbour already visited, A the one still to come.
int group_pass(std::vector<element_t>& items, int priority, unsigned direction)
{
    const bool r2l = direction == OPERATOR_FLAG_R2L;
    const auto count = static_cast<long>(items.size());
    long i = r2l ? count - 1 : 0;
    auto neighbour_b = [&](long at) -> long { return r2l ? at + 1 : at - 1; };
    auto neighbour_a = [&](long at) -> long { return r2l ? at - 1 : at + 1; };
    auto valid = [&](long at) { return at >= 0 && at < static_cast<long>(items.size()); };
    while (valid(i)) {
        element_t x = items[static_cast<size_t>(i)];
        const long ib = neighbour_b(i);
        const long ia = neighbour_a(i);
        element_t b = valid(ib) ? items[static_cast<size_t>(ib)] : nullptr;
        element_t a = valid(ia) ? items[static_cast<size_t>(ia)] : nullptr;

        // Two operands side by side form a call: X is the callee, B the arguments.
        if (r2l && priority == 1 && is_operand(x) && is_operand(b)) {
            element_t f = nullptr;
            QEL_TRY(new_operator(operator_get(OPERATOR_TYPE_FUNCTION), &f));
            f->param.ope.args[0] = detach(x);
            f->param.ope.args[1] = detach(b);
            b->flags |= ELEMENT_FLAG_RAW;
            items[static_cast<size_t>(i)] = f;
            items.erase(items.begin() + ib);
            if (const int rc = give_value(f); rc < 0)
                return rc;
            i = neighbour_a(i);  // in a right-to-left walk the erased B was to the right
            continue;
        }
        if (x->type != ELEMENT_TYPE_OPERATOR || is_operand(x) || x->param.ope.op->priority != priority ||
            (x->param.ope.op->flags & direction) == 0) {
            i = neighbour_a(i);
            continue;
        }
        operator_t op = x->param.ope.op;
        switch (op->subtype) {
        case OPERATOR_SUBTYPE_NONE:
            QEL_TRY(give_value(x));
            break;
        case OPERATOR_SUBTYPE_MONADIC:
            if (is_operand(b)) {
                x->param.ope.args[0] = detach(b);
                items.erase(items.begin() + ib);
                if (!r2l)
                    --i;
                QEL_TRY(give_value(x));
            } else if (op->type == OPERATOR_TYPE_INC) {
                x->param.ope.op = operator_get(OPERATOR_TYPE_INCA);
            } else if (op->type == OPERATOR_TYPE_DEC) {
                x->param.ope.op = operator_get(OPERATOR_TYPE_DECA);
            } else {
                return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
            }
            break;
        case OPERATOR_SUBTYPE_BINARY: {
            if (!is_operand(a) || !is_operand(b))
                return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
            x->param.ope.args[0] = detach(r2l ? a : b);
            x->param.ope.args[1] = detach(r2l ? b : a);
            if (op->type == OPERATOR_TYPE_FUNCTION)
                x->param.ope.args[1]->flags |= ELEMENT_FLAG_RAW;
            // Remove both neighbours; X moves to the lower index of the three.
            const long lo = ia < ib ? ia : ib;
            items[static_cast<size_t>(lo)] = x;
            items.erase(items.begin() + lo + 1, items.begin() + lo + 3);
            i = lo;
            QEL_TRY(give_value(x));
            break;
        }
        case OPERATOR_SUBTYPE_MON_BIN:
            if (is_operand(a) && is_operand(b)) {
                operator_t twin = twin_of(op->type);
                if (twin == nullptr)
                    return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
                x->param.ope.op = twin;
            } else if (is_operand(a)) {
                if (op->type == OPERATOR_TYPE_PUSH || op->type == OPERATOR_TYPE_POP) {
                    // Already postfix: it takes its left neighbour in the left-to-right pass.
                    if (!r2l)
                        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
                } else {
                    operator_t postfix = postfix_of(op->type);
                    if (postfix == nullptr)
                        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
                    x->param.ope.op = postfix;
                }
            } else if (is_operand(b)) {
                x->param.ope.args[0] = detach(b);
                items.erase(items.begin() + ib);
                if (!r2l)
                    --i;
                QEL_TRY(give_value(x));
            } else {
                operator_t postfix = postfix_of(op->type);
                if (postfix == nullptr)
                    return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
                x->param.ope.op = postfix;
            }
            break;
        default:
            return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
        }
        i = neighbour_a(i);
    }
    return 0;
}

int bind_symbol(element_t e)
{
    variable_t v = nullptr;
    const int rc = variable_get(e->param.name, &v);
    if (rc < 0)
        return rc;
    e->type = ELEMENT_TYPE_VARIABLE;
    e->param.variable = v;
    return give_value(e);
}

// Parses a flat element list in place into a list of trees.  On failure the list (with everything
// already grouped into it) is still linked from *headp, so the caller can release it.
int parse_list(element_t* headp)
{
    std::vector<element_t> items;
    for (element_t e = *headp; e != nullptr; e = e->next)
        items.push_back(e);
    auto relink = [&]() {
        element_t* tail = headp;
        for (element_t e : items) {
            *tail = e;
            tail = &e->next;
        }
        *tail = nullptr;
    };

    int rc = 0;
    // Binding: symbols become variables; nested lists are parsed.
    for (element_t e : items) {
        if (e->type == ELEMENT_TYPE_SYMBOL)
            rc = bind_symbol(e);
        else if (e->type == ELEMENT_TYPE_ELEMENTS && (rc = parse_list(&e->param.elements.head)) >= 0)
            rc = give_value(e);
        if (rc < 0)
            return rc;
    }
    // Empty list items: a NOP stands in for what is missing around a comma.
    for (size_t i = 0; i < items.size(); ++i) {
        element_t e = items[i];
        if (e->type != ELEMENT_TYPE_OPERATOR || e->param.ope.op->type != OPERATOR_TYPE_COMMA)
            continue;
        const bool before = i == 0 || (items[i - 1]->type == ELEMENT_TYPE_OPERATOR && !is_operand(items[i - 1]) &&
                                       items[i - 1]->param.ope.op->type == OPERATOR_TYPE_COMMA);
        const bool after = i + 1 == items.size() ||
                           (items[i + 1]->type == ELEMENT_TYPE_OPERATOR &&
                            items[i + 1]->param.ope.op->type == OPERATOR_TYPE_COMMA);
        if (before) {
            element_t nop = nullptr;
            if ((rc = new_operator(operator_get(OPERATOR_TYPE_NOP), &nop)) < 0) {
                relink();
                return rc;
            }
            items.insert(items.begin() + static_cast<long>(i), nop);
            ++i;
        }
        if (after) {
            element_t nop = nullptr;
            if ((rc = new_operator(operator_get(OPERATOR_TYPE_NOP), &nop)) < 0) {
                relink();
                return rc;
            }
            items.insert(items.begin() + static_cast<long>(i) + 1, nop);
        }
    }
    relink();
    // Grouping, by priority, each a right-to-left and then a left-to-right pass.
    for (int priority = 0; priority <= 13 && rc >= 0; ++priority) {
        rc = group_pass(items, priority, OPERATOR_FLAG_R2L);
        if (rc >= 0)
            rc = group_pass(items, priority, OPERATOR_FLAG_L2R);
    }
    // Commas go; every other element left must be a complete tree.
    std::vector<element_t> commas;
    std::vector<element_t> trees;
    for (element_t e : items) {
        if (e->type == ELEMENT_TYPE_OPERATOR && !is_operand(e) && e->param.ope.op->type == OPERATOR_TYPE_COMMA)
            commas.push_back(e);
        else
            trees.push_back(e);
    }
    if (rc >= 0) {
        for (element_t e : trees)
            if (!is_operand(e))
                rc = QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    }
    if (rc < 0) {
        relink();
        return rc;
    }
    for (element_t e : commas) {
        e->next = nullptr;
        free_element(e);
    }
    items = std::move(trees);
    relink();
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Dump

void dump_list(FILE* fp, element_t e);

bool is_bracket_list(element_t e)
{
    return e != nullptr && e->type == ELEMENT_TYPE_ELEMENTS &&
           (e->param.elements.op->type == OPERATOR_TYPE_BRACKET || e->param.elements.op->type == OPERATOR_TYPE_RBRACKET);
}

void dump_element(FILE* fp, element_t e)
{
    switch (e->type) {
    case ELEMENT_TYPE_INTEGER:
    case ELEMENT_TYPE_STRING:
    case ELEMENT_TYPE_FLOAT:
        value_dump_value(fp, e->value);
        break;
    case ELEMENT_TYPE_VARIABLE:
        std::fputs(e->param.variable->name, fp);
        break;
    case ELEMENT_TYPE_SYMBOL:
        std::fputs(e->param.name, fp);
        break;
    case ELEMENT_TYPE_ELEMENTS:
        if ((e->flags & ELEMENT_FLAG_IMPLICIT) != 0) {
            dump_list(fp, e->param.elements.head);
        } else {
            std::fputs(e->param.elements.op->word, fp);
            dump_list(fp, e->param.elements.head);
            std::fputs(e->param.elements.op->term, fp);
        }
        break;
    case ELEMENT_TYPE_OPERATOR: {
        operator_t op = e->param.ope.op;
        element_t left = e->param.ope.args[0];
        element_t right = e->param.ope.args[1];
        const char* word = op->word != nullptr ? op->word : "";
        if (op->type == OPERATOR_TYPE_ARRAY)
            word = "";
        else if (op->type == OPERATOR_TYPE_NOP)
            word = "NOP";
        else if (op->type == OPERATOR_TYPE_FUNCTION)
            word = is_bracket_list(right) ? "" : " ";
        if (left != nullptr && right != nullptr) {
            dump_element(fp, left);
            std::fputs(word, fp);
            dump_element(fp, right);
        } else if (left != nullptr) {
            if ((op->flags & OPERATOR_FLAG_R2L) != 0) {
                std::fputs(word, fp);
                dump_element(fp, left);
            } else {
                dump_element(fp, left);
                std::fputs(word, fp);
            }
        } else {
            std::fputs(word, fp);
        }
        break;
    }
    default:
        std::fputs("?", fp);
        break;
    }
}

void dump_list(FILE* fp, element_t e)
{
    for (element_t t = e; t != nullptr; t = t->next) {
        if (t != e)
            std::fputs(",", fp);
        dump_element(fp, t);
    }
}

// ---------------------------------------------------------------------------------------------------
// Evaluator

inline int proc_element(element_t x);

// The result records an element computes into are its own: one that still refers to a place from an
// earlier evaluation is emptied first, so that a computed value does not go through to that place.
inline int own(value_t x)
{
    if (x->type == VALUE_TYPE_VALUE)
        return value_reset(x);
    return 0;
}

int set_int(value_t x, integer_t n)
{
    if (x->type == VALUE_TYPE_INTEGER && x->flags == 0) {
        x->val.integer = n;
        return 0;
    }
    QEL_TRY(own(x));
    return value_set_integer(x, n);
}

int set_bool(value_t x, bool b)
{
    return set_int(x, b ? 1 : 0);
}

int truth(value_t v, bool* b)
{
    const int rc = value_is_true(v);
    if (rc < 0)
        return rc;
    *b = rc != 0;
    return 0;
}

// The list value of a bracketed list: a VECTOR with one reference per result of its trees, or, unless
// the list is raw, the single result itself when there is exactly one.
int build_list(element_t x)
{
    element_t head = x->param.elements.head;
    value_t xv = x->value;
    // One tree with one result, as in the argument list of F(x): often the list already refers to it.
    if (head != nullptr && head->next == nullptr && head->value != nullptr && head->value->next == nullptr) {
        value_t r = head->value;
        if ((x->flags & ELEMENT_FLAG_RAW) == 0)
            return value_refer(xv, r);
        if (xv->type == VALUE_TYPE_VECTOR) {
            value_t e = xv->val.value;
            if (e != nullptr && e->next == nullptr && e->refcount == 1 && e->type == VALUE_TYPE_VALUE &&
                e->val.value == r)
                return 0;
        }
    }
    int n = 0;
    value_t single = nullptr;
    for (element_t t = head; t != nullptr; t = t->next)
        for (value_t r = t->value; r != nullptr; r = r->next) {
            ++n;
            single = r;
        }
    if (n == 1 && (x->flags & ELEMENT_FLAG_RAW) == 0)
        return value_refer(xv, single);
    if (xv->type != VALUE_TYPE_VECTOR) {
        QEL_TRY(value_reset(xv));
        xv->type = VALUE_TYPE_VECTOR;
        xv->val.value = nullptr;
    }
    value_t* slot = &xv->val.value;
    for (element_t t = head; t != nullptr; t = t->next) {
        for (value_t r = t->value; r != nullptr; r = r->next) {
            value_t e = *slot;
            if (e != nullptr && e->refcount == 1 && (e->type == VALUE_TYPE_VALUE || e->type == VALUE_TYPE_UNDEFINED)) {
                QEL_TRY(value_refer(e, r));
            } else {
                // The old record is held elsewhere (a reference into the list): leave it to its holder.
                value_t fresh = nullptr;
                QEL_TRY(value_alloc(&fresh));
                if (const int rc = value_set_value(fresh, r); rc < 0) {
                    value_free(fresh);
                    return rc;
                }
                if (e != nullptr) {
                    fresh->next = e->next;
                    e->next = nullptr;
                    value_free(e);
                }
                *slot = fresh;
            }
            slot = &(*slot)->next;
        }
    }
    return value_shrink_value(slot);
}

int proc_list(element_t x)
{
    bool fixed = true;
    for (element_t t = x->param.elements.head; t != nullptr; t = t->next) {
        QEL_TRY(proc_element(t));
        fixed = fixed && (t->flags & ELEMENT_FLAG_FIXED) != 0;
    }
    QEL_TRY(build_list(x));
    if (fixed)
        x->flags |= ELEMENT_FLAG_FIXED;
    return 0;
}

// ---- binary rules

bool is_effect_type(operator_type_t t)
{
    return t >= OPERATOR_TYPE_ADDEQ && t <= OPERATOR_TYPE_OREQ;
}

// The plain operator behind an assignment form.
operator_type_t base_type(operator_type_t t)
{
    switch (t) {
    case OPERATOR_TYPE_LSHIFTEQ: return OPERATOR_TYPE_LSHIFT;
    case OPERATOR_TYPE_RSHIFTEQ: return OPERATOR_TYPE_RSHIFT;
    case OPERATOR_TYPE_ADDEQ: return OPERATOR_TYPE_ADD;
    case OPERATOR_TYPE_SUBEQ: return OPERATOR_TYPE_SUB;
    case OPERATOR_TYPE_MULEQ: return OPERATOR_TYPE_MUL;
    case OPERATOR_TYPE_DIVEQ: return OPERATOR_TYPE_DIV;
    case OPERATOR_TYPE_MODEQ: return OPERATOR_TYPE_MOD;
    case OPERATOR_TYPE_ANDEQ: return OPERATOR_TYPE_AND;
    case OPERATOR_TYPE_XOREQ: return OPERATOR_TYPE_XOR;
    case OPERATOR_TYPE_OREQ: return OPERATOR_TYPE_OR;
    default: return t;
    }
}

bool is_compare(operator_type_t t)
{
    switch (t) {
    case OPERATOR_TYPE_LE:
    case OPERATOR_TYPE_GE:
    case OPERATOR_TYPE_EQ:
    case OPERATOR_TYPE_NE:
    case OPERATOR_TYPE_LT:
    case OPERATOR_TYPE_GT:
        return true;
    default:
        return false;
    }
}

bool is_logical(operator_type_t t)
{
    return t == OPERATOR_TYPE_LOGAND || t == OPERATOR_TYPE_LOGOR || t == OPERATOR_TYPE_LOGCAND ||
           t == OPERATOR_TYPE_LOGCOR;
}

template <typename T>
bool compare(operator_type_t t, T a, T b)
{
    switch (t) {
    case OPERATOR_TYPE_LE: return a <= b;
    case OPERATOR_TYPE_GE: return a >= b;
    case OPERATOR_TYPE_EQ: return a == b;
    case OPERATOR_TYPE_NE: return a != b;
    case OPERATOR_TYPE_LT: return a < b;
    case OPERATOR_TYPE_GT: return a > b;
    default: return false;
    }
}

// The part of integer_op the one-step shapes take: the arithmetic that cannot fail and the six
// comparisons.  False, with nothing stored, for every other operator.
[[gnu::always_inline]] inline bool integer_shape_op(operator_type_t t, integer_t a, integer_t b, integer_t* r)
{
    switch (t) {
    case OPERATOR_TYPE_ADD: *r = integer_add_wrap(a, b); return true;
    case OPERATOR_TYPE_SUB: *r = integer_sub_wrap(a, b); return true;
    case OPERATOR_TYPE_MUL: *r = integer_mul_wrap(a, b); return true;
    case OPERATOR_TYPE_LT: *r = a < b; return true;
    case OPERATOR_TYPE_GT: *r = a > b; return true;
    case OPERATOR_TYPE_LE: *r = a <= b; return true;
    case OPERATOR_TYPE_GE: *r = a >= b; return true;
    case OPERATOR_TYPE_EQ: *r = a == b; return true;
    case OPERATOR_TYPE_NE: *r = a != b; return true;
    default: return false;
    }
}

// Every operator two integers take: arithmetic (wrapping modulo 2^32), bits, comparisons and logic;
// `t` is already a plain operator.  FORMULA_UNSUPPORTED_OPERATOR for any other.
inline int integer_op(operator_type_t t, integer_t a, integer_t b, integer_t* r)
{
    switch (t) {
    case OPERATOR_TYPE_ADD: *r = integer_add_wrap(a, b); return 0;
    case OPERATOR_TYPE_SUB: *r = integer_sub_wrap(a, b); return 0;
    case OPERATOR_TYPE_MUL: *r = integer_mul_wrap(a, b); return 0;
    case OPERATOR_TYPE_DIV:
        if (b == 0)
            return QEL_ERRCODE_FORMULA_DIV_ZERO;
        *r = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
        return 0;
    case OPERATOR_TYPE_MOD:
        if (b == 0)
            return QEL_ERRCODE_FORMULA_DIV_ZERO;
        *r = (b == -1) ? 0 : a % b;
        return 0;
    case OPERATOR_TYPE_LSHIFT:
        *r = static_cast<integer_t>(static_cast<std::uint32_t>(a) << (static_cast<std::uint32_t>(b) & 31u));
        return 0;
    case OPERATOR_TYPE_RSHIFT: *r = a >> (static_cast<std::uint32_t>(b) & 31u); return 0;
    case OPERATOR_TYPE_AND: *r = a & b; return 0;
    case OPERATOR_TYPE_XOR: *r = a ^ b; return 0;
    case OPERATOR_TYPE_OR: *r = a | b; return 0;
    case OPERATOR_TYPE_LT: *r = a < b; return 0;
    case OPERATOR_TYPE_GT: *r = a > b; return 0;
    case OPERATOR_TYPE_LE: *r = a <= b; return 0;
    case OPERATOR_TYPE_GE: *r = a >= b; return 0;
    case OPERATOR_TYPE_EQ:
    case OPERATOR_TYPE_VEQ: *r = a == b; return 0;
    case OPERATOR_TYPE_NE:
    case OPERATOR_TYPE_VNE: *r = a != b; return 0;
    case OPERATOR_TYPE_LOGAND:
    case OPERATOR_TYPE_LOGCAND: *r = a != 0 && b != 0; return 0;
    case OPERATOR_TYPE_LOGOR:
    case OPERATOR_TYPE_LOGCOR: *r = a != 0 || b != 0; return 0;
    default: return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    }
}

// The four float operators; 1 for any other operator (the caller decides what that means).
inline int float_arith(operator_type_t t, double a, double b, double* r)
{
    switch (t) {
    case OPERATOR_TYPE_ADD: *r = a + b; return 0;
    case OPERATOR_TYPE_SUB: *r = a - b; return 0;
    case OPERATOR_TYPE_MUL: *r = a * b; return 0;
    case OPERATOR_TYPE_DIV:
        if (b == 0.0)
            return QEL_ERRCODE_FORMULA_DIV_ZERO;
        *r = a / b;
        return 0;
    default: return 1;
    }
}

int binary_pair(operator_type_t t, value_t l, value_t r, value_t x, bool* written);

// Applies an operator pair by pair to two element chains into x's element chain.
int binary_vectors(operator_type_t t, value_t lchain, value_t rchain, value_t x, bool effect)
{
    if (x->type != VALUE_TYPE_VECTOR) {
        QEL_TRY(own(x));
        QEL_TRY(value_set_vector(x, nullptr));
    }
    value_t* slot = &x->val.value;
    for (value_t l = lchain, r = rchain; l != nullptr && r != nullptr; l = l->next, r = r->next) {
        QEL_TRY(value_extend_value(slot));
        bool written = true;
        QEL_TRY(binary_pair(t, l, effect ? *slot : r, *slot, &written));
        slot = &(*slot)->next;
    }
    return value_shrink_value(slot);
}

// Array-view and pointer arithmetic share one shape: an object and an offset.
struct view {
    bool is_view;
    const void* object;
    int offset;
    integer_t integer;
};

int read_view(value_t e, value_type_t type, view* v)
{
    if (e->type == type) {
        v->is_view = true;
        v->object = type == VALUE_TYPE_ARRAY ? static_cast<const void*>(e->val.array.a)
                                             : static_cast<const void*>(e->val.pointer.point);
        v->offset = type == VALUE_TYPE_ARRAY ? e->val.array.offset : e->val.pointer.offset;
        return 0;
    }
    if (e->type == VALUE_TYPE_INTEGER) {
        v->is_view = false;
        v->integer = e->val.integer;
        return 0;
    }
    return QEL_ERRCODE_VALUE_INVALID_TYPE;
}

int store_view(value_t x, value_type_t type, const void* object, int offset)
{
    QEL_TRY(own(x));
    if (type == VALUE_TYPE_ARRAY)
        return value_set_array(x, static_cast<array_t>(const_cast<void*>(object)), offset);
    return value_set_pointer(x, static_cast<value_t>(const_cast<void*>(object)), offset);
}

int view_op(operator_type_t t, value_t le, value_t re, value_t x, value_type_t type, bool* written)
{
    view a{};
    view b{};
    QEL_TRY(read_view(le, type, &a));
    QEL_TRY(read_view(re, type, &b));
    switch (t) {
    case OPERATOR_TYPE_ADD:
        if (a.is_view && !b.is_view)
            return store_view(x, type, a.object, static_cast<int>(integer_add_wrap(a.offset, b.integer)));
        if (!a.is_view && b.is_view)
            return store_view(x, type, b.object, static_cast<int>(integer_add_wrap(b.offset, a.integer)));
        return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    case OPERATOR_TYPE_SUB:
        if (!a.is_view)
            return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
        if (!b.is_view)
            return store_view(x, type, a.object, static_cast<int>(integer_sub_wrap(a.offset, b.integer)));
        if (a.object != b.object)
            return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
        // The distance of two views: an assignment form leaves its left side as it was.
        *written = false;
        return set_int(x, integer_sub_wrap(a.offset, b.offset));
    default:
        if (is_compare(t)) {
            if (!a.is_view || !b.is_view)
                return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
            if (a.object != b.object)
                return set_bool(x, t == OPERATOR_TYPE_NE);
            return set_bool(x, compare(t, a.offset, b.offset));
        }
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    }
}

int string_op(operator_type_t t, value_t le, value_t re, value_t x)
{
    if (le->type != VALUE_TYPE_STRING || re->type != VALUE_TYPE_STRING)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    string_t a = le->val.string;
    string_t b = re->val.string;
    if (is_compare(t)) {
        int c = 0;
        if (a == nullptr || b == nullptr) {
            c = (a == nullptr && b == nullptr) ? 0 : (a == nullptr ? -1 : 1);
        } else {
            const int n = a->length < b->length ? a->length : b->length;
            c = std::memcmp(a->s, b->s, static_cast<size_t>(n));
            if (c == 0)
                c = a->length < b->length ? -1 : (a->length > b->length ? 1 : 0);
        }
        return set_bool(x, compare(t, c, 0));
    }
    if (t != OPERATOR_TYPE_ADD)
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    const int la = a != nullptr ? a->length : 0;
    const int lb = b != nullptr ? b->length : 0;
    if (la + lb + 1 > STRING_BUFFER_SIZE)
        return QEL_ERRCODE_STRING_TOO_LONG;
    QEL_TRY(own(x));
    // Appending to the record that already holds the left text needs no copy of it.
    if (x == le && a != nullptr) {
        char* buffer = string_buffer();
        std::memcpy(buffer, b != nullptr ? b->s : "", static_cast<size_t>(lb));
        QEL_TRY(string_set(a, a->s, la));  // keeps the text; the buffer may grow below
        if (a->size < la + lb + 1) {
            char* joined = string_buffer();
            std::memmove(joined + la, joined, static_cast<size_t>(lb));
            std::memcpy(joined, a->s, static_cast<size_t>(la));
            return value_set_string(x, joined, la + lb);
        }
        std::memcpy(a->s + la, buffer, static_cast<size_t>(lb));
        a->length = la + lb;
        a->s[a->length] = '\0';
        return 0;
    }
    char* buffer = string_buffer();
    if (la > 0)
        std::memcpy(buffer, a->s, static_cast<size_t>(la));
    if (lb > 0)
        std::memcpy(buffer + la, b->s, static_cast<size_t>(lb));
    return value_set_string(x, buffer, la + lb);
}

int float_op(operator_type_t t, value_t le, value_t re, value_t x)
{
    double a = 0.0;
    double b = 0.0;
    QEL_TRY(value_get_float_integer(le, &a));
    QEL_TRY(value_get_float_integer(re, &b));
    if (is_compare(t))
        return set_bool(x, compare(t, a, b));
    // Floats have no remainder, but a zero divisor is reported as such first.
    if (t == OPERATOR_TYPE_MOD && b == 0.0)
        return QEL_ERRCODE_FORMULA_DIV_ZERO;
    double r = 0.0;
    const int rc = float_arith(t, a, b, &r);
    if (rc != 0)
        return rc < 0 ? rc : QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    if (x->type == VALUE_TYPE_FLOAT && x->flags == 0) {
        x->val.floating = r;
        return 0;
    }
    QEL_TRY(own(x));
    return value_set_float(x, r);
}

// Same-object comparison for areas, functions and labels.
int object_op(operator_type_t t, value_t le, value_t re, value_t x, value_type_t type)
{
    if (le->type != type || re->type != type)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if (t != OPERATOR_TYPE_EQ && t != OPERATOR_TYPE_NE)
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    const bool same = value_cmp_value(le, re) == 0;
    return set_bool(x, t == OPERATOR_TYPE_EQ ? same : !same);
}

// One pair of the binary rules: l and r are operand records (r is the copy in x for assignments), x
// receives the result.  *written is cleared when an assignment must leave its left side alone.
int binary_pair(operator_type_t t0, value_t l, value_t r, value_t x, bool* written)
{
    value_t le = value_entity(l);
    value_t re = value_entity(r);
    const operator_type_t t = base_type(t0);
    if (le != nullptr && re != nullptr && le->type == VALUE_TYPE_INTEGER && re->type == VALUE_TYPE_INTEGER) {
        integer_t n = 0;
        QEL_TRY(integer_op(t, le->val.integer, re->val.integer, &n));
        return set_int(x, n);
    }
    if (t == OPERATOR_TYPE_VEQ || t == OPERATOR_TYPE_VNE) {
        const int c = value_cmp_value(l, r);
        if (c < 0)
            return c;
        return set_bool(x, (c == 0) == (t == OPERATOR_TYPE_VEQ));
    }
    if (le == nullptr || re == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if (re->type == VALUE_TYPE_VECTOR) {
        if (le->type != VALUE_TYPE_VECTOR)
            return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
        QEL_TRY(value_nest_enter());
        const int rc = binary_vectors(t0, le->val.value, re->val.value, x, x == r);
        value_nest_leave();
        return rc;
    }
    if (is_logical(t)) {
        bool a = false;
        QEL_TRY(truth(le, &a));
        if (t == OPERATOR_TYPE_LOGCAND && !a)
            return set_bool(x, false);
        if (t == OPERATOR_TYPE_LOGCOR && a)
            return set_bool(x, true);
        bool b = false;
        QEL_TRY(truth(re, &b));
        if (t == OPERATOR_TYPE_LOGAND || t == OPERATOR_TYPE_LOGCAND)
            return set_bool(x, a && b);
        return set_bool(x, a || b);
    }
    if (le->type == VALUE_TYPE_NULL || re->type == VALUE_TYPE_NULL) {
        const bool both = le->type == re->type;
        if (t == OPERATOR_TYPE_EQ)
            return set_bool(x, both);
        if (t == OPERATOR_TYPE_NE)
            return set_bool(x, !both);
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    }
    if (le->type == VALUE_TYPE_STRING || re->type == VALUE_TYPE_STRING)
        return string_op(t, le, re, x);
    if (le->type == VALUE_TYPE_FLOAT || re->type == VALUE_TYPE_FLOAT)
        return float_op(t, le, re, x);
    if (le->type == VALUE_TYPE_ARRAY || re->type == VALUE_TYPE_ARRAY)
        return view_op(t, le, re, x, VALUE_TYPE_ARRAY, written);
    if (le->type == VALUE_TYPE_POINTER || re->type == VALUE_TYPE_POINTER)
        return view_op(t, le, re, x, VALUE_TYPE_POINTER, written);
    if (le->type == VALUE_TYPE_INTEGER || re->type == VALUE_TYPE_INTEGER)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;  // the other side is not an integer
    for (value_type_t type : {VALUE_TYPE_AREA, VALUE_TYPE_FUNCTION, VALUE_TYPE_LABEL})
        if (le->type == type || re->type == type)
            return object_op(t, le, re, x, type);
    return QEL_ERRCODE_VALUE_INVALID_TYPE;
}

// Assignment forms start from a copy of the right chain in X's chain.
int copy_right(value_t x, value_t rchain)
{
    value_t re = value_entity(rchain);
    // Copying UNDEF leaves a destination alone; X must not keep an earlier result in that case.
    if (re == nullptr || re->type == VALUE_TYPE_UNDEFINED || x->type == VALUE_TYPE_VALUE)
        QEL_TRY(value_reset(x));
    value_t slot = x;
    return value_copy_values(&slot, rchain);
}

inline void store_number(value_t v, value_t from)
{
    v->type = from->type;
    v->val = from->val;
}

// Assignments of one number to one variable, the common case in loops, without the general copy
// machinery: le and re are the entities of the two sides.  Returns 1 when it handled the assignment.
[[gnu::always_inline]] inline int assign_number(operator_type_t t, value_t le, value_t re, value_t x)
{
    if (x->next != nullptr || !value_takes_number(x) || !value_takes_number(le))
        return 0;
    if (re->type == VALUE_TYPE_INTEGER) {
        if (t == OPERATOR_TYPE_SUBST) {
            store_number(x, re);
            store_number(le, re);
            return 1;
        }
        if (le->type != VALUE_TYPE_INTEGER)
            return 0;
        integer_t n = 0;
        QEL_TRY(integer_op(base_type(t), le->val.integer, re->val.integer, &n));
        x->type = VALUE_TYPE_INTEGER;
        x->val.integer = n;
        le->val.integer = n;
        return 1;
    }
    if (re->type != VALUE_TYPE_FLOAT)
        return 0;
    if (t == OPERATOR_TYPE_SUBST) {
        store_number(x, re);
        store_number(le, re);
        return 1;
    }
    if (le->type == VALUE_TYPE_UNDEFINED)
        return 0;
    const double a = le->type == VALUE_TYPE_FLOAT ? le->val.floating : le->val.integer;
    double d = 0.0;
    if (const int rc = float_arith(base_type(t), a, re->val.floating, &d); rc != 0)
        return rc < 0 ? rc : 0;
    x->type = VALUE_TYPE_FLOAT;
    x->val.floating = d;
    le->type = VALUE_TYPE_FLOAT;
    le->val.floating = d;
    return 1;
}

// The entity of an operand, inline for the usual one step (a variable's value).
inline value_t operand_entity(value_t v)
{
    if (v->type != VALUE_TYPE_VALUE)
        return v;
    v = v->val.value;
    return (v != nullptr && v->type == VALUE_TYPE_VALUE) ? value_entity(v) : v;
}

// Arithmetic and comparison of one number on each side into a result slot that takes a number by a
// plain store: the common case of loops, without the general rules.  Returns 1 when not handled.
int binary_numbers(value_t xv, operator_type_t t, value_t le, value_t re)
{
    if (!value_takes_number(xv) || xv->next != nullptr)
        return 1;
    if (le->type == VALUE_TYPE_INTEGER && re->type == VALUE_TYPE_INTEGER) {
        // Every operator of this path applies to two integers.
        integer_t n = 0;
        QEL_TRY(integer_op(t, le->val.integer, re->val.integer, &n));
        xv->type = VALUE_TYPE_INTEGER;
        xv->val.integer = n;
        return 0;
    }
    const bool lf = le->type == VALUE_TYPE_FLOAT;
    const bool rf = re->type == VALUE_TYPE_FLOAT;
    if (!(lf || rf) || !(lf || le->type == VALUE_TYPE_INTEGER) || !(rf || re->type == VALUE_TYPE_INTEGER))
        return 1;
    const double a = lf ? le->val.floating : le->val.integer;
    const double b = rf ? re->val.floating : re->val.integer;
    if (is_compare(t)) {
        xv->type = VALUE_TYPE_INTEGER;
        xv->val.integer = compare(t, a, b) ? 1 : 0;
        return 0;
    }
    double d = 0.0;
    if (const int rc = float_arith(t, a, b, &d); rc != 0)
        return rc;
    xv->type = VALUE_TYPE_FLOAT;
    xv->val.floating = d;
    return 0;
}

int proc_binary_rules(element_t xe, operator_type_t t, value_t lchain, value_t rchain)
{
    value_t x = xe->value;
    if (lchain == nullptr || rchain == nullptr)
        return 0;
    switch (t) {
    case OPERATOR_TYPE_SUBST:
    case OPERATOR_TYPE_STATIC: {
        QEL_TRY(copy_right(x, rchain));
        for (value_t l = lchain, xi = x; l != nullptr && xi != nullptr; l = l->next, xi = xi->next) {
            QEL_TRY(value_copy_value(l, xi));
            if (t == OPERATOR_TYPE_STATIC)
                value_set_flags(l, VALUE_FLAG_STATIC);
        }
        return 0;
    }
    case OPERATOR_TYPE_REFER: {
        value_t* slot = &x->next;
        value_t xi = x;
        for (value_t l = lchain, r = rchain; l != nullptr && r != nullptr; l = l->next, r = r->next) {
            value_t le = value_entity(l);
            value_t re = value_entity(r);
            if (le == nullptr || re == nullptr)
                return QEL_ERRCODE_VALUE_INVALID_TYPE;
            if (le == re)
                return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
            QEL_TRY(value_set_value(le, re));
            if (xi == nullptr) {
                QEL_TRY(value_extend_value(slot));
                xi = *slot;
                slot = &xi->next;
            }
            QEL_TRY(value_refer(xi, le));
            xi = nullptr;
        }
        return value_shrink_value(slot);
    }
    case OPERATOR_TYPE_EXEC: {
        bool b = false;
        QEL_TRY(truth(lchain, &b));
        QEL_TRY(value_reset(x));
        value_t slot = x;
        return value_copy_values(&slot, b ? rchain : lchain);
    }
    default:
        break;
    }
    if (is_effect_type(t) || t == OPERATOR_TYPE_LSHIFTEQ || t == OPERATOR_TYPE_RSHIFTEQ) {
        QEL_TRY(copy_right(x, rchain));
        for (value_t l = lchain, xi = x; l != nullptr && xi != nullptr; l = l->next, xi = xi->next) {
            bool written = true;
            QEL_TRY(binary_pair(t, l, xi, xi, &written));
            if (written)
                QEL_TRY(value_copy_value(l, xi));
        }
        return 0;
    }
    // The common case: one value on each side.
    if (lchain->next == nullptr && rchain->next == nullptr) {
        bool written = true;
        QEL_TRY(binary_pair(t, lchain, rchain, x, &written));
        return x->next != nullptr ? value_shrink_value(&x->next) : 0;
    }
    value_t* slot = &xe->value;
    for (value_t l = lchain, r = rchain; l != nullptr && r != nullptr; l = l->next, r = r->next) {
        QEL_TRY(value_extend_value(slot));
        bool written = true;
        QEL_TRY(binary_pair(t, l, r, *slot, &written));
        slot = &(*slot)->next;
    }
    if (slot == &xe->value)
        return 0;
    return value_shrink_value(slot);
}

// ---- conditional evaluation and selection

int proc_logical(operator_type_t t, element_t l, element_t r)
{
    bool b = false;
    if (t == OPERATOR_TYPE_EXEC) {
        QEL_TRY(truth(l->value, &b));
        return b ? proc_element(r) : 0;
    }
    if (l->type == ELEMENT_TYPE_ELEMENTS && r->type == ELEMENT_TYPE_ELEMENTS) {
        bool fixed = true;
        element_t lt = l->param.elements.head;
        element_t rt = r->param.elements.head;
        for (; lt != nullptr && rt != nullptr; lt = lt->next, rt = rt->next)
            QEL_TRY(proc_logical(t, lt, rt));
        for (element_t e = r->param.elements.head; e != nullptr; e = e->next)
            fixed = fixed && (e->flags & ELEMENT_FLAG_FIXED) != 0;
        QEL_TRY(build_list(r));
        if (fixed)
            r->flags |= ELEMENT_FLAG_FIXED;
        return 0;
    }
    QEL_TRY(truth(l->value, &b));
    if ((t == OPERATOR_TYPE_LOGCAND && b) || (t == OPERATOR_TYPE_LOGCOR && !b))
        return proc_element(r);
    return 0;
}

int proc_select(element_t x, operator_type_t t, element_t l, element_t r)
{
    integer_t index = 0;
    if (t == OPERATOR_TYPE_COND) {
        bool b = false;
        QEL_TRY(truth(l->value, &b));
        index = b ? 0 : 1;
    } else {
        QEL_TRY(value_get_integer(l->value, &index));
        if (index < 0)
            return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    }
    if (r->type == ELEMENT_TYPE_ELEMENTS && (r->flags & ELEMENT_FLAG_RAW) == 0) {
        element_t tree = r->param.elements.head;
        for (integer_t i = 0; tree != nullptr && i < index; ++i)
            tree = tree->next;
        if (tree != nullptr)
            QEL_TRY(proc_element(tree));
        QEL_TRY(build_list(r));
    } else {
        QEL_TRY(proc_element(r));
    }
    value_t re = value_entity(r->value);
    value_t chain = (re != nullptr && re->type == VALUE_TYPE_VECTOR) ? re->val.value : r->value;
    for (integer_t i = 0; chain != nullptr && i < index; ++i)
        chain = chain->next;
    if (chain != nullptr)
        return value_refer(x->value, chain);
    QEL_TRY(value_reset(x->value));
    return value_set_null(x->value);
}

// ---- element selection, arrays, slicing, spreading

int proc_dot(element_t x, operator_type_t t, element_t l, element_t r)
{
    integer_t index = 0;
    QEL_TRY(value_get_integer(r->value, &index));
    value_t start = l->value;
    if (t == OPERATOR_TYPE_ARROW) {
        value_t le = value_entity(l->value);
        if (le == nullptr || le->type != VALUE_TYPE_POINTER)
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
        start = le->val.pointer.point;
        index = integer_add_wrap(index, le->val.pointer.offset);
    }
    if (index < 0 || start == nullptr)
        return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    value_t se = value_entity(start);
    value_t chain = (se != nullptr && se->type == VALUE_TYPE_VECTOR) ? se->val.value : start;
    for (integer_t i = 0; chain != nullptr && i < index; ++i)
        chain = chain->next;
    if (chain == nullptr)
        return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    return value_refer(x->value, chain);
}

int proc_array(element_t x, element_t l, element_t r)
{
    integer_t index = 0;
    QEL_TRY(value_get_integer(r->value, &index));
    array_t a = nullptr;
    int offset = 0;
    QEL_TRY(value_get_array(l->value, &a, &offset));
    const long at = static_cast<long>(offset) + index;
    if (a == nullptr || at < INT_MIN || at > INT_MAX)
        return QEL_ERRCODE_ARRAY_OUT_OF_RANGE;
    value_t e = nullptr;
    QEL_TRY(array_get_value(a, static_cast<int>(at), &e));
    return value_refer(x->value, e);
}

// The longest vector a slice may build; beyond it the request is refused rather than exhausting memory.
constexpr long slice_max = 1L << 24;

int proc_slice(element_t x, element_t l, element_t r)
{
    integer_t k = 0;
    QEL_TRY(value_get_integer(r->value, &k));
    value_t start = l->value;
    const long size = value_size(start);
    const long count = k < 0 ? -static_cast<long>(k) : k;
    long skip = k < 0 ? size + k : 0;
    if (count > slice_max)
        return QEL_ERRCODE_VALUE_BUFFER_OVER;
    value_t se = value_entity(start);
    value_t chain = (se != nullptr && se->type == VALUE_TYPE_VECTOR) ? se->val.value : start;
    // The chain is held: X may be part of what it reaches.
    value_t hold = chain;
    if (hold != nullptr)
        ++hold->refcount;
    int rc = value_reset(x->value);
    if (rc >= 0)
        rc = value_set_null(x->value);
    for (long i = 0; rc >= 0 && chain != nullptr && i < skip; ++i)
        chain = chain->next;
    if (rc >= 0 && count == 1) {
        if (chain != nullptr)
            rc = value_refer(x->value, chain);
    } else if (rc >= 0) {
        value_t elements = nullptr;
        value_t* slot = &elements;
        for (long i = 0; rc >= 0 && i < count; ++i) {
            rc = value_extend_value(slot);
            if (rc < 0)
                break;
            if (i >= -skip || skip >= 0) {
                if (chain != nullptr) {
                    rc = value_set_value(*slot, chain);
                    chain = chain->next;
                }
            }
            slot = &(*slot)->next;
        }
        if (rc >= 0)
            rc = value_set_vector(x->value, elements);
        value_free(elements);
    }
    value_free(hold);
    return rc;
}

int proc_values(element_t x, element_t operand)
{
    value_t ov = operand->value;
    value_t oe = value_entity(ov);
    value_t chain = (oe != nullptr && oe->type == VALUE_TYPE_VECTOR) ? oe->val.value : ov;
    if (chain == nullptr) {
        QEL_TRY(value_reset(x->value));
        return value_shrink_value(&x->value->next);
    }
    value_t* slot = &x->value;
    for (value_t r = chain; r != nullptr; r = r->next) {
        QEL_TRY(value_extend_value(slot));
        if ((*slot)->type != VALUE_TYPE_VALUE)
            QEL_TRY(value_reset(*slot));
        QEL_TRY(value_refer(*slot, r));
        slot = &(*slot)->next;
    }
    return value_shrink_value(slot);
}

// ---- calls

int push_label_arguments(value_t args)
{
    // A parameter list receives its arguments as a list; a single value is made a list of one.
    value_t e = value_entity(args);
    if (e != nullptr && e->type == VALUE_TYPE_VECTOR)
        return stack_push_type(STACK_TYPE_CALL, args);
    return stack_push_list_type(STACK_TYPE_CALL, args);
}

// Calls a label from a formula: a result frame, the arguments (`one` says they are a single value to
// be made a list of one), the label's statements run to their RETURN, and the result into `xv`.
int call_label(value_t xv, label_t lab, value_t args, bool one)
{
    if (lab == nullptr)
        return value_reset(xv);
    if (lab->spot.line == nullptr)
        return QEL_ERRCODE_LABEL_NOT_FOUND;
    const bool parameters = lab->spot.command != nullptr && lab->spot.command->label.args != nullptr;
    const int pushed = one && parameters ? stack_push_call_number(args) : 0;
    if (pushed < 0)
        return pushed;
    if (pushed == 0) {
        QEL_TRY(stack_push_type(STACK_TYPE_CALL, nullptr));
        if (parameters)
            QEL_TRY(one ? stack_push_list_type(STACK_TYPE_CALL, args) : push_label_arguments(args));
    }
    spot target = lab->spot;
    QEL_TRY(qel_exec(&target, nullptr, POSITION_TYPE_LABEL, nullptr, nullptr));
    // The last result, a number, needs nothing released.
    if (xv->flags == 0 && (xv->type == VALUE_TYPE_INTEGER || xv->type == VALUE_TYPE_FLOAT)) {
        xv->type = VALUE_TYPE_UNDEFINED;
        xv->val = {};
    } else {
        QEL_TRY(value_reset(xv));
    }
    if (xv->next != nullptr)
        QEL_TRY(value_shrink_value(&xv->next));
    return stack_pop_type(STACK_TYPE_CALL, xv);
}

int proc_call(element_t x, element_t l, element_t r)
{
    value_t le = value_entity(l->value);
    value_t xv = x->value;
    if (le != nullptr && le->type == VALUE_TYPE_FUNCTION) {
        function_t fn = le->val.function;
        if (fn == nullptr || (fn->flags & FUNCTION_FLAG_FIXED) == 0)
            r->flags &= ~ELEMENT_FLAG_FIXED;
        value_t re = value_entity(r->value);
        value_t args = (re != nullptr && re->type == VALUE_TYPE_VECTOR) ? re->val.value : r->value;
        // The record of the last call's single result, held by nothing else, is emptied and offered to
        // the handler as its first result record; every handler finishes its chain, so an unused one
        // is released.
        value_t reuse = nullptr;
        if (fn != nullptr && xv->type == VALUE_TYPE_VALUE && xv->val.value != nullptr && xv->val.value->refcount == 1 &&
            xv->val.value->next == nullptr && xv->val.value->flags == 0) {
            reuse = xv->val.value;
            xv->val.value = nullptr;
            xv->type = VALUE_TYPE_UNDEFINED;
            if (const int rc = value_reset(reuse); rc < 0) {
                value_free(reuse);
                return rc;
            }
        } else {
            QEL_TRY(value_reset(xv));
        }
        QEL_TRY(value_shrink_value(&xv->next));
        xv->type = VALUE_TYPE_VECTOR;
        xv->val.value = reuse;
        if (fn != nullptr)
            QEL_TRY(function_proc(fn, &xv->val.value, args));
        value_t result = xv->val.value;
        if ((x->flags & ELEMENT_FLAG_RAW) == 0 && result != nullptr && result->next == nullptr)
            xv->type = VALUE_TYPE_VALUE;  // the vector's hold on its one element becomes the reference
        return 0;
    }
    if (le != nullptr && le->type == VALUE_TYPE_LABEL) {
        r->flags &= ~ELEMENT_FLAG_FIXED;
        return call_label(xv, le->val.label, r->value, false);
    }
    return QEL_ERRCODE_VALUE_INVALID_TYPE;
}

// ---- monadic rules

int monadic_value(operator_type_t t, value_t src, value_t x, value_t target);

int monadic_vector(operator_type_t t, value_t se, value_t x, value_t target, bool effect)
{
    if (!effect && x->type != VALUE_TYPE_VECTOR) {
        QEL_TRY(own(x));
        QEL_TRY(value_set_vector(x, nullptr));
    }
    value_t te = target != nullptr ? value_entity(target) : nullptr;
    value_t tchain = (te != nullptr && te->type == VALUE_TYPE_VECTOR) ? te->val.value : nullptr;
    if (effect) {
        // X holds a copy of the operand: step through the copy and the operand's elements together.
        for (value_t xi = x->val.value; xi != nullptr; xi = xi->next) {
            QEL_TRY(monadic_value(t, xi, xi, tchain));
            if (tchain != nullptr)
                tchain = tchain->next;
        }
        return 0;
    }
    value_t* slot = &x->val.value;
    for (value_t s = se->val.value; s != nullptr; s = s->next) {
        QEL_TRY(value_extend_value(slot));
        QEL_TRY(monadic_value(t, s, *slot, nullptr));
        slot = &(*slot)->next;
    }
    return value_shrink_value(slot);
}

// Changes the offset of an array view or a pointer.
int move_view(value_t v, value_t e, int delta)
{
    if (e->type == VALUE_TYPE_ARRAY)
        return value_set_array(v, e->val.array.a, static_cast<int>(integer_add_wrap(e->val.array.offset, delta)));
    return value_set_pointer(v, e->val.pointer.point, static_cast<int>(integer_add_wrap(e->val.pointer.offset, delta)));
}

// One record of the monadic rules.  For INC, DEC, INCA and DECA, `src` is X's copy of the operand and
// `target` the operand itself, which receives the new value.
int monadic_value(operator_type_t t, value_t src, value_t x, value_t target)
{
    value_t se = value_entity(src);
    if (se == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    const bool effect = t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_DEC || t == OPERATOR_TYPE_INCA ||
                        t == OPERATOR_TYPE_DECA;
    if (se->type == VALUE_TYPE_VECTOR) {
        QEL_TRY(value_nest_enter());
        const int rc = monadic_vector(t, se, x, target, effect);
        value_nest_leave();
        return rc;
    }
    switch (t) {
    case OPERATOR_TYPE_NOT: {
        bool b = false;
        QEL_TRY(truth(se, &b));
        return set_bool(x, !b);
    }
    case OPERATOR_TYPE_POINTER: {
        if (se->type != VALUE_TYPE_POINTER)
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
        value_t point = se->val.pointer.point;
        if (point == nullptr)
            return QEL_ERRCODE_FORMULA_NULL_POINTER;
        const int offset = se->val.pointer.offset;
        value_t pe = value_entity(point);
        if (pe != nullptr && pe->type == VALUE_TYPE_ARRAY) {
            QEL_TRY(own(x));
            return value_set_array(x, pe->val.array.a, static_cast<int>(integer_add_wrap(pe->val.array.offset, offset)));
        }
        if (offset != 0)
            return QEL_ERRCODE_FORMULA_INVALID_POINTER;
        return value_refer(x, point);
    }
    default:
        break;
    }
    const int delta = (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_INCA) ? 1 : -1;
    switch (se->type) {
    case VALUE_TYPE_INTEGER: {
        const integer_t n = se->val.integer;
        switch (t) {
        case OPERATOR_TYPE_PLUS: return set_int(x, n);
        case OPERATOR_TYPE_MINUS: return set_int(x, integer_neg_wrap(n));
        case OPERATOR_TYPE_INV: return set_int(x, ~n);
        case OPERATOR_TYPE_INC:
        case OPERATOR_TYPE_DEC:
            QEL_TRY(set_int(x, integer_add_wrap(n, delta)));
            return target != nullptr ? value_copy_value(target, x) : 0;
        case OPERATOR_TYPE_INCA:
        case OPERATOR_TYPE_DECA:
            return target != nullptr ? value_set_integer(target, integer_add_wrap(n, delta)) : 0;
        default: return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
        }
    }
    case VALUE_TYPE_FLOAT: {
        const double d = se->val.floating;
        switch (t) {
        case OPERATOR_TYPE_PLUS:
        case OPERATOR_TYPE_MINUS:
            QEL_TRY(own(x));
            return value_set_float(x, t == OPERATOR_TYPE_PLUS ? d : -d);
        case OPERATOR_TYPE_INC:
        case OPERATOR_TYPE_DEC:
            QEL_TRY(own(x));
            QEL_TRY(value_set_float(x, d + delta));
            return target != nullptr ? value_copy_value(target, x) : 0;
        case OPERATOR_TYPE_INCA:
        case OPERATOR_TYPE_DECA:
            return target != nullptr ? value_set_float(target, d + delta) : 0;
        default: return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
        }
    }
    case VALUE_TYPE_ARRAY:
    case VALUE_TYPE_POINTER:
        switch (t) {
        case OPERATOR_TYPE_INC:
        case OPERATOR_TYPE_DEC:
            QEL_TRY(own(x));
            QEL_TRY(move_view(x, se, delta));
            return target != nullptr ? value_copy_value(target, x) : 0;
        case OPERATOR_TYPE_INCA:
        case OPERATOR_TYPE_DECA:
            return target != nullptr ? move_view(target, se, delta) : 0;
        case OPERATOR_TYPE_PLUS:
        case OPERATOR_TYPE_MINUS:
        case OPERATOR_TYPE_INV:
            return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
        default: return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
        }
    default:
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    }
}

int proc_monadic(element_t xe, operator_type_t t, element_t operand)
{
    value_t ochain = operand->value;
    const bool effect = t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_DEC || t == OPERATOR_TYPE_INCA ||
                        t == OPERATOR_TYPE_DECA || t == OPERATOR_TYPE_POP;
    value_t x = xe->value;
    if (effect) {
        // Fast path: an integer variable counted up or down.
        value_t oe = value_entity(ochain);
        if (t != OPERATOR_TYPE_POP && ochain->next == nullptr && oe != nullptr && oe->type == VALUE_TYPE_INTEGER &&
            oe->flags == 0 && (x->type == VALUE_TYPE_INTEGER || x->type == VALUE_TYPE_UNDEFINED) && x->flags == 0 &&
            x->next == nullptr) {
            const integer_t n = oe->val.integer;
            const integer_t m = integer_add_wrap(n, (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_INCA) ? 1 : -1);
            x->type = VALUE_TYPE_INTEGER;
            x->val.integer = (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_DEC) ? m : n;
            oe->val.integer = m;
            return 0;
        }
        QEL_TRY(copy_right(x, ochain));
    }
    value_t* slot = &xe->value;
    for (value_t o = ochain; o != nullptr; o = o->next) {
        QEL_TRY(value_extend_value(slot));
        value_t xi = *slot;
        switch (t) {
        case OPERATOR_TYPE_PUSH:
            QEL_TRY(stack_push(o));
            QEL_TRY(value_refer(xi, o));
            break;
        case OPERATOR_TYPE_POP:
            QEL_TRY(stack_pop(o));
            break;
        case OPERATOR_TYPE_ADDRESS: {
            value_t oe = value_entity(o);
            if (oe == nullptr)
                return QEL_ERRCODE_VALUE_INVALID_TYPE;
            QEL_TRY(own(xi));
            QEL_TRY(value_set_pointer(xi, oe, 0));
            break;
        }
        case OPERATOR_TYPE_SIZE:
            QEL_TRY(set_int(xi, value_size(o)));
            break;
        case OPERATOR_TYPE_BOOLEAN: {
            bool b = false;
            QEL_TRY(truth(o, &b));
            QEL_TRY(set_bool(xi, b));
            break;
        }
        default:
            QEL_TRY(monadic_value(t, effect ? xi : o, xi, effect ? o : nullptr));
            break;
        }
        slot = &xi->next;
    }
    return value_shrink_value(slot);
}

// ---- the walk

int proc_operator(element_t x)
{
    operator_t op = x->param.ope.op;
    const operator_type_t t = op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    switch (op->subtype) {
    case OPERATOR_SUBTYPE_NONE:
        return 0;
    case OPERATOR_SUBTYPE_MONADIC:
    case OPERATOR_SUBTYPE_MON_BIN:
        if (l == nullptr)
            return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
        QEL_TRY(proc_element(l));
        if (t == OPERATOR_TYPE_VALUES)
            return proc_values(x, l);
        return proc_monadic(x, t, l);
    case OPERATOR_SUBTYPE_BINARY:
        if (l == nullptr || r == nullptr)
            return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
        QEL_TRY(proc_element(l));
        switch (t) {
        case OPERATOR_TYPE_LOGCAND:
        case OPERATOR_TYPE_LOGCOR:
        case OPERATOR_TYPE_EXEC:
            QEL_TRY(proc_logical(t, l, r));
            break;
        case OPERATOR_TYPE_COND:
        case OPERATOR_TYPE_AT:
            return proc_select(x, t, l, r);
        default:
            QEL_TRY(proc_element(r));
            switch (t) {
            case OPERATOR_TYPE_ARROW:
            case OPERATOR_TYPE_DOT:
                return proc_dot(x, t, l, r);
            case OPERATOR_TYPE_ARRAY:
                return proc_array(x, l, r);
            case OPERATOR_TYPE_VECTOR:
                return proc_slice(x, l, r);
            case OPERATOR_TYPE_FUNCTION:
                return proc_call(x, l, r);
            default:
                break;
            }
        }
        return proc_binary_rules(x, t, l->value, r->value);
    default:
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    }
}

// The value of an operand that needs no evaluation of its own: a variable's value or a literal.  The
// operand's element is not updated; a path that falls back to the general rules evaluates it first.
// nullptr for any other operand, and for constant variables, whose elements carry the fixed mark.
[[gnu::always_inline]] inline value_t leaf_entity(element_t e)
{
    switch (e->type) {
    case ELEMENT_TYPE_VARIABLE: {
        value_t v = e->param.variable->value;
        if ((v->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0)
            return nullptr;
        return v->type == VALUE_TYPE_VALUE ? value_entity(v) : v;
    }
    case ELEMENT_TYPE_INTEGER:
    case ELEMENT_TYPE_FLOAT:
        e->flags |= ELEMENT_FLAG_FIXED;
        return e->value;
    default:
        return nullptr;
    }
}

int binary_numbers(value_t xv, operator_type_t t, value_t le, value_t re);
bool is_numbers_kind(operator_type_t t);

// binary_numbers with the usual case inline: two integers under arithmetic or a comparison.
[[gnu::always_inline]] inline int numbers_inline(value_t xv, operator_type_t t, value_t le, value_t re)
{
    if (le->type == VALUE_TYPE_INTEGER && re->type == VALUE_TYPE_INTEGER && xv->next == nullptr &&
        value_takes_number(xv)) {
        integer_t n = 0;
        if (!integer_shape_op(t, le->val.integer, re->val.integer, &n))
            return binary_numbers(xv, t, le, re);
        xv->type = VALUE_TYPE_INTEGER;
        xv->val.integer = n;
        return 0;
    }
    // A float with a float or an integer under + - * (division keeps its zero test out of line).
    constexpr unsigned number_types = (1u << VALUE_TYPE_INTEGER) | (1u << VALUE_TYPE_FLOAT);
    if ((le->type == VALUE_TYPE_FLOAT || re->type == VALUE_TYPE_FLOAT) &&
        ((number_types >> (static_cast<unsigned>(le->type) & 31u)) & 1u) != 0 &&
        ((number_types >> (static_cast<unsigned>(re->type) & 31u)) & 1u) != 0 && xv->next == nullptr &&
        value_takes_number(xv)) {
        const double a = le->type == VALUE_TYPE_FLOAT ? le->val.floating : le->val.integer;
        const double b = re->type == VALUE_TYPE_FLOAT ? re->val.floating : re->val.integer;
        double d = 0.0;
        switch (t) {
        case OPERATOR_TYPE_ADD: d = a + b; break;
        case OPERATOR_TYPE_SUB: d = a - b; break;
        case OPERATOR_TYPE_MUL: d = a * b; break;
        default: return binary_numbers(xv, t, le, re);
        }
        xv->type = VALUE_TYPE_FLOAT;
        xv->val.floating = d;
        return 0;
    }
    return binary_numbers(xv, t, le, re);
}

// The entity of an operand: a leaf's directly, any other element's after evaluating it.  nullptr when
// the operand yields several values or none (the general rules take those).  *evaluatedp tells whether the operand's element now holds its value: a path that falls back to the
// general rules evaluates only the operands that do not, so that nothing is evaluated twice (a call
// with a side effect must run once).
[[gnu::always_inline]] inline int operand(element_t e, value_t* entityp, bool* evaluatedp)
{
    *evaluatedp = false;
    if (value_t v = leaf_entity(e); v != nullptr) {
        *entityp = v;
        return 0;
    }
    *evaluatedp = true;
    // One level deeper, inline: arithmetic on two leaves, such as the right side of S = S + I.
    if (e->type == ELEMENT_TYPE_OPERATOR && (e->flags & ELEMENT_FLAG_FIXED) == 0 &&
        is_numbers_kind(e->param.ope.op->type)) {
        element_t a = e->param.ope.args[0];
        element_t b = e->param.ope.args[1];
        if (a != nullptr && b != nullptr) {
            value_t ae = leaf_entity(a);
            value_t be = ae != nullptr ? leaf_entity(b) : nullptr;
            if (be != nullptr) {
                const int rc = numbers_inline(e->value, e->param.ope.op->type, ae, be);
                if (rc < 0)
                    return rc;
                if (rc == 0) {
                    if ((a->flags & b->flags & ELEMENT_FLAG_FIXED) != 0)
                        e->flags |= ELEMENT_FLAG_FIXED;
                    *entityp = e->value;
                    return 0;
                }
            }
        }
    }
    QEL_TRY(proc_element(e));
    value_t v = e->value;
    *entityp = v->next == nullptr ? operand_entity(v) : nullptr;
    return 0;
}

// How the walk treats an operator: most kinds have a short path for one number on each side.
enum class fast_kind : unsigned char {
    general,
    numbers,  // arithmetic, comparison, bit and logical operators
    assign,   // = and the assignment forms
    step,     // ++ and --
    index,    // a[i]
    negate,   // !x
    call,     // f(x)
};

constexpr auto make_fast_kinds()
{
    std::array<fast_kind, OPERATOR_TYPE_FUNCTION + 1> kinds{};
    for (operator_type_t t : {OPERATOR_TYPE_ADD, OPERATOR_TYPE_SUB, OPERATOR_TYPE_MUL, OPERATOR_TYPE_DIV,
                              OPERATOR_TYPE_MOD, OPERATOR_TYPE_LT, OPERATOR_TYPE_GT, OPERATOR_TYPE_LE,
                              OPERATOR_TYPE_GE, OPERATOR_TYPE_EQ, OPERATOR_TYPE_NE, OPERATOR_TYPE_VEQ,
                              OPERATOR_TYPE_VNE, OPERATOR_TYPE_AND, OPERATOR_TYPE_OR, OPERATOR_TYPE_XOR,
                              OPERATOR_TYPE_LSHIFT, OPERATOR_TYPE_RSHIFT, OPERATOR_TYPE_LOGAND,
                              OPERATOR_TYPE_LOGOR})
        kinds[t] = fast_kind::numbers;
    kinds[OPERATOR_TYPE_SUBST] = fast_kind::assign;
    for (int t = OPERATOR_TYPE_ADDEQ; t <= OPERATOR_TYPE_OREQ; ++t)
        kinds[t] = fast_kind::assign;
    for (operator_type_t t : {OPERATOR_TYPE_INC, OPERATOR_TYPE_DEC, OPERATOR_TYPE_INCA, OPERATOR_TYPE_DECA})
        kinds[t] = fast_kind::step;
    kinds[OPERATOR_TYPE_ARRAY] = fast_kind::index;
    kinds[OPERATOR_TYPE_NOT] = fast_kind::negate;
    kinds[OPERATOR_TYPE_FUNCTION] = fast_kind::call;
    return kinds;
}

constexpr auto fast_kinds = make_fast_kinds();

bool is_numbers_kind(operator_type_t t)
{
    return fast_kinds[t] == fast_kind::numbers;
}

int proc_operator_general(element_t x);

// A binary operator by the general rules after a short path declined it: operands that the short
// path only read are evaluated now, the others were evaluated once already.
int binary_fallback(element_t x, operator_type_t t, element_t l, bool l_done, element_t r, bool r_done)
{
    if (!l_done)
        QEL_TRY(proc_element(l));
    if (!r_done)
        QEL_TRY(proc_element(r));
    return proc_binary_rules(x, t, l->value, r->value);
}

// Each kind of operator with a short path has a function of its own, reached from the dispatch below
// by a tail call, so that each keeps only the registers and frame its own path needs.

[[gnu::noinline]] int proc_numbers(element_t x)
{
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr || r == nullptr)
        return proc_operator_general(x);
    value_t le = nullptr;
    value_t re = nullptr;
    bool l_done = false;
    bool r_done = false;
    QEL_TRY(operand(l, &le, &l_done));
    QEL_TRY(operand(r, &re, &r_done));
    int rc = (le != nullptr && re != nullptr) ? numbers_inline(x->value, t, le, re) : 1;
    if (rc == 1)
        rc = binary_fallback(x, t, l, l_done, r, r_done);
    if (rc < 0)
        return rc;
    if ((l->flags & r->flags & ELEMENT_FLAG_FIXED) != 0)
        x->flags |= ELEMENT_FLAG_FIXED;
    return 0;
}

[[gnu::noinline]] int proc_assign(element_t x)
{
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr || r == nullptr)
        return proc_operator_general(x);
    value_t le = nullptr;
    value_t re = nullptr;
    bool l_done = false;
    bool r_done = false;
    QEL_TRY(operand(l, &le, &l_done));
    QEL_TRY(operand(r, &re, &r_done));
    if (le != nullptr && re != nullptr) {
        if (const int rc = assign_number(t, le, re, x->value); rc != 0)
            return rc < 0 ? rc : 0;
    }
    return binary_fallback(x, t, l, l_done, r, r_done);
}

[[gnu::noinline]] int proc_step(element_t x)
{
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    if (l == nullptr)
        return proc_operator_general(x);
    // An integer variable counted up or down.
    value_t oe = leaf_entity(l);
    value_t xv = x->value;
    if (oe != nullptr && oe->type == VALUE_TYPE_INTEGER && oe->flags == 0 && xv->next == nullptr &&
        value_takes_number(xv)) {
        const integer_t n = oe->val.integer;
        const integer_t m = integer_add_wrap(n, (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_INCA) ? 1 : -1);
        xv->type = VALUE_TYPE_INTEGER;
        xv->val.integer = (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_DEC) ? m : n;
        oe->val.integer = m;
        return 0;
    }
    QEL_TRY(proc_element(l));
    return proc_monadic(x, t, l);
}

[[gnu::noinline]] int proc_index(element_t x)
{
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    // An element of an array named by a variable, at an index given by one leaf.
    if (l != nullptr && r != nullptr && r->type == ELEMENT_TYPE_ELEMENTS && (r->flags & ELEMENT_FLAG_RAW) == 0) {
        element_t tree = r->param.elements.head;
        value_t ae = leaf_entity(l);
        value_t ie = (tree != nullptr && tree->next == nullptr) ? leaf_entity(tree) : nullptr;
        if (ae != nullptr && ie != nullptr && ae->type == VALUE_TYPE_ARRAY && ie->type == VALUE_TYPE_INTEGER &&
            ae->val.array.a != nullptr) {
            const long at = static_cast<long>(ae->val.array.offset) + ie->val.integer;
            value_t element = nullptr;
            if (at < INT_MIN || at > INT_MAX)
                return QEL_ERRCODE_ARRAY_OUT_OF_RANGE;
            QEL_TRY(array_get_value(ae->val.array.a, static_cast<int>(at), &element));
            return value_refer(x->value, element);
        }
    }
    return proc_operator_general(x);
}

[[gnu::noinline]] int proc_negate(element_t x)
{
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr || r != nullptr)
        return proc_operator_general(x);
    value_t oe = nullptr;
    bool done = false;
    QEL_TRY(operand(l, &oe, &done));
    value_t xv = x->value;
    if (oe != nullptr && oe->type != VALUE_TYPE_VECTOR && value_takes_number(xv) && xv->next == nullptr) {
        const int truth = oe->type == VALUE_TYPE_INTEGER ? (oe->val.integer != 0 ? 1 : 0) : value_is_true(oe);
        if (truth < 0)
            return truth;
        xv->type = VALUE_TYPE_INTEGER;
        xv->val.integer = truth == 0 ? 1 : 0;
    } else {
        if (!done)
            QEL_TRY(proc_element(l));
        QEL_TRY(proc_monadic(x, t, l));
    }
    if ((l->flags & ELEMENT_FLAG_FIXED) != 0)
        x->flags |= ELEMENT_FLAG_FIXED;
    return 0;
}

// SIN(x) and the other floating-point functions of one number, called with one number whose element
// changes from run to run, into the record of the previous call's result: the function applied and
// the result stored in place, as the handler would store it, without building the argument list.
// False, with nothing done, for anything else (the first call, a result held elsewhere, another type).
bool call_unary(element_t x, element_t l, element_t tree)
{
    value_t le = value_entity(l->value);
    if (le == nullptr || le->type != VALUE_TYPE_FUNCTION || le->val.function == nullptr ||
        le->val.function->unary == nullptr || (tree->flags & ELEMENT_FLAG_FIXED) != 0)
        return false;
    value_t tv = tree->value;
    if (tv == nullptr || tv->next != nullptr)
        return false;
    value_t a = value_entity(tv);
    if (a == nullptr || (a->type != VALUE_TYPE_FLOAT && a->type != VALUE_TYPE_INTEGER))
        return false;
    value_t xv = x->value;
    value_t result = xv->type == VALUE_TYPE_VALUE && xv->next == nullptr ? xv->val.value : nullptr;
    if (result == nullptr || result->refcount != 1 || result->next != nullptr || result->type != VALUE_TYPE_FLOAT ||
        result->flags != 0)
        return false;
    const double arg = a->type == VALUE_TYPE_FLOAT ? a->val.floating : a->val.integer;
    result->val.floating = le->val.function->unary(arg);
    return true;
}

// A label called with one number, F(x): its list of one is made on the call stack directly, without the
// argument list's value.  1 when called, 0 when the call needs the general way, or an error.
[[gnu::noinline]] int call_label_number(element_t x, element_t l, element_t r, element_t tree)
{
    value_t le = value_entity(l->value);
    if (le == nullptr || le->type != VALUE_TYPE_LABEL || tree->value == nullptr || tree->value->next != nullptr)
        return 0;
    value_t a = value_entity(tree->value);
    if (a == nullptr || (a->type != VALUE_TYPE_INTEGER && a->type != VALUE_TYPE_FLOAT))
        return 0;
    r->flags &= ~ELEMENT_FLAG_FIXED;
    QEL_TRY(call_label(x->value, le->val.label, tree->value, true));
    return 1;
}

[[gnu::noinline]] int proc_call_element(element_t x)
{
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr || r == nullptr)
        return proc_operator_general(x);
    QEL_TRY(proc_element(l));
    element_t tree = r->type == ELEMENT_TYPE_ELEMENTS ? r->param.elements.head : nullptr;
    if (tree != nullptr && tree->next == nullptr && (r->flags & ELEMENT_FLAG_FIXED) == 0) {
        // An argument list of one expression, the usual F(x), without the general list walk.
        QEL_TRY(proc_element(tree));
        if (call_unary(x, l, tree))
            return 0;
        if (const int rc = call_label_number(x, l, r, tree); rc != 0)
            return rc < 0 ? rc : 0;
        QEL_TRY(build_list(r));
        if ((tree->flags & ELEMENT_FLAG_FIXED) != 0)
            r->flags |= ELEMENT_FLAG_FIXED;
    } else {
        QEL_TRY(proc_element(r));
    }
    QEL_TRY(proc_call(x, l, r));
    if ((l->flags & r->flags & ELEMENT_FLAG_FIXED) != 0)
        x->flags |= ELEMENT_FLAG_FIXED;
    return 0;
}

// An operator element, then its fixed mark.  Kept out of line: the walk's leaves stay cheap.
[[gnu::noinline]] int proc_operator_element(element_t x)
{
    switch (fast_kinds[x->param.ope.op->type]) {
    case fast_kind::numbers: return proc_numbers(x);
    case fast_kind::assign: return proc_assign(x);
    case fast_kind::step: return proc_step(x);
    case fast_kind::index: return proc_index(x);
    case fast_kind::negate: return proc_negate(x);
    case fast_kind::call: return proc_call_element(x);
    case fast_kind::general: break;
    }
    return proc_operator_general(x);
}

// Any operator by the general rules, then its fixed mark.
[[gnu::noinline]] int proc_operator_general(element_t x)
{
    operator_t op = x->param.ope.op;
    QEL_TRY(proc_operator(x));
    if ((op->flags & OPERATOR_FLAG_FIXED) != 0) {
        element_t l = x->param.ope.args[0];
        element_t r = x->param.ope.args[1];
        const bool fixed = op->subtype == OPERATOR_SUBTYPE_NONE ||
                           (l != nullptr && (l->flags & ELEMENT_FLAG_FIXED) != 0 &&
                            (r == nullptr || (r->flags & ELEMENT_FLAG_FIXED) != 0));
        if (fixed)
            x->flags |= ELEMENT_FLAG_FIXED;
    }
    return 0;
}

[[gnu::noinline]] int proc_list_element(element_t x)
{
    return proc_list(x);
}

// Evaluates one element into its own value record.  Literals and variables, the leaves of nearly
// every tree, are handled here inline.
[[gnu::always_inline]] inline int proc_element(element_t x)
{
    if ((x->flags & ELEMENT_FLAG_FIXED) != 0 && !qel_is_nofixed())
        return 0;
    switch (x->type) {
    case ELEMENT_TYPE_VARIABLE: {
        value_t v = x->param.variable->value;
        value_t xv = x->value;
        if (xv->type != VALUE_TYPE_VALUE || xv->val.value != v)
            QEL_TRY(value_set_value(xv, v));
        if ((v->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0)
            x->flags |= ELEMENT_FLAG_FIXED;
        return 0;
    }
    case ELEMENT_TYPE_OPERATOR:
        return proc_operator_element(x);
    case ELEMENT_TYPE_INTEGER:
    case ELEMENT_TYPE_STRING:
    case ELEMENT_TYPE_FLOAT:
        x->flags |= ELEMENT_FLAG_FIXED;
        return 0;
    case ELEMENT_TYPE_ELEMENTS:
        return proc_list_element(x);
    default:
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_OPERATOR;
    }
}

void clean_list(element_t e);

void clean_element(element_t e)
{
    e->flags &= ~ELEMENT_FLAG_FIXED;
    if (e->value != nullptr && (e->value->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) == 0) {
        value_clear(e->value);
        value_shrink_value(&e->value->next);
    }
    if (e->type == ELEMENT_TYPE_VARIABLE)
        value_clear(e->param.variable->value);
    each_held_list(e, clean_list);
}

void clean_list(element_t e)
{
    for (; e != nullptr; e = e->next)
        clean_element(e);
}

}  // namespace

// -------------------------------------------------------------------------------------------------------
// Module interface

void formula_init()
{
    element_num = 0;
    pool = nullptr;
    pool_num = 0;
}

int formula_done()
{
    while (pool != nullptr) {
        element_t e = pool;
        pool = e->next;
        --pool_num;
        QEL_TRY(memory_free(e));
    }
    return 0;
}

int formula_check()
{
    return (element_num != 0 || pool_num != 0) ? QEL_ERRCODE_FORMULA_NOT_EMPTY : 0;
}

int formula_alloc_num()
{
    return element_num;
}

int formula_pool_num()
{
    return pool_num;
}

int formula_element_size()
{
    return static_cast<int>(sizeof(element));
}

int formula_get_symbol(char* dname, const char* name)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    if (!is_symbol_start(p[0]))
        return 0;
    int n = 0;
    while (is_symbol_char(p[n])) {
        if (n >= SYMBOL_NAME_MAX)
            return QEL_ERRCODE_QEL_SYMBOL_TOO_LONG;
        dname[n] = static_cast<char>(p[n] < 0x80 ? std::toupper(p[n]) : p[n]);
        ++n;
    }
    dname[n] = '\0';
    return n;
}

int formula_parse(char* formula, char** endp, element_t* elementp, const char* terminator)
{
    element_t list = nullptr;
    char* end = nullptr;
    QEL_TRY(lex(&list, formula, &end, terminator != nullptr ? terminator : ",;", 0));
    if (const int rc = parse_list(&list); rc < 0) {
        free_list(list);
        if (elementp != nullptr)
            *elementp = nullptr;
        return rc;
    }
    if (endp != nullptr)
        *endp = end;
    if (elementp != nullptr)
        *elementp = list;
    else
        free_list(list);
    return 0;
}

int formula_free(element_t* elementp)
{
    if (elementp == nullptr)
        return 0;
    free_list(*elementp);
    *elementp = nullptr;
    return 0;
}

int formula_clean(element_t element)
{
    clean_list(element);
    return 0;
}

namespace {

// The integer result of V = A op B stored as the whole statement's walk would leave it: in the
// operator's result, the assignment's result and the variable.
[[gnu::always_inline]] inline void store_assigned(integer_t v, value_t rv, value_t xv, value_t le)
{
    rv->type = VALUE_TYPE_INTEGER;
    rv->val.integer = v;
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = v;
    le->type = VALUE_TYPE_INTEGER;
    le->val.integer = v;
}

// V += B or V -= B on an integer variable whose operands were checked: the variable and the
// operator's result both take the new value.
[[gnu::always_inline]] inline void store_added(operator_type_t t, value_t le, integer_t b, value_t xv)
{
    const integer_t n = t == OPERATOR_TYPE_ADDEQ ? integer_add_wrap(le->val.integer, b)
                                                 : integer_sub_wrap(le->val.integer, b);
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = n;
    le->val.integer = n;
}

// ++ or -- on an integer variable whose operand was checked: the variable stepped by one, the result
// its new value (before it) or its old one (after it).
[[gnu::always_inline]] inline void store_counted(operator_type_t t, value_t oe, value_t xv)
{
    const integer_t n = oe->val.integer;
    const integer_t m = integer_add_wrap(n, (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_INCA) ? 1 : -1);
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = (t == OPERATOR_TYPE_INC || t == OPERATOR_TYPE_DEC) ? m : n;
    oe->val.integer = m;
}

// The statement V = A op B with integers in V, A and B (variables or literals) and op an integer
// operator or a comparison: the body of most counting loops, done here in one step with the records
// written exactly as the general walk writes them.  false when the general walk must run.
[[gnu::always_inline]] inline bool assign_integers(element_t x, element_t l, element_t r)
{
    if (r == nullptr || l->type != ELEMENT_TYPE_VARIABLE || r->type != ELEMENT_TYPE_OPERATOR ||
        (r->flags & ELEMENT_FLAG_FIXED) != 0)
        return false;
    const operator_type_t t = r->param.ope.op->type;
    if (t != OPERATOR_TYPE_ADD && t != OPERATOR_TYPE_SUB && t != OPERATOR_TYPE_MUL && !is_compare(t))
        return false;
    element_t a = r->param.ope.args[0];
    element_t b = r->param.ope.args[1];
    if (a == nullptr || b == nullptr)
        return false;
    value_t le = leaf_entity(l);
    if (le == nullptr || !value_takes_number(le))
        return false;
    value_t ae = leaf_entity(a);
    value_t be = ae != nullptr ? leaf_entity(b) : nullptr;
    if (be == nullptr || ae->type != VALUE_TYPE_INTEGER || be->type != VALUE_TYPE_INTEGER)
        return false;
    value_t rv = r->value;
    value_t xv = x->value;
    if (rv->next != nullptr || xv->next != nullptr || !value_takes_number(rv) || !value_takes_number(xv))
        return false;
    integer_t v = 0;
    if (!integer_shape_op(t, ae->val.integer, be->val.integer, &v))
        return false;
    if ((a->flags & b->flags & ELEMENT_FLAG_FIXED) != 0)
        r->flags |= ELEMENT_FLAG_FIXED;
    store_assigned(v, rv, xv, le);
    return true;
}

// An integer variable counted up or down by one: ++ and -- on either side.
[[gnu::noinline]] bool count_integer(element_t x, operator_type_t t, element_t l)
{
    value_t oe = leaf_entity(l);
    value_t xv = x->value;
    if (oe == nullptr || oe->type != VALUE_TYPE_INTEGER || oe->flags != 0 || xv->next != nullptr ||
        !value_takes_number(xv))
        return false;
    store_counted(t, oe, xv);
    return true;
}

// The integer records two leaves read, when both hold integers and the operator's result slot takes a
// number: the operands of the loop steps and conditions below.
[[gnu::always_inline]] inline bool integer_leaves(element_t x, element_t l, element_t r, value_t* lep, value_t* rep)
{
    if (r == nullptr)
        return false;
    value_t le = leaf_entity(l);
    value_t re = le != nullptr ? leaf_entity(r) : nullptr;
    value_t xv = x->value;
    if (re == nullptr || le->type != VALUE_TYPE_INTEGER || re->type != VALUE_TYPE_INTEGER || xv->next != nullptr ||
        !value_takes_number(xv))
        return false;
    *lep = le;
    *rep = re;
    return true;
}

// An integer variable counted by += or -= an integer leaf.
[[gnu::noinline]] bool add_integer(element_t x, operator_type_t t, element_t l, element_t r)
{
    value_t le = nullptr;
    value_t re = nullptr;
    if (!integer_leaves(x, l, r, &le, &re) || le->flags != 0)
        return false;
    store_added(t, le, re->val.integer, x->value);
    return true;
}

// A comparison of two integer leaves: a loop condition.
[[gnu::noinline]] bool compare_integers(element_t x, operator_type_t t, element_t l, element_t r)
{
    value_t le = nullptr;
    value_t re = nullptr;
    if (!integer_leaves(x, l, r, &le, &re))
        return false;
    value_t xv = x->value;
    integer_t n = 0;
    if (!integer_shape_op(t, le->val.integer, re->val.integer, &n))
        return false;
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = n;
    if ((l->flags & r->flags & ELEMENT_FLAG_FIXED) != 0)
        x->flags |= ELEMENT_FLAG_FIXED;
    return true;
}

[[gnu::noinline]] bool assign_shape(element_t x, element_t l, element_t r)
{
    return assign_integers(x, l, r);
}

// A whole formula that is one of the shapes loops are made of: V = A op B, A op B over two integer
// leaves (a loop condition), or an integer variable counted up or down (a loop step: ++, --, += or
// -= an integer leaf).  Each is computed as the general walk computes it, without its dispatch; false
// when that walk must run.  Each shape has a function of its own, reached by a tail call, so that
// each keeps only the registers its own path needs; a statement's assignment is taken inline
// (assign_inline), which pays where the statement is the whole loop body.
template <bool assign_inline>
[[gnu::always_inline]] inline bool proc_loop_shape(element_t x)
{
    if (x->type != ELEMENT_TYPE_OPERATOR || (x->flags & ELEMENT_FLAG_FIXED) != 0)
        return false;
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr)
        return false;
    switch (t) {
    case OPERATOR_TYPE_SUBST:
        return assign_inline ? assign_integers(x, l, r) : assign_shape(x, l, r);
    case OPERATOR_TYPE_INC:
    case OPERATOR_TYPE_DEC:
    case OPERATOR_TYPE_INCA:
    case OPERATOR_TYPE_DECA:
        return count_integer(x, t, l);
    case OPERATOR_TYPE_ADDEQ:
    case OPERATOR_TYPE_SUBEQ:
        return add_integer(x, t, l, r);
    case OPERATOR_TYPE_LT:
    case OPERATOR_TYPE_GT:
    case OPERATOR_TYPE_LE:
    case OPERATOR_TYPE_GE:
    case OPERATOR_TYPE_EQ:
    case OPERATOR_TYPE_NE:
        return compare_integers(x, t, l, r);
    default:
        return false;
    }
}

// A whole formula's tree, classified once by the form of its tree (which never changes after parsing):
// the bits of its flags above the element flags keep the index of a function made for exactly that
// form (the operator, and which operands are variables rather than literals), so that the loop shapes
// need not walk the tree to find out what it is.  The values themselves are checked on every pass,
// and any that does not fit (a reference, a float, a constant variable, a result slot holding
// something else) sends the formula down the checks of proc_loop_shape and then the general walk.
constexpr unsigned SHAPE_SHIFT = 8;
constexpr unsigned SHAPE_MASK = 0xffu << SHAPE_SHIFT;
constexpr unsigned SHAPE_UNSET = 0;  // not classified yet
constexpr unsigned SHAPE_OTHER = 1;  // none of the shapes

// The integer a classified leaf reads, the record itself: a variable's own record when it holds an
// integer and may be read as the leaf rules read it (neither CONST nor DISCARD: those leave the walk
// to the general rules), a literal's result slot when it holds an integer.  nullptr otherwise.
template <bool variable>
[[gnu::always_inline]] inline value_t shape_leaf(element_t e)
{
    value_t v = variable ? e->param.variable->value : e->value;
    if (v->type != VALUE_TYPE_INTEGER || (variable && (v->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0))
        return nullptr;
    return v;
}

// value_takes_number with the flags left to the caller, and the usual type, an integer, tested first.
[[gnu::always_inline]] inline bool number_type(value_t v)
{
    return v->type == VALUE_TYPE_INTEGER || value_takes_number(v);
}

// A result slot a number goes into by a plain store.
[[gnu::always_inline]] inline bool shape_slot(value_t xv)
{
    return xv->next == nullptr && xv->flags == 0 && number_type(xv);
}

template <operator_type_t op>
[[gnu::always_inline]] inline integer_t shape_op(integer_t a, integer_t b)
{
    integer_t v = 0;
    integer_shape_op(op, a, b, &v);
    return v;
}

// V = A op B.
template <operator_type_t op, bool a_var, bool b_var>
[[gnu::always_inline]] inline bool shape_assign(element_t x)
{
    element_t r = x->param.ope.args[1];
    value_t le = x->param.ope.args[0]->param.variable->value;
    value_t ae = shape_leaf<a_var>(r->param.ope.args[0]);
    value_t be = shape_leaf<b_var>(r->param.ope.args[1]);
    value_t rv = r->value;
    value_t xv = x->value;
    if (ae == nullptr || be == nullptr || (r->flags & ELEMENT_FLAG_FIXED) != 0 || rv->next != nullptr ||
        xv->next != nullptr || (le->flags | rv->flags | xv->flags) != 0 || !number_type(le) || !number_type(rv) ||
        !number_type(xv))
        return false;
    const integer_t v = shape_op<op>(ae->val.integer, be->val.integer);
    store_assigned(v, rv, xv, le);
    return true;
}

// A op B alone: a comparison, such as a condition, or arithmetic, such as a result to return.
template <operator_type_t op, bool a_var, bool b_var>
[[gnu::always_inline]] inline bool shape_binary(element_t x)
{
    value_t ae = shape_leaf<a_var>(x->param.ope.args[0]);
    value_t be = shape_leaf<b_var>(x->param.ope.args[1]);
    value_t xv = x->value;
    if (ae == nullptr || be == nullptr || !shape_slot(xv))
        return false;
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = shape_op<op>(ae->val.integer, be->val.integer);
    return true;
}

// V += B or V -= B.
template <operator_type_t op, bool b_var>
[[gnu::always_inline]] inline bool shape_addeq(element_t x)
{
    value_t le = x->param.ope.args[0]->param.variable->value;
    value_t be = shape_leaf<b_var>(x->param.ope.args[1]);
    value_t xv = x->value;
    if (be == nullptr || le->type != VALUE_TYPE_INTEGER || le->flags != 0 || !shape_slot(xv))
        return false;
    store_added(op, le, be->val.integer, xv);
    return true;
}

// V++, V--, ++V or --V.
template <operator_type_t op>
[[gnu::always_inline]] inline bool shape_count(element_t x)
{
    value_t oe = x->param.ope.args[0]->param.variable->value;
    value_t xv = x->value;
    if (oe->type != VALUE_TYPE_INTEGER || oe->flags != 0 || !shape_slot(xv))
        return false;
    store_counted(op, oe, xv);
    return true;
}

// The element A[i] names, when the shapes can take the index: A a variable holding an array, i a
// leaf holding an integer within it, and the index's result place a plain reference that
// value_refer moves by its short path (or that names the element already).  nullptr otherwise, with
// nothing changed; the general walk then reports what there is to report.
template <bool i_var>
[[gnu::always_inline]] inline value_t shape_index(element_t l)
{
    value_t ae = l->param.ope.args[0]->param.variable->value;
    value_t ie = shape_leaf<i_var>(l->param.ope.args[1]->param.elements.head);
    value_t lv = l->value;
    if (ie == nullptr || ae->type != VALUE_TYPE_ARRAY || (ae->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0 ||
        ae->val.array.a == nullptr || (l->flags & ELEMENT_FLAG_FIXED) != 0 || lv->type != VALUE_TYPE_VALUE ||
        lv->flags != 0 || lv->next != nullptr)
        return nullptr;
    const long at = static_cast<long>(ae->val.array.offset) + ie->val.integer;
    value_t element = nullptr;
    if (at < INT_MIN || at > INT_MAX || array_get_value(ae->val.array.a, static_cast<int>(at), &element) < 0)
        return nullptr;
    value_t old = lv->val.value;
    if (old != element && (old == nullptr || old->refcount <= 1))
        return nullptr;
    return element;
}

// Moves the index's result place to the element shape_index found, as value_refer does.
[[gnu::always_inline]] inline void shape_refer(element_t l, value_t element)
{
    value_t lv = l->value;
    value_t old = lv->val.value;
    if (old != element) {
        ++element->refcount;
        --old->refcount;
        lv->val.value = element;
    }
}

// A[i] = B.
template <bool i_var, bool b_var>
[[gnu::always_inline]] inline bool shape_index_assign(element_t x)
{
    element_t l = x->param.ope.args[0];
    value_t be = shape_leaf<b_var>(x->param.ope.args[1]);
    value_t xv = x->value;
    if (be == nullptr || !shape_slot(xv))
        return false;
    value_t element = shape_index<i_var>(l);
    if (element == nullptr || element->flags != 0 || !number_type(element))
        return false;
    shape_refer(l, element);
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = be->val.integer;
    element->type = VALUE_TYPE_INTEGER;
    element->val.integer = be->val.integer;
    return true;
}

// !A[i].
template <bool i_var>
[[gnu::always_inline]] inline bool shape_not_index(element_t x)
{
    element_t l = x->param.ope.args[0];
    value_t xv = x->value;
    if (!shape_slot(xv))
        return false;
    value_t element = shape_index<i_var>(l);
    if (element == nullptr || element->type != VALUE_TYPE_INTEGER)
        return false;
    shape_refer(l, element);
    xv->type = VALUE_TYPE_INTEGER;
    xv->val.integer = element->val.integer == 0 ? 1 : 0;
    return true;
}

// V = L(A op B) and V = L(A): a label called with one number and its result assigned to a variable,
// the usual use of a label as a function.  The argument is worked out into its element's result place
// and the label called as the general walk calls it, then the result assigned by the same rules, so
// that every record ends as the walk leaves it.  Anything that does not fit (an element not yet
// referring to its variable, a float or constant operand, a result place holding something else, a
// variable that is not a label) sends the statement to the general walk before anything is done.
template <operator_type_t op, bool a_var, bool b_var, bool one_leaf>
int shape_call_assign(element_t x, value_t* valuep)
{
    element_t l = x->param.ope.args[0];
    element_t c = x->param.ope.args[1];
    element_t f = c->param.ope.args[0];
    element_t r = c->param.ope.args[1];
    element_t tree = r->param.elements.head;
    value_t fv = f->param.variable->value;
    value_t le = leaf_entity(l);
    value_t xv = x->value;
    if (le == nullptr || (c->flags & ELEMENT_FLAG_FIXED) != 0 || f->value->type != VALUE_TYPE_VALUE ||
        f->value->val.value != fv)
        return formula_proc(x, valuep);
    value_t lab = fv->type == VALUE_TYPE_VALUE ? value_entity(fv) : fv;
    if (lab == nullptr || lab->type != VALUE_TYPE_LABEL || lab->val.label == nullptr) {
        // A function's call (or anything else) goes the general way from now on, without these checks.
        x->flags = (x->flags & ~SHAPE_MASK) | (SHAPE_OTHER << SHAPE_SHIFT);
        return formula_proc(x, valuep);
    }
    value_t arg = tree->value;
    if constexpr (one_leaf) {
        if constexpr (a_var) {
            // The argument's element refers to the variable already (the first pass made it so).
            value_t v = tree->param.variable->value;
            if (arg->type != VALUE_TYPE_VALUE || arg->val.value != v || arg->next != nullptr ||
                (v->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0)
                return formula_proc(x, valuep);
            value_t a = v->type == VALUE_TYPE_VALUE ? value_entity(v) : v;
            if (a == nullptr || (a->type != VALUE_TYPE_INTEGER && a->type != VALUE_TYPE_FLOAT))
                return formula_proc(x, valuep);
        } else if (arg->type != VALUE_TYPE_INTEGER || arg->next != nullptr) {
            return formula_proc(x, valuep);
        }
    } else {
        value_t ae = shape_leaf<a_var>(tree->param.ope.args[0]);
        value_t be = shape_leaf<b_var>(tree->param.ope.args[1]);
        if (ae == nullptr || be == nullptr || (tree->flags & ELEMENT_FLAG_FIXED) != 0 || !shape_slot(arg))
            return formula_proc(x, valuep);
        arg->type = VALUE_TYPE_INTEGER;
        arg->val.integer = shape_op<op>(ae->val.integer, be->val.integer);
    }
    r->flags &= ~ELEMENT_FLAG_FIXED;
    QEL_TRY(call_label(c->value, lab->val.label, arg, true));
    // The result, as the general assignment takes it: a number by a plain store, anything else by the
    // rules (the call is not made again).
    value_t cv = c->value;
    value_t re = cv->next == nullptr ? operand_entity(cv) : nullptr;
    if (re != nullptr) {
        if (const int rc = assign_number(OPERATOR_TYPE_SUBST, le, re, xv); rc != 0) {
            if (rc < 0)
                return rc;
            if (valuep != nullptr)
                *valuep = xv;
            return 0;
        }
    }
    QEL_TRY(binary_fallback(x, OPERATOR_TYPE_SUBST, l, false, c, true));
    if (valuep != nullptr)
        *valuep = xv;
    return 0;
}

using shape_fn = bool (*)(element_t x);

// The table's layout: each operator of a kind takes three rows for its operands (variable and
// variable, variable and literal, literal and variable; two literals are left to the general walk,
// which marks such a result final), or two for += and -= (a variable or a literal on the right);
// A[i] = B takes four (i and B each a variable or a literal) and !A[i] two.
constexpr operator_type_t assign_ops[] = {OPERATOR_TYPE_ADD, OPERATOR_TYPE_SUB, OPERATOR_TYPE_MUL,
                                          OPERATOR_TYPE_LT,  OPERATOR_TYPE_GT,  OPERATOR_TYPE_LE,
                                          OPERATOR_TYPE_GE,  OPERATOR_TYPE_EQ,  OPERATOR_TYPE_NE};
constexpr operator_type_t addeq_ops[] = {OPERATOR_TYPE_ADDEQ, OPERATOR_TYPE_SUBEQ};
constexpr operator_type_t count_ops[] = {OPERATOR_TYPE_INC, OPERATOR_TYPE_DEC, OPERATOR_TYPE_INCA,
                                         OPERATOR_TYPE_DECA};
constexpr unsigned SHAPE_ASSIGN_FIRST = 2;
constexpr unsigned SHAPE_BINARY_FIRST = SHAPE_ASSIGN_FIRST + 3 * std::size(assign_ops);
constexpr unsigned SHAPE_ADDEQ_FIRST = SHAPE_BINARY_FIRST + 3 * std::size(assign_ops);
constexpr unsigned SHAPE_COUNT_FIRST = SHAPE_ADDEQ_FIRST + 2 * std::size(addeq_ops);
constexpr unsigned SHAPE_INDEX_ASSIGN_FIRST = SHAPE_COUNT_FIRST + std::size(count_ops);
constexpr unsigned SHAPE_NOT_INDEX_FIRST = SHAPE_INDEX_ASSIGN_FIRST + 4;
constexpr unsigned SHAPE_CALL_FIRST = SHAPE_NOT_INDEX_FIRST + 2;
constexpr unsigned SHAPE_CALL_LEAF_FIRST = SHAPE_CALL_FIRST + 3 * std::size(assign_ops);
constexpr unsigned SHAPE_NUM = SHAPE_CALL_LEAF_FIRST + 2;

template <size_t... i>
constexpr void put_call_assigns(std::array<int (*)(element_t, value_t*), SHAPE_NUM>& t, std::index_sequence<i...>)
{
    ((t[SHAPE_CALL_FIRST + 3 * i] = shape_call_assign<assign_ops[i], true, true, false>,
      t[SHAPE_CALL_FIRST + 3 * i + 1] = shape_call_assign<assign_ops[i], true, false, false>,
      t[SHAPE_CALL_FIRST + 3 * i + 2] = shape_call_assign<assign_ops[i], false, true, false>),
     ...);
}

// The statements of the call rows, which make the call themselves (the other rows' functions only
// report whether they took the tree).
constexpr std::array<int (*)(element_t, value_t*), SHAPE_NUM> make_call_shapes()
{
    std::array<int (*)(element_t, value_t*), SHAPE_NUM> t{};
    put_call_assigns(t, std::make_index_sequence<std::size(assign_ops)>());
    t[SHAPE_CALL_LEAF_FIRST] = shape_call_assign<OPERATOR_TYPE_SUBST, true, false, true>;
    t[SHAPE_CALL_LEAF_FIRST + 1] = shape_call_assign<OPERATOR_TYPE_SUBST, false, false, true>;
    return t;
}

constexpr auto call_shapes = make_call_shapes();

using shape_table = std::array<shape_fn, SHAPE_NUM>;

template <size_t... i>
constexpr void put_assigns(shape_table& t, std::index_sequence<i...>)
{
    ((t[SHAPE_ASSIGN_FIRST + 3 * i] = shape_assign<assign_ops[i], true, true>,
      t[SHAPE_ASSIGN_FIRST + 3 * i + 1] = shape_assign<assign_ops[i], true, false>,
      t[SHAPE_ASSIGN_FIRST + 3 * i + 2] = shape_assign<assign_ops[i], false, true>),
     ...);
}

template <size_t... i>
constexpr void put_binaries(shape_table& t, std::index_sequence<i...>)
{
    ((t[SHAPE_BINARY_FIRST + 3 * i] = shape_binary<assign_ops[i], true, true>,
      t[SHAPE_BINARY_FIRST + 3 * i + 1] = shape_binary<assign_ops[i], true, false>,
      t[SHAPE_BINARY_FIRST + 3 * i + 2] = shape_binary<assign_ops[i], false, true>),
     ...);
}

template <size_t... i>
constexpr void put_addeqs(shape_table& t, std::index_sequence<i...>)
{
    ((t[SHAPE_ADDEQ_FIRST + 2 * i] = shape_addeq<addeq_ops[i], true>,
      t[SHAPE_ADDEQ_FIRST + 2 * i + 1] = shape_addeq<addeq_ops[i], false>),
     ...);
}

template <size_t... i>
constexpr void put_counts(shape_table& t, std::index_sequence<i...>)
{
    ((t[SHAPE_COUNT_FIRST + i] = shape_count<count_ops[i]>), ...);
}

constexpr shape_table make_shapes()
{
    shape_table t{};
    put_assigns(t, std::make_index_sequence<std::size(assign_ops)>());
    put_binaries(t, std::make_index_sequence<std::size(assign_ops)>());
    put_addeqs(t, std::make_index_sequence<std::size(addeq_ops)>());
    put_counts(t, std::make_index_sequence<std::size(count_ops)>());
    t[SHAPE_INDEX_ASSIGN_FIRST] = shape_index_assign<true, true>;
    t[SHAPE_INDEX_ASSIGN_FIRST + 1] = shape_index_assign<true, false>;
    t[SHAPE_INDEX_ASSIGN_FIRST + 2] = shape_index_assign<false, true>;
    t[SHAPE_INDEX_ASSIGN_FIRST + 3] = shape_index_assign<false, false>;
    t[SHAPE_NOT_INDEX_FIRST] = shape_not_index<true>;
    t[SHAPE_NOT_INDEX_FIRST + 1] = shape_not_index<false>;
    return t;
}

// Every classified shape's function, by its index (the first two rows, unset and other, are empty).
constexpr shape_table shapes = make_shapes();
static_assert(SHAPE_NUM <= (SHAPE_MASK >> SHAPE_SHIFT) + 1);

// 0 for a literal integer, 1 for a variable, -1 for anything else (a float literal never fits the
// shapes, which are integer ones).
int leaf_kind(element_t e)
{
    if (e == nullptr)
        return -1;
    if (e->type == ELEMENT_TYPE_VARIABLE)
        return 1;
    return e->type == ELEMENT_TYPE_INTEGER ? 0 : -1;
}

// The row of the operator in a kind's list, -1 when it has none.
template <size_t n>
int op_row(const operator_type_t (&ops)[n], operator_type_t t)
{
    for (size_t i = 0; i < n; ++i)
        if (ops[i] == t)
            return static_cast<int>(i);
    return -1;
}

// The row of two leaves within an operator's three, -1 when they are not leaves or both literals.
int leaves_row(element_t a, element_t b)
{
    const int ka = leaf_kind(a);
    const int kb = leaf_kind(b);
    if (ka < 0 || kb < 0 || ka + kb == 0)
        return -1;
    return ka == 1 ? (kb == 1 ? 0 : 1) : 2;
}

// For A[i] with A a variable and i one leaf: 0 when i is a variable, 1 when it is a literal; -1 for
// anything else.
int index_row(element_t l)
{
    if (l == nullptr || l->type != ELEMENT_TYPE_OPERATOR || l->param.ope.op->type != OPERATOR_TYPE_ARRAY)
        return -1;
    element_t a = l->param.ope.args[0];
    element_t list = l->param.ope.args[1];
    if (a == nullptr || a->type != ELEMENT_TYPE_VARIABLE || list == nullptr || list->type != ELEMENT_TYPE_ELEMENTS ||
        (list->flags & ELEMENT_FLAG_RAW) != 0 || list->param.elements.head == nullptr ||
        list->param.elements.head->next != nullptr)
        return -1;
    const int k = leaf_kind(list->param.elements.head);
    return k < 0 ? -1 : 1 - k;
}

// For F(x) with F a variable and x one leaf or one A op B of leaves: the row of the call shapes; other
// calls are none of the shapes.
unsigned call_row(element_t c)
{
    element_t f = c->param.ope.args[0];
    element_t list = c->param.ope.args[1];
    if (f == nullptr || f->type != ELEMENT_TYPE_VARIABLE || list == nullptr || list->type != ELEMENT_TYPE_ELEMENTS ||
        list->param.elements.head == nullptr || list->param.elements.head->next != nullptr)
        return SHAPE_OTHER;
    element_t tree = list->param.elements.head;
    if (const int k = leaf_kind(tree); k >= 0)
        return SHAPE_CALL_LEAF_FIRST + (1 - k);
    if (tree->type != ELEMENT_TYPE_OPERATOR)
        return SHAPE_OTHER;
    const int op = op_row(assign_ops, tree->param.ope.op->type);
    const int leaves = leaves_row(tree->param.ope.args[0], tree->param.ope.args[1]);
    return (op < 0 || leaves < 0) ? SHAPE_OTHER : SHAPE_CALL_FIRST + 3 * op + leaves;
}

// The shape index of a tree.
[[gnu::noinline]] unsigned classify_shape(element_t x)
{
    if (x->next != nullptr || x->type != ELEMENT_TYPE_OPERATOR)
        return SHAPE_OTHER;
    const operator_type_t t = x->param.ope.op->type;
    element_t l = x->param.ope.args[0];
    element_t r = x->param.ope.args[1];
    if (l == nullptr)
        return SHAPE_OTHER;
    if (t == OPERATOR_TYPE_NOT) {
        const int i = index_row(l);
        return (i < 0 || r != nullptr) ? SHAPE_OTHER : SHAPE_NOT_INDEX_FIRST + i;
    }
    if (t == OPERATOR_TYPE_SUBST) {
        if (const int i = index_row(l); i >= 0) {
            const int k = leaf_kind(r);
            return k < 0 ? SHAPE_OTHER : SHAPE_INDEX_ASSIGN_FIRST + 2 * i + (1 - k);
        }
        if (l->type != ELEMENT_TYPE_VARIABLE || r == nullptr || r->type != ELEMENT_TYPE_OPERATOR)
            return SHAPE_OTHER;
        if (r->param.ope.op->type == OPERATOR_TYPE_FUNCTION)
            return call_row(r);
        const int op = op_row(assign_ops, r->param.ope.op->type);
        const int leaves = leaves_row(r->param.ope.args[0], r->param.ope.args[1]);
        return (op < 0 || leaves < 0) ? SHAPE_OTHER : SHAPE_ASSIGN_FIRST + 3 * op + leaves;
    }
    if (const int op = op_row(assign_ops, t); op >= 0) {
        const int leaves = leaves_row(l, r);
        return leaves < 0 ? SHAPE_OTHER : SHAPE_BINARY_FIRST + 3 * op + leaves;
    }
    if (l->type != ELEMENT_TYPE_VARIABLE)
        return SHAPE_OTHER;
    if (const int op = op_row(addeq_ops, t); op >= 0) {
        const int k = leaf_kind(r);
        return k < 0 ? SHAPE_OTHER : SHAPE_ADDEQ_FIRST + 2 * op + (k == 1 ? 0 : 1);
    }
    if (const int op = op_row(count_ops, t); op >= 0)
        return SHAPE_COUNT_FIRST + op;
    return SHAPE_OTHER;
}

[[gnu::always_inline]] inline unsigned shape_of(unsigned flags)
{
    return (flags & SHAPE_MASK) >> SHAPE_SHIFT;
}

// Whether the classified path takes the tree: it has one of the shapes and its result is not final.
[[gnu::always_inline]] inline bool classified(unsigned flags)
{
    return shape_of(flags) > SHAPE_OTHER && (flags & ELEMENT_FLAG_FIXED) == 0;
}

// The loop shapes' checks for a tree the classified path did not take (classifying it first if it
// is new), then the general walk.  Out of line, so that the classified path saves no registers.
template <bool assign_inline>
[[gnu::noinline]] bool proc_shape_slow(element_t x)
{
    if (shape_of(x->flags) == SHAPE_UNSET)
        x->flags |= classify_shape(x) << SHAPE_SHIFT;
    return x->next == nullptr && proc_loop_shape<assign_inline>(x);
}

[[gnu::noinline]] int proc_statement_slow(element_t element, value_t* valuep)
{
    if (element != nullptr && proc_shape_slow<true>(element)) {
        if (valuep != nullptr)
            *valuep = element->value;
        return 0;
    }
    return formula_proc(element, valuep);
}

// A classified shape as a whole statement, which goes on to the slower paths itself when a value does
// not fit, so that the statement's dispatch ends in a jump.
template <size_t i>
int shape_statement(element_t x, value_t* valuep)
{
    if constexpr (call_shapes[i] != nullptr)
        return call_shapes[i](x, valuep);
    if constexpr (shapes[i] != nullptr) {
        if (shapes[i](x)) {
            if (valuep != nullptr)
                *valuep = x->value;
            return 0;
        }
    }
    return proc_statement_slow(x, valuep);
}

using shape_statement_fn = int (*)(element_t x, value_t* valuep);

template <size_t... i>
constexpr std::array<shape_statement_fn, SHAPE_NUM> make_shape_statements(std::index_sequence<i...>)
{
    return {shape_statement<i>...};
}

constexpr std::array<shape_statement_fn, SHAPE_NUM> shape_statements =
    make_shape_statements(std::make_index_sequence<SHAPE_NUM>());

// The same for formula_proc_shape: a classified shape that goes on to the loop shapes' checks itself.
template <size_t i>
bool shape_alone(element_t x)
{
    if constexpr (shapes[i] != nullptr) {
        if (shapes[i](x))
            return true;
    }
    return proc_shape_slow<false>(x);
}

template <size_t... i>
constexpr shape_table make_shapes_alone(std::index_sequence<i...>)
{
    return {shape_alone<i>...};
}

constexpr shape_table shapes_alone = make_shapes_alone(std::make_index_sequence<SHAPE_NUM>());

}  // namespace

int formula_proc_statement(element_t element, value_t* valuep)
{
    if (element != nullptr) {
        const unsigned flags = element->flags;
        if (classified(flags))
            return shape_statements[shape_of(flags)](element, valuep);
        // None of the shapes: straight to the general walk.
        if (shape_of(flags) == SHAPE_OTHER)
            return formula_proc(element, valuep);
    }
    return proc_statement_slow(element, valuep);
}

bool formula_proc_shape(element_t element)
{
    if (element == nullptr)
        return false;
    const unsigned flags = element->flags;
    if (classified(flags))
        return shapes_alone[shape_of(flags)](element);
    if (shape_of(flags) == SHAPE_OTHER)
        return false;
    return proc_shape_slow<false>(element);
}

int formula_proc(element_t element, value_t* valuep)
{
    value_t last = nullptr;
    for (element_t t = element; t != nullptr; t = t->next) {
        QEL_TRY(proc_element(t));
        last = t->value;
    }
    if (valuep != nullptr)
        *valuep = last;
    return 0;
}

element_type_t formula_get_type(element_t element)
{
    return element != nullptr ? element->type : ELEMENT_TYPE_NONE;
}

value_t formula_get_value(element_t element)
{
    return element != nullptr ? element->value : nullptr;
}

variable_t formula_get_variable(element_t element)
{
    return (element != nullptr && element->type == ELEMENT_TYPE_VARIABLE) ? element->param.variable : nullptr;
}

int formula_set_raw(element_t element)
{
    if (element == nullptr)
        return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    if (element->next == nullptr && is_bracket_list(element)) {
        element->flags |= ELEMENT_FLAG_RAW;
        return 0;
    }
    // Any other formula becomes a raw list of its trees, in place, so that holders of `element` keep it.
    element_t inner = nullptr;
    QEL_TRY(element_alloc(&inner));
    value_t value = nullptr;
    if (const int rc = value_alloc(&value); rc < 0) {
        free_element(inner);
        return rc;
    }
    *inner = *element;
    std::memset(&element->param, 0, sizeof(element->param));
    element->next = nullptr;
    element->type = ELEMENT_TYPE_ELEMENTS;
    element->flags = ELEMENT_FLAG_RAW | ELEMENT_FLAG_IMPLICIT;
    element->value = value;
    element->param.elements.head = inner;
    element->param.elements.op = operator_get(OPERATOR_TYPE_RBRACKET);
    return 0;
}

operator_t operator_get(operator_type_t type)
{
    for (const operator_row& row : operators)
        if (row.type == type)
            return &row;
    return nullptr;
}

int formula_dump(FILE* fp, element_t element)
{
    dump_list(fp, element);
    return 0;
}

int formula_operator_list(FILE* fp)
{
    std::fputs("Name\tPri\tType\tDir\tFlags\n", fp);
    for (int priority = 0; priority <= 13; ++priority) {
        for (unsigned direction : {OPERATOR_FLAG_R2L, OPERATOR_FLAG_L2R}) {
            for (int i = 0; i < OPERATOR_NUM - 1; ++i) {
                const operator_row& row = operators[i];
                if (row.priority != priority || (row.flags & direction) == 0)
                    continue;
                const char* word = row.word;
                if (row.type == OPERATOR_TYPE_NOP)
                    word = "NOP";
                else if (row.type == OPERATOR_TYPE_FUNCTION)
                    word = "FUNC";
                if (word == nullptr)
                    continue;
                std::fputs(word, fp);
                if (row.term != nullptr)
                    std::fputs(row.term, fp);
                std::fprintf(fp, "\t%d", row.priority);
                std::fputs(row.subtype == OPERATOR_SUBTYPE_NONE     ? "\tNONE"
                           : row.subtype == OPERATOR_SUBTYPE_BINARY ? "\tBINARY"
                                                                    : "\tMONADIC",
                           fp);
                std::fputs(direction == OPERATOR_FLAG_R2L ? "\tR->L" : "\tL->R", fp);
                std::fputs("\t(", fp);
                if ((row.flags & OPERATOR_FLAG_EFFECT) != 0)
                    std::fputs(" EFFECT", fp);
                if ((row.flags & OPERATOR_FLAG_FIXED) != 0)
                    std::fputs(" FIXED", fp);
                std::fputs(" )\n", fp);
            }
        }
    }
    std::fflush(fp);
    return 0;
}
