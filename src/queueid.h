// Queues: up to 64 double-ended queues of values, named by queue ids 0 to 63, and their functions.
// A queue holds copies of the values pushed into it; the head is its front and the tail its back.
#pragma once

#include "qeltypes.h"

// A queue id: the index of the queue's slot, 0 to 63; -1 names no queue.
using queueid_index_t = int;

constexpr int QUEUEID_MAX = 64;

// Start-up hook, run by qel_init in the documented module order; returns 0.
int queueid_init();
// Destroys every queue, then frees the pooled entries (run by qel_done before the interpreter's state
// is freed).  Returns 0.
int queueid_done();
// The leak check: MEMORY_NOT_EMPTY while a queue or a pooled entry remains, else 0.
int queueid_check();

// A new empty queue in the lowest free slot; -1 when all 64 are in use or memory runs out.
queueid_index_t queueid_create();
// Releases every entry (and its value) and the queue; 0, or -1 for an unknown id.
int queueid_destroy(queueid_index_t index);
// The number of values, or -1 for an unknown id.
int queueid_number(queueid_index_t index);
// Copies the value into a new entry at the head or the tail; 0, or -1 for an unknown id or when the
// entry or the copy cannot be made (the queue is then unchanged).
int queueid_headin(queueid_index_t index, value_t value);
int queueid_tailin(queueid_index_t index, value_t value);
// Moves the head's or the tail's value into `value` (a copy) and releases the entry; an empty queue
// stores NULL.  0, -1 for an unknown id, or the error of storing into `value` (the entry then stays).
int queueid_headout(queueid_index_t index, value_t value);
int queueid_tailout(queueid_index_t index, value_t value);

// The queue functions.  The queue id is a required INTEGER; pushing to or popping from an unknown
// queue is VALUE_INVALID_TYPE.
[[nodiscard]] int function_qopen(value_t* valuep, value_t args);    // QOPEN(): the new id
[[nodiscard]] int function_qclose(value_t* valuep, value_t args);   // QCLOSE(q): 0, -1 when unknown
[[nodiscard]] int function_qlength(value_t* valuep, value_t args);  // QLENGTH(q): -1 when unknown
[[nodiscard]] int function_qpushf(value_t* valuep, value_t args);   // QPUSHF(q, values...) at the head
[[nodiscard]] int function_qpushl(value_t* valuep, value_t args);   // QPUSHL(q, values...) at the tail
[[nodiscard]] int function_qpopl(value_t* valuep, value_t args);    // QPOPL(q, count) from the head
[[nodiscard]] int function_qpopf(value_t* valuep, value_t args);    // QPOPF(q, count) from the tail
