// Core services of the interpreter: the error codes and their messages, the run-time switches, the
// user-interrupt counter, the interpreter's current streams, the input file stack and the sleeps.
#pragma once

#include <atomic>
#include <cstdio>

#include "qeltypes.h"

// Every error code with its enumerator and message, listed once.  Codes are grouped by module in steps
// of ten; the message format receives the caller's parameter text in place of %s.
#define QEL_ERROR_LIST(X)                                                          \
    X(UNKNOWN, -1, nullptr)                                                        \
    X(FILE_NOT_FOUND, -10, "File not found: %s\n")                                 \
    X(FILE_WRITE_ERROR, -11, "File write error: %s\n")                             \
    X(LINE_NOT_EMPTY, -20, "Line not empty: %s\n")                                 \
    X(LINE_BUFFER_OVER, -21, "Line buffer overflow: %s\n")                         \
    X(LINE_TOO_LONG, -22, "Too long line: %s\n")                                   \
    X(LINE_NOT_FOUND, -23, "Line not found: %s\n")                                 \
    X(VARIABLE_NOT_EMPTY, -30, "Variable not empty: %s\n")                         \
    X(VARIABLE_INVALID_NAME, -31, "Invalid variable name: %s\n")                   \
    X(VARIABLE_TOO_LONG, -32, "Too long variable: %s\n")                           \
    X(VARIABLE_BUFFER_OVER, -33, "Variable buffer overflow: %s\n")                 \
    X(VARIABLE_NOT_FOUND, -34, "Variable not found: %s\n")                         \
    X(VALUE_NOT_EMPTY, -40, "Value not empty: %s\n")                               \
    X(VALUE_BUFFER_OVER, -41, "Value buffer overflow: %s\n")                       \
    X(VALUE_INVALID_TYPE, -42, "Invalid value type: %s\n")                         \
    X(VALUE_CONST_VALUE, -43, "Constant value: %s\n")                              \
    X(VALUE_EMPTY_VALUE, -44, "Empty value: %s\n")                                 \
    X(VALUE_TOO_DEEP, -45, "Too deep value: %s\n")                                \
    X(FORMULA_NOT_EMPTY, -50, "Formula not empty: %s\n")                           \
    X(FORMULA_BUFFER_OVER, -51, "Calculation buffer overflow: %s\n")               \
    X(FORMULA_LESS_PARAMETER, -52, "Less parameter in operand: %s\n")              \
    X(FORMULA_MUCH_PARAMETER, -53, "Much parameter in operand: %s\n")              \
    X(FORMULA_DIV_ZERO, -54, "Division by zero: %s\n")                             \
    X(FORMULA_INVALID_OPERATOR, -55, "Invalid operator: %s\n")                     \
    X(FORMULA_INVALID_PARAMETER, -56, "Invalid parameter: %s\n")                   \
    X(FORMULA_UNSUPPORTED_OPERATOR, -57, "Unsupported operator: %s\n")             \
    X(FORMULA_UNKNOWN_FUNCTION, -58, "Unknown function: %s\n")                     \
    X(FORMULA_NULL_POINTER, -59, "Null pointer access: %s\n")                      \
    X(FORMULA_INVALID_POINTER, -60, "Invalid pointer: %s\n")                       \
    X(FORMULA_UNSUPPORTED_FUNCTION, -61, "Unsupported function: %s\n")             \
    X(LABEL_NOT_EMPTY, -70, "Label not empty: %s\n")                               \
    X(LABEL_BUFFER_OVER, -71, "Label buffer overflow: %s\n")                       \
    X(LABEL_INVALID_NAME, -72, "Invalid label name: %s\n")                         \
    X(LABEL_TOO_LONG, -73, "Too long label: %s\n")                                 \
    X(LABEL_NOT_FOUND, -74, "Label not found: %s\n")                               \
    X(LABEL_DUPLICATE, -75, "Duplicate label: %s\n")                               \
    X(POSITION_NOT_EMPTY, -80, "Position not empty: %s\n")                         \
    X(POSITION_STACK_OVER, -81, "Position stack overflow: %s\n")                   \
    X(POSITION_NOT_FOUND, -82, "Position not found: %s\n")                         \
    X(POSITION_DIFFERENT_TYPE, -83, "Different position type: %s\n")              \
    X(POSITION_DIFFERENT_VARIABLE, -84, "Different position variable: %s\n")      \
    X(COMMAND_NOT_EMPTY, -90, "Command not empty: %s\n")                           \
    X(COMMAND_BUFFER_OVER, -91, "Command buffer overflow: %s\n")                   \
    X(COMMAND_TOO_LONG, -92, "Too long command: %s\n")                             \
    X(COMMAND_NOT_FOUND, -93, "Command not found: %s\n")                           \
    X(COMMAND_MUCH_ARGS, -94, "Command has much arguments: %s\n")                  \
    X(COMMAND_INVALID_FORMAT, -95, "Command invalid format: %s\n")                 \
    X(STRING_NOT_EMPTY, -100, "String not empty: %s\n")                            \
    X(STRING_TOO_LONG, -101, "Too long string: %s\n")                              \
    X(STRING_BUFFER_OVER, -102, "String buffer overflow: %s\n")                    \
    X(ARRAY_NOT_EMPTY, -110, "Array not empty: %s\n")                              \
    X(ARRAY_BUFFER_OVER, -111, "Array buffer overflow: %s\n")                      \
    X(ARRAY_OUT_OF_RANGE, -112, "Out of array range: %s\n")                        \
    X(ARRAY_INVALID_PARAMETER, -113, "Invalid array parameter: %s\n")              \
    X(AREA_NOT_EMPTY, -120, "Area not empty: %s\n")                                \
    X(AREA_BUFFER_OVER, -121, "Area buffer overflow: %s\n")                        \
    X(AREA_OUT_OF_RANGE, -122, "Out of area range: %s\n")                          \
    X(STACK_NOT_EMPTY, -130, "Stack not empty: %s\n")                              \
    X(STACK_STACK_OVER, -131, "Stack overflow: %s\n")                              \
    X(STACK_NOT_FOUND, -132, "Stack not found: %s\n")                              \
    X(MEMORY_NOT_EMPTY, -140, "Memory not empty: %s\n")                            \
    X(MEMORY_BUFFER_OVER, -141, "Memory buffer overflow: %s\n")                    \
    X(MEMORY_INVALID_TYPE, -142, "Invalid memory type: %s\n")                      \
    X(MEMORY_INVALID_PARAMETER, -143, "Invalid memory parameter: %s\n")            \
    X(QEL_SYNTAX_ERROR, -150, "Syntax error: %s\n")                                \
    X(QEL_SYMBOL_TOO_LONG, -151, "Too long symbol name: %s\n")                     \
    X(QEL_NO_CONTINUE_POINT, -152, "No continue point: %s\n")                      \
    X(QEL_INVALID_COMMAND, -153, "Invalid command: %s\n")                          \
    X(QEL_NO_DATA, -154, "No data to read: %s\n")

enum qel_errcode_t : int {
    QEL_ERRCODE_NONE = 0,
#define QEL_ERRCODE_ENUM_(name, code, message) QEL_ERRCODE_##name = (code),
    QEL_ERROR_LIST(QEL_ERRCODE_ENUM_)
#undef QEL_ERRCODE_ENUM_
};

// The message format of a code, or nullptr for -1 and codes missing from the table.
const char* qel_error_message(int errcode);

// Prints the message of `errcode` with `param` ("(?)" when none) on qel_stdout.  Unknown codes print the
// reporting place `filename`:`line`.
void qel_error_print(const char* filename, int line, int errcode, const char* param);

// qel_error_print, then ends the process with status 1.
[[noreturn]] void qel_error_exit(const char* filename, int line, int errcode, const char* param);

// Run-time switches.  The first four are never cleared once set: a script can give up these rights but
// not regain them.  Setters return 0.
int qel_is_nosystem();
int qel_nosystem_set();
int qel_is_nosyscall();
int qel_nosyscall_set();
int qel_is_nonetwork();
int qel_nonetwork_set();
int qel_is_nofixed();
int qel_nofixed_set();
int qel_is_tty();
int qel_tty_set();
int qel_tty_clear();
int qel_is_initialize();
int qel_initialize_set();
int qel_initialize_clear();
int qel_edit();
int qel_edit_set(int line);
int qel_edit_clear();

// The user-interrupt counter: the SIGINT handler increments it; the executor, the prompt loop and
// playback threads poll it.  Inside a nested evaluation (lock set) only a fifth interrupt counts.
void qel_finished_clear();
void qel_finish();
int qel_is_finished();
int qel_finish_lock(int locked);  // returns the previous lock state
// Whether any interrupt or finish is counted, whatever the lock lets count.
bool qel_finish_pending();

// Raised by whatever needs the executor to look between two statements before the next one runs: an
// interrupt or finish, a change of the debugger's, skipping's or the budget's state, allocation past the
// collector's mark.  The executor lowers it there and raises it again while anything still needs a
// look, so that an ordinary statement costs one test.  Lock-free: the signal handler and other threads
// raise it.
extern std::atomic<bool> qel_attention;
static_assert(std::atomic<bool>::is_always_lock_free);
inline void qel_attention_raise()
{
    qel_attention.store(true, std::memory_order_relaxed);
}
int qel_finish_is_locked();
void qel_sigint_install();
void qel_sigint_restore();

// Outside state given back when the process dies.  A restorer puts a device back as it was found (the
// terminal's mode and screen; the graphics window and the audio device may add theirs); it runs
// inside a signal handler, so it may only make async-signal-safe calls (write of prepared bytes,
// tcsetattr with saved settings) and must be harmless when its device is not in use.
using qel_restorer_t = void (*)();
// Adds a restorer once (adding it again changes nothing); they run newest first.  0, or
// MEMORY_BUFFER_OVER when the fixed table of 16 is full.
int qel_restorer_add(qel_restorer_t restorer);
// Runs every restorer.  Async-signal-safe.
void qel_restore_all();
// Handles every signal whose default action ends the process (SIGINT aside, which counts interrupts)
// and the crash signals, on a stack of their own: the restorers run, then the signal takes the course
// it had before (the default action is taken again and the signal raised once more).  A signal that
// was ignored stays ignored.
void qel_signals_install();
// Puts back the handling that qel_signals_install replaced.
void qel_signals_restore();

// The interpreter's current input and output streams and their redirection (STDIN, STDOUT).  A
// redirection closes the stream it replaces unless that is the stream in use before any redirection.
// The output functions return FILE_WRITE_ERROR when a redirected stream they close lost output (a
// full disk); the streams change all the same.
extern FILE* qel_stdin;
extern FILE* qel_stdout;
int qel_stdin_save(FILE* fp);
int qel_stdin_restore();
int qel_stdout_save(FILE* fp);
int qel_stdout_restore();
// Flushes qel_stdout when it holds pending output (a flush of an empty stream still costs a lock).
void qel_flush();
// Forgets both streams (undoing any redirection); used at the very end of shutdown.  FILE_WRITE_ERROR
// when the redirected output stream lost output.
int qel_streams_reset();

// Sleeps: `qel_usleep` rounds up to whole milliseconds; `qel_sleep` sleeps in pieces of at most 60 s.
void qel_usleep(int usec);
void qel_sleep(int sec);
// Caps every sleep at `msec` milliseconds (negative: no cap); for runs that must not wait (fuzzing).
void qel_sleep_cap(int msec);
// The cap set by qel_sleep_cap, or -1 when sleeps are not capped; other waits (readiness tests) keep
// to it too.
int qel_sleep_cap_msec();
// A time limit for runs that must end (fuzzing): once it has passed, a wait inside a statement (for the
// music to end) gives up and the executor stops the run.  0 or less clears it.
void qel_deadline_set(int msec);
bool qel_deadline_passed();

// Opens a file for reading as fopen does, but refuses a directory (nullptr, errno EISDIR): scripts,
// LOAD, STDIN and EVALF read files, and a directory would read as an empty one.
FILE* qel_fopen_read(const char* filename);

// The input file stack of the prompt loop.  Entries come from the counted allocator; the standard
// input entry is never closed.
[[nodiscard]] int qel_file_open(const char* filename);  // FILE_NOT_FOUND, MEMORY_BUFFER_OVER
[[nodiscard]] int qel_file_stdin();                     // MEMORY_BUFFER_OVER
[[nodiscard]] int qel_file_push(FILE* fp);              // an open stream, closed when popped
int qel_file_close();                                   // FILE_NOT_FOUND when the stack is empty
int qel_file_allclose();
FILE* qel_file_fp();

// Reads one logical line: physical lines ending in a backslash are joined; the text keeps its last
// newline.  Returns 1 for a line, 0 at end of input, LINE_TOO_LONG for a line that fills the buffer,
// whose physical line is then read to its end (str holds its beginning).
[[nodiscard]] int qel_read_line(char* str, int size, FILE* fp);
// qel_read_line as a pointer: nullptr at end of input and for a line too long.
char* qel_fgets(char* str, int size, FILE* fp);

// Removes trailing white space in place.
void qel_truncate_line(char* s);

// ---- System, time and random functions
// Handlers of the function table.  SYSTEM and SYSCALL are refused with FORMULA_UNSUPPORTED_FUNCTION
// while the switches forbid them; the clock reads as 0 when it fails.

// SYSTEM(command): runs the command through the shell, waits, and answers its exit status (128 plus
// the signal number when a signal ended it, -1 when no shell could be started).
[[nodiscard]] int function_system(value_t* valuep, value_t args);
// SYSCALL(number, arguments...): checks and converts up to 8 arguments (INTEGER, STRING or AREA) and
// answers -1; no call is made.
[[nodiscard]] int function_syscall(value_t* valuep, value_t args);
// NOSYSTEM(), NOSYSCALL(), NONETWORK(): switch the access off for the rest of the run; answer 0.
[[nodiscard]] int function_nosystem(value_t* valuep, value_t args);
[[nodiscard]] int function_nosyscall(value_t* valuep, value_t args);
[[nodiscard]] int function_nonetwork(value_t* valuep, value_t args);
// TIME(): seconds since 1970 (UTC), the milliseconds and the microseconds within that second.
[[nodiscard]] int function_time(value_t* valuep, value_t args);
// DATE(): the local time as the 24 characters of the ctime form and a newline.
[[nodiscard]] int function_date(value_t* valuep, value_t args);
// FWAIT(seconds, milliseconds, microseconds): waits that long (INTEGER arguments only); answers 0.
[[nodiscard]] int function_fwait(value_t* valuep, value_t args);
// TIMER(), TIMER(seconds, milliseconds, microseconds): a drift-free periodic timer; three INTEGERs.
[[nodiscard]] int function_timer(value_t* valuep, value_t args);
// SRAND(seed): seeds the generator (0 seeds from the clock); answers the state.
[[nodiscard]] int function_srand(value_t* valuep, value_t args);
// RAND(ranges...) (alias RND): one number per range (0 to range - 1), or one without ranges.
[[nodiscard]] int function_rand(value_t* valuep, value_t args);
