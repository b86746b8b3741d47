// Variables: named holders of one value record, created on first use.  Named constants, built-in
// functions, labels and ARGC/ARGV are variables whose values were filled in at creation and marked
// constant.
#pragma once

#include <cstdio>

#include "qeltypes.h"

constexpr int VARIABLE_NAME_MAX = 32;

struct variable {
    variable_t next;  // older
    variable_t prev;  // newer
    value_t value;    // owned by the variable
    int refcount;     // holders: formula elements, label definitions, the ARGC/ARGV handles
    char name[VARIABLE_NAME_MAX + 1];
};

void variable_init();
int variable_done();
int variable_check();  // VARIABLE_NOT_EMPTY while any record is in use or pooled
int variable_alloc_num();
int variable_pool_num();

// Finds or creates the variable; returns 0 when it existed, 1 when it was created.  The caller becomes
// a holder.  VARIABLE_TOO_LONG, VARIABLE_BUFFER_OVER, or the value module's code.
[[nodiscard]] int variable_get(const char* name, variable_t* variablep);
// Drops one holder; a variable without holders whose value is UNDEF goes at once.
int variable_del(variable_t variable);
// Gives the variable a fresh UNDEF record (VALUE_CONST_VALUE for a constant; nothing for DISCARD).
[[nodiscard]] int variable_new(variable_t variable);
// Makes every variable's value UNDEF (constants stay).
int variable_clear();
// Removes every variable that has no holder.
int variable_clean();
int variable_dump(FILE* fp, variable_t variable);
int variable_const_list(FILE* fp);
