/*
 * Passes the prompt's reading and history calls on to the line editor library.
 */
#include "readline.h"

#include <cstdio>

#include "lineedit/readline.h"
#include "line.h"
#include "qellib.h"

char* qel_readline(const char* prompt)
{
    return readline(prompt);
}

void qel_add_history(const char* line)
{
    add_history(line);
}

void qel_edit_line(int number, line_t line)
{
    if (line == nullptr)
        return;
    char text[32 + LINE_MAX_LENGTH + 1];
    std::snprintf(text, sizeof text, "%d,%s", number, line->buffer);
    add_history(text);
}

int qel_readline_init()
{
    return qel_restorer_add(readline_restore_terminal);
}
