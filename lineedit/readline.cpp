#include "readline.h"

#include "history.h"
#include "lineedit_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

rl_completion_func_t *rl_attempted_completion_function = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Default key source and output sink: the standard descriptors, unbuffered.

int stdin_read_byte(void *)
{
    for (;;) {
        unsigned char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return -1; // end of file or a read error
    }
}

void stdout_write_bytes(void *, const char *data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // nothing sensible to do about a broken terminal
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

constexpr lineedit_io default_io{stdin_read_byte, stdout_write_bytes, nullptr, STDIN_FILENO};

lineedit_io io_hooks = default_io;

// ---------------------------------------------------------------------------
// Terminal mode.
//
// During a readline call the terminal is switched to raw input: no echo, no
// line buffering, no signal keys (so ^C, ^Z and ^\ arrive as bytes), no flow
// control and no CR/NL translation.  Output processing is left as it was, so
// a "\n" still starts a new line.  The saved mode is put back on every exit
// path.  If SIGINT or SIGTERM arrives meanwhile, the handler restores the saved
// mode and then hands the signal to whatever handling was in place before;
// if the process survives that, raw mode is switched on again so editing can
// go on.

termios saved_mode{};                       // the terminal's mode before the call
termios raw_mode{};                         // the mode used while editing
// The byte the terminal's Backspace key sends (its erase character, 127 on most terminals), read
// as ^H while the terminal is raw; -1 when none.  Without it, Backspace would act as DEL and
// delete the character under the cursor instead of the one before it.
int erase_byte = -1;
volatile sig_atomic_t raw_fd = -1;          // terminal in raw mode, -1 when none
struct sigaction prev_sigint{};             // handling of SIGINT before the call
struct sigaction prev_sigterm{};            // handling of SIGTERM before the call
bool sigint_hooked = false;
bool sigterm_hooked = false;

void on_terminating_signal(int sig, siginfo_t *info, void *uctx)
{
    // Only async-signal-safe calls in here: tcsetattr, sigaction, raise.
    const int saved_errno = errno;
    const int fd = raw_fd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_mode);
    }
    const struct sigaction &prev = sig == SIGINT ? prev_sigint : prev_sigterm;
    if ((prev.sa_flags & SA_SIGINFO) != 0) {
        prev.sa_sigaction(sig, info, uctx);
    } else if (prev.sa_handler == SIG_DFL) {
        // Put the default action back and re-raise: the signal stays blocked
        // until this handler returns and then takes its default course.
        sigaction(sig, &prev, nullptr);
        raise(sig);
        errno = saved_errno;
        return;
    } else if (prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    if (fd >= 0 && raw_fd == fd) {
        tcsetattr(fd, TCSANOW, &raw_mode);
    }
    errno = saved_errno;
}

// Blocks (or unblocks) SIGINT and SIGTERM in the calling thread so that mode
// switches and handler swaps are not torn by a signal.
void block_terminating_signals(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Installs the restoring handler for sig unless the signal is ignored.
bool hook_signal(int sig, struct sigaction &prev)
{
    if (sigaction(sig, nullptr, &prev) != 0) {
        return false;
    }
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler == SIG_IGN) {
        return false; // an ignored signal cannot leave the terminal raw
    }
    struct sigaction act{};
    act.sa_sigaction = on_terminating_signal;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    return sigaction(sig, &act, nullptr) == 0;
}

void unhook_signals()
{
    if (sigint_hooked) {
        sigaction(SIGINT, &prev_sigint, nullptr);
        sigint_hooked = false;
    }
    if (sigterm_hooked) {
        sigaction(SIGTERM, &prev_sigterm, nullptr);
        sigterm_hooked = false;
    }
}

void enter_raw_mode(int fd)
{
    if (fd < 0 || isatty(fd) == 0 || tcgetattr(fd, &saved_mode) != 0) {
        return; // not a terminal: bytes are read as they come
    }
    raw_mode = saved_mode;
    if (saved_mode.c_cc[VERASE] != _POSIX_VDISABLE) {
        erase_byte = saved_mode.c_cc[VERASE];
    }
    raw_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw_mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw_mode.c_cc[VMIN] = 1;
    raw_mode.c_cc[VTIME] = 0;

    block_terminating_signals(true);
    sigint_hooked = hook_signal(SIGINT, prev_sigint);
    sigterm_hooked = hook_signal(SIGTERM, prev_sigterm);
    if (tcsetattr(fd, TCSANOW, &raw_mode) == 0) {
        raw_fd = fd;
    } else {
        unhook_signals();
    }
    block_terminating_signals(false);
}

void leave_raw_mode()
{
    block_terminating_signals(true);
    const int fd = raw_fd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_mode);
        raw_fd = -1;
        unhook_signals();
    }
    erase_byte = -1;
    // A signal that arrived while blocked is delivered here, to the handling
    // that was in place before the call.
    block_terminating_signals(false);
}

} // namespace

void readline_restore_terminal()
{
    const int fd = raw_fd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &saved_mode);
    }
}

namespace {

// ---------------------------------------------------------------------------
// The editor proper.

constexpr int initial_buffer_size = 1024;

// Key decoding state.  The extended-key prefix 0xE0 is followed by one code
// byte.  On terminals, keys arrive as ESC sequences: ESC [ params final (CSI)
// or ESC O final (SS3).
//
// How escape sequences are treated:
// - ESC [ A/B/C/D and ESC O A/B/C/D (with any parameters, so modified arrows
//   count too) are up, down, right and left.
// - ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~ are home (^A); ESC [ F, ESC O F,
//   ESC [ 4 ~, ESC [ 8 ~ are end (^E); ESC [ 3 ~ is delete (DEL).
// - Every other complete sequence (function keys, bracketed-paste markers, ...)
//   is swallowed whole and changes nothing.
// - A sequence cut short by a byte that cannot belong to it (a control byte
//   or a byte >= 0x80) is dropped, and that byte is then decoded afresh as if
//   the sequence had not been there, so e.g. Enter is never lost.  Over-long
//   parameter strings are swallowed with their sequence.
// - A lone ESC followed by any byte other than '[' or 'O' is dropped and the
//   byte is decoded afresh; ESC itself is never put into the text, since
//   echoing it would make the terminal start a control sequence.
// - End of input in the middle of a sequence drops the sequence.
enum escape_t {
    ESCAPE_NONE = 0,   // ordinary key bytes
    ESCAPE_ESC = 1,    // after ESC
    ESCAPE_CURSOR = 2, // after the extended-key prefix 0xE0
    ESCAPE_CSI = 3,    // after ESC [, collecting parameter bytes
    ESCAPE_SS3 = 4,    // after ESC O
};

// The editor works on bytes.  Note that a UTF-8 lead byte 0xE0 is taken as
// this prefix as well, so the character it starts loses that byte.
constexpr int extended_prefix = 0xE0;
constexpr int key_esc = 27;
constexpr int key_del = 127;

constexpr int ctrl(char c) { return c & 0x1F; }

enum class outcome {
    more,          // keep reading keys
    accept,        // return the text
    end_of_input,  // return nullptr: ^D on an empty line or end of input
    out_of_memory, // return nullptr: a buffer could not grow
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Grows buf (buf_size bytes) to the first size 1024 * 2^k holding need bytes,
// keeping its content and zero-filling the rest; false when memory runs out.
bool grow(char *&buf, int &buf_size, long need)
{
    if (need <= buf_size) {
        return true;
    }
    long new_size = buf_size > 0 ? buf_size : initial_buffer_size;
    while (new_size < need) {
        if (new_size > INT_MAX / 2) {
            return false;
        }
        new_size *= 2;
    }
    auto *fresh = static_cast<char *>(std::calloc(static_cast<std::size_t>(new_size), 1));
    if (fresh == nullptr) {
        return false;
    }
    if (buf != nullptr) {
        std::memcpy(fresh, buf, static_cast<std::size_t>(buf_size));
        std::free(buf);
    }
    buf = fresh;
    buf_size = static_cast<int>(new_size);
    return true;
}

// Frees an array returned by the completion hook.
void free_matches(char **matches)
{
    if (matches == nullptr) {
        return;
    }
    for (char **m = matches; *m != nullptr; ++m) {
        std::free(*m);
    }
    std::free(matches);
}

class editor {
public:
    editor(const lineedit_io &io, const char *prompt) : io_(io), prompt_(prompt) {}

    editor(const editor &) = delete;
    editor &operator=(const editor &) = delete;

    ~editor()
    {
        std::free(line_);
        std::free(cut_);
    }

    // Allocates the empty text and cut buffers; false when memory runs out.
    bool start()
    {
        return grow(line_, line_size_, initial_buffer_size) && grow(cut_, cut_size_, initial_buffer_size);
    }

    int size() const { return size_; }

    // Handles one input byte (CR already mapped to LF) through the key decoder.
    outcome feed(int c)
    {
        switch (escape_) {
        case ESCAPE_NONE:
            if (c == extended_prefix) {
                escape_ = ESCAPE_CURSOR;
                return outcome::more;
            }
            return key(c);
        case ESCAPE_CURSOR:
            escape_ = ESCAPE_NONE;
            switch (c) {
            case 'H': return key(ctrl('P'));
            case 'P': return key(ctrl('N'));
            case 'K': return key(ctrl('B'));
            case 'M': return key(ctrl('F'));
            default: return key(c);
            }
        case ESCAPE_ESC:
            if (c == '[') {
                escape_ = ESCAPE_CSI;
                seq_len_ = 0;
                seq_overflow_ = false;
                return outcome::more;
            }
            if (c == 'O') {
                escape_ = ESCAPE_SS3;
                return outcome::more;
            }
            escape_ = ESCAPE_NONE;
            return feed(c);
        case ESCAPE_SS3:
            escape_ = ESCAPE_NONE;
            if (c >= 0x40 && c <= 0x7E) {
                return ss3_key(c);
            }
            return feed(c);
        case ESCAPE_CSI:
            if (c >= 0x20 && c <= 0x3F) { // parameter and intermediate bytes
                if (seq_len_ < static_cast<int>(sizeof seq_) - 1) {
                    seq_[seq_len_++] = static_cast<char>(c);
                } else {
                    seq_overflow_ = true;
                }
                return outcome::more;
            }
            escape_ = ESCAPE_NONE;
            if (c >= 0x40 && c <= 0x7E) {
                seq_[seq_len_] = '\0';
                return seq_overflow_ ? outcome::more : csi_key(c);
            }
            return feed(c);
        }
        return outcome::more;
    }

    // Accepting: terminates the text, drops the parked history entry and hands
    // the buffer over to the caller.
    char *take_text()
    {
        line_[size_] = '\0';
        unpark();
        char *text = line_;
        line_ = nullptr;
        return text;
    }

    // Removes the text parked in the history while browsing, if any.
    void unpark()
    {
        if (pushed_ == 1) {
            tarsel_history_pop();
            pushed_ = 0;
        }
    }

private:
    // The key table.
    outcome key(int c)
    {
        switch (c) {
        case ctrl('A'):
            move_left(curpos_);
            return outcome::more;
        case ctrl('B'):
            move_left(1);
            return outcome::more;
        case ctrl('C'):
            std::memset(line_, 0, static_cast<std::size_t>(size_));
            size_ = 0;
            curpos_ = 0;
            return outcome::accept;
        case ctrl('D'):
            if (size_ == 0 && curpos_ == 0) {
                return outcome::end_of_input;
            }
            if (curpos_ < size_) {
                erase(1);
                return outcome::more;
            }
            return list_completions();
        case ctrl('E'):
            move_right(size_ - curpos_);
            return outcome::more;
        case ctrl('F'):
            move_right(1);
            return outcome::more;
        case ctrl('H'):
            if (curpos_ > 0) {
                move_left(1);
                erase(1);
            }
            return outcome::more;
        case '\t':
            return complete();
        case '\n':
            return outcome::accept;
        case ctrl('K'):
            return kill_to_end();
        case ctrl('L'):
            emit("\x1b[2J");
            emit("\x1b[0;0H");
            redraw();
            return outcome::more;
        case ctrl('N'):
            return history_newer();
        case ctrl('P'):
            return history_older();
        case ctrl('T'):
            return transpose();
        case ctrl('U'): {
            const int k = curpos_;
            move_left(k);
            erase(k);
            return outcome::more;
        }
        case ctrl('W'): {
            int start = curpos_;
            while (start > 0 && is_blank(line_[start - 1])) {
                --start;
            }
            while (start > 0 && !is_blank(line_[start - 1])) {
                --start;
            }
            const int k = curpos_ - start;
            move_left(k);
            erase(k);
            return outcome::more;
        }
        case ctrl('Y'):
            return insert(cut_, static_cast<int>(std::strlen(cut_))) ? outcome::more : outcome::out_of_memory;
        case key_del:
            erase(1);
            return outcome::more;
        case key_esc:
            escape_ = ESCAPE_ESC;
            return outcome::more;
        case 0:
        case ctrl('G'):
        case ctrl('O'):
        case ctrl('Q'):
        case ctrl('R'):
        case ctrl('S'):
        case ctrl('V'):
        case ctrl('X'):
        case ctrl('Z'):
            return outcome::more;
        default: {
            const char ch = static_cast<char>(c);
            return insert(&ch, 1) ? outcome::more : outcome::out_of_memory;
        }
        }
    }

    // Final byte of ESC O: arrows, home and end; anything else is ignored.
    outcome ss3_key(int final)
    {
        switch (final) {
        case 'A': return key(ctrl('P'));
        case 'B': return key(ctrl('N'));
        case 'C': return key(ctrl('F'));
        case 'D': return key(ctrl('B'));
        case 'H': return key(ctrl('A'));
        case 'F': return key(ctrl('E'));
        default: return outcome::more;
        }
    }

    // Final byte of ESC [ with the parameter bytes collected in seq_.
    outcome csi_key(int final)
    {
        switch (final) {
        case 'A': return key(ctrl('P'));
        case 'B': return key(ctrl('N'));
        case 'C': return key(ctrl('F'));
        case 'D': return key(ctrl('B'));
        case 'H': return key(ctrl('A'));
        case 'F': return key(ctrl('E'));
        case '~': {
            // Only the first parameter names the key; a modifier after ';'
            // is ignored.  Private or malformed parameters match nothing.
            int number = 0;
            int i = 0;
            for (; i < seq_len_ && seq_[i] >= '0' && seq_[i] <= '9' && i < 4; ++i) {
                number = number * 10 + (seq_[i] - '0');
            }
            if (i == 0 || (i < seq_len_ && seq_[i] != ';')) {
                return outcome::more;
            }
            switch (number) {
            case 1:
            case 7: return key(ctrl('A'));
            case 4:
            case 8: return key(ctrl('E'));
            case 3: return key(key_del);
            default: return outcome::more;
            }
        }
        default:
            return outcome::more;
        }
    }

    // --- output --------------------------------------------------------

    void emit(const char *data, std::size_t len) { io_.write_bytes(io_.ctx, data, len); }
    void emit(const char *text) { emit(text, std::strlen(text)); }

    // Writes the control sequence ESC [ n final.
    void csi(int n, const char *final)
    {
        char buf[32];
        const int len = std::snprintf(buf, sizeof buf, "\x1b[%d%s", n, final);
        emit(buf, static_cast<std::size_t>(len));
    }

    // Writes the prompt and the text, then puts the screen cursor back over
    // curpos_ (used after the screen was cleared or a listing was written).
    void redraw()
    {
        emit(prompt_);
        emit(line_, static_cast<std::size_t>(size_));
        if (size_ > curpos_) {
            csi(size_ - curpos_, "D");
        }
    }

    // --- editing primitives, each keeping the screen and the buffer in step.
    // A count of zero writes nothing: a control sequence with parameter 0
    // would act as 1 on the terminal.

    // Inserts k bytes at the cursor and moves the cursor after them; false when
    // the buffer cannot grow.  data must not point into the text buffer.
    bool insert(const char *data, int k)
    {
        if (k <= 0) {
            return true;
        }
        if (!grow(line_, line_size_, static_cast<long>(size_) + k + 1)) {
            return false;
        }
        std::memmove(line_ + curpos_ + k, line_ + curpos_, static_cast<std::size_t>(size_ - curpos_) + 1);
        std::memcpy(line_ + curpos_, data, static_cast<std::size_t>(k));
        size_ += k;
        csi(k, "@");
        emit(data, static_cast<std::size_t>(k));
        curpos_ += k;
        return true;
    }

    // Deletes up to k bytes at the cursor; the cursor stays.
    void erase(int k)
    {
        if (k > size_ - curpos_) {
            k = size_ - curpos_;
        }
        if (k <= 0) {
            return;
        }
        std::memmove(line_ + curpos_, line_ + curpos_ + k, static_cast<std::size_t>(size_ - curpos_ - k) + 1);
        size_ -= k;
        std::memset(line_ + size_ + 1, 0, static_cast<std::size_t>(k));
        csi(k, "P");
    }

    void move_left(int k)
    {
        if (k > curpos_) {
            k = curpos_;
        }
        if (k <= 0) {
            return;
        }
        csi(k, "D");
        curpos_ -= k;
    }

    void move_right(int k)
    {
        if (k > size_ - curpos_) {
            k = size_ - curpos_;
        }
        if (k <= 0) {
            return;
        }
        csi(k, "C");
        curpos_ += k;
    }

    // Replaces the whole text with text, leaving the cursor after it.
    bool replace(const char *text)
    {
        move_left(curpos_);
        erase(size_);
        return insert(text, static_cast<int>(std::strlen(text)));
    }

    // --- keys with more to them ----------------------------------------

    // ^K: the cut buffer gets the tail of the text, replacing what it held
    // (so ^K at the end of the text leaves it empty).
    outcome kill_to_end()
    {
        const int tail = size_ - curpos_;
        if (!grow(cut_, cut_size_, static_cast<long>(tail) + 1)) {
            return outcome::out_of_memory;
        }
        std::memcpy(cut_, line_ + curpos_, static_cast<std::size_t>(tail));
        cut_[tail] = '\0';
        erase(tail);
        return outcome::more;
    }

    outcome transpose()
    {
        if (curpos_ == 0 || size_ < 2) {
            return outcome::more;
        }
        // The pair is the characters before and under the cursor, or the
        // last two when the cursor is at the end.
        const int first = curpos_ == size_ ? curpos_ - 2 : curpos_ - 1;
        const char swapped[2] = {line_[first + 1], line_[first]};
        move_left(curpos_ - first);
        erase(2);
        insert(swapped, 2); // cannot fail: the text has its old size again
        return outcome::more;
    }

    outcome history_older()
    {
        if (tarsel_history_is_current_start() == 1) {
            return outcome::more;
        }
        tarsel_history_current_next();
        const char *entry = tarsel_history_get_current();
        if (entry == nullptr) {
            return outcome::more;
        }
        if (pushed_ == 0) {
            line_[size_] = '\0';
            if (tarsel_history_push(line_) != 0) {
                // Without the parked copy the typed text could not be brought
                // back, so do not start browsing at all.
                tarsel_history_current_init();
                return outcome::more;
            }
            pushed_ = 1;
        }
        return replace(entry) ? outcome::more : outcome::out_of_memory;
    }

    outcome history_newer()
    {
        if (tarsel_history_is_current_end() != 0) {
            return outcome::more; // not browsing, or already at the newest
        }
        tarsel_history_current_prev();
        if (!replace(tarsel_history_get_current())) {
            return outcome::out_of_memory;
        }
        if (pushed_ == 1 && tarsel_history_is_current_end() == 1) {
            // Back at the parked text: drop it.  The cursor is on that entry,
            // so removing it also ends browsing.
            unpark();
        }
        return outcome::more;
    }

    // Calls the completion hook for the word before the cursor; nullptr when
    // there is no hook or nothing to offer.
    char **matches_for_word(int &start)
    {
        if (rl_attempted_completion_function == nullptr) {
            return nullptr;
        }
        start = curpos_;
        while (start > 0 && !is_blank(line_[start - 1])) {
            --start;
        }
        char *word = strndup(line_ + start, static_cast<std::size_t>(curpos_ - start));
        if (word == nullptr) {
            return nullptr;
        }
        char **matches = rl_attempted_completion_function(word, start, curpos_);
        std::free(word);
        return matches;
    }

    // Tab: replaces the word before the cursor with the hook's first string.
    outcome complete()
    {
        int start = 0;
        char **matches = matches_for_word(start);
        bool ok = true;
        if (matches != nullptr && matches[0] != nullptr) {
            const int k = curpos_ - start;
            move_left(k);
            erase(k);
            ok = insert(matches[0], static_cast<int>(std::strlen(matches[0])));
        }
        free_matches(matches);
        return ok ? outcome::more : outcome::out_of_memory;
    }

    // ^D at the end of the text: lists the hook's candidates one per line,
    // then writes the prompt and the text again.
    outcome list_completions()
    {
        int start = 0;
        char **matches = matches_for_word(start);
        if (matches != nullptr && matches[0] != nullptr && matches[1] != nullptr) {
            emit("\r\n");
            for (char **m = matches + 1; *m != nullptr; ++m) {
                emit(*m);
                emit("\r\n");
            }
            redraw();
        }
        free_matches(matches);
        return outcome::more;
    }

    const lineedit_io &io_;
    const char *prompt_;
    char *line_ = nullptr;  // the text, NUL-terminated at size_
    int line_size_ = 0;
    int size_ = 0;
    int curpos_ = 0;        // 0 .. size_
    char *cut_ = nullptr;   // the cut buffer, NUL-terminated
    int cut_size_ = 0;
    escape_t escape_ = ESCAPE_NONE;
    int pushed_ = 0;        // 1 while the typed text is parked in the history
    char seq_[16] = {};     // parameter bytes of the escape sequence being read
    int seq_len_ = 0;
    bool seq_overflow_ = false;
};

} // namespace

void lineedit_set_io(const lineedit_io *io)
{
    io_hooks = io != nullptr ? *io : default_io;
}

char *readline(const char *prompt)
{
    if (prompt == nullptr) {
        prompt = "";
    }
    const lineedit_io io = io_hooks;

    enter_raw_mode(io.terminal_fd);
    io.write_bytes(io.ctx, prompt, std::strlen(prompt));

    char *result = nullptr;
    outcome out = outcome::out_of_memory;
    {
        editor ed(io, prompt);
        if (ed.start()) {
            tarsel_history_current_init();
            out = outcome::more;
        }
        while (out == outcome::more) {
            int c = io.read_byte(io.ctx);
            if (c < 0) {
                // End of input acts as ^D on an empty text and as Enter
                // otherwise, so a last line without a newline is not lost.
                out = ed.size() == 0 ? outcome::end_of_input : outcome::accept;
                break;
            }
            c &= 0xFF;
            if (c == '\r') {
                c = '\n';
            } else if (c == erase_byte) {
                c = ctrl('H');
            }
            out = ed.feed(c);
        }
        if (out == outcome::accept) {
            result = ed.take_text();
        } else {
            ed.unpark(); // never leave the parked text behind in the history
        }
        tarsel_history_current_init();
    }

    leave_raw_mode();
    if (out == outcome::accept) {
        io.write_bytes(io.ctx, "\n", 1);
    }
    return result;
}

void add_history(const char *line)
{
    tarsel_history_push(line);
}

void clear_history()
{
    tarsel_history_clear_all();
}
