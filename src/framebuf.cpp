#include "framebuf.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "function.h"
#include "key.h"
#include "qellib.h"
#include "term.h"
#include "value.h"

namespace {

constexpr int max_width = 120;
constexpr int max_height = 60;
constexpr int default_width = 40;
constexpr int default_height = 25;
constexpr unsigned line_dirty = 0x1;

// Attribute word: bits 0-3 effect, 4-7 foreground, 8-11 background.  0x990 is effect 0 (reset) with
// the terminal's default colours (9) on both sides.
constexpr std::uint32_t attr_default = 0x990;

struct linebuf {
    unsigned char chara[max_width];
    std::uint32_t attr[max_width];
};

struct frameline {
    unsigned flags;
    linebuf* buffer;
};

struct framebuf_context_t {
    unsigned flags;
    int width;
    int height;
    struct {
        int x;
        int y;
        std::uint32_t attr;
    } cursor;
    frameline line[max_height];
};

// One screen at a time: `context` points at the static instance in buffered mode and is null in direct
// mode.  Vertical scrolling swaps the rows' buffer pointers; clearing points every row back at its own
// pool buffer.
framebuf_context_t framebuf_context;
framebuf_context_t* context = nullptr;
linebuf pool[max_height];

int attr_effect(std::uint32_t attr)
{
    return static_cast<int>(attr & 0xF);
}
int attr_fg(std::uint32_t attr)
{
    return static_cast<int>((attr >> 4) & 0xF);
}
int attr_bg(std::uint32_t attr)
{
    return static_cast<int>((attr >> 8) & 0xF);
}

// Curses draws only while the library is running; a screen whose curses could not start (no usable
// terminal description) is drawn with escape sequences instead.
bool curses_mode()
{
    return context != nullptr && (context->flags & FRAMEBUF_FLAG_CURSES) != 0 && qel_term_curses();
}

unsigned screen_flags()
{
    return context != nullptr ? context->flags : 0;
}

// Escape output: one "\e[<n><final>" sequence on qel_stdout.
void esc(int n, char final)
{
    std::fprintf(qel_stdout, "\x1b[%d%c", n, final);
}

void esc_flush(int n, char final)
{
    esc(n, final);
    std::fflush(qel_stdout);
}

void esc_text(const char* s)
{
    std::fputs(s, qel_stdout);
}

void emit_attr(std::uint32_t attr)
{
    if (curses_mode()) {
        qel_term_curses_attr(attr_effect(attr), attr_fg(attr), attr_bg(attr));
        return;
    }
    esc(attr_effect(attr), 'm');
    esc(30 + attr_fg(attr), 'm');
    esc(40 + attr_bg(attr), 'm');
}

// Attributes back to the terminal's defaults; in curses mode the colour pairs are (re)registered.
void reset_attributes()
{
    if (curses_mode()) {
        qel_term_curses_colors();
        return;
    }
    esc(0, 'm');
    esc(39, 'm');
    esc(49, 'm');
    std::fflush(qel_stdout);
}

void set_cursor_visible(bool visible)
{
    if (curses_mode()) {
        qel_term_curses_cursor(visible);
        return;
    }
    esc_text(visible ? "\x1b[>5l" : "\x1b[>5h");
    std::fflush(qel_stdout);
}

void fill_row(linebuf* b, int chara)
{
    const std::uint32_t attr = context->cursor.attr;
    std::memset(b->chara, chara, static_cast<size_t>(context->width));
    std::fill_n(b->attr, context->width, attr);
}

// Points every row back at its own pool buffer, filled with `chara`, and marks it for drawing.
void reset_rows(int chara)
{
    for (int y = 0; y < context->height; ++y) {
        context->line[y].buffer = &pool[y];
        fill_row(&pool[y], chara);
        context->line[y].flags |= line_dirty;
    }
}

void flush_screen(unsigned flags)
{
    if (context == nullptr)
        return;
    const bool curses = curses_mode();
    if (((flags | context->flags) & FRAMEBUF_FLAG_FORCE) != 0) {
        for (int y = 0; y < context->height; ++y)
            context->line[y].flags |= line_dirty;
    }
    if (curses)
        qel_term_curses_move(0, 0);
    else
        esc_text("\x1b[1;1H");
    // The current attribute is tracked across rows: a row that starts with the attribute the last one
    // ended with emits nothing.
    std::int64_t current = -1;
    bool on_screen = true;
    for (int y = 0; y < context->height; ++y) {
        frameline& row = context->line[y];
        if ((row.flags & line_dirty) != 0 && on_screen) {
            const linebuf* b = row.buffer;
            int x = 0;
            while (x < context->width) {
                int end = x + 1;
                while (end < context->width && b->attr[end] == b->attr[x])
                    ++end;
                if (b->attr[x] != current) {
                    emit_attr(b->attr[x]);
                    current = b->attr[x];
                }
                if (curses)
                    qel_term_curses_addnstr(reinterpret_cast<const char*>(b->chara + x), end - x);
                else
                    std::fwrite(b->chara + x, 1, static_cast<size_t>(end - x), qel_stdout);
                x = end;
            }
        }
        row.flags &= ~line_dirty;
        // Each row starts at column 0 of its own terminal row, also when the one before filled the
        // terminal's width and curses wrapped.  Rows below the bottom of the terminal are not drawn.
        if (curses)
            on_screen = on_screen && qel_term_curses_next_row(y + 1);
        else
            std::fputc('\n', qel_stdout);
    }
    if (curses)
        qel_term_curses_refresh();
    else
        std::fflush(qel_stdout);
}

void auto_flush()
{
    if (context != nullptr && (context->flags & FRAMEBUF_FLAG_FLUSH) != 0)
        flush_screen(0);
}

// Moves content up by y > 0 rows or down by -y rows; the rows left open are filled.
void scroll_rows(int y, int chara)
{
    const int height = context->height;
    if (y < 0) {
        for (int i = height - 1; i >= 0; --i) {
            if (i < -static_cast<std::int64_t>(y))
                fill_row(context->line[i].buffer, chara);
            else
                std::swap(context->line[i].buffer, context->line[i + y].buffer);
            context->line[i].flags |= line_dirty;
        }
    } else if (y > 0) {
        for (int i = 0; i < height; ++i) {
            if (static_cast<std::int64_t>(i) + y < height)
                std::swap(context->line[i].buffer, context->line[i + y].buffer);
            else
                fill_row(context->line[i].buffer, chara);
            context->line[i].flags |= line_dirty;
        }
    }
}

void new_line()
{
    context->cursor.x = 0;
    if (context->cursor.y < context->height - 1)
        ++context->cursor.y;
    else
        scroll_rows(1, ' ');
}

// In direct mode the screen is the terminal, and no terminal has a row or column 1000: points there
// are skipped as off the screen, so that a line to column two billion does not write gigabytes of
// escape sequences.
constexpr std::int64_t direct_limit = 1000;

// The number of columns and of rows a point must lie within.
std::int64_t column_limit()
{
    return context != nullptr ? context->width : direct_limit;
}

std::int64_t row_limit()
{
    return context != nullptr ? context->height : direct_limit;
}

// Writes `str` at a point; a point off the screen (negative, or beyond the grid when there is one) is
// skipped with -1.
int put_at(std::int64_t x, std::int64_t y, const char* str)
{
    if (x < 0 || y < 0)
        return -1;
    if (x >= column_limit() || y >= row_limit())
        return -1;
    framebuf_move_cursor(static_cast<int>(x), static_cast<int>(y));
    framebuf_puts(str);
    return 0;
}

// Coordinates of a line or box: F_CURSORPOS stands for the cursor's (0 in direct mode).
std::int64_t cursor_or(int coordinate, bool is_x)
{
    if (coordinate != FRAMEBUF_CURSORPOS)
        return coordinate;
    if (context == nullptr)
        return 0;
    return is_x ? context->cursor.x : context->cursor.y;
}

// The range of steps d in 0..n for which c0 + sign * d lies on the screen along one axis: inside the
// grid when there is one, non-negative otherwise.  Steps outside it would be skipped anyway; leaving
// them out keeps huge coordinates from turning into billions of skipped points.
void visible_steps(std::int64_t c0, int sign, std::int64_t n, std::int64_t limit, std::int64_t* first,
                   std::int64_t* last)
{
    std::int64_t lo = 0;
    std::int64_t hi = n;
    if (sign > 0) {
        lo = std::max<std::int64_t>(lo, -c0);
        if (limit > 0)
            hi = std::min<std::int64_t>(hi, limit - 1 - c0);
    } else {
        hi = std::min<std::int64_t>(hi, c0);
        if (limit > 0)
            lo = std::max<std::int64_t>(lo, c0 - (limit - 1));
    }
    *first = lo;
    *last = hi;
}

// Writes `str` at x0..x1 (x0 <= x1) on row y, skipping what lies off the screen.
void put_row(std::int64_t x0, std::int64_t x1, std::int64_t y, const char* str)
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    visible_steps(x0, 1, x1 - x0, column_limit(), &first, &last);
    for (std::int64_t d = first; d <= last && !qel_is_finished(); ++d)
        put_at(x0 + d, y, str);
}

// Writes `str` at rows y0..y1 (y0 <= y1) of column x.
void put_column(std::int64_t x, std::int64_t y0, std::int64_t y1, const char* str)
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    visible_steps(y0, 1, y1 - y0, row_limit(), &first, &last);
    for (std::int64_t d = first; d <= last && !qel_is_finished(); ++d)
        put_at(x, y0 + d, str);
}

}  // namespace

namespace {

// The descriptor an escape-sequence screen draws on while one is open, -1 otherwise: a process that
// dies from a signal then leaves the terminal's colours and cursor as they were before the screen.
volatile sig_atomic_t escape_screen_fd = -1;

void framebuf_restore_for_signal()
{
    static constexpr char reset[] = "\x1b[0m\x1b[39m\x1b[49m\x1b[>5l";
    if (const int fd = escape_screen_fd; fd >= 0)
        (void)!write(fd, reset, sizeof reset - 1);
}

}  // namespace

int framebuf_init()
{
    QEL_TRY(qel_term_init());
    QEL_TRY(qel_restorer_add(framebuf_restore_for_signal));
    framebuf_enable(1);
    framebuf_setscreen(0, 0, 0);
    framebuf_enable(0);
    return 0;
}

int framebuf_done()
{
    framebuf_enable(1);
    framebuf_setscreen(0, 0, 0);
    framebuf_enable(0);
    qel_term_done();
    return 0;
}

int framebuf_enable(int enable)
{
    if (enable == 0)
        qel_term_restore(screen_flags());
    else
        qel_term_start(screen_flags());
    return 0;
}

int framebuf_setscreen(int flags, int width, int height)
{
    if (flags < 0)
        flags = context != nullptr ? static_cast<int>(context->flags) : static_cast<int>(FRAMEBUF_FLAG_BUFFER);
    if (flags == 0) {
        if (context == nullptr)
            return 0;
        qel_term_restore(context->flags);
        context = nullptr;
        escape_screen_fd = -1;
        qel_term_start(0);
        reset_attributes();
        set_cursor_visible(true);
        return 0;
    }
    qel_term_restore(screen_flags());
    if (context != nullptr) {
        if (width < 0)
            width = context->width;
        if (height < 0)
            height = context->height;
    }
    if (width < 1 || width > max_width)
        width = default_width;
    if (height < 1 || height > max_height)
        height = default_height;

    framebuf_context = framebuf_context_t{};
    framebuf_context.flags = static_cast<unsigned>(flags);
    framebuf_context.width = width;
    framebuf_context.height = height;
    framebuf_context.cursor.attr = attr_default;
    context = &framebuf_context;

    qel_term_start(context->flags);
    escape_screen_fd = (context->flags & FRAMEBUF_FLAG_CURSES) != 0 ? -1 : fileno(qel_stdout);
    reset_attributes();
    set_cursor_visible((context->flags & FRAMEBUF_FLAG_CURSOR) != 0);
    reset_rows(' ');
    flush_screen(0);
    return 0;
}

int framebuf_flush(int flags)
{
    flush_screen(static_cast<unsigned>(flags));
    return 0;
}

int framebuf_puts(const char* str)
{
    if (context == nullptr) {
        std::fputs(str, qel_stdout);
        std::fflush(qel_stdout);
        return 0;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p != '\0'; ++p) {
        if (*p == '\n') {
            new_line();
            continue;
        }
        frameline& row = context->line[context->cursor.y];
        row.buffer->chara[context->cursor.x] = *p;
        row.buffer->attr[context->cursor.x] = context->cursor.attr;
        row.flags |= line_dirty;
        if (++context->cursor.x >= context->width)
            new_line();
    }
    auto_flush();
    return 0;
}

int framebuf_move_cursor(int x, int y)
{
    if (context == nullptr) {
        // Direct mode has no grid to test against: the terminal clips.
        std::fprintf(qel_stdout, "\x1b[%d;%dH", integer_add_wrap(y, 1), integer_add_wrap(x, 1));
        std::fflush(qel_stdout);
        return 0;
    }
    if (x >= 0 && x < context->width)
        context->cursor.x = x;
    if (y >= 0 && y < context->height)
        context->cursor.y = y;
    return 0;
}

int framebuf_move_left(int n)
{
    if (context == nullptr) {
        esc_flush(n, 'D');
        return 0;
    }
    if (n > 0)
        context->cursor.x -= std::min(context->cursor.x, n);
    return 0;
}

int framebuf_move_right(int n)
{
    if (context == nullptr) {
        esc_flush(n, 'C');
        return 0;
    }
    if (n > 0)
        context->cursor.x += std::min(n, context->width - 1 - context->cursor.x);
    return 0;
}

int framebuf_move_up(int n)
{
    if (context == nullptr) {
        esc_flush(n, 'A');
        return 0;
    }
    if (n > 0)
        context->cursor.y -= std::min(context->cursor.y, n);
    return 0;
}

int framebuf_move_down(int n)
{
    if (context == nullptr) {
        esc_flush(n, 'B');
        return 0;
    }
    if (n > 0)
        context->cursor.y += std::min(n, context->height - 1 - context->cursor.y);
    return 0;
}

namespace {

// Replaces one 4-bit field of the cursor's attribute (or writes its sequence in direct mode) when the
// value is 0..9.
int set_attr_field(int value, int shift, int sgr_base)
{
    if (value < 0 || value > 9)
        return 0;
    if (context == nullptr) {
        esc_flush(sgr_base + value, 'm');
        return 0;
    }
    const std::uint32_t mask = 0xFu << shift;
    context->cursor.attr = (context->cursor.attr & ~mask) | (static_cast<std::uint32_t>(value) << shift);
    return 0;
}

}  // namespace

int framebuf_seteffect(int effect)
{
    return set_attr_field(effect, 0, 0);
}

int framebuf_setfgcolor(int color)
{
    return set_attr_field(color, 4, 30);
}

int framebuf_setbgcolor(int color)
{
    return set_attr_field(color, 8, 40);
}

int framebuf_getch(int x, int y)
{
    if (context == nullptr)
        return -1;
    if (x < 0 || x >= context->width)
        x = context->cursor.x;
    if (y < 0 || y >= context->height)
        y = context->cursor.y;
    return context->line[y].buffer->chara[x];
}

int framebuf_clear(int chara, int flags)
{
    if (context == nullptr) {
        if (chara >= 0) {
            esc_text("\x1b[2J\x1b[1;1H");
            std::fflush(qel_stdout);
        }
        return 0;
    }
    reset_rows(chara < 0 ? ' ' : chara);
    if (((static_cast<unsigned>(flags) | context->flags) & FRAMEBUF_FLAG_FLUSH) != 0)
        flush_screen(static_cast<unsigned>(flags));
    return 0;
}

int framebuf_scroll(int x, int y, int chara)
{
    if (context == nullptr) {
        if (y < 0)
            esc_flush(integer_neg_wrap(y), 'T');
        else if (y > 0)
            esc_flush(y, 'S');
        return 0;
    }
    if (chara < 0)
        chara = ' ';
    const int width = context->width;
    if (x != 0) {
        const std::uint32_t attr = context->cursor.attr;
        for (int i = 0; i < context->height; ++i) {
            linebuf* b = context->line[i].buffer;
            for (int k = 0; k < width; ++k) {
                // Positive x moves the content left (targets ascending), negative x right (descending).
                const int p = x > 0 ? k : width - 1 - k;
                const std::int64_t source = static_cast<std::int64_t>(p) + x;
                if (source >= 0 && source < width) {
                    b->chara[p] = b->chara[source];
                    b->attr[p] = b->attr[source];
                } else {
                    b->chara[p] = static_cast<unsigned char>(chara);
                    b->attr[p] = attr;
                }
            }
            context->line[i].flags |= line_dirty;
        }
    }
    // A shift of the whole height or more blanks every row; clamping keeps the index arithmetic small.
    scroll_rows(std::clamp(y, -context->height, context->height), chara);
    auto_flush();
    return 0;
}

int framebuf_line(int x0, int y0, int x1, int y1, const char* str)
{
    const std::int64_t ax = cursor_or(x0, true);
    const std::int64_t ay = cursor_or(y0, false);
    const std::int64_t bx = cursor_or(x1, true);
    const std::int64_t by = cursor_or(y1, false);
    const std::int64_t nx = bx > ax ? bx - ax : ax - bx;
    const std::int64_t ny = by > ay ? by - ay : ay - by;
    const std::int64_t n = std::max(nx, ny);
    if (n == 0) {
        put_at(ax, ay, str);
        return 0;
    }
    const int sx = ax < bx ? 1 : -1;
    const int sy = ay < by ? 1 : -1;
    // Steps along the longer axis go one by one; the other axis follows by truncated division.
    const bool along_x = nx > ny;
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (along_x)
        visible_steps(ax, sx, n, column_limit(), &first, &last);
    else
        visible_steps(ay, sy, n, row_limit(), &first, &last);
    for (std::int64_t d = first; d <= last && !qel_is_finished(); ++d) {
        const std::uint64_t minor_num = static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(along_x ? ny : nx);
        const std::int64_t minor = static_cast<std::int64_t>(minor_num / static_cast<std::uint64_t>(n));
        const std::int64_t x = along_x ? ax + sx * d : ax + sx * minor;
        const std::int64_t y = along_x ? ay + sy * minor : ay + sy * d;
        put_at(x, y, str);
    }
    return 0;
}

int framebuf_box(int x0, int y0, int x1, int y1, const char* str, int flags)
{
    std::int64_t ax = cursor_or(x0, true);
    std::int64_t ay = cursor_or(y0, false);
    std::int64_t bx = cursor_or(x1, true);
    std::int64_t by = cursor_or(y1, false);
    if (ax > bx)
        std::swap(ax, bx);
    if (ay > by)
        std::swap(ay, by);
    if ((flags & 1) != 0) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        visible_steps(ay, 1, by - ay, row_limit(), &first, &last);
        for (std::int64_t d = first; d <= last && !qel_is_finished(); ++d)
            put_row(ax, bx, ay + d, str);
        return 0;
    }
    put_row(ax, bx, ay, str);
    if (ay < by)
        put_row(ax, bx, by, str);
    if (ay + 1 < by) {
        put_column(ax, ay + 1, by - 1, str);
        if (ax < bx)
            put_column(bx, ay + 1, by - 1, str);
    }
    return 0;
}

int framebuf_get_screen_flags()
{
    return static_cast<int>(screen_flags());
}

int framebuf_get_screen_width()
{
    return context != nullptr ? context->width : -1;
}

int framebuf_get_screen_height()
{
    return context != nullptr ? context->height : -1;
}

int framebuf_get_cursor_x()
{
    return context != nullptr ? context->cursor.x : -1;
}

int framebuf_get_cursor_y()
{
    return context != nullptr ? context->cursor.y : -1;
}

int framebuf_get_cursor_effect()
{
    return context != nullptr ? attr_effect(context->cursor.attr) : -1;
}

int framebuf_get_cursor_fgcolor()
{
    return context != nullptr ? attr_fg(context->cursor.attr) : -1;
}

int framebuf_get_cursor_bgcolor()
{
    return context != nullptr ? attr_bg(context->cursor.attr) : -1;
}

int framebuf_getkey()
{
    const int code = qel_term_key(screen_flags());
    // The console's cursor-pad scan codes become key codes.
    switch (code) {
    case 72: return KEY_CODE_UP;
    case 73: return KEY_CODE_PAGEUP;
    case 75: return KEY_CODE_LEFT;
    case 77: return KEY_CODE_RIGHT;
    case 79: return KEY_CODE_END;
    case 80: return KEY_CODE_DOWN;
    case 81: return KEY_CODE_PAGEDOWN;
    default: return code;
    }
}

// ---------------------------------------------------------------------------
// Built-in functions.

int function_screen(value_t* valuep, value_t args)
{
    function_args a(args);
    const int flags = a.integer(-1);
    const int width = a.number(-1);
    const int height = a.number(-1);
    return result_chain::integers(valuep, {framebuf_setscreen(flags, width, height)});
}

int function_scrstat(value_t* valuep, value_t)
{
    return result_chain::integers(valuep,
                           {framebuf_get_screen_flags(), framebuf_get_screen_width(), framebuf_get_screen_height()});
}

int function_flush(value_t* valuep, value_t args)
{
    function_args a(args);
    return result_chain::integers(valuep, {framebuf_flush(a.integer(0))});
}

int function_getcolor(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {framebuf_get_cursor_fgcolor(), framebuf_get_cursor_bgcolor()});
}

int function_getfgcolor(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {framebuf_get_cursor_fgcolor()});
}

int function_getbgcolor(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {framebuf_get_cursor_bgcolor()});
}

int function_setcolor(value_t* valuep, value_t args)
{
    function_args a(args);
    const int fg = a.integer(-1);
    const int bg = a.integer(-1);
    framebuf_setfgcolor(fg);
    framebuf_setbgcolor(bg);
    return result_chain::integers(valuep, {0});
}

int function_getattr(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {framebuf_get_cursor_effect()});
}

int function_setattr(value_t* valuep, value_t args)
{
    function_args a(args);
    return result_chain::integers(valuep, {framebuf_seteffect(a.integer(-1))});
}

int function_getpos(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {framebuf_get_cursor_x(), framebuf_get_cursor_y()});
}

int function_move(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(-1);
    const int y = a.number(-1);
    const int dx = a.number(0);
    const int dy = a.number(0);
    framebuf_move_cursor(x, y);
    if (dx < 0)
        framebuf_move_left(integer_neg_wrap(dx));
    else if (dx > 0)
        framebuf_move_right(dx);
    if (dy < 0)
        framebuf_move_up(integer_neg_wrap(dy));
    else if (dy > 0)
        framebuf_move_down(dy);
    return result_chain::integers(valuep, {0});
}

int function_getch(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(-1);
    const int y = a.number(-1);
    const int c = framebuf_getch(x, y);
    const char byte = static_cast<char>(c < 0 ? 255 : c);
    result_chain result(valuep);
    QEL_TRY(result.append_string(&byte, c == 0 ? 0 : 1));
    return result.finish();
}

int function_clear(value_t* valuep, value_t args)
{
    function_args a(args);
    const int chara = a.integer(' ');
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {framebuf_clear(chara, flags)});
}

int function_scroll(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(0);
    const int y = a.number(0);
    const int chara = a.integer(-1);
    return result_chain::integers(valuep, {framebuf_scroll(x, y, chara)});
}

int function_line(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x0 = a.number(FRAMEBUF_CURSORPOS);
    const int y0 = a.number(FRAMEBUF_CURSORPOS);
    const int x1 = a.number(FRAMEBUF_CURSORPOS);
    const int y1 = a.number(FRAMEBUF_CURSORPOS);
    const char* str = a.text();
    framebuf_line(x0, y0, x1, y1, str);
    return result_chain::integers(valuep, {0});
}

int function_box(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x0 = a.number(FRAMEBUF_CURSORPOS);
    const int y0 = a.number(FRAMEBUF_CURSORPOS);
    const int x1 = a.number(FRAMEBUF_CURSORPOS);
    const int y1 = a.number(FRAMEBUF_CURSORPOS);
    const char* str = a.text();
    const int flags = a.integer(0);
    framebuf_box(x0, y0, x1, y1, str, flags);
    return result_chain::integers(valuep, {0});
}
