// Labels: named places in the program (a statement of a line), targets of GOTO, GOSUB and DFROM and
// callable from formulas.
#pragma once

#include <cstdio>

#include "qeltypes.h"

constexpr int LABEL_NAME_MAX = 32;

struct label {
    label_t next;  // older
    label_t prev;  // newer
    ::spot spot;   // the labelled statement; empty while the label is not defined
    int refcount;  // the defining command and every LABEL value naming the label
    char name[LABEL_NAME_MAX + 1];
};

void label_init();
int label_done();
int label_check();  // LABEL_NOT_EMPTY while any record is in use or pooled
int label_alloc_num();
int label_pool_num();

// The label with exactly this name, or LABEL_NOT_FOUND.  No holder is added.
[[nodiscard]] int label_get(const char* name, label_t* labelp);
// Finds or creates the label and, when `spot` is given, defines it there; the caller becomes a holder.
// LABEL_TOO_LONG, LABEL_BUFFER_OVER, LABEL_DUPLICATE (already defined).
[[nodiscard]] int label_set(const char* name, spot_t spot, label_t* labelp);
int label_clear(label_t label);  // the label becomes undefined
int label_clean(label_t label);  // nothing to reset at run time
int label_del(label_t label);    // drops one holder; the last one releases the record
void label_hold(label_t label);  // adds one holder (a LABEL value)
int label_dump(FILE* fp, label_t label);
