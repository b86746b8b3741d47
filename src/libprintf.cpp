#include "libprintf.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framebuf.h"
#include "function.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

namespace {

// Where a formatting run stands: copying text, or inside a conversion after "%", "%l" or "%ll"/"%q".
enum class format_mode { normal, integer, long_int, quad_int };

// A field width beyond any buffer: wider fields come out the same, cut where the room ends.
constexpr int max_width = 1 << 30;

// Digit builders: the digits of a 32-bit pattern, most significant first, "0" for 0.  Each owns a
// static scratch, valid until its next call.
const char* digits_of(std::uint32_t v, unsigned base, const char* digits, char* scratch, int size)
{
    char* p = scratch + size - 1;
    *p = '\0';
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v != 0);
    return p;
}

const char* utostr(std::uint32_t v)
{
    static char scratch[16];
    return digits_of(v, 10, "0123456789", scratch, sizeof scratch);
}

const char* btostr(std::uint32_t v)
{
    static char scratch[40];
    return digits_of(v, 2, "01", scratch, sizeof scratch);
}

const char* otostr(std::uint32_t v)
{
    static char scratch[16];
    return digits_of(v, 8, "01234567", scratch, sizeof scratch);
}

const char* xtostr(std::uint32_t v, bool upper)
{
    static char scratch[16];
    return digits_of(v, 16, upper ? "0123456789ABCDEF" : "0123456789abcdef", scratch, sizeof scratch);
}

// The output side of a run: stores while room is left and counts what it stored.
class format_sink {
public:
    format_sink(char* str, int size) : str_(str), room_(size - 1) { str_[0] = '\0'; }

    void put(char c)
    {
        if (room_ > 0) {
            str_[count_++] = c;
            --room_;
        }
    }

    // A field, right-aligned in `width` with `pad` in front; never cut to the width, only by the room.
    void field(const char* text, int width, char pad)
    {
        if (text == nullptr)
            text = "(null)";
        const std::size_t n = std::strlen(text);
        if (n < static_cast<std::size_t>(width)) {
            for (std::size_t i = n; i < static_cast<std::size_t>(width) && room_ > 0; ++i)
                put(pad);
        }
        for (const char* p = text; *p != '\0' && room_ > 0; ++p)
            put(*p);
    }

    int finish()
    {
        str_[count_] = '\0';
        return count_;
    }

private:
    char* str_;
    int room_;
    int count_ = 0;
};

// The integer of an INTEGER argument; 0 for a missing argument or one of another type.
std::uint32_t arg_integer(value_t arg)
{
    integer_t n = 0;
    if (arg == nullptr || value_get_integer(arg, &n) < 0)
        return 0;
    return static_cast<std::uint32_t>(n);
}

// The text of one conversion's field; nullptr stands for the null string.
const char* conversion_text(char letter, value_t arg, char* float_scratch, int float_size)
{
    switch (letter) {
    case 'd': {
        const std::uint32_t v = arg_integer(arg);
        if (static_cast<integer_t>(v) >= 0)
            return utostr(v);
        // The magnitude through unsigned negation, so that -2147483648 comes out right.
        const char* digits = utostr(0u - v);
        static char signed_scratch[16];
        signed_scratch[0] = '-';
        std::strcpy(signed_scratch + 1, digits);
        return signed_scratch;
    }
    case 'u': return utostr(arg_integer(arg));
    case 'b': return btostr(arg_integer(arg));
    case 'o': return otostr(arg_integer(arg));
    case 'x': return xtostr(arg_integer(arg), false);
    case 'X': return xtostr(arg_integer(arg), true);
    case 'f': {
        double d = 0.0;
        if (arg == nullptr || value_get_float(arg, &d) < 0)
            d = 0.0;
        std::snprintf(float_scratch, static_cast<std::size_t>(float_size), "%f", d);
        return float_scratch;
    }
    case 's': {
        char* s = nullptr;
        if (arg == nullptr || value_get_string(arg, &s, nullptr) < 0)
            return "";
        return s;
    }
    default: return "";
    }
}

bool is_conversion(char c)
{
    return c != '\0' && std::strchr("dubxXofsc", c) != nullptr;
}

}  // namespace

int qel_sprintf(char* str, int size, const char* format, value_t args)
{
    if (str == nullptr || size < 1)
        return 0;
    format_sink out(str, size);
    // The largest double takes 309 digits before the point in "%f"; the scratch holds any of them.
    char float_scratch[512];
    format_mode mode = format_mode::normal;
    int col = 0;
    char pad = ' ';
    value_t arg = args;
    for (const char* p = format; *p != '\0'; ++p) {
        const char c = *p;
        if (mode == format_mode::normal) {
            if (c == '%')
                mode = format_mode::integer;
            else
                out.put(c);
            continue;
        }
        if (c == '0' && col == 0) {
            pad = '0';
            continue;
        }
        if (c >= '0' && c <= '9') {
            col = col > (max_width - 9) / 10 ? max_width : col * 10 + (c - '0');
            continue;
        }
        if (c == 'l') {
            mode = mode == format_mode::integer ? format_mode::long_int : format_mode::quad_int;
            continue;
        }
        if (c == 'q') {
            mode = format_mode::quad_int;
            continue;
        }
        if (c == 'c') {
            out.put(static_cast<char>(arg_integer(arg) & 0xFF));
        } else if (is_conversion(c)) {
            out.field(conversion_text(c, arg, float_scratch, sizeof float_scratch), col, pad);
        } else if (c == '%') {
            out.put('%');
        }
        // Every conversion letter consumes an argument, whether its type fitted or not.
        if (is_conversion(c) && arg != nullptr)
            arg = arg->next;
        mode = format_mode::normal;
        col = 0;
        pad = ' ';
    }
    return out.finish();
}

integer_t str2val(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0') {
        switch (p[1]) {
        case 'b':
        case 'B': base = 2; break;
        case 'o':
        case 'O': base = 8; break;
        case 'x':
        case 'X': base = 16; break;
        case 'd':
        case 'D': base = 10; break;
        default: base = 0; break;
        }
        if (base != 0)
            p += 2;
        else
            base = 10;
    }
    // The sign applies before the clamp: the magnitude of the smallest integer is one more than the
    // largest, so "-2147483648" must not pass through 2147483647 on its way.
    constexpr long long magnitude_max = 1LL << 32;
    long long n = std::strtoll(p, nullptr, base);
    n = n > magnitude_max ? magnitude_max : n < -magnitude_max ? -magnitude_max : n;
    if (negative)
        n = -n;
    return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<integer_t>(n);
}

namespace {

// The format of PRINTF and SPRINTF, formatted with the other arguments into the string buffer.
int format_into_buffer(value_t args, int* countp)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* format = nullptr;
    QEL_TRY(value_get_string(args, &format, nullptr));
    *countp = qel_sprintf(string_buffer(), string_buffer_size(), format != nullptr ? format : "", args->next);
    return 0;
}

// Reads one line from qel_stdin into the string buffer, with the screen's terminal mode suspended
// and the prompts written first; end of input gives the empty line.
char* read_line(value_t prompts)
{
    framebuf_enable(0);
    for (value_t a = prompts; a != nullptr; a = a->next) {
        // Arguments that are not strings are passed over.
        char* s = nullptr;
        if (value_get_string(a, &s, nullptr) < 0)
            continue;
        std::fputs(s != nullptr ? s : "?", qel_stdout);
    }
    std::fflush(qel_stdout);
    char* buffer = string_buffer();
    if (std::fgets(buffer, string_buffer_size(), qel_stdin) == nullptr)
        buffer[0] = '\0';
    framebuf_enable(1);
    return buffer;
}

}  // namespace

int function_printf(value_t* valuep, value_t args)
{
    int count = 0;
    QEL_TRY(format_into_buffer(args, &count));
    if (count > 0)
        framebuf_puts(string_buffer());
    result_chain result(valuep);
    QEL_TRY(result.append_integer(count));
    return result.finish();
}

int function_sprintf(value_t* valuep, value_t args)
{
    int count = 0;
    QEL_TRY(format_into_buffer(args, &count));
    result_chain result(valuep);
    QEL_TRY(result.append_string(string_buffer(), -1));
    return result.finish();
}

int function_printm(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t numbers[4] = {-1, -1, -1, -1};
    value_t a = args->next;
    for (int i = 0; i < 4 && a != nullptr; ++i, a = a->next) {
        // x and y may be floats (cut toward zero); the colours must be integers.
        const int rc = i < 2 ? value_get_integer_float(a, &numbers[i]) : value_get_integer(a, &numbers[i]);
        if (rc < 0)
            numbers[i] = -1;
    }
    const int moved = framebuf_move_cursor(numbers[0], numbers[1]);
    if (numbers[2] >= 0)
        framebuf_setfgcolor(numbers[2]);
    if (numbers[3] >= 0)
        framebuf_setbgcolor(numbers[3]);
    value_output_value(nullptr, args);
    result_chain result(valuep);
    QEL_TRY(result.append_integer(moved));
    return result.finish();
}

int function_fprint(value_t* valuep, value_t args)
{
    integer_t n = 0;
    for (value_t a = args; a != nullptr; a = a->next)
        ++n;
    value_output_values(nullptr, args, nullptr);
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

int function_input(value_t* valuep, value_t args)
{
    char* line = read_line(args);
    std::size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    result_chain result(valuep);
    QEL_TRY(result.append_string(line, static_cast<int>(n)));
    return result.finish();
}

int function_inputn(value_t* valuep, value_t args)
{
    const integer_t n = str2val(read_line(args));
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}
