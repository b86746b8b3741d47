/*
 * Matches each argument against the table's rows and removes recognised options from argv in
 * place, storing through or calling each row's value. Unmatched arguments keep their relative
 * order. Stored strings point into the original argument text, so that text must outlive their
 * use.
 */
#include "argument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Needs 0 <= i < *argcp; the freed last slot becomes nullptr, keeping the vector terminated.
void remove_at(int* argcp, char** argv, int i)
{
    for (int k = i; k + 1 < *argcp; ++k)
        argv[k] = argv[k + 1];
    --*argcp;
    argv[*argcp] = nullptr;
}

// Matches an argument against a row; *attached receives the attached value or nullptr.
bool matches(const char* name, const char* arg, const char** attached)
{
    const size_t n = std::strlen(name);
    *attached = nullptr;
    // With name "-n;", "-n5" attaches "5", while a bare "-n" attaches "", which is not nullptr, so
    // the next argument is not taken as its value.
    if (n > 0 && name[n - 1] == ';') {
        if (std::strncmp(arg, name, n - 1) != 0)
            return false;
        *attached = arg + n - 1;
        return true;
    }
    if (n > 0 && name[n - 1] == '=') {
        if (std::strncmp(arg, name, n) != 0)
            return false;
        *attached = arg + n;
        return true;
    }
    return std::strcmp(arg, name) == 0;
}

}  // namespace

int argument_read(int* argcp, char** argv, const argument_t* table, unsigned flags)
{
    int count = 0;
    int i = (flags & ARGUMENT_FLAG_SKIP_FIRST) != 0 ? 1 : 0;
    while (i < *argcp) {
        const argument_t* row = table;
        const char* attached = nullptr;
        // The first matching row wins, so a short prefix row hides longer names placed after it.
        for (; row->name != nullptr; ++row)
            if (matches(row->name, argv[i], &attached))
                break;
        if (row->name == nullptr) {
            if ((flags & ARGUMENT_FLAG_STOP_AT_OTHER) != 0)
                break;
            ++i;
            continue;
        }
        // The next argument slides into index i, so i does not advance here.
        remove_at(argcp, argv, i);
        ++count;
        switch (row->type) {
        case ARGUMENT_TYPE_FUNCTION:
            reinterpret_cast<void (*)()>(row->value)();
            break;
        case ARGUMENT_TYPE_FLAG_ON:
            *static_cast<int*>(row->value) = 1;
            break;
        case ARGUMENT_TYPE_FLAG_OFF:
            *static_cast<int*>(row->value) = 0;
            break;
        case ARGUMENT_TYPE_INTEGER:
        case ARGUMENT_TYPE_STRING: {
            char* text = const_cast<char*>(attached);
            if (text == nullptr && i < *argcp) {
                text = argv[i];
                remove_at(argcp, argv, i);
            }
            // An option at the end without its value is still removed and counted, but its target
            // stays unchanged.
            if (text == nullptr)
                break;
            if (row->type == ARGUMENT_TYPE_INTEGER)
                *static_cast<int*>(row->value) = static_cast<int>(std::strtol(text, nullptr, 10));
            else
                *static_cast<char**>(row->value) = text;
            break;
        }
        default:
            break;
        }
    }
    if ((flags & ARGUMENT_FLAG_REPORT_UNKNOWN) != 0) {
        // Index 0 is kept even without ARGUMENT_FLAG_SKIP_FIRST, and these removals do not add to
        // count.
        while (*argcp > 1) {
            std::fprintf(stderr, "ERROR : Unknown Argument : %s\n", argv[1]);
            remove_at(argcp, argv, 1);
        }
    }
    return count;
}
