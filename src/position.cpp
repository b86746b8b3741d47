/*
 * Keeps a fixed-capacity stack of typed positions, each holding a spot, an integer argument and
 * optionally a value record of its own. Pushing fills the slot at the shared count and popping
 * hands its contents back, while peeking and searching leave the stack as it is. Entries below the
 * count are live, so the functions that read or remove the top entry depend on earlier pushes.
 */
#include "position.h"

#include "qellib.h"
#include "value.h"

namespace {

position positions[POSITION_MAX];
int used = 0;

// Indexed by the entry type in position_dump, so the order must match the enumerators, with EVAL
// last.
constexpr const char* type_names[] = {"NONE", "LOOP", "FOR", "IF", "GOSUB", "LABEL", "EVAL"};

// Releases the value an entry owns.
void release_entry(position& entry)
{
    if (entry.value != nullptr) {
        value_free(entry.value);
        entry.value = nullptr;
    }
}

// POSITION_TYPE_NONE acts as a wildcard that accepts whatever type is on top; an empty stack is an
// error even then.
int check_top(position_type_t type)
{
    if (used <= 0)
        return QEL_ERRCODE_POSITION_NOT_FOUND;
    if (type != POSITION_TYPE_NONE && positions[used - 1].type != type)
        return QEL_ERRCODE_POSITION_DIFFERENT_TYPE;
    return 0;
}

}  // namespace

int position_push(position_type_t type, spot_t spot, value_t value, int arg)
{
    if (used >= POSITION_MAX)
        return QEL_ERRCODE_POSITION_STACK_OVER;
    position& entry = positions[used];
    entry.type = type;
    entry.spot = spot != nullptr ? *spot : ::spot{};
    entry.arg = arg;
    // The interpreter itself pushes no value; a record is only needed when one is given.
    entry.value = nullptr;
    if (value != nullptr) {
        QEL_TRY(value_alloc(&entry.value));
        if (const int rc = value_copy_value(entry.value, value); rc < 0) {
            release_entry(entry);
            return rc;
        }
    }
    // The count grows only once the value is copied, so a failed push leaves the depth unchanged.
    ++used;
    return 0;
}

int position_pop(position_type_t type, position_type_t* typep, spot_t spot, value_t value, int* argp)
{
    QEL_TRY(check_top(type));
    position& entry = positions[--used];
    if (typep != nullptr)
        *typep = entry.type;
    if (spot != nullptr)
        *spot = entry.spot;
    if (argp != nullptr)
        *argp = entry.arg;
    if (entry.value == nullptr)
        return 0;
    // A failed copy is reported, but the entry is already off the stack and its value is still
    // released.
    const int rc = value != nullptr ? value_copy_value(value, entry.value) : 0;
    release_entry(entry);
    return rc;
}

int position_peek(position_type_t type, spot_t spot, value_t* valuep, int* argp)
{
    QEL_TRY(check_top(type));
    position& entry = positions[used - 1];
    if (spot != nullptr)
        *spot = entry.spot;
    // The caller gets the entry's own record, not a copy; popping the entry frees it.
    if (valuep != nullptr)
        *valuep = entry.value;
    if (argp != nullptr)
        *argp = entry.arg;
    return 0;
}

position_t position_top()
{
    return used > 0 ? &positions[used - 1] : nullptr;
}

void position_drop()
{
    --used;
}

position_type_t position_get_type()
{
    return used > 0 ? positions[used - 1].type : POSITION_TYPE_NONE;
}

int position_clean()
{
    while (used > 0)
        QEL_TRY(position_pop(POSITION_TYPE_NONE, nullptr, nullptr, nullptr, nullptr));
    return 0;
}

int position_clear()
{
    return position_clean();
}

int position_get(spot_t spot, position_t* positionp)
{
    *positionp = nullptr;
    // The search runs from the oldest entry up, so if entries 0 and 2 both match, entry 0 is
    // returned. A null command matches any entry on the line.
    for (int i = 0; i < used; ++i) {
        if (positions[i].spot.line == spot->line &&
            (spot->command == nullptr || positions[i].spot.command == spot->command)) {
            *positionp = &positions[i];
            break;
        }
    }
    return 0;
}

int position_reset(position_t position)
{
    position->spot = {};
    return 0;
}

void position_forget_line(line_t line)
{
    // Matching entries stay on the stack with a blank spot, so depth and nesting are kept.
    for (int i = 0; i < used; ++i)
        if (positions[i].spot.line == line)
            positions[i].spot = {};
}

int position_dump(FILE* fp)
{
    std::fputs("\n-- Position dump --\n", fp);
    for (int i = 0; i < used; ++i) {
        const position& entry = positions[i];
        const char* name = (entry.type >= 0 && entry.type <= POSITION_TYPE_EVAL) ? type_names[entry.type] : "UNKNOWN";
        std::fprintf(fp, "[%d]\tType:%s\tArg:%d\tValue:", i, name, entry.arg);
        if (entry.value != nullptr)
            value_dump_value(fp, entry.value);
        else
            std::fputs("UNDEF", fp);
        std::fputc('\n', fp);
    }
    std::fflush(fp);
    return 0;
}

void position_init()
{
    for (position& entry : positions)
        entry = {};
    used = 0;
}

int position_check()
{
    return used != 0 ? QEL_ERRCODE_POSITION_NOT_EMPTY : 0;
}

int position_num()
{
    return used;
}
