// The named constants: rows that give a new variable of the same name its value and flags.
#pragma once

#include "qeltypes.h"
#include "value.h"

struct const_variable {
    const char* name;
    unsigned flags;
    value_type_t type;
    integer_t integer;
    const char* string;
    void* pointer;
};

// The table, ended by a row without a name.
extern const const_variable const_variables[];
// The values of the FLOAT rows, in the order of those rows.
extern const double const_variables_floating[];

constexpr int CONST_VARIABLE_NUM = 297;

// The row with exactly this name, or nullptr; *floatingp receives the value of a FLOAT row.
const const_variable* constval_search(const char* name, double* floatingp);
// Fills `value` from a row (value flags included).  VALUE_INVALID_TYPE for an unknown row type.
[[nodiscard]] int constval_set(value_t value, const const_variable* row, double floating);
