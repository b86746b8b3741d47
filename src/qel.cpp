#include "qel.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>

#include "area.h"
#include "array.h"
#include "command.h"
#include "formula.h"
#include "framebuf.h"
#include "function.h"
#include "label.h"
#include "line.h"
#include "qellib.h"
#include "qelmain.h"
#include "stack.h"
#include "string.h"
#include "value.h"
#include "variable.h"

namespace {

// ---------------------------------------------------------------------------------------------------
// Executor state

int discarding = 0;  // 0 run; 1 skip until ELSE or ENDIF; -1 skip until ENDIF (a branch was taken)
long statement_budget = 0;  // statements left before runs are stopped; 0 when unlimited

// A budgeted run ends when its statements or its time are spent.
bool budget_spent()
{
    if (--statement_budget <= 0)
        return true;
    return qel_deadline_passed();
}
int skipping = 0;
int stepping = 0;
spot break_spot;
// Wherever one of the states above may become set, the attention flag is raised, so that the line
// loop reads them all only while one may be: it lowers the flag at the first statement that finds none.
spot continue_spot;
struct {
    int index;
    ::spot spot;
} dread_spot;

// What a statement handler asks the line loop to do next.
enum handler_result_t : int {
    HANDLER_NEXT = 0,  // go on with the next statement
    HANDLER_JUMP = 1,  // the spot was set
    HANDLER_END = 2,   // the run ends normally
    HANDLER_EXIT = 3,  // EXIT or QUIT
    HANDLER_NEW = 4,   // NEW without arguments
    HANDLER_GENERAL = 5,  // a short path declined the statement: the general path runs it
};

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char* skip_blanks(char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// ---------------------------------------------------------------------------------------------------
// Statement parser

// Parses one statement at *pp into c.  Returns 1 when the statement is a comment (the line ends).
int parse_statement(line_t line, command_t c, char** pp)
{
    char* p = *pp;
    if (*p == '.') {
        p = skip_blanks(p + 1);
        char name[SYMBOL_NAME_MAX + 1];
        const int n = formula_get_symbol(name, p);
        if (n < 0)
            return n;
        if (n == 0)
            return QEL_ERRCODE_LABEL_INVALID_NAME;
        std::memcpy(p, name, static_cast<size_t>(n));
        p += n;
        spot s{line, c};
        QEL_TRY(command_set_label(c, name, &s));
        char* end = p;
        QEL_TRY(formula_parse(p, &end, &c->label.args, ";:"));
        p = end;
        if (c->label.args != nullptr)
            QEL_TRY(formula_set_raw(c->label.args));
        if (*p == ':')
            ++p;
    }
    command_ope_t ope = nullptr;
    char* end = p;
    if (command_search(p, &end, &ope) == 0) {
        c->ope = ope;
        p = end;
    } else {
        QEL_TRY(formula_parse(p, &end, &c->prefix, ";:"));
        p = end;
        if (*p == ':') {
            p = skip_blanks(p + 1);
            if (command_search(p, &end, &ope) == 0) {
                c->ope = ope;
                p = end;
            } else {
                QEL_TRY(command_get(COMMAND_ARGS, &c->ope));
            }
        }
    }
    p = skip_blanks(p);
    const command_type_t type = c->ope->type;
    if (type == COMMAND_COMMENT) {
        *pp = p + std::strlen(p);
        return 1;
    }
    if (type != COMMAND_NONE && type != COMMAND_CONTINUE) {
        for (int i = 0;; ++i) {
            element_t formula = nullptr;
            QEL_TRY(formula_parse(p, &end, &formula, ",;"));
            p = end;
            if (formula != nullptr) {
                c->args[i].type = COMMAND_ARG_FORMULA;
                c->args[i].arg.element = formula;
            }
            if (*p != ',')
                break;
            if (i == COMMAND_ARG_NUM - 1)
                return QEL_ERRCODE_COMMAND_MUCH_ARGS;
            ++p;
        }
        if ((type == COMMAND_GOTO || type == COMMAND_GOSUB) && c->args[1].type == COMMAND_ARG_FORMULA)
            QEL_TRY(formula_set_raw(c->args[1].arg.element));
    }
    p = skip_blanks(p);
    if (*p == ';')
        ++p;
    else if (*p != '\0')
        return QEL_ERRCODE_COMMAND_INVALID_FORMAT;
    *pp = p;
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Argument evaluation

element_t arg_formula(command_t c, int i)
{
    return c->args[i].type == COMMAND_ARG_FORMULA ? c->args[i].arg.element : nullptr;
}

bool arg_present(command_t c, int i)
{
    return arg_formula(c, i) != nullptr;
}

// The truth of a value, with the usual integer (a comparison's result) tested inline.
inline int is_true(value_t v)
{
    if (v->type == VALUE_TYPE_INTEGER)
        return v->val.integer != 0 ? 1 : 0;
    return value_is_true(v);
}

// Evaluates argument i; *valuep receives the head of its result chain (nullptr for an empty slot).
int eval_arg(command_t c, int i, value_t* valuep)
{
    *valuep = nullptr;
    element_t e = arg_formula(c, i);
    if (e == nullptr)
        return 0;
    return formula_proc(e, valuep);
}

// Evaluates argument i as an integer; *n keeps its default when the argument gives no value.
int eval_integer(command_t c, int i, integer_t* n, bool* given = nullptr)
{
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, i, &v));
    if (given != nullptr)
        *given = v != nullptr;
    if (v != nullptr)
        QEL_TRY(value_get_integer(v, n));
    return 0;
}

// The text of argument i: *textp is nullptr when the argument is absent or holds the null string.
int eval_text(command_t c, int i, char** textp)
{
    *textp = nullptr;
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, i, &v));
    if (v != nullptr)
        QEL_TRY(value_get_string(v, textp, nullptr));
    return 0;
}

// Removes n position entries; GOSUB, LABEL and EVAL entries take their call frame with them.
int discard_positions(integer_t n)
{
    for (integer_t i = 0; i < n; ++i) {
        position_type_t type = POSITION_TYPE_NONE;
        QEL_TRY(position_pop(POSITION_TYPE_NONE, &type, nullptr, nullptr, nullptr));
        if (type == POSITION_TYPE_GOSUB || type == POSITION_TYPE_LABEL || type == POSITION_TYPE_EVAL)
            QEL_TRY(stack_pop_type(STACK_TYPE_CALL, nullptr));
    }
    return 0;
}

int discard_by_arg(command_t c, int i)
{
    if (!arg_present(c, i))
        return 0;
    integer_t n = 0;
    bool given = false;
    QEL_TRY(eval_integer(c, i, &n, &given));
    return given ? discard_positions(n) : 0;
}

// The label that argument i names and that is placed on a line.
int eval_label_target(command_t c, int i, label_t* labelp)
{
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, i, &v));
    if (v == nullptr)
        return QEL_ERRCODE_LABEL_NOT_FOUND;
    label_t label = nullptr;
    QEL_TRY(value_get_label(v, &label));
    if (label == nullptr || label->spot.line == nullptr)
        return QEL_ERRCODE_LABEL_NOT_FOUND;
    *labelp = label;
    return 0;
}

bool has_parameters(const spot& s)
{
    return s.command != nullptr && s.command->label.args != nullptr;
}

void print_chain(value_t v)
{
    value_output_values(qel_stdout, v, " ");
    std::fputc('\n', qel_stdout);
}

line_t next_line(line_t l);

// The spot of the statement after `s`: the next statement of its line, or the first of the next line.
[[gnu::always_inline]] inline spot spot_after(const spot& s)
{
    if (s.command != nullptr && s.command->next != nullptr)
        return spot{s.line, s.command->next};
    line_t next = next_line(s.line);
    return spot{next, next != nullptr ? next->commands : nullptr};
}

// ---------------------------------------------------------------------------------------------------
// Control flow

int do_end(command_t c, int* retcodep, handler_result_t result)
{
    integer_t code = 0;
    QEL_TRY(eval_integer(c, 0, &code));
    if (retcodep != nullptr)
        *retcodep = code;
    return result;
}

int do_args(command_t c)
{
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        value_t v = nullptr;
        QEL_TRY(eval_arg(c, i, &v));
    }
    return 0;
}

int do_let(command_t c)
{
    value_t target = nullptr;
    QEL_TRY(eval_arg(c, 0, &target));
    if (arg_present(c, 1)) {
        value_t source = nullptr;
        QEL_TRY(eval_arg(c, 1, &source));
        if (target != nullptr) {
            value_t slot = target;
            (void)value_copy_values(&slot, source);
        }
    }
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 2, &v));
    return eval_arg(c, 3, &v);
}

int do_print(command_t c)
{
    bool printed = false;
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        value_t v = nullptr;
        if (const int rc = eval_arg(c, i, &v); rc < 0) {
            std::fflush(qel_stdout);
            return rc;
        }
        if (v != nullptr) {
            print_chain(v);
            printed = true;
        }
    }
    if (!printed)
        std::fputc('\n', qel_stdout);
    std::fflush(qel_stdout);
    return 0;
}

int do_goto(command_t c, spot_t s)
{
    QEL_TRY(discard_by_arg(c, 3));
    label_t label = nullptr;
    QEL_TRY(eval_label_target(c, 0, &label));
    const spot target = label->spot;
    value_t args = nullptr;
    QEL_TRY(eval_arg(c, 1, &args));
    if (has_parameters(target))
        QEL_TRY(stack_push_type(STACK_TYPE_CALL, args));
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 2, &v));
    *s = target;
    return HANDLER_JUMP;
}

int do_gosub(command_t c, spot_t s)
{
    label_t label = nullptr;
    QEL_TRY(eval_label_target(c, 0, &label));
    const spot target = label->spot;
    value_t args = nullptr;
    QEL_TRY(eval_arg(c, 1, &args));
    const int depth = stack_getnum_type(STACK_TYPE_CALL);
    int rc = stack_push_type(STACK_TYPE_CALL, nullptr);
    if (rc >= 0 && has_parameters(target))
        rc = stack_push_type(STACK_TYPE_CALL, args);
    if (rc >= 0) {
        spot here{s->line, c};
        rc = position_push(POSITION_TYPE_GOSUB, &here, nullptr, 0);
    }
    if (rc < 0) {
        // Leave the call stack as it was, so that the failed call leaves nothing behind.
        while (stack_getnum_type(STACK_TYPE_CALL) > depth)
            (void)stack_pop_type(STACK_TYPE_CALL, nullptr);
        return rc;
    }
    *s = target;
    return HANDLER_JUMP;
}

int do_return(command_t c, spot_t s, int* retcodep)
{
    if (arg_present(c, 2))
        QEL_TRY(discard_by_arg(c, 2));
    value_t result = nullptr;
    if (element_t e = arg_formula(c, 0); e != nullptr)
        QEL_TRY(formula_proc_statement(e, &result));
    QEL_TRY(stack_replace_type(STACK_TYPE_CALL, result));
    const position_type_t type = position_get_type();
    spot back;
    if (type == POSITION_TYPE_GOSUB) {
        QEL_TRY(position_pop(POSITION_TYPE_GOSUB, nullptr, &back, nullptr, nullptr));
        if (back.line == nullptr || back.command == nullptr)
            return QEL_ERRCODE_QEL_NO_CONTINUE_POINT;
        value_t destination = nullptr;
        QEL_TRY(eval_arg(back.command, 2, &destination));
        QEL_TRY(stack_pop_type(STACK_TYPE_CALL, destination));
    } else if (type != POSITION_TYPE_LABEL && type != POSITION_TYPE_EVAL) {
        return QEL_ERRCODE_POSITION_DIFFERENT_TYPE;
    }
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 1, &v));
    if (type == POSITION_TYPE_GOSUB) {
        *s = spot_after(back);
        return HANDLER_JUMP;
    }
    if (retcodep != nullptr)
        *retcodep = 1;
    return HANDLER_END;
}

int eval_condition(command_t c, int i, bool* taken)
{
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, i, &v));
    if (v == nullptr) {
        *taken = false;
        return 0;
    }
    const int rc = value_is_true(v);
    if (rc < 0)
        return rc;
    *taken = rc != 0;
    return 0;
}

int do_if(command_t c)
{
    QEL_TRY(position_push(POSITION_TYPE_IF, nullptr, nullptr, discarding));
    if (discarding != 0)
        return HANDLER_NEXT;
    bool taken = false;
    QEL_TRY(eval_condition(c, 0, &taken));
    discarding = taken ? 0 : 1;
    qel_attention_raise();
    value_t v = nullptr;
    return eval_arg(c, taken ? 1 : 2, &v);
}

int do_else(command_t c)
{
    int arg = 0;
    QEL_TRY(position_peek(POSITION_TYPE_IF, nullptr, nullptr, &arg));
    if (arg != 0)
        return HANDLER_NEXT;
    value_t v = nullptr;
    if (discarding == 1) {
        bool taken = true;
        if (arg_present(c, 0))
            QEL_TRY(eval_condition(c, 0, &taken));
        discarding = taken ? 0 : 1;
        qel_attention_raise();
        return eval_arg(c, taken ? 1 : 2, &v);
    }
    if (discarding == 0)
        discarding = -1;
    qel_attention_raise();
    return eval_arg(c, 2, &v);
}

int do_endif()
{
    int arg = 0;
    QEL_TRY(position_pop(POSITION_TYPE_IF, nullptr, nullptr, nullptr, &arg));
    discarding = arg;
    qel_attention_raise();
    return HANDLER_NEXT;
}

int do_loop(command_t c, spot_t s)
{
    value_t count = nullptr;
    value_t start = nullptr;
    value_t step = nullptr;
    value_t var = nullptr;
    QEL_TRY(eval_arg(c, 1, &count));
    QEL_TRY(eval_arg(c, 2, &start));
    QEL_TRY(eval_arg(c, 3, &step));
    QEL_TRY(eval_arg(c, 0, &var));
    if (var != nullptr) {
        if (start != nullptr) {
            value_t slot = var;
            QEL_TRY(value_copy_values(&slot, start));
        } else {
            QEL_TRY(value_set_integer(var, 0));
        }
    }
    spot here{s->line, c};
    QEL_TRY(position_push(POSITION_TYPE_LOOP, &here, nullptr, 0));
    return HANDLER_NEXT;
}

// Reads a LOOP argument as it was computed when the LOOP ran.
int loop_integer(command_t loop, int i, integer_t* n)
{
    element_t e = arg_formula(loop, i);
    if (e == nullptr)
        return 0;
    return value_get_integer(formula_get_value(e), n);
}

// The entity of a value that is one at most two steps away, nullptr for a longer chain: the short
// path of LOOPEND calls nothing, so that it saves no registers.
[[gnu::always_inline]] inline value_t near_entity(value_t v)
{
    if (v == nullptr || v->type != VALUE_TYPE_VALUE)
        return v;
    value_t target = v->val.value;
    return (target == nullptr || target->type != VALUE_TYPE_VALUE) ? target : nullptr;
}

// A LOOP argument as it was computed when the LOOP ran, if it is an integer (or absent: *n keeps its
// default).
[[gnu::always_inline]] inline bool loop_constant(command_t loop, int i, integer_t* n)
{
    element_t e = arg_formula(loop, i);
    if (e == nullptr)
        return true;
    value_t v = near_entity(formula_get_value(e));
    if (v == nullptr || v->type != VALUE_TYPE_INTEGER)
        return false;
    *n = v->val.integer;
    return true;
}

// The usual LOOPEND, without arguments, over a LOOP whose counter and arguments are plain integers:
// the LOOP entry on top of the position stack stays in place rather than being popped and pushed
// again, which nothing can observe since nothing runs in between.  HANDLER_GENERAL when the general
// path must run (it also reports every error).
int loopend_counted(command_t c, spot_t s)
{
    if (c->args[0].type == COMMAND_ARG_FORMULA || c->args[1].type == COMMAND_ARG_FORMULA)
        return HANDLER_GENERAL;
    position_t top = position_top();
    if (top == nullptr || top->type != POSITION_TYPE_LOOP || top->value != nullptr || top->arg != 0 ||
        top->spot.line == nullptr || top->spot.command == nullptr)
        return HANDLER_GENERAL;
    command_t lc = top->spot.command;
    element_t loop_var = arg_formula(lc, 0);
    if (loop_var == nullptr)
        return HANDLER_GENERAL;
    value_t counter = near_entity(formula_get_value(loop_var));
    if (counter == nullptr || counter->type != VALUE_TYPE_INTEGER || counter->flags != 0)
        return HANDLER_GENERAL;
    integer_t count = -1;
    integer_t start = 0;
    integer_t step = 1;
    if (!loop_constant(lc, 1, &count) || !loop_constant(lc, 2, &start) || !loop_constant(lc, 3, &step))
        return HANDLER_GENERAL;
    const integer_t sum = integer_add_wrap(counter->val.integer, step);
    counter->val.integer = sum;
    if (count >= 0 && sum == integer_add_wrap(integer_mul_wrap(step, count), start)) {
        QEL_TRY(position_pop(POSITION_TYPE_LOOP, nullptr, nullptr, nullptr, nullptr));
        return HANDLER_NEXT;
    }
    *s = spot_after(top->spot);
    return HANDLER_JUMP;
}

int do_loopend(command_t c, spot_t s)
{
    if (const int rc = loopend_counted(c, s); rc != HANDLER_GENERAL)
        return rc;
    spot loop;
    QEL_TRY(position_pop(POSITION_TYPE_LOOP, nullptr, &loop, nullptr, nullptr));
    if (loop.line == nullptr || loop.command == nullptr)
        return QEL_ERRCODE_QEL_NO_CONTINUE_POINT;
    command_t lc = loop.command;
    value_t var = nullptr;
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 0, &var));
    QEL_TRY(eval_arg(c, 1, &v));
    element_t loop_var = arg_formula(lc, 0);
    value_t loop_value = loop_var != nullptr ? formula_get_value(loop_var) : nullptr;
    if (var != nullptr && (loop_value == nullptr || !value_is_same(var, loop_value)))
        return QEL_ERRCODE_POSITION_DIFFERENT_VARIABLE;
    integer_t count = -1;
    integer_t start = 0;
    integer_t step = 1;
    QEL_TRY(loop_integer(lc, 1, &count));
    QEL_TRY(loop_integer(lc, 2, &start));
    QEL_TRY(loop_integer(lc, 3, &step));
    integer_t sum = 0;
    integer_t target = 1;
    if (loop_value != nullptr) {
        value_t counter = value_entity(loop_value);
        if (counter != nullptr && counter->type == VALUE_TYPE_INTEGER && counter->flags == 0) {
            sum = integer_add_wrap(counter->val.integer, step);
            counter->val.integer = sum;
        } else {
            integer_t n = 0;
            QEL_TRY(value_get_integer(loop_value, &n));
            sum = integer_add_wrap(n, step);
            QEL_TRY(value_set_integer(loop_value, sum));
        }
        target = integer_add_wrap(integer_mul_wrap(step, count), start);
    }
    if (count >= 0 && sum == target)
        return HANDLER_NEXT;
    QEL_TRY(position_push(POSITION_TYPE_LOOP, &loop, nullptr, 0));
    *s = spot_after(loop);
    return HANDLER_JUMP;
}

int do_for(command_t c, spot_t s)
{
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 0, &v));
    spot here{s->line, c};
    QEL_TRY(position_push(POSITION_TYPE_FOR, &here, nullptr, 0));
    return HANDLER_NEXT;
}

// The end of NEXT, with its FOR entry off the stack and the step made: the condition decides whether
// the entry goes back and the loop runs again.
int next_condition(spot loop, element_t condition, spot_t s)
{
    value_t cond = nullptr;
    QEL_TRY(formula_proc_statement(condition, &cond));
    if (cond != nullptr) {
        const int rc = is_true(cond);
        if (rc < 0)
            return rc;
        if (rc == 0)
            return HANDLER_NEXT;
    }
    QEL_TRY(position_push(POSITION_TYPE_FOR, &loop, nullptr, 0));
    *s = spot_after(loop);
    return HANDLER_JUMP;
}

int do_next(command_t c, spot_t s)
{
    spot loop;
    // The FOR entry is popped while the step and the condition are evaluated (a label they call sees
    // the stack without it) and pushed again when the loop goes on.  An entry without a value, the
    // kind FOR pushes, pops and pushes again in place.
    position_t top = position_top();
    if (top != nullptr && top->type == POSITION_TYPE_FOR && top->value == nullptr) {
        loop = top->spot;
        // A step and a condition of the integer shapes call nothing, so nothing can see whether the
        // entry is on the stack while they run: it stays in place.
        if (c->args[0].type != COMMAND_ARG_FORMULA && loop.line != nullptr && loop.command != nullptr) {
            element_t step = arg_formula(loop.command, 2);
            if (step == nullptr || formula_proc_shape(step)) {
                element_t cond = arg_formula(loop.command, 1);
                if (cond == nullptr || formula_proc_shape(cond)) {
                    if (cond != nullptr && is_true(formula_get_value(cond)) == 0) {
                        position_drop();
                        return HANDLER_NEXT;
                    }
                    *s = spot_after(loop);
                    return HANDLER_JUMP;
                }
                // Stepped already: only the condition is left for the general path.
                position_drop();
                return next_condition(loop, cond, s);
            }
        }
        position_drop();
    } else {
        QEL_TRY(position_pop(POSITION_TYPE_FOR, nullptr, &loop, nullptr, nullptr));
    }
    if (loop.line == nullptr || loop.command == nullptr)
        return QEL_ERRCODE_QEL_NO_CONTINUE_POINT;
    value_t v = nullptr;
    if (c->args[0].type == COMMAND_ARG_FORMULA)
        QEL_TRY(eval_arg(c, 0, &v));
    QEL_TRY(formula_proc_statement(arg_formula(loop.command, 2), &v));
    return next_condition(loop, arg_formula(loop.command, 1), s);
}

// The program line after `l`, or none (also for a direct command's record).
line_t next_line(line_t l)
{
    return line_is_exist(l) ? l->next : nullptr;
}

line_t prev_line(line_t l)
{
    return line_is_exist(l) ? l->prev : nullptr;
}

int do_gonext(command_t c, spot_t s)
{
    QEL_TRY(discard_by_arg(c, 3));
    integer_t lines = 1;
    integer_t commands = -1;
    bool lines_given = false;
    QEL_TRY(eval_integer(c, 0, &lines, &lines_given));
    QEL_TRY(eval_integer(c, 1, &commands));
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 2, &v));
    spot at{s->line, c};
    bool by_lines = true;
    if (commands < 0)
        commands = 0;
    else
        by_lines = lines_given;
    if (by_lines) {
        line_t l = at.line;
        for (integer_t i = 0; l != nullptr && i < lines; ++i)
            l = next_line(l);
        for (integer_t i = 0; l != nullptr && i > lines; --i)
            l = prev_line(l);
        at = spot{l, l != nullptr ? l->commands : nullptr};
    }
    // Step forward by statements; the end of a line counts as one step.
    for (integer_t i = 0; at.line != nullptr && i < commands;) {
        if (at.command == nullptr) {
            line_t l = next_line(at.line);
            at = spot{l, l != nullptr ? l->commands : nullptr};
            continue;
        }
        at.command = at.command->next;
        ++i;
    }
    *s = at;
    return HANDLER_JUMP;
}

int do_discard(command_t c)
{
    integer_t n = 1;
    QEL_TRY(eval_integer(c, 0, &n));
    return discard_positions(n);
}

// ---------------------------------------------------------------------------------------------------
// Program and debugging commands

int do_run(command_t c, spot_t s)
{
    integer_t number = 1;
    QEL_TRY(eval_integer(c, 0, &number));
    line_t l = nullptr;
    line_get(number, &l);
    if (arg_present(c, 1)) {
        value_t args = nullptr;
        QEL_TRY(eval_arg(c, 1, &args));
        value_t e = value_entity(args);
        value_t chain = (e != nullptr && e->type == VALUE_TYPE_VECTOR) ? e->val.value : args;
        int count = 0;
        for (value_t v = chain; v != nullptr; v = v->next)
            ++count;
        QEL_TRY(qel_make_argc(count));
        QEL_TRY(qel_make_argv(count, nullptr));
        int i = 0;
        for (value_t v = chain; v != nullptr; v = v->next)
            QEL_TRY(qel_set_arg(i++, v));
    }
    continue_spot = {};
    line_t first = line_head();
    dread_spot.index = 0;
    dread_spot.spot = spot{first, first != nullptr ? first->commands : nullptr};
    QEL_TRY(position_clean());
    QEL_TRY(stack_clean());
    QEL_TRY(line_clean());
    QEL_TRY(variable_clean());
    stepping = 0;
    skipping = 0;
    discarding = 0;
    if (l == nullptr)
        return HANDLER_NEXT;
    *s = spot{l, l->commands};
    return HANDLER_JUMP;
}

int do_new(command_t c)
{
    bool any = false;
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        element_t e = arg_formula(c, i);
        if (e == nullptr)
            continue;
        any = true;
        if (variable_t var = formula_get_variable(e); var != nullptr && e->next == nullptr) {
            QEL_TRY(variable_new(var));
            continue;
        }
        value_t v = nullptr;
        QEL_TRY(formula_proc(e, &v));
        if (v != nullptr)
            QEL_TRY(value_clear(value_entity(v)));
    }
    if (any)
        return HANDLER_NEXT;
    qel_initialize_set();
    return HANDLER_NEW;
}

int eval_range(command_t c, int first, integer_t* from, integer_t* to)
{
    *from = -1;
    QEL_TRY(eval_integer(c, first, from));
    *to = *from;
    return eval_integer(c, first + 1, to);
}

int do_list(command_t c)
{
    integer_t from = -1;
    integer_t to = -1;
    QEL_TRY(eval_range(c, 0, &from, &to));
    return line_print(qel_stdout, from, to);
}

int file_name(command_t c, const char** namep)
{
    char* text = nullptr;
    QEL_TRY(eval_text(c, 0, &text));
    *namep = (text != nullptr && text[0] != '\0') ? text : "sample.qel";
    return 0;
}

int do_save(command_t c)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_QEL_INVALID_COMMAND;
    const char* name = nullptr;
    QEL_TRY(file_name(c, &name));
    integer_t from = -1;
    integer_t to = -1;
    QEL_TRY(eval_range(c, 1, &from, &to));
    FILE* fp = std::fopen(name, "w");
    if (fp == nullptr)
        return QEL_ERRCODE_FILE_NOT_FOUND;
    // A full disk shows only in the stream's error flag or at the close: a program that was not
    // saved must not be reported as saved.
    const int rc = line_print(fp, from, to);
    const bool failed = rc < 0 || std::ferror(fp) != 0;
    if (std::fclose(fp) != 0 || failed)
        return rc < 0 ? rc : QEL_ERRCODE_FILE_WRITE_ERROR;
    return 0;
}

int do_load(command_t c)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_QEL_INVALID_COMMAND;
    const char* name = nullptr;
    QEL_TRY(file_name(c, &name));
    return qel_file_open(name);
}

int do_edit(command_t c)
{
    integer_t n = 0;
    QEL_TRY(eval_integer(c, 0, &n));
    return qel_edit_set(n);
}

int do_stream(command_t c, bool input)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_QEL_INVALID_COMMAND;
    char* name = nullptr;
    QEL_TRY(eval_text(c, 0, &name));
    if (name == nullptr || name[0] == '\0')
        return input ? qel_stdin_restore() : qel_stdout_restore();
    FILE* fp = input ? qel_fopen_read(name) : std::fopen(name, "w");
    if (fp == nullptr)
        return QEL_ERRCODE_FILE_NOT_FOUND;
    return input ? qel_stdin_save(fp) : qel_stdout_save(fp);
}

int do_eval(command_t c, spot_t s)
{
    value_t text_value = nullptr;
    QEL_TRY(eval_arg(c, 0, &text_value));
    char* text = nullptr;
    if (text_value == nullptr || value_get_string(text_value, &text, nullptr) < 0 || text == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    // The text is copied: the nested run may change the string that holds it.
    char buffer[LINE_MAX_LENGTH + 2];
    if (std::strlen(text) > LINE_MAX_LENGTH)
        return QEL_ERRCODE_LINE_TOO_LONG;
    std::strcpy(buffer, text);
    value_t result = nullptr;
    QEL_TRY(eval_arg(c, 1, &result));
    spot here{s->line, c};
    return qel_parse_exec(&here, POSITION_TYPE_EVAL, buffer, result, nullptr);
}

int do_evalf(command_t c, spot_t s)
{
    value_t name_value = nullptr;
    QEL_TRY(eval_arg(c, 0, &name_value));
    char* name = nullptr;
    if (name_value == nullptr || value_get_string(name_value, &name, nullptr) < 0 || name == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    value_t result = nullptr;
    QEL_TRY(eval_arg(c, 1, &result));
    FILE* fp = qel_fopen_read(name);
    if (fp == nullptr)
        return QEL_ERRCODE_FILE_NOT_FOUND;
    char buffer[LINE_MAX_LENGTH];
    spot here{s->line, c};
    int rc = 0;
    // A line too long for the buffer fails the statement: ending the reading there would pass over
    // the rest of the file as if it had run.
    while ((rc = qel_read_line(buffer, sizeof buffer, fp)) > 0) {
        qel_truncate_line(buffer);
        if (buffer[0] == '\0')
            continue;  // an empty line has nothing to run
        int retcode = 0;
        rc = qel_parse_exec(&here, POSITION_TYPE_EVAL, buffer, result, &retcode);
        if (rc < 0 || retcode != 0)
            break;
    }
    std::fclose(fp);
    return rc < 0 ? rc : 0;
}

int do_wait(command_t c)
{
    integer_t units = 0;
    integer_t hundredths = 100;
    integer_t micro = 0;
    integer_t seconds = 0;
    bool units_given = false;
    QEL_TRY(eval_integer(c, 1, &units, &units_given));
    if (units_given)
        hundredths = 0;
    QEL_TRY(eval_integer(c, 0, &hundredths));
    QEL_TRY(eval_integer(c, 2, &micro));
    QEL_TRY(eval_integer(c, 3, &seconds));
    long long usec = static_cast<long long>(hundredths) * 10000 + static_cast<long long>(units) * 100 + micro;
    // Very long waits are slept in whole seconds first; qel_usleep takes an int.
    while (usec > 1000000000LL && !qel_is_finished()) {
        qel_sleep(1000);
        usec -= 1000000000LL;
    }
    qel_usleep(static_cast<int>(usec > 0 ? usec : 0));
    if (seconds > 0)
        qel_sleep(seconds);
    return 0;
}

void dump_flags(integer_t flags)
{
    FILE* fp = qel_stdout;
    if (flags == 0)
        flags = 63;
    if (flags & 0x1)
        variable_dump(fp, nullptr);
    if (flags & 0x2)
        string_dump(fp, nullptr);
    if (flags & 0x4)
        label_dump(fp, nullptr);
    if (flags & 0x8)
        line_dump(fp, nullptr);
    if (flags & 0x10)
        stack_dump(fp);
    if (flags & 0x20)
        position_dump(fp);
    if (flags & 0x10000)
        command_list(fp);
    if (flags & 0x20000)
        function_list(fp);
    if (flags & 0x40000)
        variable_const_list(fp);
    if (flags & 0x80000)
        formula_operator_list(fp);
    std::fflush(fp);
}

int do_dump(command_t c)
{
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        integer_t flags = 0;
        bool given = false;
        QEL_TRY(eval_integer(c, i, &flags, &given));
        if (given) {
            dump_flags(flags);
            any = true;
        }
    }
    if (!any)
        dump_flags(63);
    return 0;
}

int do_break(command_t c)
{
    integer_t number = 0;
    integer_t count = 0;
    QEL_TRY(eval_integer(c, 0, &number));
    QEL_TRY(eval_integer(c, 1, &count));
    line_t l = nullptr;
    line_get(number, &l);
    if (l == nullptr) {
        break_spot = {};
        return 0;
    }
    command_t at = l->commands;
    for (integer_t i = 0; at != nullptr && i < count; ++i)
        at = at->next;
    break_spot = spot{l, at};
    qel_attention_raise();
    return 0;
}

int do_continue(spot_t s)
{
    if (continue_spot.line == nullptr)
        return QEL_ERRCODE_QEL_NO_CONTINUE_POINT;
    *s = continue_spot;
    continue_spot = {};
    return HANDLER_JUMP;
}

int do_step(command_t c, spot_t s)
{
    integer_t n = 1;
    QEL_TRY(eval_integer(c, 0, &n));
    if (continue_spot.line == nullptr) {
        stepping = 0;
        return QEL_ERRCODE_QEL_NO_CONTINUE_POINT;
    }
    stepping = n != 0 ? integer_add_wrap(n, 1) : 0;
    qel_attention_raise();
    return do_continue(s);
}

int do_stop(command_t c)
{
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        value_t v = nullptr;
        if (eval_arg(c, i, &v) < 0)
            break;
        if (v != nullptr)
            print_chain(v);
    }
    std::fflush(qel_stdout);
    qel_finish();
    return 0;
}

int do_skip(command_t c)
{
    integer_t n = 1;
    QEL_TRY(eval_integer(c, 0, &n));
    skipping = n;
    qel_attention_raise();
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Data and storage commands

int do_dim(command_t c)
{
    int dims[4] = {-1, -1, -1, -1};
    for (int i = 1; i < 4; ++i) {
        if (!arg_present(c, i))
            continue;
        integer_t n = 1;
        QEL_TRY(eval_integer(c, i, &n));
        dims[i - 1] = n;
    }
    value_t target = nullptr;
    QEL_TRY(eval_arg(c, 0, &target));
    if (target == nullptr)
        return 0;
    return array_make(target, dims);
}

int do_memory(command_t c)
{
    value_t target = nullptr;
    QEL_TRY(eval_arg(c, 0, &target));
    if (target == nullptr)
        return QEL_ERRCODE_FORMULA_INVALID_PARAMETER;
    area_t area = nullptr;
    if (arg_present(c, 1)) {
        integer_t size = 0;
        QEL_TRY(eval_integer(c, 1, &size));
        QEL_TRY(area_alloc(&area, size));
    }
    const int rc = value_set_area(target, area);
    // An area no value took (an error, or a target that discards writes) is released here.
    if (area != nullptr && area->refcount == 0) {
        area->refcount = 1;
        area_free(area);
    }
    return rc;
}

// The variable named by a statement's only argument when that argument is nothing else: PUSH and POP of
// one variable copy to and from its record, where the reference a general evaluation gives would lead.
[[gnu::always_inline]] inline value_t sole_variable(command_t c)
{
    static_assert(COMMAND_ARG_NUM == 4);
    element_t e = arg_formula(c, 0);
    if (e == nullptr || e->next != nullptr || e->type != ELEMENT_TYPE_VARIABLE || arg_present(c, 1) ||
        arg_present(c, 2) || arg_present(c, 3))
        return nullptr;
    return e->param.variable->value;
}

int do_push(command_t c)
{
    if (value_t v = sole_variable(c); v != nullptr)
        return stack_push(v);
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        value_t v = nullptr;
        QEL_TRY(eval_arg(c, i, &v));
        for (; v != nullptr; v = v->next)
            QEL_TRY(stack_push(v));
    }
    return 0;
}

int do_pop(command_t c)
{
    if (value_t v = sole_variable(c); v != nullptr)
        return stack_pop(v);
    bool any = false;
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        if (!arg_present(c, i))
            continue;
        any = true;
        value_t v = nullptr;
        QEL_TRY(eval_arg(c, i, &v));
        for (; v != nullptr; v = v->next)
            QEL_TRY(stack_pop(v));
    }
    return any ? 0 : stack_pop(nullptr);
}

int do_dfrom(command_t c)
{
    value_t v = nullptr;
    QEL_TRY(eval_arg(c, 0, &v));
    if (v != nullptr) {
        label_t label = nullptr;
        QEL_TRY(value_get_label(v, &label));
        if (label == nullptr || label->spot.line == nullptr)
            return QEL_ERRCODE_LABEL_NOT_FOUND;
        dread_spot.index = 0;
        dread_spot.spot = label->spot;
        return 0;
    }
    line_t first = line_head();
    dread_spot.index = 0;
    dread_spot.spot = spot{first, first != nullptr ? first->commands : nullptr};
    return 0;
}

// Finds the next data item from the read position; nullptr past the last line.
element_t next_data_item()
{
    spot at = dread_spot.spot;
    int index = dread_spot.index;
    while (at.line != nullptr) {
        if (at.command == nullptr) {
            at.line = next_line(at.line);
            at.command = at.line != nullptr ? at.line->commands : nullptr;
            index = 0;
            continue;
        }
        if (at.command->ope != nullptr && at.command->ope->type == COMMAND_DATA && index <= 3) {
            if (element_t e = arg_formula(at.command, index); e != nullptr) {
                dread_spot.spot = at;
                dread_spot.index = index + 1;
                return e;
            }
            ++index;
            continue;
        }
        at.command = at.command->next;
        index = 0;
    }
    dread_spot.spot = at;
    dread_spot.index = 0;
    return nullptr;
}

int do_dread(command_t c)
{
    for (int i = 0; i < COMMAND_ARG_NUM; ++i) {
        if (!arg_present(c, i))
            continue;
        value_t destination = nullptr;
        QEL_TRY(eval_arg(c, i, &destination));
        element_t item = next_data_item();
        if (item == nullptr)
            return QEL_ERRCODE_QEL_NO_DATA;
        value_t v = nullptr;
        QEL_TRY(formula_proc(item, &v));
        if (destination != nullptr) {
            value_t slot = destination;
            QEL_TRY(value_copy_values(&slot, v));
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Dispatch

// A statement handler: 0 (HANDLER_NEXT) or another handler_result_t, or a negative error code.
using handler_t = int (*)(command_t c, spot_t s, int* retcodep);

constexpr std::array<handler_t, COMMAND_LAST + 1> make_handlers()
{
    std::array<handler_t, COMMAND_LAST + 1> h{};
    for (handler_t& handler : h)
        handler = [](command_t, spot_t, int*) { return static_cast<int>(QEL_ERRCODE_COMMAND_NOT_FOUND); };
    h[COMMAND_NONE] = [](command_t, spot_t, int*) { return static_cast<int>(HANDLER_NEXT); };
    h[COMMAND_COMMENT] = h[COMMAND_NONE];
    h[COMMAND_DATA] = h[COMMAND_NONE];
    h[COMMAND_END] = [](command_t c, spot_t, int* r) { return do_end(c, r, HANDLER_END); };
    h[COMMAND_EXIT] = [](command_t c, spot_t, int* r) { return do_end(c, r, HANDLER_EXIT); };
    h[COMMAND_ARGS] = [](command_t c, spot_t, int*) { return do_args(c); };
    h[COMMAND_LET] = [](command_t c, spot_t, int*) { return do_let(c); };
    h[COMMAND_PRINT] = [](command_t c, spot_t, int*) { return do_print(c); };
    h[COMMAND_GOTO] = [](command_t c, spot_t s, int*) { return do_goto(c, s); };
    h[COMMAND_GONEXT] = [](command_t c, spot_t s, int*) { return do_gonext(c, s); };
    h[COMMAND_GOSUB] = [](command_t c, spot_t s, int*) { return do_gosub(c, s); };
    h[COMMAND_RETURN] = [](command_t c, spot_t s, int* r) { return do_return(c, s, r); };
    h[COMMAND_IF] = [](command_t c, spot_t, int*) { return do_if(c); };
    h[COMMAND_ELSE] = [](command_t c, spot_t, int*) { return do_else(c); };
    h[COMMAND_ENDIF] = [](command_t, spot_t, int*) { return do_endif(); };
    h[COMMAND_LOOP] = [](command_t c, spot_t s, int*) { return do_loop(c, s); };
    h[COMMAND_LOOPEND] = [](command_t c, spot_t s, int*) { return do_loopend(c, s); };
    h[COMMAND_FOR] = [](command_t c, spot_t s, int*) { return do_for(c, s); };
    h[COMMAND_NEXT] = [](command_t c, spot_t s, int*) { return do_next(c, s); };
    h[COMMAND_DISCARD] = [](command_t c, spot_t, int*) { return do_discard(c); };
    h[COMMAND_DIM] = [](command_t c, spot_t, int*) { return do_dim(c); };
    h[COMMAND_MEMORY] = [](command_t c, spot_t, int*) { return do_memory(c); };
    h[COMMAND_PUSH] = [](command_t c, spot_t, int*) { return do_push(c); };
    h[COMMAND_POP] = [](command_t c, spot_t, int*) { return do_pop(c); };
    h[COMMAND_DFROM] = [](command_t c, spot_t, int*) { return do_dfrom(c); };
    h[COMMAND_DREAD] = [](command_t c, spot_t, int*) { return do_dread(c); };
    h[COMMAND_RUN] = [](command_t c, spot_t s, int*) { return do_run(c, s); };
    h[COMMAND_STOP] = [](command_t c, spot_t, int*) { return do_stop(c); };
    h[COMMAND_SKIP] = [](command_t c, spot_t, int*) { return do_skip(c); };
    h[COMMAND_BREAK] = [](command_t c, spot_t, int*) { return do_break(c); };
    h[COMMAND_STEP] = [](command_t c, spot_t s, int*) { return do_step(c, s); };
    h[COMMAND_CONTINUE] = [](command_t, spot_t s, int*) { return do_continue(s); };
    h[COMMAND_NEW] = [](command_t c, spot_t, int*) { return do_new(c); };
    h[COMMAND_LIST] = [](command_t c, spot_t, int*) { return do_list(c); };
    h[COMMAND_SAVE] = [](command_t c, spot_t, int*) { return do_save(c); };
    h[COMMAND_LOAD] = [](command_t c, spot_t, int*) { return do_load(c); };
    h[COMMAND_STDIN] = [](command_t c, spot_t, int*) { return do_stream(c, true); };
    h[COMMAND_STDOUT] = [](command_t c, spot_t, int*) { return do_stream(c, false); };
    h[COMMAND_EVAL] = [](command_t c, spot_t s, int*) { return do_eval(c, s); };
    h[COMMAND_EVALF] = [](command_t c, spot_t s, int*) { return do_evalf(c, s); };
    h[COMMAND_EDIT] = [](command_t c, spot_t, int*) { return do_edit(c); };
    h[COMMAND_WAIT] = [](command_t c, spot_t, int*) { return do_wait(c); };
    h[COMMAND_DUMP] = [](command_t c, spot_t, int*) { return do_dump(c); };
    return h;
}

// The handler of every statement kind, indexed by the kind.
constexpr std::array<handler_t, COMMAND_LAST + 1> handlers = make_handlers();

int run(spot_t s, int* retcodep, bool one_line);

// Stops the run at statement c: a nested run returns -1, a top-level run keeps a continue point.
int stop_run(spot_t s, command_t c, int* retcodep)
{
    if (retcodep != nullptr)
        *retcodep = 1;
    if (qel_finish_is_locked()) {
        *s = {};
        return -1;
    }
    continue_spot = spot{s->line, c};
    *s = {};
    return 0;
}

int report(spot_t s, command_t c, int errcode, int* retcodep)
{
    qel_error_print(__FILE__, __LINE__, errcode, c->line);
    return stop_run(s, c, retcodep);
}

// Whether any of the rarely set states that the line loop must look at before each statement is set:
// a skipped region, a SKIP count, a statement budget, a STEP count or a breakpoint.
[[gnu::always_inline]] inline bool watched()
{
    return (discarding | skipping | stepping) != 0 || statement_budget != 0 || break_spot.line != nullptr;
}

// In a region skipped by IF or ELSE only IF, ELSE and ENDIF are looked at.
// An IF left open at the end of a run keeps later direct commands skipped until ENDIF or RUN.  A RUN
// that opens a direct command (the automatic RUN after a file or "-e" text included) must therefore
// be run, since RUN resets every run state; a RUN inside a skipped block of the program, or after an
// IF on the same direct command, stays skipped.
bool ends_leftover_skip(line_t line, command_t c)
{
    return c == line->commands && c->ope != nullptr && c->ope->type == COMMAND_RUN && c->errcode == 0 &&
           c->prefix == nullptr && !line_is_exist(line);
}

int proc_skipped(spot_t s, command_t c, int* retcodep, bool* stopped)
{
    *stopped = false;
    if (c->errcode != 0 || c->prefix != nullptr || c->ope == nullptr)
        return 0;
    int rc = 0;
    switch (c->ope->type) {
    case COMMAND_IF: rc = do_if(c); break;
    case COMMAND_ELSE: rc = do_else(c); break;
    case COMMAND_ENDIF: rc = do_endif(); break;
    default: return 0;
    }
    if (rc < 0) {
        *stopped = true;
        return report(s, c, rc, retcodep);
    }
    return 0;
}

}  // namespace

// -------------------------------------------------------------------------------------------------------

int qel_parse(line_t line)
{
    char* p = line->buffer;
    command_t* tail = &line->commands;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    int count = 0;
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0')
            return count;
        command_t c = nullptr;
        if (const int rc = command_alloc(&c); rc < 0) {
            qel_error_print(__FILE__, __LINE__, rc, p);
            return rc;
        }
        c->line = p;
        c->ope = &opecodes[0];
        const int rc = parse_statement(line, c, &p);
        if (rc < 0) {
            qel_error_print(__FILE__, __LINE__, rc, c->line);
            c->errcode = rc;
            command_clear(c);
            *tail = c;
            return rc;
        }
        if (rc == 1) {
            command_free(c);
            return 0;
        }
        *tail = c;
        tail = &c->next;
        ++count;
    }
}

int qel_start(line_t line, command_t command, int* retcodep)
{
    qel_finished_clear();
    spot s{line, command != nullptr ? command : line->commands};
    framebuf_enable(1);
    if (retcodep != nullptr)
        *retcodep = 0;
    const int rc = run(&s, retcodep, false);
    framebuf_enable(0);
    return rc;
}

namespace {

// A label whose parameters are all plain variables receiving a list of numbers: each number is stored
// into its variable as the general pop into the parameter list would store it.  1 when done, 0 when
// the general way is needed, or an error.
int receive_plain_arguments(element_t params)
{
    constexpr int most = 8;
    value_t places[most];
    int count = 0;
    if (params->type != ELEMENT_TYPE_ELEMENTS || (params->flags & ELEMENT_FLAG_RAW) == 0)
        return 0;
    if (element_t only = params->param.elements.head; only != nullptr && only->next == nullptr) {
        if (only->type != ELEMENT_TYPE_VARIABLE)
            return 0;
        return stack_pop_number(STACK_TYPE_CALL, only->param.variable->value);
    }
    for (element_t t = params->param.elements.head; t != nullptr; t = t->next) {
        if (t->type != ELEMENT_TYPE_VARIABLE || count == most)
            return 0;
        places[count++] = t->param.variable->value;
    }
    return stack_pop_numbers(STACK_TYPE_CALL, places, count);
}

// Runs statements from the spot, line after line, until the run ends, stops or jumps away, or (with
// one_line) its line ends.  The result is qel_proc's for the last line run.
int run(spot_t s, int* retcodep, bool one_line)
{
    while (s->line != nullptr) {
        line_t line = s->line;
        command_t c = s->command;
        for (; c != nullptr; c = c->next) {
            bool watch = false;
            const bool look = qel_attention.load(std::memory_order_relaxed);
            if (look) {
                // Lowered before anything is read, so that what raises it from now on (an interrupt,
                // another thread's finish, an allocation) is seen at the next statement at the latest.
                qel_attention.store(false, std::memory_order_seq_cst);
                watch = watched();
                if (watch)
                    qel_attention_raise();
            }
            if (watch) {
                if (discarding != 0 && !ends_leftover_skip(line, c)) {
                    bool stopped = false;
                    const int rc = proc_skipped(s, c, retcodep, &stopped);
                    if (stopped)
                        return rc;
                    continue;
                }
                if (skipping != 0 && line_is_exist(line)) {
                    --skipping;
                    continue;
                }
                if (statement_budget != 0 && budget_spent()) {
                    statement_budget = 1;  // stays spent: every later statement raises another interrupt
                    qel_finish();
                }
            }
            if (look) {
                // Between statements every record in use is counted by its holder, so reference cycles
                // can be collected here (value_collect_garbage says why no holder needs listing).
                if (value_collect_due())
                    value_collect();
                if (qel_is_finished()) {
                    qel_attention_raise();
                    std::fprintf(qel_stdout, "\nBreak at: %s\n", c->line);
                    return stop_run(s, c, retcodep);
                }
                // An interrupt that does not count yet (inside a call) or a collection that stays due
                // keeps every statement looking.
                if (qel_finish_pending() || value_collect_due())
                    qel_attention_raise();
            }
            if (watch && watched()) {
                if (stepping != 0 && !qel_finish_is_locked() && line_is_exist(line)) {
                    if (--stepping == 0) {
                        std::fprintf(qel_stdout, "\nStep break at: %s\n", c->line);
                        return stop_run(s, c, retcodep);
                    }
                }
                if (break_spot.line == line && break_spot.command == c && line_is_exist(line)) {
                    break_spot = {};
                    std::fprintf(qel_stdout, "\nBreakpoint at: %s\n", c->line);
                    return stop_run(s, c, retcodep);
                }
            }
            if (c->errcode != 0)
                return report(s, c, c->errcode, retcodep);
            if (c->label.args != nullptr) {
                int rc = receive_plain_arguments(c->label.args);
                if (rc == 0) {
                    value_t list = nullptr;
                    rc = formula_proc(c->label.args, &list);
                    if (rc >= 0)
                        rc = stack_pop_type(STACK_TYPE_CALL, list);
                }
                if (rc < 0)
                    return report(s, c, rc, retcodep);
            }
            const command_type_t type = c->ope->type;
            if (c->prefix != nullptr) {
                value_t v = nullptr;
                if (const int rc = formula_proc_statement(c->prefix, &v); rc < 0)
                    return report(s, c, rc, retcodep);
                if (type == COMMAND_NONE || v == nullptr)
                    continue;
                const int truth = is_true(v);
                if (truth < 0)
                    return report(s, c, truth, retcodep);
                if (truth == 0)
                    continue;
            }
            // The ends of loops are the most frequent statements: called directly, not through the table.
            int rc = 0;
            if (type == COMMAND_LOOPEND)
                rc = do_loopend(c, s);
            else if (type == COMMAND_NEXT)
                rc = do_next(c, s);
            else
                rc = handlers[type](c, s, retcodep);
            if (rc == HANDLER_NEXT)
                continue;
            if (rc == HANDLER_JUMP)  // every pass of a loop: tested before the rarer results
                break;
            switch (rc) {
            case HANDLER_END:
                *s = {};
                return 0;
            case HANDLER_EXIT:
                *s = {};
                return -1;
            case HANDLER_NEW:
                *s = {};
                return 1;
            default:
                return report(s, c, rc, retcodep);
            }
            break;
        }
        if (c == nullptr) {
            line_t next = next_line(line);
            *s = spot{next, next != nullptr ? next->commands : nullptr};
        }
        qel_flush();
        if (one_line)
            return 0;
    }
    return 0;
}

}  // namespace

int qel_proc(spot_t s, int* retcodep)
{
    return run(s, retcodep, true);
}

int qel_exec(spot_t s, spot_t current, position_type_t type, value_t value, int* retcodep)
{
    QEL_TRY(position_push(type, current, nullptr, 0));
    const int previous = qel_finish_lock(1);
    if (retcodep != nullptr)
        *retcodep = 0;
    const int last = run(s, retcodep, false);
    const int rc = last != 0 ? QEL_ERRCODE_QEL_INVALID_COMMAND : 0;
    qel_finish_lock(previous);
    QEL_TRY(position_pop(type, nullptr, nullptr, value, nullptr));
    return rc;
}

int qel_parse_exec(spot_t current, position_type_t type, char* buffer, value_t value, int* retcodep)
{
    line_t line = nullptr;
    QEL_TRY(line_set(-1, -1, buffer, &line, 0, 0));
    if (line == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    if (const int rc = qel_parse(line); rc < 0) {
        line_free(line);
        return rc;
    }
    if (const int rc = stack_push_type(STACK_TYPE_CALL, nullptr); rc < 0) {
        line_free(line);
        return rc;
    }
    spot s{line, line->commands};
    if (const int rc = qel_exec(&s, current, type, nullptr, retcodep); rc < 0) {
        line_free(line);
        return rc;
    }
    // Without a RETURN the result slot is empty, and so becomes the result place.
    if (value_t e = value_entity(value); e != nullptr)
        value_clear(e);
    const int rc = stack_pop_type(STACK_TYPE_CALL, value);
    line_free(line);
    return rc;
}

void qel_executor_init()
{
    discarding = 0;
    skipping = 0;
    stepping = 0;
    qel_clear_line(nullptr);
}

void qel_statement_budget_set(long count, int msec)
{
    statement_budget = count;
    qel_attention_raise();
    qel_deadline_set(count != 0 ? msec : 0);
}

int qel_clear_line(line_t line)
{
    if (line == nullptr || break_spot.line == line)
        break_spot = {};
    if (line == nullptr || continue_spot.line == line)
        continue_spot = {};
    if (line == nullptr || dread_spot.spot.line == line) {
        dread_spot.spot = {};
        dread_spot.index = 0;
    }
    return 0;
}

char* qel_line_buffer(line_t line)
{
    return line->buffer;
}

int qel_line_edit(int number, int number2, const char* buffer, line_t* linep, int save, int move)
{
    return line_set(number, number2, buffer, linep, save, move);
}

int qel_line_free(line_t line)
{
    return line_free(line);
}
