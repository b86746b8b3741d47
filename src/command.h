// Command records (one per statement of a parsed line) and the keyword table.
#pragma once

#include <cstdio>

#include "qeltypes.h"

// Statement kinds; the number is the executor's dispatch code.
enum command_type_t : int {
    COMMAND_UNKNOWN = 0,
    COMMAND_NONE = 1,
    COMMAND_COMMENT = 2,
    COMMAND_END = 3,
    COMMAND_EXIT = 4,
    COMMAND_ARGS = 5,
    COMMAND_LET = 6,
    COMMAND_PRINT = 7,
    COMMAND_GOTO = 8,
    COMMAND_GONEXT = 9,
    COMMAND_GOSUB = 10,
    COMMAND_RETURN = 11,
    COMMAND_IF = 12,
    COMMAND_ELSE = 13,
    COMMAND_ENDIF = 14,
    COMMAND_LOOP = 15,
    COMMAND_LOOPEND = 16,
    COMMAND_FOR = 17,
    COMMAND_NEXT = 18,
    COMMAND_DISCARD = 19,
    COMMAND_DIM = 20,
    COMMAND_MEMORY = 21,
    COMMAND_PUSH = 22,
    COMMAND_POP = 23,
    COMMAND_DFROM = 24,
    COMMAND_DREAD = 25,
    COMMAND_DATA = 26,
    COMMAND_RUN = 27,
    COMMAND_STOP = 28,
    COMMAND_SKIP = 29,
    COMMAND_BREAK = 30,
    COMMAND_STEP = 31,
    COMMAND_CONTINUE = 32,
    COMMAND_NEW = 33,
    COMMAND_LIST = 34,
    COMMAND_SAVE = 35,
    COMMAND_LOAD = 36,
    COMMAND_STDIN = 37,
    COMMAND_STDOUT = 38,
    COMMAND_EVAL = 39,
    COMMAND_EVALF = 40,
    COMMAND_EDIT = 41,
    COMMAND_WAIT = 42,
    COMMAND_DUMP = 43,
    COMMAND_LAST = 44,
};

struct command_ope {
    const char* name;        // the keyword; none for the first and last rows
    const char* other_name;  // the short alias (ending in '.'), or none
    command_type_t type;
};

constexpr int COMMAND_OPE_NUM = 45;
extern const command_ope opecodes[COMMAND_OPE_NUM];

enum command_arg_type_t : int {
    COMMAND_ARG_UNKNOWN = 0,
    COMMAND_ARG_LABEL = 1,
    COMMAND_ARG_VARIABLE = 2,
    COMMAND_ARG_FORMULA = 3,
    COMMAND_ARG_WORD = 4,
};

constexpr int COMMAND_ARG_NUM = 4;

struct command_arg {
    command_arg_type_t type;
    union {
        label_t label;
        variable_t variable;
        element_t element;
        char word[1];
    } arg;
};

// The label written in front of a statement.
struct command_label {
    label_t label;
    variable_t variable;  // the variable of the same name, which holds the LABEL
    element_t args;       // the parameter list, a raw formula
};

struct command {
    command_t next;
    command_ope_t ope;  // none after the record was cleared
    char* line;         // where the statement's text begins in its line's buffer
    int errcode;        // the parse error of this statement, 0 when it parsed
    command_label label;
    element_t prefix;   // the condition before ':', or the whole formula of a statement without keyword
    command_arg args[COMMAND_ARG_NUM];
};

// Finds the keyword at p (full keyword, then alias, then dotted abbreviation); on success the matched
// characters are turned into capitals and *endp points past them.  COMMAND_NOT_FOUND otherwise.
[[nodiscard]] int command_search(char* p, char** endp, command_ope_t* opep);
// The row of a kind (NONE: row 0; else the first row from row 1 with that kind).
[[nodiscard]] int command_get(command_type_t type, command_ope_t* opep);
int command_list(FILE* fp);
[[nodiscard]] int command_alloc(command_t* commandp);  // COMMAND_BUFFER_OVER
int command_free(command_t command);                   // clears and releases the whole chain
int command_clear(command_t command);                  // keeps next, line and errcode
// Defines the label of a command at `spot`.  LABEL_DUPLICATE when the name is a label, constant or
// function already; on failure nothing the name held before is changed.
[[nodiscard]] int command_set_label(command_t command, const char* name, spot_t spot);
int command_clear_label(command_t command);
int command_clean(command_t command);
int command_dump(FILE* fp, command_t command);
void command_init();
int command_done();
int command_check();  // COMMAND_NOT_EMPTY while any record is in use or pooled
int command_alloc_num();
int command_pool_num();
