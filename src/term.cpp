#include "term.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "qellib.h"

namespace {

constexpr unsigned flag_curses = 8;  // F_CURSES of the screen's flag word

// ---------------------------------------------------------------------------
// Console key mode.  Keys are read from descriptor 0 one by one: the terminal gets no line buffering
// and no echo, while signal keys (^C) and output processing stay as they were, so that PRINT output
// keeps its line ends and an interrupt still reaches the interpreter.  The mode is entered by the first
// key read of a run and left whenever the screen is suspended.

constexpr int key_fd = STDIN_FILENO;

termios saved_mode{};               // the terminal's mode before console key mode or curses
termios key_mode{};                 // the mode while keys are read
volatile sig_atomic_t key_mode_on = 0;
volatile sig_atomic_t curses_on = 0;  // curses owns the terminal right now

// What curses leaves on the terminal is undone by these bytes when the process dies from a signal
// while curses is on (taken from the terminal description when curses starts).
char curses_exit_bytes[128];
volatile sig_atomic_t curses_exit_length = 0;

// Gives the terminal back when the process dies from a signal: the bytes that end curses, then the
// mode found before key mode or curses.  Registered with the interpreter's restorers; only
// async-signal-safe calls here.
void term_restore_for_signal()
{
    if (curses_on != 0 && curses_exit_length > 0)
        (void)!write(STDOUT_FILENO, curses_exit_bytes, static_cast<size_t>(curses_exit_length));
    if (key_mode_on != 0 || curses_on != 0)
        tcsetattr(key_fd, TCSANOW, &saved_mode);
}

// Back from a stop, the shell has put its own mode on the terminal meanwhile: key mode is put back.
bool continue_hooked = false;
struct sigaction previous_continue;

extern "C" void term_continue_handler(int sig)
{
    const int saved_errno = errno;
    if (key_mode_on != 0)
        tcsetattr(key_fd, TCSANOW, &key_mode);
    if ((previous_continue.sa_flags & SA_SIGINFO) == 0 && previous_continue.sa_handler != SIG_DFL &&
        previous_continue.sa_handler != SIG_IGN)
        previous_continue.sa_handler(sig);
    errno = saved_errno;
}

void hook_signals()
{
    if (continue_hooked)
        return;
    continue_hooked = true;
    struct sigaction action{};
    action.sa_handler = term_continue_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, &previous_continue);
}

void unhook_signals()
{
    if (!continue_hooked)
        return;
    sigaction(SIGCONT, &previous_continue, nullptr);
    continue_hooked = false;
}

void enter_key_mode()
{
    if (key_mode_on != 0 || curses_on != 0 || isatty(key_fd) == 0)
        return;
    if (tcgetattr(key_fd, &saved_mode) != 0)
        return;
    key_mode = saved_mode;
    key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    hook_signals();
    if (tcsetattr(key_fd, TCSANOW, &key_mode) == 0)
        key_mode_on = 1;
}

void leave_key_mode()
{
    if (key_mode_on == 0)
        return;
    key_mode_on = 0;
    tcsetattr(key_fd, TCSANOW, &saved_mode);
}

// ---------------------------------------------------------------------------
// Translation of terminal key sequences.  A terminal sends the cursor-pad keys as escape sequences
// (ESC [ A, ESC O A, ESC [ 5 ~ ...), while the key decoder expects the two-byte form of a console:
// 224 followed by a scan code.  Sequences of keys the decoder knows become that form; sequences of other
// keys (Home, Insert, Delete, function keys, mouse reports) are dropped whole, so that none of their
// bytes reads as a key of its own.  Backspace, which terminals send as DEL (127), becomes 8.

constexpr int console_prefix = 224;
constexpr int scan_up = 72, scan_pageup = 73, scan_left = 75, scan_right = 77, scan_end = 79, scan_down = 80,
              scan_pagedown = 81;

// Bytes read from the terminal and not yet translated, and translated bytes not yet decoded.
unsigned char raw_bytes[256];
int raw_num = 0;
unsigned char ready_bytes[512];
int ready_head = 0;
int ready_num = 0;

void ready_put(int byte)
{
    if (ready_num < static_cast<int>(sizeof ready_bytes))
        ready_bytes[(ready_head + ready_num++) % sizeof ready_bytes] = static_cast<unsigned char>(byte);
}

void ready_put_scan(int scan)
{
    if (scan != 0) {
        ready_put(console_prefix);
        ready_put(scan);
    }
}

// The scan code of a final byte of CSI or SS3 sequences without parameters ("A" up, "F" end), 0 for
// none.
int scan_of_final(int final)
{
    switch (final) {
    case 'A': return scan_up;
    case 'B': return scan_down;
    case 'C': return scan_right;
    case 'D': return scan_left;
    case 'F': return scan_end;
    default: return 0;
    }
}

// The scan code of "ESC [ n ~": 4 and 8 end, 5 page up, 6 page down; 0 for the others.
int scan_of_tilde(int n)
{
    switch (n) {
    case 4:
    case 8: return scan_end;
    case 5: return scan_pageup;
    case 6: return scan_pagedown;
    default: return 0;
    }
}

// Length of the escape sequence at raw_bytes[i] (which holds ESC), or 0 when it is not complete yet.
// A lone ESC followed by a byte that starts no sequence is a sequence of length 1 (the Escape key).
int sequence_length(int i)
{
    if (i + 1 >= raw_num)
        return 0;
    const int second = raw_bytes[i + 1];
    if (second == 'O')
        return i + 2 < raw_num ? 3 : 0;
    if (second != '[')
        return 1;
    int j = i + 2;
    // The console of some systems sends its function keys as ESC [ [ letter.
    if (j < raw_num && raw_bytes[j] == '[')
        return j + 1 < raw_num ? j + 2 - i : 0;
    while (j < raw_num && raw_bytes[j] >= 0x20 && raw_bytes[j] <= 0x3F)
        ++j;
    if (j >= raw_num)
        return 0;
    return j + 1 - i;
}

void translate_sequence(int i, int length)
{
    if (length == 1) {
        ready_put(27);
        return;
    }
    const int final = raw_bytes[i + length - 1];
    if (raw_bytes[i + 1] == 'O') {
        ready_put_scan(scan_of_final(final));
        return;
    }
    if (final == '~') {
        // The first parameter names the key; a second one (after ';') carries modifiers.
        int n = 0;
        for (int j = i + 2; j < i + length - 1 && raw_bytes[j] >= '0' && raw_bytes[j] <= '9'; ++j)
            n = n * 10 + (raw_bytes[j] - '0');
        ready_put_scan(scan_of_tilde(n));
        return;
    }
    if (length >= 3 && raw_bytes[i + 2] != '[')
        ready_put_scan(scan_of_final(final));
}

// Translates what can be translated of raw_bytes; with `complete` an unfinished sequence at the end is
// taken as it is (its ESC as the Escape key, the rest as plain bytes).
void translate(bool complete)
{
    int i = 0;
    while (i < raw_num) {
        const int byte = raw_bytes[i];
        if (byte == 27) {
            const int length = sequence_length(i);
            if (length == 0 && !complete)
                break;
            if (length == 0) {
                ready_put(27);
                ++i;
                continue;
            }
            translate_sequence(i, length);
            i += length;
            continue;
        }
        ready_put(byte == 127 ? 8 : byte);
        ++i;
    }
    std::memmove(raw_bytes, raw_bytes + i, static_cast<size_t>(raw_num - i));
    raw_num -= i;
}

bool fd_readable(int timeout_ms)
{
    pollfd p{key_fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads what the terminal has sent, without waiting (beyond a few milliseconds to complete an escape
// sequence whose bytes were split).
void fill_ready()
{
    enter_key_mode();
    for (int round = 0; round < 2; ++round) {
        if (raw_num < static_cast<int>(sizeof raw_bytes) && fd_readable(round == 0 ? 0 : 10)) {
            const ssize_t n = read(key_fd, raw_bytes + raw_num, sizeof raw_bytes - static_cast<size_t>(raw_num));
            if (n > 0)
                raw_num += static_cast<int>(n);
        }
        translate(round == 1);
        if (raw_num == 0)
            break;
    }
}

// One byte from the console, -1 when none is pending.
int console_raw_key()
{
    if (ready_num == 0)
        fill_ready();
    if (ready_num == 0)
        return -1;
    const int byte = ready_bytes[ready_head];
    ready_head = (ready_head + 1) % static_cast<int>(sizeof ready_bytes);
    --ready_num;
    return byte == 13 ? 10 : byte;
}

// ---------------------------------------------------------------------------
// Curses.  The library is started once, on the first screen opened with F_CURSES, and then suspended
// (endwin) and resumed as the screen is.  A resume is only marked and made on the next drawing or key
// read, so that runs that never touch the screen do not repaint it.

enum class curses_state { none, active, suspended, failed };
curses_state curses_mode = curses_state::none;
bool resume_pending = false;
SCREEN* curses_screen = nullptr;

void curses_settings()
{
    noecho();
    cbreak();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
}

void copy_capability(const char* name, int* length)
{
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1))
        return;
    const int n = static_cast<int>(std::strlen(s));
    if (*length + n <= static_cast<int>(sizeof curses_exit_bytes)) {
        std::memcpy(curses_exit_bytes + *length, s, static_cast<size_t>(n));
        *length += n;
    }
}

void curses_start()
{
    std::fflush(qel_stdout);
    std::fflush(stdout);
    // Curses takes the terminal from the normal mode, never from console key mode.
    leave_key_mode();
    if (isatty(key_fd) != 0)
        tcgetattr(key_fd, &saved_mode);
    // Curses leaves signals that have a handler alone, so a terminating signal ends the process as it
    // would have without curses, after the restorers have given the terminal back.
    hook_signals();
    // newterm, unlike initscr, reports a terminal it cannot drive instead of ending the process.
    curses_screen = newterm(nullptr, stdout, stdin);
    if (curses_screen == nullptr) {
        curses_mode = curses_state::failed;
        return;
    }
    set_term(curses_screen);
    set_escdelay(25);
    curses_settings();
    int length = 0;
    copy_capability("sgr0", &length);
    copy_capability("cnorm", &length);
    copy_capability("rmcup", &length);
    curses_exit_length = length;
    curses_mode = curses_state::active;
    curses_on = 1;
}

void curses_resume()
{
    std::fflush(qel_stdout);
    std::fflush(stdout);
    leave_key_mode();
    curses_settings();
    refresh();
    curses_mode = curses_state::active;
    curses_on = 1;
    resume_pending = false;
}

void curses_suspend()
{
    resume_pending = false;
    if (curses_mode != curses_state::active)
        return;
    refresh();
    nodelay(stdscr, FALSE);
    nocbreak();
    echo();
    endwin();
    curses_mode = curses_state::suspended;
    curses_on = 0;
}

int curses_raw_key()
{
    const int k = wgetch(stdscr);
    switch (k) {
    case ERR: return -1;
    case KEY_DOWN: return 14;
    case KEY_UP: return 16;
    case KEY_LEFT: return 2;
    case KEY_RIGHT: return 6;
    case KEY_BACKSPACE: return 8;
    case KEY_DC: return 4;
    case KEY_ENTER: return 10;
    // A changed terminal size is announced as a key; it is not one.
    case KEY_RESIZE: return -2;
    default: return k & 0xFF;
    }
}

// ---------------------------------------------------------------------------
// The key buffer: up to 8 decoded keys, oldest first.

constexpr int key_buffer_size = 8;
constexpr int keys_per_call = 64;
int key_buffer[key_buffer_size];
int savenum = 0;

void key_store(int k)
{
    if (savenum == 0) {
        key_buffer[savenum++] = k;
        return;
    }
    // A held key repeating faster than it is read leaves one entry.
    if (k != key_buffer[savenum - 1] && savenum < key_buffer_size)
        key_buffer[savenum++] = k;
}

bool is_cursor_pad_scan(int k)
{
    return k == scan_up || k == scan_pageup || k == scan_left || k == scan_right || k == scan_end ||
           k == scan_down || k == scan_pagedown;
}

void restore_at_exit()
{
    if (curses_mode == curses_state::active)
        curses_suspend();
    leave_key_mode();
}

}  // namespace

int qel_term_init()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(restore_at_exit);
    }
    return qel_restorer_add(term_restore_for_signal);
}

int qel_term_done()
{
    restore_at_exit();
    if (curses_screen != nullptr) {
        delscreen(curses_screen);
        curses_screen = nullptr;
        curses_mode = curses_state::none;
    }
    unhook_signals();
    return 0;
}

int qel_term_start(unsigned flags)
{
    if ((flags & flag_curses) == 0)
        return 0;
    if (curses_mode == curses_state::none)
        curses_start();
    else if (curses_mode == curses_state::suspended)
        resume_pending = true;
    return 0;
}

int qel_term_restore(unsigned flags)
{
    if ((flags & flag_curses) != 0)
        curses_suspend();
    leave_key_mode();
    return 0;
}

int qel_term_key(unsigned flags)
{
    const bool curses = (flags & flag_curses) != 0 && qel_term_curses();
    int escape = 0;
    for (int n = 0; n < keys_per_call; ++n) {
        const int k = curses ? curses_raw_key() : console_raw_key();
        if (k == -1)
            break;
        if (k < 0)
            continue;
        if (escape == 0) {
            if (k == console_prefix)
                escape = console_prefix;
            else
                key_store(k);
        } else if (escape == console_prefix) {
            if (is_cursor_pad_scan(k)) {
                key_store(k);
                escape = 0;
            } else {
                // An unknown scan code: it and the byte after it are dropped.
                escape = k;
            }
        } else {
            escape = 0;
        }
    }
    if (savenum == 0)
        return 0;
    const int k = key_buffer[0];
    for (int i = 1; i < savenum; ++i)
        key_buffer[i - 1] = key_buffer[i];
    --savenum;
    return k;
}

bool qel_term_curses()
{
    if (curses_mode == curses_state::suspended && resume_pending)
        curses_resume();
    return curses_mode == curses_state::active;
}

void qel_term_curses_colors()
{
    if (!qel_term_curses() || !has_colors())
        return;
    start_color();
    // Index 0 is the terminal's default colour; without default colours white on black stands in.
    const bool defaults = use_default_colors() == OK;
    static constexpr short program_colors[8] = {COLOR_BLACK, COLOR_RED,     COLOR_GREEN, COLOR_YELLOW,
                                                COLOR_BLUE,  COLOR_MAGENTA, COLOR_CYAN,  COLOR_WHITE};
    for (int f = 0; f < 9; ++f) {
        for (int b = 0; b < 9; ++b) {
            const int pair = f * 9 + b + 1;
            // Pairs beyond the library's limit are not registered; attributes asking for them fall
            // back to the default pair.
            if (pair >= COLOR_PAIRS)
                continue;
            const short fg = f == 0 ? (defaults ? -1 : COLOR_WHITE) : program_colors[f - 1];
            const short bg = b == 0 ? (defaults ? -1 : COLOR_BLACK) : program_colors[b - 1];
            init_pair(static_cast<short>(pair), fg, bg);
        }
    }
}

void qel_term_curses_attr(int effect, int fg, int bg)
{
    if (!qel_term_curses())
        return;
    if (effect == 0)
        attrset(A_NORMAL);
    static constexpr attr_t effect_attr[10] = {A_NORMAL, A_BOLD,  A_NORMAL, A_ITALIC, A_UNDERLINE,
                                               A_BLINK,  A_BLINK, A_REVERSE, A_INVIS, A_BOLD};
    if (effect >= 0 && effect <= 9 && effect_attr[effect] != A_NORMAL)
        attron(effect_attr[effect]);
    if (has_colors()) {
        const int f = fg >= 0 && fg <= 7 ? fg + 1 : 0;
        const int b = bg >= 0 && bg <= 7 ? bg + 1 : 0;
        const int pair = f * 9 + b + 1;
        if (pair < COLOR_PAIRS)
            attron(COLOR_PAIR(pair));
        else
            color_set(0, nullptr);
    }
}

void qel_term_curses_move(int y, int x)
{
    if (qel_term_curses())
        move(y, x);
}

bool qel_term_curses_next_row(int y)
{
    if (!qel_term_curses())
        return false;
    if (y >= LINES)
        return false;
    move(y, 0);
    return true;
}

void qel_term_curses_addnstr(const char* s, int n)
{
    if (qel_term_curses())
        addnstr(s, n);
}

void qel_term_curses_refresh()
{
    if (qel_term_curses())
        refresh();
}

void qel_term_curses_cursor(bool visible)
{
    if (qel_term_curses())
        curs_set(visible ? 1 : 0);
}
