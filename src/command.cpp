/*
 * Finds command keywords in program text and manages the records that hold commands.
 * command_search and command_get hand out pointers to rows of one constant table, which a record
 * keeps in ope. Records come from command_alloc, form chains through next, and go back through
 * command_free, which first releases their label, prefix and arguments. Freed records wait in a
 * pool for reuse; the pool and its counters are plain statics without a lock. command_init comes
 * before the first allocation, and command_done after the last record is freed.
 */
#include "command.h"

#include <cctype>
#include <cstring>

#include "formula.h"
#include "label.h"
#include "memory.h"
#include "qellib.h"
#include "value.h"
#include "variable.h"

// The keyword table; the order decides the searches.
const command_ope opecodes[COMMAND_OPE_NUM] = {
    {nullptr, nullptr, COMMAND_NONE},
    {"#", nullptr, COMMAND_COMMENT},
    {"RUN", "RN.", COMMAND_RUN},
    {"EDIT", "ET.", COMMAND_EDIT},
    {"END", nullptr, COMMAND_END},
    {"EXIT", nullptr, COMMAND_EXIT},
    {"QUIT", "QT.", COMMAND_EXIT},
    {"BREAK", "BK.", COMMAND_BREAK},
    {"STEP", "SE.", COMMAND_STEP},
    {"STOP", "SP.", COMMAND_STOP},
    {"SKIP", nullptr, COMMAND_SKIP},
    {"CONTINUE", "CN.", COMMAND_CONTINUE},
    {"ARGS", "AG.", COMMAND_ARGS},
    {"LET", "LT.", COMMAND_LET},
    {"PRINT", "PT.", COMMAND_PRINT},
    {"GOTO", "GT.", COMMAND_GOTO},
    {"GONEXT", "GN.", COMMAND_GONEXT},
    {"GOSUB", "GS.", COMMAND_GOSUB},
    {"RETURN", "RT.", COMMAND_RETURN},
    {"IF", nullptr, COMMAND_IF},
    {"ELSE", "ES.", COMMAND_ELSE},
    {"ENDIF", "EI.", COMMAND_ENDIF},
    {"LOOPEND", "LE.", COMMAND_LOOPEND},
    {"LOOP", "LP.", COMMAND_LOOP},
    {"FOR", "FR.", COMMAND_FOR},
    {"NEXT", "NX.", COMMAND_NEXT},
    {"DIM", "DM.", COMMAND_DIM},
    {"MEMORY", "MM.", COMMAND_MEMORY},
    {"PUSH", "PS.", COMMAND_PUSH},
    {"POP", "PP.", COMMAND_POP},
    {"DFROM", "FM.", COMMAND_DFROM},
    {"DREAD", "RD.", COMMAND_DREAD},
    {"DATA", "DT.", COMMAND_DATA},
    {"DISCARD", "DC.", COMMAND_DISCARD},
    {"NEW", "NW.", COMMAND_NEW},
    {"LIST", "LS.", COMMAND_LIST},
    {"SAVE", "SV.", COMMAND_SAVE},
    {"LOAD", "LD.", COMMAND_LOAD},
    {"STDIN", "SI.", COMMAND_STDIN},
    {"STDOUT", "SO.", COMMAND_STDOUT},
    {"EVAL", "EV.", COMMAND_EVAL},
    {"EVALF", "EF.", COMMAND_EVALF},
    {"WAIT", "WT.", COMMAND_WAIT},
    {"DUMP", "DP.", COMMAND_DUMP},
    {nullptr, nullptr, COMMAND_LAST},
};

namespace {

// Limits the idle records kept: with 1024 in the pool, the next one released goes to memory_free
// instead.
constexpr int command_pool_max = 1024;

// Counts the records handed out and not yet released; pooled ones are counted in pool_num instead.
int command_num = 0;
command_t pool = nullptr;
int pool_num = 0;

// Compares the text with a word, letters without regard to case; returns whether the text begins with it.
bool begins_with(const char* text, const char* word)
{
    // Only the text is raised to capitals, so word must already be in them. A text that ends early
    // stops the loop, as its terminator matches no character of word.
    for (; *word != '\0'; ++text, ++word)
        if (std::toupper(static_cast<unsigned char>(*text)) != static_cast<unsigned char>(*word))
            return false;
    return true;
}

bool is_name_char(unsigned char c)
{
    // Bytes from 0x80 up count as part of a name, so a keyword run together with a non-ASCII
    // letter is not taken for the keyword.
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

void to_capitals(char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
}

// Expects a record already cleared by command_clear, since nothing it refers to is released here.
void release_record(command_t c)
{
    --command_num;
    if (pool_num < command_pool_max) {
        c->next = pool;
        pool = c;
        ++pool_num;
    } else {
        memory_free(c);
    }
}

}  // namespace

// Tries three passes from strictest to loosest, and a later one runs only if the earlier ones
// found nothing. On success the matched text is rewritten in capitals, so p must be writable; on
// failure it is left as it was.
int command_search(char* p, char** endp, command_ope_t* opep)
{
    size_t matched = 0;
    const command_ope* found = nullptr;
    // 1. The full keyword, not followed by a name character ("#" by anything).
    for (const command_ope& row : opecodes) {
        if (row.name == nullptr || !begins_with(p, row.name))
            continue;
        const size_t n = std::strlen(row.name);
        // Without the test of the next character, a name such as RUNNER would be read as RUN.
        if (row.type == COMMAND_COMMENT || !is_name_char(static_cast<unsigned char>(p[n]))) {
            found = &row;
            matched = n;
            break;
        }
    }
    // 2. The alias, whatever follows it.
    if (found == nullptr) {
        // Aliases go before the free abbreviations because the two can clash: "LE." is LOOPEND
        // here, while the third pass would stop at LET.
        for (const command_ope& row : opecodes) {
            if (row.other_name != nullptr && begins_with(p, row.other_name)) {
                found = &row;
                matched = std::strlen(row.other_name);
                break;
            }
        }
    }
    // 3. The first letters of a keyword followed by a dot: the first row that begins with them wins.
    for (const command_ope* row = opecodes; found == nullptr && row < opecodes + COMMAND_OPE_NUM; ++row) {
        if (row->name == nullptr)
            continue;
        const size_t n = std::strlen(row->name);
        // The prefix is shorter than the keyword, and table order breaks ties. For "LO.", LET
        // fails at its second letter, then LOOPEND matches with the dot at i = 2, so matched is 3
        // and LOOP and LOAD are not reached.
        for (size_t i = 1; i < n; ++i) {
            if (std::toupper(static_cast<unsigned char>(p[i - 1])) != static_cast<unsigned char>(row->name[i - 1]))
                break;
            // p[i] is read only after p[i - 1] matched a letter, so the scan cannot run past the
            // terminator.
            if (p[i] == '.') {
                found = row;
                matched = i + 1;
                break;
            }
        }
    }
    if (found == nullptr)
        return QEL_ERRCODE_COMMAND_NOT_FOUND;
    to_capitals(p, matched);
    if (endp != nullptr)
        *endp = p + matched;
    if (opep != nullptr)
        *opep = found;
    return 0;
}

int command_get(command_type_t type, command_ope_t* opep)
{
    if (type == COMMAND_NONE) {
        *opep = &opecodes[0];
        return 0;
    }
    // The first row of a type wins: COMMAND_EXIT yields EXIT, not QUIT.
    for (int i = 1; i < COMMAND_OPE_NUM; ++i) {
        if (opecodes[i].type == type) {
            *opep = &opecodes[i];
            return 0;
        }
    }
    return QEL_ERRCODE_COMMAND_NOT_FOUND;
}

int command_list(FILE* fp)
{
    for (const command_ope& row : opecodes) {
        if (row.name == nullptr)
            continue;
        std::fputs(row.name, fp);
        if (row.other_name != nullptr)
            std::fprintf(fp, "\t(%s)", row.other_name);
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}

int command_alloc(command_t* commandp)
{
    command_t c = pool;
    if (c != nullptr) {
        pool = c->next;
        --pool_num;
    } else {
        c = static_cast<command_t>(memory_alloc(sizeof(command)));
        if (c == nullptr)
            return QEL_ERRCODE_COMMAND_BUFFER_OVER;
    }
    // A recycled record still carries its pool link in next and an old errcode, which
    // command_clear does not reset.
    std::memset(c, 0, sizeof(command));
    ++command_num;
    *commandp = c;
    return 0;
}

// Frees the whole chain from this record on, not one record. An error does not stop the walk, and
// the first one is returned.
int command_free(command_t command)
{
    int rc = 0;
    while (command != nullptr) {
        // Read before the release, which reuses next as the pool link or frees the record.
        command_t next = command->next;
        if (const int crc = command_clear(command); crc < 0 && rc == 0)
            rc = crc;
        release_record(command);
        command = next;
    }
    return rc;
}

// Releases what a record refers to but keeps the record and its place in the chain. A label error
// is returned only after the prefix and arguments are released too.
int command_clear(command_t command)
{
    int rc = command_clear_label(command);
    formula_free(&command->prefix);
    for (command_arg& arg : command->args) {
        switch (arg.type) {
        case COMMAND_ARG_VARIABLE:
            variable_del(arg.arg.variable);
            break;
        case COMMAND_ARG_FORMULA:
            formula_free(&arg.arg.element);
            break;
        case COMMAND_ARG_LABEL:
            label_del(arg.arg.label);
            break;
        default:
            break;
        }
        // Emptying the argument keeps a second clear from releasing it twice.
        arg = {};
    }
    command->ope = nullptr;
    return rc;
}

// Defines a label by storing it in the variable of the same name, then marks that variable
// constant. The command keeps both pointers until command_clear_label; each failure gives back
// what was obtained so far.
int command_set_label(command_t command, const char* name, spot_t spot)
{
    variable_t variable = nullptr;
    QEL_TRY(variable_get(name, &variable));
    // The constant flag set below also marks the name as taken, so a second definition of the same
    // label ends here.
    if ((variable->value->flags & (VALUE_FLAG_CONST | VALUE_FLAG_DISCARD)) != 0) {
        variable_del(variable);
        return QEL_ERRCODE_LABEL_DUPLICATE;
    }
    label_t label = nullptr;
    if (const int rc = label_set(variable->name, spot, &label); rc < 0) {
        variable_del(variable);
        return rc;
    }
    // The variable's former value is given up here, even if storing the label then fails.
    value_clear(variable->value);
    if (const int rc = value_set_label(variable->value, label); rc < 0) {
        label_clear(label);
        label_del(label);
        variable_del(variable);
        return rc;
    }
    variable->value->flags |= VALUE_FLAG_CONST;
    command->label.label = label;
    command->label.variable = variable;
    return 0;
}

int command_clear_label(command_t command)
{
    command_label& l = command->label;
    formula_free(&l.args);
    if (l.variable != nullptr) {
        value_t v = l.variable->value;
        // The variable is emptied only while it still holds this very label, so a different value
        // stored since is left alone.
        if (v->type == VALUE_TYPE_LABEL && v->val.label == l.label) {
            v->flags &= ~VALUE_FLAG_CONST;
            QEL_TRY(value_clear(v));
        }
        QEL_TRY(variable_del(l.variable));
        // The pointer is nulled once released, so a repeated call skips it.
        l.variable = nullptr;
    }
    if (l.label != nullptr) {
        QEL_TRY(label_clear(l.label));
        QEL_TRY(label_del(l.label));
        l.label = nullptr;
    }
    return 0;
}

// Clears values along the chain but releases no variable, formula or label reference, so the
// commands stay in place, unlike after command_clear.
int command_clean(command_t command)
{
    for (command_t c = command; c != nullptr; c = c->next) {
        if (c->label.variable != nullptr)
            QEL_TRY(value_clear(c->label.variable->value));
        QEL_TRY(formula_clean(c->label.args));
        QEL_TRY(formula_clean(c->prefix));
        for (command_arg& arg : c->args) {
            if (arg.type == COMMAND_ARG_VARIABLE)
                QEL_TRY(value_clear(arg.arg.variable->value));
            else if (arg.type == COMMAND_ARG_FORMULA)
                QEL_TRY(formula_clean(arg.arg.element));
        }
    }
    return 0;
}

int command_dump(FILE* fp, command_t command)
{
    for (command_t c = command; c != nullptr; c = c->next) {
        std::fputs("\t", fp);
        if (c->errcode != 0) {
            std::fputs("ERROR\t", fp);
            // qel_error_print is not given fp, so the text so far is flushed to come before
            // whatever that call writes.
            std::fflush(fp);
            qel_error_print(__FILE__, __LINE__, c->errcode, c->line);
            continue;
        }
        if (c->label.label != nullptr) {
            std::fprintf(fp, ".%s", c->label.label->name);
            if (c->label.args != nullptr) {
                std::fputs(" ", fp);
                formula_dump(fp, c->label.args);
            }
            std::fputs(":", fp);
        }
        if (c->prefix != nullptr) {
            if (c->label.label != nullptr)
                std::fputs("\t", fp);
            formula_dump(fp, c->prefix);
        }
        std::fputs("\t", fp);
        // NULL marks a record without a row, as command_clear leaves it; NONE marks a row without
        // a keyword.
        if (c->ope == nullptr)
            std::fputs("NULL", fp);
        else
            std::fputs(c->ope->name != nullptr ? c->ope->name : "NONE", fp);
        std::fputs("\tArgs:", fp);
        for (const command_arg& arg : c->args) {
            switch (arg.type) {
            case COMMAND_ARG_LABEL:
                if (arg.arg.label != nullptr)
                    std::fputs(" L:", fp);
                break;
            case COMMAND_ARG_VARIABLE:
                if (arg.arg.variable != nullptr)
                    std::fputs(" V", fp);
                break;
            case COMMAND_ARG_FORMULA:
                if (arg.arg.element != nullptr) {
                    std::fputs(" F:", fp);
                    formula_dump(fp, arg.arg.element);
                }
                break;
            // A word lies inside the record itself, so it is tested by its first character and
            // command_clear has nothing to release for it.
            case COMMAND_ARG_WORD:
                if (arg.arg.word[0] != '\0')
                    std::fputs(" W", fp);
                break;
            default:
                break;
            }
        }
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}

// Forgets the pool without freeing it, so it must not run while records are pooled.
void command_init()
{
    command_num = 0;
    pool = nullptr;
    pool_num = 0;
}

int command_done()
{
    while (pool != nullptr) {
        command_t c = pool;
        // Unlinked and counted off before the free, so the pool stays consistent if memory_free
        // reports an error.
        pool = c->next;
        --pool_num;
        QEL_TRY(memory_free(c));
    }
    return 0;
}

// Pooled records count as well, so this gives 0 only once command_done has emptied the pool and no
// record is in use.
int command_check()
{
    return (command_num != 0 || pool_num != 0) ? QEL_ERRCODE_COMMAND_NOT_EMPTY : 0;
}

int command_alloc_num()
{
    return command_num;
}

int command_pool_num()
{
    return pool_num;
}
