#include "stack.h"

#include <initializer_list>

#include "qellib.h"
#include "value.h"

namespace {

struct stack_frame {
    value_t value;  // allocated on the first push into this slot, kept for reuse until shutdown
};

struct stack {
    stack_frame frames[STACK_MAX];
    int num;
};

stack stacks[2];

// The record a copy writes to or reads from: one reference step inline, the rest by value_entity.
inline value_t entity_of(value_t v)
{
    if (v->type != VALUE_TYPE_VALUE)
        return v;
    v = v->val.value;
    return (v != nullptr && v->type == VALUE_TYPE_VALUE) ? value_entity(v) : v;
}

// A number copied as value_copy_value copies it, by a plain store into a record that takes one: the
// usual PUSH and POP of a counter, a call's number argument or result.  false when the copy needs
// the general rules.
inline bool copy_number(value_t dvalue, value_t svalue)
{
    value_t s = entity_of(svalue);
    if (s == nullptr || (s->type != VALUE_TYPE_INTEGER && s->type != VALUE_TYPE_FLOAT))
        return false;
    value_t d = entity_of(dvalue);
    if (d == nullptr || !value_takes_number(d))
        return false;
    d->type = s->type;
    d->val = s->val;
    return true;
}

// A frame's list of numbers into a list of as many places that take numbers, as value_copy_value
// copies a vector into a vector: the parameters of a label receiving their arguments.  false when the
// copy needs the general rules.
bool copy_number_list(value_t dvalue, value_t frame)
{
    value_t d = entity_of(dvalue);
    if (d == nullptr || d->type != VALUE_TYPE_VECTOR || d->flags != 0 || frame->type != VALUE_TYPE_VECTOR)
        return false;
    value_t a = frame->val.value;
    value_t b = d->val.value;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->type != VALUE_TYPE_INTEGER && a->type != VALUE_TYPE_FLOAT)
            return false;
        value_t be = entity_of(b);
        if (be == nullptr || !value_takes_number(be))
            return false;
    }
    if (a != nullptr || b != nullptr)
        return false;
    // The copy enters one level of the nesting budget, as the general walk would.
    if (value_nest_enter() < 0)
        return false;
    for (a = frame->val.value, b = d->val.value; a != nullptr; a = a->next, b = b->next) {
        value_t be = entity_of(b);
        be->type = a->type;
        be->val = a->val;
    }
    value_nest_leave();
    return true;
}

// The record of the last one-number list popped from a frame, kept for the next such list: a label
// called with one number then allocates and releases nothing for its argument list.
value_t spare_item = nullptr;

// Makes an empty frame the list of one number, a copy of the number record `e`.
int list_of_number(value_t frame, value_t e)
{
    value_t item = spare_item;
    if (item != nullptr)
        spare_item = nullptr;
    else
        QEL_TRY(value_alloc(&item));
    item->type = e->type;
    item->val = e->val;
    frame->type = VALUE_TYPE_VECTOR;
    frame->val.value = item;
    return 0;
}

// A list of numbers copied into an empty frame as value_copy_value copies it: a VECTOR of new number
// records, the argument list of a label call.  1 when done, 0 when the copy needs the general rules,
// or an error (the frame is then left for the caller to clear).
int copy_number_vector(value_t frame, value_t svalue)
{
    value_t s = entity_of(svalue);
    if (s == nullptr || s->type != VALUE_TYPE_VECTOR || frame->type != VALUE_TYPE_UNDEFINED || frame->flags != 0)
        return 0;
    // The usual argument list, one number.
    if (value_t only = s->val.value; only != nullptr && only->next == nullptr) {
        value_t e = entity_of(only);
        if (e == nullptr || (e->type != VALUE_TYPE_INTEGER && e->type != VALUE_TYPE_FLOAT))
            return 0;
        QEL_TRY(list_of_number(frame, e));
        return 1;
    }
    for (value_t e = s->val.value; e != nullptr; e = e->next) {
        value_t ee = entity_of(e);
        if (ee == nullptr || (ee->type != VALUE_TYPE_INTEGER && ee->type != VALUE_TYPE_FLOAT))
            return 0;
    }
    QEL_TRY(value_nest_enter());
    frame->type = VALUE_TYPE_VECTOR;
    frame->val.value = nullptr;
    value_t* slot = &frame->val.value;
    int rc = 1;
    for (value_t e = s->val.value; e != nullptr; e = e->next) {
        if (rc = value_alloc(slot); rc < 0)
            break;
        value_t ee = entity_of(e);
        (*slot)->type = ee->type;
        (*slot)->val = ee->val;
        slot = &(*slot)->next;
        rc = 1;
    }
    value_nest_leave();
    return rc;
}

// Copies `value` (nothing when nullptr) into an empty frame record; a failed copy leaves it empty.
[[gnu::always_inline]] inline int fill_frame(value_t frame, value_t value)
{
    if (value == nullptr || copy_number(frame, value))
        return 0;
    int rc = copy_number_vector(frame, value);
    if (rc == 0)
        rc = value_copy_value(frame, value);
    if (rc < 0) {
        value_clear(frame);
        return rc;
    }
    return 0;
}

// Empties a frame record after a pop; a number (or nothing) needs nothing released, and the record of
// a list of one number is kept for the next such list.
inline int clear_frame(value_t v)
{
    if (v->flags == 0 &&
        (v->type == VALUE_TYPE_INTEGER || v->type == VALUE_TYPE_FLOAT || v->type == VALUE_TYPE_UNDEFINED)) {
        v->type = VALUE_TYPE_UNDEFINED;
        v->val = {};
        return 0;
    }
    if (value_t item = v->val.value; v->type == VALUE_TYPE_VECTOR && v->flags == 0 && spare_item == nullptr &&
                                     item != nullptr && item->next == nullptr && item->refcount == 1 &&
                                     item->flags == 0 && item->home == VALUE_HOME_OWN &&
                                     (item->type == VALUE_TYPE_INTEGER || item->type == VALUE_TYPE_FLOAT)) {
        v->type = VALUE_TYPE_UNDEFINED;
        v->val = {};
        item->procid = 0;
        spare_item = item;
        return 0;
    }
    return value_clear(v);
}

// A push or pop that is not a plain number moved into or out of an empty frame.
[[gnu::noinline]] int push_general(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num >= STACK_MAX)
        return QEL_ERRCODE_STACK_STACK_OVER;
    stack_frame& frame = s.frames[s.num];
    if (frame.value == nullptr)
        QEL_TRY(value_alloc(&frame.value));
    QEL_TRY(fill_frame(frame.value, value));
    ++s.num;
    return 0;
}

[[gnu::noinline]] int pop_general(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num <= 0)
        return QEL_ERRCODE_STACK_NOT_FOUND;
    stack_frame& frame = s.frames[--s.num];
    int rc = 0;
    if (value != nullptr && !copy_number(value, frame.value) && !copy_number_list(value, frame.value))
        rc = value_copy_value(value, frame.value);
    const int crc = clear_frame(frame.value);
    return rc < 0 ? rc : crc;
}
}  // namespace

// The usual push and pop, a number saved around a call, a call's argument or result: plain stores
// into and out of the frame's record.
int stack_push_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num < STACK_MAX) {
        value_t f = s.frames[s.num].value;
        if (f != nullptr && f->type == VALUE_TYPE_UNDEFINED && f->flags == 0) {
            if (value == nullptr) {  // a call's empty result frame
                ++s.num;
                return 0;
            }
            if (value->flags == 0 && (value->type == VALUE_TYPE_INTEGER || value->type == VALUE_TYPE_FLOAT)) {
                f->type = value->type;
                f->val = value->val;
                ++s.num;
                return 0;
            }
        }
    }
    return push_general(type, value);
}

int stack_pop_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (value != nullptr && s.num > 0 && value_takes_number(value)) {
        value_t f = s.frames[s.num - 1].value;
        if (f->flags == 0 && (f->type == VALUE_TYPE_INTEGER || f->type == VALUE_TYPE_FLOAT)) {
            value->type = f->type;
            value->val = f->val;
            f->type = VALUE_TYPE_UNDEFINED;
            f->val = {};
            --s.num;
            return 0;
        }
    }
    return pop_general(type, value);
}

int stack_push_list_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num >= STACK_MAX)
        return QEL_ERRCODE_STACK_STACK_OVER;
    stack_frame& frame = s.frames[s.num];
    if (frame.value == nullptr)
        QEL_TRY(value_alloc(&frame.value));
    // The usual argument, one number: the list of it is built in place.
    if (value_t e = value != nullptr ? entity_of(value) : nullptr;
        e != nullptr && (e->type == VALUE_TYPE_INTEGER || e->type == VALUE_TYPE_FLOAT) &&
        frame.value->type == VALUE_TYPE_UNDEFINED && frame.value->flags == 0) {
        QEL_TRY(list_of_number(frame.value, e));
        ++s.num;
        return 0;
    }
    value_t item = nullptr;
    QEL_TRY(value_alloc(&item));
    int rc = 0;
    if (value != nullptr && !copy_number(item, value))
        rc = value_copy_value(item, value);
    if (rc >= 0)
        rc = value_set_vector(frame.value, item);
    value_free(item);
    if (rc < 0) {
        value_clear(frame.value);
        return rc;
    }
    ++s.num;
    return 0;
}

int stack_push_call_number(value_t arg)
{
    stack& s = stacks[STACK_TYPE_CALL];
    if (s.num > STACK_MAX - 2)
        return 0;
    value_t result = s.frames[s.num].value;
    value_t list = s.frames[s.num + 1].value;
    value_t e = entity_of(arg);
    if (result == nullptr || list == nullptr || e == nullptr ||
        (e->type != VALUE_TYPE_INTEGER && e->type != VALUE_TYPE_FLOAT) || result->type != VALUE_TYPE_UNDEFINED ||
        result->flags != 0 || list->type != VALUE_TYPE_UNDEFINED || list->flags != 0)
        return 0;
    QEL_TRY(list_of_number(list, e));
    s.num += 2;
    return 1;
}

int stack_replace_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num <= 0)
        return QEL_ERRCODE_STACK_NOT_FOUND;
    value_t frame = s.frames[s.num - 1].value;
    if (const int rc = clear_frame(frame); rc < 0) {
        --s.num;
        return rc;
    }
    if (const int rc = fill_frame(frame, value); rc < 0) {
        --s.num;
        return rc;
    }
    return 0;
}

namespace {
// A top frame that is a list of exactly `count` numbers popped into the places (see stack_pop_numbers).
[[gnu::always_inline]] inline int pop_numbers(stack_type_t type, const value_t* places, int count)
{
    stack& s = stacks[type];
    if (s.num <= 0)
        return 0;
    value_t frame = s.frames[s.num - 1].value;
    if (frame->type != VALUE_TYPE_VECTOR || frame->flags != 0)
        return 0;
    value_t a = frame->val.value;
    for (int i = 0; i < count; ++i, a = a->next) {
        if (a == nullptr || (a->type != VALUE_TYPE_INTEGER && a->type != VALUE_TYPE_FLOAT))
            return 0;
        value_t d = entity_of(places[i]);
        if (d == nullptr || !value_takes_number(d))
            return 0;
    }
    if (a != nullptr)
        return 0;
    a = frame->val.value;
    for (int i = 0; i < count; ++i, a = a->next) {
        value_t d = entity_of(places[i]);
        d->type = a->type;
        d->val = a->val;
    }
    --s.num;
    const int rc = clear_frame(frame);
    return rc < 0 ? rc : 1;
}
}  // namespace

int stack_pop_numbers(stack_type_t type, const value_t* places, int count)
{
    return pop_numbers(type, places, count);
}

// The one parameter's case, with the count known, so that the loops above fold away.
int stack_pop_number(stack_type_t type, value_t place)
{
    return pop_numbers(type, &place, 1);
}

int stack_push(value_t value)
{
    return stack_push_type(STACK_TYPE_USER, value);
}

int stack_pop(value_t value)
{
    return stack_pop_type(STACK_TYPE_USER, value);
}

int stack_getnum()
{
    return stacks[STACK_TYPE_USER].num;
}

int stack_getnum_type(stack_type_t type)
{
    return stacks[type].num;
}

int stack_clean()
{
    for (stack_type_t type : {STACK_TYPE_USER, STACK_TYPE_CALL})
        while (stacks[type].num > 0)
            QEL_TRY(stack_pop_type(type, nullptr));
    return 0;
}

int stack_clear()
{
    if (spare_item != nullptr) {
        value_free(spare_item);
        spare_item = nullptr;
    }
    for (stack& s : stacks) {
        for (stack_frame& frame : s.frames) {
            if (frame.value != nullptr) {
                value_free(frame.value);
                frame.value = nullptr;
            }
        }
        s.num = 0;
    }
    return 0;
}

void stack_init()
{
    for (stack& s : stacks) {
        for (stack_frame& frame : s.frames)
            frame.value = nullptr;
        s.num = 0;
    }
}

int stack_check()
{
    for (const stack& s : stacks) {
        if (s.num != 0)
            return QEL_ERRCODE_STACK_NOT_EMPTY;
        for (const stack_frame& frame : s.frames)
            if (frame.value != nullptr)
                return QEL_ERRCODE_STACK_NOT_EMPTY;
    }
    return 0;
}

int stack_dump(FILE* fp)
{
    std::fputs("\n-- Stack dump --\n", fp);
    for (int type = STACK_TYPE_USER; type <= STACK_TYPE_CALL; ++type) {
        const stack& s = stacks[type];
        if (s.num == 0)
            continue;
        if (type == STACK_TYPE_CALL)
            std::fprintf(fp, "\n-- Stack[%d] --\n", 1);
        for (int i = 0; i < s.num; ++i) {
            std::fprintf(fp, "[%d]\tValue:", i);
            value_dump_value(fp, s.frames[i].value);
            std::fputc('\n', fp);
        }
        std::fflush(fp);
    }
    std::fflush(fp);
    return 0;
}
