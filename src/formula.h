// Formulas: the lexer, the operator table and parser that turn expression text into element trees, and
// the evaluator that walks them.
#pragma once

#include <cstdio>

#include "qeltypes.h"

enum element_type_t : int {
    ELEMENT_TYPE_NONE = 0,
    ELEMENT_TYPE_SYMBOL = 1,
    ELEMENT_TYPE_INTEGER = 2,
    ELEMENT_TYPE_STRING = 3,
    ELEMENT_TYPE_FLOAT = 4,
    ELEMENT_TYPE_VARIABLE = 5,
    ELEMENT_TYPE_OPERATOR = 6,
    ELEMENT_TYPE_ELEMENTS = 7,
};

enum : unsigned {
    ELEMENT_FLAG_FIXED = 0x1,  // the value is final
    ELEMENT_FLAG_RAW = 0x2,    // a bracketed list or call result stays a VECTOR even with one value
    // A list made from a whole formula to keep its results a list; written back without brackets.
    ELEMENT_FLAG_IMPLICIT = 0x4,
    // Bits 8 to 15 belong to the evaluator: the form of a whole formula's tree, found on its first run.
};

enum operator_type_t : int {
    OPERATOR_TYPE_NONE = 0,
    OPERATOR_TYPE_NOP = 1,
    OPERATOR_TYPE_VEQ = 2,
    OPERATOR_TYPE_VNE = 3,
    OPERATOR_TYPE_LSHIFTEQ = 4,
    OPERATOR_TYPE_RSHIFTEQ = 5,
    OPERATOR_TYPE_INC = 6,
    OPERATOR_TYPE_DEC = 7,
    OPERATOR_TYPE_INCA = 8,
    OPERATOR_TYPE_DECA = 9,
    OPERATOR_TYPE_LSHIFT = 10,
    OPERATOR_TYPE_RSHIFT = 11,
    OPERATOR_TYPE_LE = 12,
    OPERATOR_TYPE_GE = 13,
    OPERATOR_TYPE_EQ = 14,
    OPERATOR_TYPE_NE = 15,
    OPERATOR_TYPE_LOGAND = 16,
    OPERATOR_TYPE_LOGOR = 17,
    OPERATOR_TYPE_LOGCAND = 18,
    OPERATOR_TYPE_LOGCOR = 19,
    OPERATOR_TYPE_ADDEQ = 20,
    OPERATOR_TYPE_SUBEQ = 21,
    OPERATOR_TYPE_MULEQ = 22,
    OPERATOR_TYPE_DIVEQ = 23,
    OPERATOR_TYPE_MODEQ = 24,
    OPERATOR_TYPE_ANDEQ = 25,
    OPERATOR_TYPE_XOREQ = 26,
    OPERATOR_TYPE_OREQ = 27,
    OPERATOR_TYPE_NOT = 28,
    OPERATOR_TYPE_INV = 29,
    OPERATOR_TYPE_PLUS = 30,
    OPERATOR_TYPE_MINUS = 31,
    OPERATOR_TYPE_PUSH = 32,
    OPERATOR_TYPE_POP = 33,
    OPERATOR_TYPE_POINTER = 34,
    OPERATOR_TYPE_ADDRESS = 35,
    OPERATOR_TYPE_SIZE = 36,
    OPERATOR_TYPE_VALUES = 37,
    OPERATOR_TYPE_BOOLEAN = 38,
    OPERATOR_TYPE_MUL = 39,
    OPERATOR_TYPE_DIV = 40,
    OPERATOR_TYPE_MOD = 41,
    OPERATOR_TYPE_ADD = 42,
    OPERATOR_TYPE_SUB = 43,
    OPERATOR_TYPE_LT = 44,
    OPERATOR_TYPE_GT = 45,
    OPERATOR_TYPE_XOR = 46,
    OPERATOR_TYPE_AND = 47,
    OPERATOR_TYPE_OR = 48,
    OPERATOR_TYPE_COND = 49,
    OPERATOR_TYPE_AT = 50,
    OPERATOR_TYPE_SUBST = 51,
    OPERATOR_TYPE_REFER = 52,
    OPERATOR_TYPE_STATIC = 53,
    OPERATOR_TYPE_ARROW = 54,
    OPERATOR_TYPE_DOT = 55,
    OPERATOR_TYPE_BRACKET = 56,
    OPERATOR_TYPE_RBRACKET = 57,
    OPERATOR_TYPE_ARRAY = 58,
    OPERATOR_TYPE_VECTOR = 59,
    OPERATOR_TYPE_EXEC = 60,
    OPERATOR_TYPE_COMMA = 61,
    OPERATOR_TYPE_FUNCTION = 62,
};

enum operator_subtype_t : int {
    OPERATOR_SUBTYPE_NONE = 0,
    OPERATOR_SUBTYPE_MONADIC = 1,
    OPERATOR_SUBTYPE_MON_BIN = 2,
    OPERATOR_SUBTYPE_BINARY = 3,
};

enum : unsigned {
    OPERATOR_FLAG_R2L = 0x1,
    OPERATOR_FLAG_L2R = 0x2,
    OPERATOR_FLAG_EFFECT = 0x4,
    OPERATOR_FLAG_FIXED = 0x8,
};

// A row of the operator table.  (The name `operator` is reserved in C++.)
struct operator_row {
    const char* word;
    const char* term;
    int priority;
    operator_type_t type;
    operator_subtype_t subtype;
    unsigned flags;
};
using operator_t = const operator_row*;

constexpr int OPERATOR_NUM = 64;
extern const operator_row operators[OPERATOR_NUM];

constexpr int SYMBOL_NAME_MAX = 32;

struct element {
    element_t next;
    element_type_t type;
    unsigned flags;
    value_t value;  // the element's result slot
    union {
        variable_t variable;
        struct {
            operator_t op;
            element_t args[2];
        } ope;
        struct {
            element_t head;
            operator_t op;
        } elements;
        char name[SYMBOL_NAME_MAX + 1];
    } param;
};

void formula_init();
int formula_done();
int formula_check();  // FORMULA_NOT_EMPTY while any element is in use or pooled
int formula_alloc_num();
int formula_pool_num();
int formula_element_size();

// Measures the symbol at `name` and copies it upper-cased into `dname` (33 bytes): its length, 0 when
// `name` does not start a symbol, or QEL_SYMBOL_TOO_LONG past 32 characters.
int formula_get_symbol(char* dname, const char* name);

// Lexes (stopping at a character of `terminator`, ",;" when nullptr) and parses the text into a list
// of trees; the text's symbols are rewritten in capitals.  On failure nothing survives.
[[nodiscard]] int formula_parse(char* formula, char** endp, element_t* elementp, const char* terminator);
// Releases a list of trees and empties the slot.
int formula_free(element_t* elementp);
// Resets a parsed formula before a run: results, fixed marks and the named variables' values.
int formula_clean(element_t element);
// Evaluates every tree in order; *valuep receives the last tree's value record (owned by the formula).
[[nodiscard]] int formula_proc(element_t element, value_t* valuep);
// formula_proc for a statement, a loop step or a loop condition: the shapes loops are made of
// (V = A op B, a comparison, a counter stepped, A[i] = B, !A[i]) over integers are computed without
// the general walk.
[[nodiscard]] int formula_proc_statement(element_t element, value_t* valuep);
// Computes a whole formula of one of the shapes loops are made of (an integer assignment, comparison or
// count over leaves, an array element stored or tested), which calls nothing and cannot fail; false,
// with nothing computed, for any other.
bool formula_proc_shape(element_t element);
element_type_t formula_get_type(element_t element);
value_t formula_get_value(element_t element);
variable_t formula_get_variable(element_t element);
// Makes a parsed formula deliver its results as a list, even a list of one value.
[[nodiscard]] int formula_set_raw(element_t element);
operator_t operator_get(operator_type_t type);
int formula_dump(FILE* fp, element_t element);
int formula_operator_list(FILE* fp);
