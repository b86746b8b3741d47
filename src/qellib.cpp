#include "qellib.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include "framebuf.h"
#include "function.h"
#include "memory.h"
#include "qeltypes.h"
#include "value.h"

FILE* qel_stdin = nullptr;
FILE* qel_stdout = nullptr;

std::atomic<bool> qel_attention{true};

namespace {

struct error_row {
    int code;
    const char* message;
};

constexpr error_row error_table[] = {
#define QEL_ERRCODE_ROW_(name, code, message) {code, message},
    QEL_ERROR_LIST(QEL_ERRCODE_ROW_)
#undef QEL_ERRCODE_ROW_
};

// Run-time switches.
int no_system = 0;
int no_syscall = 0;
int no_network = 0;
int no_fixed = 0;
int tty = 0;
int initialize = 0;
int edit_line = -1;

// The interrupt counter is written by the signal handler, so it is a lock-free atomic.
std::atomic<int> finished{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Read by playback threads through qel_is_finished as well, so it is atomic too.
std::atomic<int> finished_lock{0};

int sleep_cap_msec = -1;

// The stream in use before the first redirection, or nullptr when none is active.
FILE* saved_stdin = nullptr;
FILE* saved_stdout = nullptr;

// Input file stack of the prompt loop.
struct input_file {
    input_file* next;
    FILE* fp;
};
input_file* input_files = nullptr;

extern "C" void sigint_handler(int)
{
    // Counted before the flag is raised, and both in the one total order, so that the executor, which
    // lowers the flag before it reads the counter, cannot miss both.
    finished.fetch_add(1, std::memory_order_seq_cst);
    qel_attention.store(true, std::memory_order_seq_cst);
}

}  // namespace

const char* qel_error_message(int errcode)
{
    for (const error_row& row : error_table)
        if (row.code == errcode)
            return row.message;
    return nullptr;
}

void qel_error_print(const char* filename, int line, int errcode, const char* param)
{
    FILE* fp = qel_stdout != nullptr ? qel_stdout : stdout;
    if (param == nullptr)
        param = "(?)";
    if (const char* message = qel_error_message(errcode); message != nullptr)
        std::fprintf(fp, message, param);
    else
        std::fprintf(fp, "Unknown error: (%s:%d): %s\n", filename != nullptr ? filename : "?", line, param);
    std::fflush(fp);
}

void qel_error_exit(const char* filename, int line, int errcode, const char* param)
{
    qel_error_print(filename, line, errcode, param);
    std::exit(1);
}

int qel_is_nosystem() { return no_system; }
int qel_nosystem_set() { no_system = 1; return 0; }
int qel_is_nosyscall() { return no_syscall; }
int qel_nosyscall_set() { no_syscall = 1; return 0; }
int qel_is_nonetwork() { return no_network; }
int qel_nonetwork_set() { no_network = 1; return 0; }
int qel_is_nofixed() { return no_fixed; }
int qel_nofixed_set() { no_fixed = 1; return 0; }
int qel_is_tty() { return tty; }
int qel_tty_set() { tty = 1; return 0; }
int qel_tty_clear() { tty = 0; return 0; }
int qel_is_initialize() { return initialize; }
int qel_initialize_set() { initialize = 1; return 0; }
int qel_initialize_clear() { initialize = 0; return 0; }
int qel_edit() { return edit_line; }
int qel_edit_set(int line) { edit_line = line; return 0; }
int qel_edit_clear() { edit_line = -1; return 0; }

void qel_finished_clear()
{
    finished.store(0, std::memory_order_relaxed);
}

void qel_finish()
{
    finished.fetch_add(1, std::memory_order_seq_cst);
    qel_attention.store(true, std::memory_order_seq_cst);
}

bool qel_finish_pending()
{
    return finished.load(std::memory_order_seq_cst) != 0;
}

int qel_is_finished()
{
    // The usual answer, no interrupt at all, without reading the lock.
    const int n = finished.load(std::memory_order_relaxed);
    return n != 0 && n >= (finished_lock.load(std::memory_order_relaxed) != 0 ? 5 : 1);
}

int qel_finish_lock(int locked)
{
    // Only this thread writes the lock (the interrupt handler reads it), so a plain load and store do
    // what an exchange would, and a nested call, which finds the lock taken already, writes nothing.
    const int previous = finished_lock.load(std::memory_order_relaxed);
    if (previous != locked)
        finished_lock.store(locked, std::memory_order_relaxed);
    return previous;
}

int qel_finish_is_locked()
{
    return finished_lock.load(std::memory_order_relaxed);
}

void qel_sigint_install()
{
    struct sigaction action {};
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void qel_sigint_restore()
{
    std::signal(SIGINT, SIG_DFL);
}

namespace {

constexpr int restorer_max = 16;
std::atomic<qel_restorer_t> restorers[restorer_max];
std::atomic<int> restorer_num{0};
static_assert(std::atomic<qel_restorer_t>::is_always_lock_free);

// Every signal whose default action ends the process, SIGINT aside.  The first five come from faults
// of the process itself: their handler runs on a stack of its own, so that a stack overflow can still
// be reported.
constexpr int fatal_signals[] = {
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGHUP, SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
};
constexpr int fatal_signal_num = sizeof fatal_signals / sizeof fatal_signals[0];
constexpr int realtime_num = 32;  // SIGRTMIN and on, which end the process by default too
struct sigaction previous_fatal[fatal_signal_num + realtime_num];
bool fatal_hooked[fatal_signal_num + realtime_num];
bool signals_installed = false;

// Large enough for the restorers and for a sanitizer's report chained behind them.
alignas(16) char signal_stack[64 * 1024];

int fatal_signal_at(int index)
{
    return index < fatal_signal_num ? fatal_signals[index] : SIGRTMIN + (index - fatal_signal_num);
}

int fatal_signal_count()
{
    const int realtime = SIGRTMAX - SIGRTMIN + 1;
    return fatal_signal_num + (realtime < realtime_num ? realtime : realtime_num);
}

extern "C" void fatal_signal_handler(int sig, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    qel_restore_all();
    int i = 0;
    while (i < fatal_signal_count() && fatal_signal_at(i) != sig)
        ++i;
    const struct sigaction& previous = previous_fatal[i < fatal_signal_count() ? i : 0];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // The default action at once, from inside the handler: a handler that chained to this one (the
        // line editor's) must not get to put its terminal mode back before the process ends.
        sigaction(sig, &previous, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
    errno = saved_errno;
}

}  // namespace

int qel_restorer_add(qel_restorer_t restorer)
{
    const int n = restorer_num.load();
    for (int i = 0; i < n; ++i)
        if (restorers[i].load() == restorer)
            return 0;
    if (n >= restorer_max)
        return QEL_ERRCODE_MEMORY_BUFFER_OVER;
    restorers[n].store(restorer);
    restorer_num.store(n + 1);
    return 0;
}

void qel_restore_all()
{
    for (int i = restorer_num.load() - 1; i >= 0; --i)
        if (qel_restorer_t restorer = restorers[i].load(); restorer != nullptr)
            restorer();
}

void qel_signals_install()
{
    if (signals_installed)
        return;
    signals_installed = true;
    // A stack of our own unless one is in place already (a sanitizer's).
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = signal_stack;
        stack.ss_size = sizeof signal_stack;
        sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = fatal_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    // While the restorers run, no other fatal signal cuts in, and the terminal calls of a process in
    // the background neither stop it (SIGTTOU) nor are refused.
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < fatal_signal_count(); ++i)
        sigaddset(&action.sa_mask, fatal_signal_at(i));
    sigaddset(&action.sa_mask, SIGTTOU);
    for (int i = 0; i < fatal_signal_count(); ++i) {
        const int sig = fatal_signal_at(i);
        fatal_hooked[i] = false;
        if (sigaction(sig, nullptr, &previous_fatal[i]) != 0)
            continue;
        // An ignored signal cannot end the process.
        if ((previous_fatal[i].sa_flags & SA_SIGINFO) == 0 && previous_fatal[i].sa_handler == SIG_IGN)
            continue;
        fatal_hooked[i] = sigaction(sig, &action, nullptr) == 0;
    }
}

void qel_signals_restore()
{
    if (!signals_installed)
        return;
    for (int i = 0; i < fatal_signal_count(); ++i)
        if (fatal_hooked[i])
            sigaction(fatal_signal_at(i), &previous_fatal[i], nullptr);
    signals_installed = false;
}

int qel_stdin_save(FILE* fp)
{
    if (saved_stdin != nullptr)
        std::fclose(qel_stdin);
    else
        saved_stdin = qel_stdin;
    qel_stdin = fp;
    return 0;
}

int qel_stdin_restore()
{
    if (saved_stdin != nullptr) {
        std::fclose(qel_stdin);
        qel_stdin = saved_stdin;
        saved_stdin = nullptr;
    }
    return 0;
}

namespace {

// Closes a redirected output stream; FILE_WRITE_ERROR when any write to it failed, so that output
// lost on a full disk is not taken for output written.
int close_output(FILE* fp)
{
    const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
    return (std::fclose(fp) != 0 || failed) ? QEL_ERRCODE_FILE_WRITE_ERROR : 0;
}

}  // namespace

int qel_stdout_save(FILE* fp)
{
    std::fflush(qel_stdout);
    int rc = 0;
    if (saved_stdout != nullptr)
        rc = close_output(qel_stdout);
    else
        saved_stdout = qel_stdout;
    qel_stdout = fp;
    return rc;
}

int qel_stdout_restore()
{
    std::fflush(qel_stdout);
    int rc = 0;
    if (saved_stdout != nullptr) {
        rc = close_output(qel_stdout);
        qel_stdout = saved_stdout;
        saved_stdout = nullptr;
    }
    return rc;
}

void qel_flush()
{
#ifdef __GLIBC__
    // The stream's own pointers tell whether anything waits in its buffer, without a call.
    if (qel_stdout != nullptr && qel_stdout->_IO_write_ptr > qel_stdout->_IO_write_base)
        std::fflush(qel_stdout);
#else
    if (qel_stdout != nullptr && __fpending(qel_stdout) > 0)
        std::fflush(qel_stdout);
#endif
}

int qel_streams_reset()
{
    qel_stdin_restore();
    const int rc = qel_stdout_restore();
    if (qel_stdout != nullptr)
        std::fflush(qel_stdout);
    qel_stdin = nullptr;
    qel_stdout = nullptr;
    return rc;
}

void qel_usleep(int usec)
{
    if (usec <= 0)
        return;
    long msec = (static_cast<long>(usec) + 999) / 1000;
    if (sleep_cap_msec >= 0 && msec > sleep_cap_msec)
        msec = sleep_cap_msec;
    timespec request{msec / 1000, (msec % 1000) * 1000000L};
    timespec remain{};
    // An interrupt cuts the sleep short so that the executor can report the break at once.
    while (nanosleep(&request, &remain) != 0 && errno == EINTR && !qel_is_finished())
        request = remain;
}

void qel_sleep_cap(int msec)
{
    sleep_cap_msec = msec;
}

int qel_sleep_cap_msec()
{
    return sleep_cap_msec;
}

namespace {

bool deadline_set = false;
std::chrono::steady_clock::time_point deadline;

}  // namespace

void qel_deadline_set(int msec)
{
    deadline_set = msec > 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
}

bool qel_deadline_passed()
{
    return deadline_set && std::chrono::steady_clock::now() >= deadline;
}

void qel_sleep(int sec)
{
    if (sleep_cap_msec >= 0) {
        qel_usleep(sleep_cap_msec * 1000);
        return;
    }
    while (sec > 0 && !qel_is_finished()) {
        const int piece = sec > 60 ? 60 : sec;
        qel_usleep(piece * 1000000);
        sec -= piece;
    }
}

namespace {

// Puts a stream on top of the input file stack.
int push_input(FILE* fp)
{
    auto* entry = static_cast<input_file*>(memory_alloc(sizeof(input_file)));
    if (entry == nullptr)
        return QEL_ERRCODE_MEMORY_BUFFER_OVER;
    entry->next = input_files;
    entry->fp = fp;
    input_files = entry;
    return 0;
}

}  // namespace

FILE* qel_fopen_read(const char* filename)
{
    FILE* fp = std::fopen(filename, "r");
    if (fp == nullptr)
        return nullptr;
    // A directory opens for reading but yields no line: it is not a file that can be read.
    struct stat st {};
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        errno = EISDIR;
        return nullptr;
    }
    return fp;
}

int qel_file_open(const char* filename)
{
    FILE* fp = qel_fopen_read(filename);
    if (fp == nullptr)
        return QEL_ERRCODE_FILE_NOT_FOUND;
    return qel_file_push(fp);
}

int qel_file_stdin()
{
    return push_input(stdin);
}

int qel_file_push(FILE* fp)
{
    // A stream that cannot be pushed is closed, as popping it would have.
    const int rc = push_input(fp);
    if (rc < 0)
        std::fclose(fp);
    return rc;
}

int qel_file_close()
{
    input_file* entry = input_files;
    if (entry == nullptr)
        return QEL_ERRCODE_FILE_NOT_FOUND;
    input_files = entry->next;
    if (entry->fp != stdin)
        std::fclose(entry->fp);
    return memory_free(entry);
}

int qel_file_allclose()
{
    while (input_files != nullptr)
        QEL_TRY(qel_file_close());
    return 0;
}

FILE* qel_file_fp()
{
    return input_files != nullptr ? input_files->fp : nullptr;
}

int qel_read_line(char* str, int size, FILE* fp)
{
    if (size < 2 || std::fgets(str, size, fp) == nullptr)
        return 0;
    for (;;) {
        const int length = static_cast<int>(std::strlen(str));
        if (length >= size - 1) {
            // The physical line did not fit: the rest of it is consumed, so that reading goes on
            // with the next line instead of taking the tail for a line of its own.
            if (str[length - 1] != '\n') {
                int c = 0;
                while ((c = std::fgetc(fp)) != EOF && c != '\n') {
                }
            }
            return QEL_ERRCODE_LINE_TOO_LONG;
        }
        int last = length - 1;
        while (last >= 0 && (str[last] == ' ' || str[last] == '\t' || str[last] == '\n'))
            --last;
        if (last < 0 || str[last] != '\\')
            return 1;
        str[last] = '\0';
        if (std::fgets(str + last, size - last, fp) == nullptr)
            return 1;
    }
}

char* qel_fgets(char* str, int size, FILE* fp)
{
    return qel_read_line(str, size, fp) > 0 ? str : nullptr;
}

void qel_truncate_line(char* s)
{
    std::size_t n = std::strlen(s);
    while (n > 0 && std::strchr(" \t\n\v\f\r", s[n - 1]) != nullptr)
        s[--n] = '\0';
}

// ---- System, time and random functions

namespace {

// The generator's state: a run that never seeds it gives the same numbers every time.
std::uint32_t rand_seed = 1;
// The reference time of TIMER in microseconds since 1970; 0 while no schedule has started.
long long timer_time = 0;

constexpr long long usec_per_sec = 1000000;

// The wall clock in microseconds since 1970; 0 when it cannot be read.
long long clock_usec()
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    return static_cast<long long>(tv.tv_sec) * usec_per_sec + tv.tv_usec;
}

// Seconds and the microseconds left over once whole millions are carried into them; the two parts
// may differ in sign (one second less a microsecond is 1 and -1).
struct duration {
    long long sec = 0;
    long long usec = 0;
};

// The duration named by the INTEGER arguments: seconds, then milliseconds, then microseconds; other
// types are passed over and take no place.  Whole millions of microseconds are carried into the
// seconds after each term.  Wider than integer_t, so that no term overflows.
duration read_duration(value_t args)
{
    duration d;
    int place = 0;
    for (value_t a = args; a != nullptr && place < 3; a = a->next) {
        integer_t n = 0;
        if (value_get_integer(a, &n) < 0)
            continue;
        if (place == 0) {
            d.sec = n;
        } else {
            d.usec += place == 1 ? n * 1000LL : n;
            d.sec += d.usec / usec_per_sec;
            d.usec %= usec_per_sec;
        }
        ++place;
    }
    return d;
}

// Sleeps the microseconds (rounded up to whole milliseconds) and then the seconds of a duration;
// negative parts do not wait, and a pending interrupt cuts the wait short.
void sleep_for(long long sec, long long usec)
{
    if (usec > 0)
        qel_usleep(static_cast<int>(usec));
    if (sec > 0)
        qel_sleep(sec > INT32_MAX ? INT32_MAX : static_cast<int>(sec));
}

// Three INTEGER results: seconds, milliseconds and microseconds of a time or a difference.
int time_results(value_t* valuep, long long sec, long long usec)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(static_cast<integer_t>(sec)));
    QEL_TRY(result.append_integer(static_cast<integer_t>(usec / 1000)));
    QEL_TRY(result.append_integer(static_cast<integer_t>(usec)));
    return result.finish();
}

// The generator: a 32-bit xorshift step, and the state read as a number from 0 to 2147483647.
void rand_advance()
{
    std::uint32_t x = rand_seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rand_seed = x;
}

integer_t rand_value()
{
    const auto v = static_cast<integer_t>(rand_seed);
    if (v == INT32_MIN)
        return 1;
    return v < 0 ? -v : v;
}

}  // namespace

int function_system(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* command = nullptr;
    QEL_TRY(value_get_string(args, &command, nullptr));
    if (command == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    // The command writes to the process's own streams: what the interpreter wrote before must come
    // first, and the terminal is handed over as the user had it.
    qel_flush();
    std::fflush(stdout);
    framebuf_enable(0);
    const int status = std::system(command);
    framebuf_enable(1);
    integer_t answer = -1;
    if (status != -1) {
        if (WIFEXITED(status))
            answer = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            answer = 128 + WTERMSIG(status);
    }
    return result_chain::one_integer(valuep, answer);
}

int function_syscall(value_t* valuep, value_t args)
{
    if (qel_is_nosystem() || qel_is_nosyscall())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t number = 0;
    QEL_TRY(value_get_integer(args, &number));
    // Each argument is read as the host call would take it: an integer, a string's text or an area's
    // bytes.  The reading is all that happens: no call is made.
    int place = 0;
    for (value_t a = args->next; a != nullptr && place < 8; a = a->next, ++place) {
        if (value_get_integer(a, nullptr) >= 0 || value_get_string(a, nullptr, nullptr) >= 0)
            continue;
        QEL_TRY(value_get_area(a, nullptr));
    }
    return result_chain::one_integer(valuep, -1);
}

int function_nosystem(value_t* valuep, value_t)
{
    return result_chain::one_integer(valuep, qel_nosystem_set());
}

int function_nosyscall(value_t* valuep, value_t)
{
    return result_chain::one_integer(valuep, qel_nosyscall_set());
}

int function_nonetwork(value_t* valuep, value_t)
{
    return result_chain::one_integer(valuep, qel_nonetwork_set());
}

int function_time(value_t* valuep, value_t)
{
    const long long now = clock_usec();
    return time_results(valuep, now / usec_per_sec, now % usec_per_sec);
}

int function_date(value_t* valuep, value_t)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64];
    // The ctime form: weekday, month, day, time and year in 24 characters, then a newline.
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr)
        std::strcpy(text, "Thu Jan  1 00:00:00 1970\n");
    result_chain result(valuep);
    QEL_TRY(result.append_string(text, -1));
    return result.finish();
}

int function_fwait(value_t* valuep, value_t args)
{
    const duration d = read_duration(args);
    sleep_for(d.sec, d.usec);
    return result_chain::one_integer(valuep, 0);
}

int function_timer(value_t* valuep, value_t args)
{
    const long long now = clock_usec();
    if (args == nullptr) {
        timer_time = now;
        return time_results(valuep, now / usec_per_sec, now % usec_per_sec);
    }
    if (timer_time == 0)
        timer_time = now;
    duration d = read_duration(args);
    // Negative seconds ask how far the next deadline is, without waiting or moving the schedule.
    const bool check_only = d.sec < 0;
    if (check_only) {
        d.sec = -d.sec;
        d.usec = -d.usec;
    }
    const long long target = timer_time + d.sec * usec_per_sec + d.usec;
    const long long diff = target - now;
    const long long sec = diff / usec_per_sec;
    const long long usec = diff % usec_per_sec;
    if (!check_only) {
        sleep_for(sec, usec);
        // The next deadline counts from this one, not from the moment the wait ended: a series of
        // calls keeps its schedule without drifting, also after a late call.
        timer_time = target;
    }
    return time_results(valuep, sec, usec);
}

int function_srand(value_t* valuep, value_t args)
{
    if (args != nullptr) {
        integer_t seed = 0;
        if (value_get_integer(args, &seed) < 0)
            seed = 0;
        rand_seed = seed == 0 ? static_cast<std::uint32_t>(std::time(nullptr)) : static_cast<std::uint32_t>(seed);
    }
    return result_chain::one_integer(valuep, static_cast<integer_t>(rand_seed));
}

int function_rand(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    if (args == nullptr) {
        rand_advance();
        QEL_TRY(result.append_integer(rand_value()));
        return result.finish();
    }
    for (value_t a = args; a != nullptr; a = a->next) {
        integer_t range = 0;
        QEL_TRY(value_get_integer(a, &range));
        // A negative range gives the last number again.
        if (range >= 0)
            rand_advance();
        QEL_TRY(result.append_integer(range > 0 ? rand_value() % range : rand_value()));
    }
    return result.finish();
}
