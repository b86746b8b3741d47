/*
 * Drives the interpreter: one call starts the modules, one runs the input loop and one tears
 * everything down. The loop takes a line from the current input file, the given command, an
 * automatic RUN or the prompt, and passes it to a classifier that either edits the stored program
 * or runs the line at once. A run can leave requests behind, for a reset or for a line to edit,
 * which are served after it ends. The exit status and the handles of ARGC and ARGV are file-level
 * state. The modules must be started before the loop and ended after it.
 */
#include "qelmain.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "area.h"
#include "array.h"
#include "audio.h"
#include "command.h"
#include "fileid.h"
#include "formula.h"
#include "framebuf.h"
#include "graphic.h"
#include "image.h"
#include "label.h"
#include "line.h"
#include "memory.h"
#include "position.h"
#include "qel.h"
#include "qellib.h"
#include "queueid.h"
#include "readline.h"
#include "sdl.h"
#include "sound.h"
#include "stack.h"
#include "string.h"
#include "value.h"
#include "variable.h"

namespace {

// The buffer for lines of input files: one byte in front stays free for auto numbering.
constexpr int line_buffer_size = 265;

int retcode = 0;
variable_t argc_variable = nullptr;
variable_t argv_variable = nullptr;

bool is_space(char c)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values, which is undefined.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Stores a value in a constant variable: the flag is lifted for the write.
template <typename Store>
int store_constant(variable_t v, Store store)
{
    v->value->flags &= ~VALUE_FLAG_CONST;
    const int rc = store(v->value);
    // The flag comes back even when the store failed, so the variable never stays writable.
    v->value->flags |= VALUE_FLAG_CONST;
    return rc;
}

// A line that begins with a number (or any line of a file in auto-numbering mode) edits the program.
void program_line_edit(char* p, bool numbered, long number_read, char* rest, bool interactive, char* typed_start)
{
    int number = 0;
    char* text = rest;
    if (numbered) {
        // Clamps instead of cutting off high bits: where long has 64 bits, 3000000000 becomes
        // 2147483647.
        number = static_cast<int>(number_read < INT_MIN ? INT_MIN : number_read > INT_MAX ? INT_MAX : number_read);
    } else {
        // Auto numbering: the byte in front of the text becomes its leading blank ("#" for an empty line).
        text = p - 1;
        *text = *p == '\0' ? '#' : ' ';
    }
    int number2 = -1;
    int move = 0;
    // A comma asks for a move: "10,20 PRINT" gives number 10, number2 20 and text " PRINT", while
    // "10,PRINT" has no second number and uses 10 for both.
    if (numbered && *rest == ',') {
        char* q = rest + 1;
        if (std::isdigit(static_cast<unsigned char>(*q)) || *q == '-') {
            char* end = q;
            const long n2 = std::strtol(q, &end, 10);
            number2 = static_cast<int>(n2 < INT_MIN ? INT_MIN : n2 > INT_MAX ? INT_MAX : n2);
            text = end;
        } else {
            number2 = number;
            text = q;
        }
        move = 1;
    }
    line_t line = nullptr;
    if (const int rc = qel_line_edit(number, number2, text, &line, 1, move); rc < 0) {
        qel_error_print(__FILE__, __LINE__, rc, text);
        return;
    }
    if (line != nullptr)
        qel_parse(line);
    if (interactive) {
        // The history shows the line as the parser normalised it.
        if (line != nullptr)
            std::memcpy(text, line->buffer, std::strlen(line->buffer));
        // The number still stands in front of text in the same buffer, so the history entry is the
        // whole line as it would be typed again.
        qel_add_history(typed_start);
    }
}

// Runs a direct command; returns true when the run ended with EXIT or QUIT.
bool direct_command(char* text, bool interactive)
{
    // The numbers -1 mark a line outside the program; this function owns the record and frees it
    // after the run.
    line_t line = nullptr;
    if (const int rc = qel_line_edit(-1, -1, text, &line, 0, 0); rc < 0) {
        qel_error_print(__FILE__, __LINE__, rc, text);
        return false;
    }
    if (line == nullptr)
        return false;
    // Both requests are cleared before the run, so that what is found set below was asked for by
    // this command.
    qel_initialize_clear();
    qel_edit_clear();
    const int parsed = qel_parse(line);
    if (interactive)
        qel_add_history(line->buffer);
    int result = 0;
    if (parsed >= 0)
        result = qel_start(line, nullptr, &retcode);
    else
        retcode = 1;  // the command could not run: report it in the exit status
    if (const int rc = qel_line_free(line); rc < 0)
        qel_error_print(__FILE__, __LINE__, rc, text);
    // The reset waits until the run is over and its line is freed, because it clears the program
    // and the stacks that a run works with.
    if (qel_is_initialize()) {
        if (const int rc = qel_new(); rc < 0)
            qel_error_print(__FILE__, __LINE__, rc, text);
    }
    if (const int n = qel_edit(); n >= 0) {
        line_t edit = nullptr;
        line_get(n, &edit);
        // Without a line from line_get the last program line is offered under number n; in an
        // empty program there may be none, and qel_edit_line then does nothing.
        if (edit == nullptr)
            edit = line_tail();
        qel_edit_line(n, edit);
    }
    return result < 0;
}

// Classifies a line and acts on it; returns true when the loop must end.
bool process_line(char* text, bool numbering, bool interactive)
{
    char* p = text;
    while (is_space(*p))
        ++p;
    // A leading "$" forces a direct command, even for text that starts with a digit or comes from
    // an auto-numbered file.
    if (*p == '$') {
        ++p;
        while (is_space(*p))
            ++p;
        return direct_command(p, interactive);
    }
    char* end = p;
    errno = 0;
    const long number = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no number. For "10 PRINT" it yields 10 and end points
    // at " PRINT"; a sign is accepted too.
    const bool numbered = end != p;
    if (numbered || numbering) {
        program_line_edit(p, numbered, number, end, interactive, p);
        return false;
    }
    return direct_command(p, interactive);
}

}  // namespace

int qel_init(FILE* in, FILE* out)
{
    // The streams are set before any module starts; a failing QEL_TRY step leaves the later
    // modules unstarted.
    qel_stdin = in;
    qel_stdout = out;
    qel_executor_init();
    memory_init();
    variable_init();
    value_init();
    QEL_TRY(string_init());
    position_init();
    label_init();
    formula_init();
    command_init();
    line_init();
    array_init();
    area_init();
    stack_init();
    fileid_init();
    queueid_init();
    QEL_TRY(framebuf_init());
    sdl_init();
    image_init();
    graphic_init();
    sound_init();
    audio_init();
    return 0;
}

int qel_done()
{
    // Outside resources first: files, queues, the terminal, then the audio device and the window
    // (the audio thread and the render thread end here), and SDL last.
    fileid_done();
    queueid_done();
    framebuf_done();
    audio_done();
    sound_done();
    graphic_done();
    image_done();
    sdl_done();

    qel_clear_line(nullptr);
    variable_clear();
    position_clear();
    stack_clear();
    line_clear();
    variable_clean();
    // Collection follows the clears, so that values they have let go of can be reclaimed before
    // the pools close.
    value_collect_garbage();
    qel_file_allclose();

    QEL_TRY(variable_done());
    QEL_TRY(value_done());
    QEL_TRY(string_done());
    QEL_TRY(label_done());
    QEL_TRY(formula_done());
    QEL_TRY(command_done());
    QEL_TRY(line_done());
    // Memory ends last, since other modules give their blocks back to it.
    QEL_TRY(memory_done());

    // The checks run only after every release above; a negative result skips the remaining ones.
    QEL_TRY(fileid_check());
    QEL_TRY(queueid_check());
    QEL_TRY(audio_check());
    QEL_TRY(sound_check());
    QEL_TRY(graphic_check());
    QEL_TRY(image_check());
    QEL_TRY(variable_check());
    QEL_TRY(value_check());
    QEL_TRY(string_check());
    QEL_TRY(position_check());
    QEL_TRY(label_check());
    QEL_TRY(formula_check());
    QEL_TRY(array_check());
    QEL_TRY(command_check());
    QEL_TRY(line_check());
    QEL_TRY(area_check());
    QEL_TRY(stack_check());
    QEL_TRY(memory_check());

    return qel_streams_reset();
}

int qel_main(int argc, char** argv, int quit, int auto_run, int auto_number, char* command)
{
    retcode = 0;
    if (const int rc = qel_make_argc(argc); rc < 0)
        qel_error_print(__FILE__, __LINE__, rc, "ARGC");
    if (argc > 0) {
        if (const int rc = qel_make_argv(argc, argv); rc < 0)
            qel_error_print(__FILE__, __LINE__, rc, "ARGV");
    }
    bool numbering = auto_number != 0;
    // A source that was not asked for counts as already taken, so the loop passes over it.
    bool command_taken = command == nullptr;
    bool run_taken = auto_run == 0;
    char buffer[line_buffer_size + 1];
    std::string command_text;
    // A script that starts with "#!" can be run as an executable; that first line belongs to the
    // kernel, not to the program (in auto-numbering mode it would otherwise become line 1).
    bool script_start = qel_file_fp() != nullptr;
    // The source is chosen afresh on each pass: the command and the automatic RUN wait until no
    // input file is open.
    for (;;) {
        char* text = nullptr;
        char* typed = nullptr;
        bool interactive = false;
        bool from_file = false;
        if (FILE* fp = qel_file_fp(); fp != nullptr) {
            // Auto numbering reads from the second byte, because program_line_edit writes to the
            // byte before the text; the size shrinks by one to match.
            char* into = numbering ? buffer + 1 : buffer;
            const int size = numbering ? line_buffer_size - 1 : line_buffer_size;
            buffer[0] = ' ';
            const int read = qel_read_line(into, size, fp);
            // Zero is the end of this file; the next pass asks again which file, if any, is
            // current.
            if (read == 0) {
                script_start = false;
                qel_file_close();
                continue;
            }
            if (read < 0) {
                // An overlong line is refused like one typed at the prompt; the file goes on.
                script_start = false;
                qel_truncate_line(into);
                qel_error_print(__FILE__, __LINE__, read, into);
                continue;
            }
            qel_truncate_line(into);
            const bool shebang = script_start && into[0] == '#' && into[1] == '!';
            script_start = false;
            if (shebang)
                continue;
            text = into;
            from_file = true;
        } else if (!command_taken) {
            command_taken = true;
            // The copy gives process_line a writable buffer that outlives this branch.
            command_text = command;
            text = command_text.data();
        } else if (!run_taken) {
            run_taken = true;
            command_text = "RUN";
            text = command_text.data();
        } else {
            if (quit || !qel_is_tty())
                break;
            // Cleared before reading, so the test below sees only a flag raised while the prompt
            // was waiting.
            qel_finished_clear();
            typed = qel_readline("qel> ");
            if (qel_is_finished()) {
                if (typed == nullptr)
                    std::fputc('\n', stdout);
                std::free(typed);
                typed = nullptr;
                // An empty line stands in for the interrupted input, so the loop goes on instead
                // of ending as it does at end of input.
                command_text.clear();
                text = command_text.data();
            } else if (typed == nullptr) {
                break;
            } else {
                qel_truncate_line(typed);
                text = typed;
                interactive = true;
            }
        }
        // The first line from another source ends auto numbering for good, also for files opened
        // later.
        if (!from_file)
            numbering = false;
        const bool leave = process_line(text, numbering && from_file, interactive);
        // text may point into typed, so it is freed only after processing; for other sources it is
        // null and free does nothing.
        std::free(typed);
        if (leave)
            break;
    }
    qel_del_argv();
    qel_del_argc();
    return retcode;
}

int qel_new()
{
    qel_clear_line(nullptr);
    QEL_TRY(position_clean());
    QEL_TRY(stack_clean());
    QEL_TRY(line_clear());
    return variable_clean();
}

int qel_make_argc(int argc)
{
    if (argc_variable == nullptr)
        QEL_TRY(variable_get("ARGC", &argc_variable));
    const int rc = store_constant(argc_variable, [&](value_t v) { return value_set_integer(v, argc); });
    // A failed store removes the variable, so ARGC never stays behind with a wrong value.
    if (rc < 0)
        qel_del_argc();
    return rc;
}

int qel_del_argc()
{
    if (argc_variable != nullptr)
        variable_del(argc_variable);
    // Clearing the handle makes the next qel_make_argc look the variable up again.
    argc_variable = nullptr;
    return 0;
}

int qel_make_argv(int argc, char** argv)
{
    if (argv_variable == nullptr)
        QEL_TRY(variable_get("ARGV", &argv_variable));
    // The array is filled completely before it is stored, so ARGV never shows a partial list; on
    // failure it is discarded here.
    array_t a = nullptr;
    int rc = array_alloc(&a, argc);
    for (int i = 0; rc >= 0 && argv != nullptr && i < argc; ++i) {
        value_t element = nullptr;
        rc = array_get_value(a, i, &element);
        if (rc >= 0)
            rc = value_set_string(element, argv[i], -1);
    }
    if (rc >= 0)
        rc = store_constant(argv_variable, [&](value_t v) { return value_set_array(v, a, 0); });
    if (rc < 0) {
        array_discard(a);
        qel_del_argv();
    }
    return rc;
}

int qel_del_argv()
{
    if (argv_variable != nullptr)
        variable_del(argv_variable);
    argv_variable = nullptr;
    return 0;
}

int qel_set_arg(int index, value_t arg)
{
    if (argv_variable == nullptr)
        return QEL_ERRCODE_VARIABLE_NOT_FOUND;
    array_t a = nullptr;
    // The element is changed inside the stored array, so the constant flag of ARGV need not be
    // lifted.
    QEL_TRY(value_get_array(argv_variable->value, &a, nullptr));
    value_t element = nullptr;
    QEL_TRY(array_get_value(a, index, &element));
    return value_copy_value(element, arg);
}
