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

}  // namespace

int stack_push_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num >= STACK_MAX)
        return QEL_ERRCODE_STACK_STACK_OVER;
    stack_frame& frame = s.frames[s.num];
    if (frame.value == nullptr)
        QEL_TRY(value_alloc(&frame.value));
    if (value != nullptr) {
        if (const int rc = value_copy_value(frame.value, value); rc < 0) {
            value_clear(frame.value);
            return rc;
        }
    }
    ++s.num;
    return 0;
}

int stack_pop_type(stack_type_t type, value_t value)
{
    stack& s = stacks[type];
    if (s.num <= 0)
        return QEL_ERRCODE_STACK_NOT_FOUND;
    stack_frame& frame = s.frames[--s.num];
    int rc = 0;
    if (value != nullptr)
        rc = value_copy_value(value, frame.value);
    const int crc = value_clear(frame.value);
    return rc < 0 ? rc : crc;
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
