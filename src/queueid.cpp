#include "queueid.h"

#include "function.h"
#include "memory.h"
#include "qellib.h"
#include "value.h"

namespace {

// One value of a queue.  Entries form a ring through the queue's anchor, so that both ends are
// reached and unlinked without a case for the empty queue.
struct qentry {
    qentry* next;
    qentry* prev;
    value_t value;  // owned by the entry
};

struct queueid {
    queueid_index_t index;
    qentry entry;  // the anchor: `next` is the head, `prev` the tail; itself when the queue is empty
    int num;
};

// Released entries wait here for reuse, at most this many: a queue that once held a million values
// should not keep their memory after it is drained.
constexpr int entry_pool_max = 4096;

queueid* queueids[QUEUEID_MAX] = {};
qentry* pool = nullptr;
int pool_num = 0;
int queueid_num = 0;

queueid* find(queueid_index_t index)
{
    return index >= 0 && index < QUEUEID_MAX ? queueids[index] : nullptr;
}

qentry* entry_alloc()
{
    if (pool != nullptr) {
        qentry* e = pool;
        pool = e->next;
        --pool_num;
        return e;
    }
    return static_cast<qentry*>(memory_alloc(sizeof(qentry)));
}

void entry_release(qentry* e)
{
    if (pool_num < entry_pool_max) {
        e->next = pool;
        pool = e;
        ++pool_num;
    } else {
        memory_free(e);
    }
}

// A new entry holding a copy of `value`, linked in after `before`.
int link_copy(queueid* q, qentry* before, value_t value)
{
    qentry* e = entry_alloc();
    if (e == nullptr)
        return -1;
    e->value = nullptr;
    if (value_alloc(&e->value) < 0 || value_copy_value(e->value, value) < 0) {
        value_free(e->value);
        entry_release(e);
        return -1;
    }
    e->prev = before;
    e->next = before->next;
    before->next->prev = e;
    before->next = e;
    ++q->num;
    return 0;
}

void unlink_entry(queueid* q, qentry* e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
    value_free(e->value);
    entry_release(e);
    --q->num;
}

// Takes the value of the entry at one end (`head` or tail) into `value`; NULL when the queue is empty.
int take(queueid_index_t index, value_t value, bool head)
{
    queueid* q = find(index);
    if (q == nullptr)
        return -1;
    if (q->num == 0)
        return value_set_null(value);
    qentry* e = head ? q->entry.next : q->entry.prev;
    QEL_TRY(value_copy_value(value, e->value));
    unlink_entry(q, e);
    return 0;
}

}  // namespace

int queueid_init()
{
    for (queueid*& q : queueids)
        q = nullptr;
    pool = nullptr;
    pool_num = 0;
    queueid_num = 0;
    return 0;
}

int queueid_done()
{
    for (queueid_index_t i = 0; i < QUEUEID_MAX; ++i)
        queueid_destroy(i);
    while (pool != nullptr) {
        qentry* e = pool;
        pool = e->next;
        --pool_num;
        memory_free(e);
    }
    return 0;
}

int queueid_check()
{
    return (queueid_num != 0 || pool_num != 0) ? QEL_ERRCODE_MEMORY_NOT_EMPTY : 0;
}

queueid_index_t queueid_create()
{
    queueid_index_t index = 0;
    while (index < QUEUEID_MAX && queueids[index] != nullptr)
        ++index;
    if (index == QUEUEID_MAX)
        return -1;
    auto* q = static_cast<queueid*>(memory_alloc(sizeof(queueid)));
    if (q == nullptr)
        return -1;
    q->index = index;
    q->entry.next = &q->entry;
    q->entry.prev = &q->entry;
    q->entry.value = nullptr;
    q->num = 0;
    queueids[index] = q;
    ++queueid_num;
    return index;
}

int queueid_destroy(queueid_index_t index)
{
    queueid* q = find(index);
    if (q == nullptr)
        return -1;
    while (q->num > 0)
        unlink_entry(q, q->entry.next);
    queueids[index] = nullptr;
    --queueid_num;
    memory_free(q);
    return 0;
}

int queueid_number(queueid_index_t index)
{
    const queueid* q = find(index);
    return q != nullptr ? q->num : -1;
}

int queueid_headin(queueid_index_t index, value_t value)
{
    queueid* q = find(index);
    return q != nullptr ? link_copy(q, &q->entry, value) : -1;
}

int queueid_tailin(queueid_index_t index, value_t value)
{
    queueid* q = find(index);
    return q != nullptr ? link_copy(q, q->entry.prev, value) : -1;
}

int queueid_headout(queueid_index_t index, value_t value)
{
    return take(index, value, true);
}

int queueid_tailout(queueid_index_t index, value_t value)
{
    return take(index, value, false);
}

// ---- The queue functions

namespace {

// The queue id, the required first argument.
int read_queue(value_t args, queueid_index_t* indexp)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t index = 0;
    QEL_TRY(value_get_integer(args, &index));
    *indexp = index;
    return 0;
}

// Pushes the values one by one in argument order; the values pushed before a failure stay.
int push(value_t* valuep, value_t args, int (*in)(queueid_index_t, value_t))
{
    queueid_index_t index = 0;
    QEL_TRY(read_queue(args, &index));
    if (find(index) == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t n = 0;
    for (value_t a = args->next; a != nullptr; a = a->next, ++n)
        if (in(index, a) < 0)
            return QEL_ERRCODE_VALUE_INVALID_TYPE;
    return result_chain::one_integer(valuep, n);
}

// Takes count values (1 by default, another type keeps it) in the order they come out; an empty
// queue gives NULL for each remaining one.
int pop(value_t* valuep, value_t args, bool head)
{
    queueid_index_t index = 0;
    QEL_TRY(read_queue(args, &index));
    if (find(index) == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t count = 1;
    if (args->next != nullptr && value_get_integer(args->next, &count) < 0)
        count = 1;
    result_chain result(valuep);
    int rc = 0;
    for (integer_t i = 0; i < count && rc >= 0; ++i) {
        value_t v = nullptr;
        rc = result.append(&v);
        if (rc >= 0)
            rc = take(index, v, head);
    }
    if (rc >= 0)
        rc = result.finish();
    return rc;
}

}  // namespace

int function_qopen(value_t* valuep, value_t)
{
    const queueid_index_t index = queueid_create();
    if (index < 0)
        return QEL_ERRCODE_MEMORY_BUFFER_OVER;
    const int rc = result_chain::one_integer(valuep, index);
    // A queue whose id could not be handed over would be out of reach.
    if (rc < 0)
        queueid_destroy(index);
    return rc;
}

int function_qclose(value_t* valuep, value_t args)
{
    queueid_index_t index = 0;
    QEL_TRY(read_queue(args, &index));
    return result_chain::one_integer(valuep, queueid_destroy(index));
}

int function_qlength(value_t* valuep, value_t args)
{
    queueid_index_t index = 0;
    QEL_TRY(read_queue(args, &index));
    return result_chain::one_integer(valuep, queueid_number(index));
}

int function_qpushf(value_t* valuep, value_t args)
{
    return push(valuep, args, queueid_headin);
}

int function_qpushl(value_t* valuep, value_t args)
{
    return push(valuep, args, queueid_tailin);
}

int function_qpopl(value_t* valuep, value_t args)
{
    return pop(valuep, args, true);
}

int function_qpopf(value_t* valuep, value_t args)
{
    return pop(valuep, args, false);
}
