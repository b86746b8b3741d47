// Tests of the formatting engine, table by table: every conversion letter, the zero flag and widths,
// the length letters, characters that end a conversion, arguments that are missing, surplus or of
// another type, the room of the target buffer (down to a single byte), widths far beyond any buffer,
// and the integer text reader shared by INPUTN.  The PRINTF and SPRINTF handlers are called directly for
// their error codes.

#include "libprintf.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace {

// An argument of a test row.
struct null_string {};
// args() has no branch for this type, so the record is appended and then keeps whatever state
// value_extend_value gave it.
struct undefined {};
using arg_t = std::variant<int, double, const char*, null_string, undefined>;

// Every test starts with the three modules freshly initialised, and TearDown requires each of them
// to end empty, so a record or string leaked by the engine fails the test that leaked it.
class PrintfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        value_init();
        ASSERT_EQ(string_init(), 0);
    }

    void TearDown() override
    {
        // The chain has to go first: its records and strings would otherwise still be in use when
        // the modules are shut down and checked.
        EXPECT_EQ(value_shrink_value(&chain_), 0);
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
    }

    // Makes the argument chain (replacing the one before).
    value_t args(std::initializer_list<arg_t> list)
    {
        // This releases the records of the previous call, so a value_t kept from an earlier args()
        // must not be used after the next one.
        EXPECT_EQ(value_shrink_value(&chain_), 0);
        // `slot` is the link to fill next: first chain_ itself, then the `next` field of the
        // record just made. The chain therefore keeps the order of the list, and an empty list
        // adds no record.
        value_t* slot = &chain_;
        for (const arg_t& a : list) {
            EXPECT_EQ(value_extend_value(slot), 0);
            value_t v = *slot;
            int rc = 0;
            // get_if answers nullptr when the variant holds another type, so just one branch runs,
            // or none for `undefined`, where rc stays 0.
            if (const int* n = std::get_if<int>(&a))
                rc = value_set_integer(v, *n);
            else if (const double* d = std::get_if<double>(&a))
                rc = value_set_float(v, *d);
            else if (const char* const* s = std::get_if<const char*>(&a))
                rc = value_set_string(v, *s, -1);
            else if (std::holds_alternative<null_string>(a))
                rc = value_set_string(v, nullptr, 0);
            EXPECT_EQ(rc, 0);
            slot = &v->next;
        }
        return chain_;
    }

    // Formats into a buffer of `size` bytes; the text and the answer.
    std::string format(const char* fmt, std::initializer_list<arg_t> list, int size = 256, int* countp = nullptr)
    {
        // One byte more than the size told to qel_sprintf, all preset to 0x7f. With size 4 the
        // vector has 5 bytes, and buffer[4] must still be 0x7f afterwards.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\x7f');
        const int count = qel_sprintf(buffer.data(), size, fmt, args(list));
        // Nothing is written past the buffer, and the text ends in a NUL at the count.
        EXPECT_EQ(buffer[static_cast<std::size_t>(size)], '\x7f');
        EXPECT_GE(count, 0);
        EXPECT_LT(count, size);
        EXPECT_EQ(buffer[static_cast<std::size_t>(count)], '\0');
        if (countp != nullptr)
            *countp = count;
        // Building the string from the count, not up to the first NUL, keeps the zero bytes that
        // "%c" can put into the middle of the text.
        return std::string(buffer.data(), static_cast<std::size_t>(count));
    }

    // Owned by the fixture: args() replaces it and TearDown releases it, so tests pass the chain
    // on without freeing it.
    value_t chain_ = nullptr;
};

// The argument list only refers to an array that lives as long as the row it initialises, so rows
// are to be used where they are declared and not copied out.
struct row {
    const char* format;
    std::initializer_list<arg_t> args;
    const char* expected;
};

TEST_F(PrintfTest, Conversions)
{
    // The unsigned letters show the 32-bit pattern, so -1 is 4294967295 or 32 binary ones. "%c"
    // keeps the low eight bits: 256 + 66 gives 66, "B", and -191 + 256 gives 65, "A".
    const row rows[] = {
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%d", {INT_MIN}, "-2147483648"},
        {"%d", {INT_MAX}, "2147483647"},
        {"%d", {0}, "0"},
        {"%u", {-1}, "4294967295"},
        {"%u", {INT_MIN}, "2147483648"},
        {"%b", {5}, "101"},
        {"%b", {0}, "0"},
        {"%b", {-1}, "11111111111111111111111111111111"},
        {"%o", {8}, "10"},
        {"%o", {-1}, "37777777777"},
        {"%x", {-1}, "ffffffff"},
        {"%x", {0xABCDEF}, "abcdef"},
        {"%X", {255}, "FF"},
        {"%X", {0xABCDEF}, "ABCDEF"},
        {"%f", {1.5}, "1.500000"},
        {"%f", {-0.25}, "-0.250000"},
        {"%f", {0.0}, "0.000000"},
        {"%s", {"text"}, "text"},
        {"%s", {""}, ""},
        {"%s", {null_string{}}, "(null)"},
        {"%c", {65}, "A"},
        {"%c", {256 + 66}, "B"},
        {"%c", {-191}, "A"},
        {"%%", {}, "%"},
        {"100%%", {}, "100%"},
        {"a%db%sc", {1, "x"}, "a1bxc"},
    };
    for (const row& r : rows)
        EXPECT_EQ(format(r.format, r.args), r.expected) << r.format;
}

TEST_F(PrintfTest, FlagsAndWidths)
{
    // Zeros are put in front of the whole text, sign included: "-42" has three characters, so
    // width 5 gives "00-42". A width never cuts a longer text, and it has no effect on "%c" and
    // "%%". An argument of the wrong type still gets its padding, as "%5s" of 7 shows.
    const row rows[] = {
        {"%5s", {"ab"}, "   ab"},
        {"%05d", {42}, "00042"},
        {"%05d", {-42}, "00-42"},
        {"%3s", {"abcdef"}, "abcdef"},
        {"%8s", {null_string{}}, "  (null)"},
        {"%5s", {7}, "     "},
        {"%012f", {-1.5}, "000-1.500000"},
        {"%08x", {255}, "000000ff"},
        {"%10u", {7}, "         7"},
        {"%010b", {5}, "0000000101"},
        {"%0d", {5}, "5"},
        {"%00005d", {5}, "00005"},
        {"%10d", {5}, "         5"},
        {"%3c|%3d", {65, 5}, "A|  5"},
        {"%03c%3d", {66, 5}, "B  5"},
        {"%5%", {}, "%"},
        {"%05%|%3d", {4}, "%|  4"},
    };
    for (const row& r : rows)
        EXPECT_EQ(format(r.format, r.args), r.expected) << r.format;
}

TEST_F(PrintfTest, LengthLettersChangeNothing)
{
    // The letters may stand before, between or after the digits of the width. In "%0l1q5d" the 1
    // and the 5 join to width 15 across the q, giving fourteen zeros and the 3.
    const row rows[] = {
        {"%ld", {-7}, "-7"},
        {"%lld", {-7}, "-7"},
        {"%qd", {-7}, "-7"},
        {"%lqd", {-7}, "-7"},
        {"%llllx", {255}, "ff"},
        {"%l5d", {3}, "    3"},
        {"%5ld", {3}, "    3"},
        {"%0l1q5d", {3}, "000000000000003"},
    };
    for (const row& r : rows)
        EXPECT_EQ(format(r.format, r.args), r.expected) << r.format;
}

TEST_F(PrintfTest, OtherCharactersEndTheConversion)
{
    // The character that ends the conversion is dropped together with what came before it, and the
    // text after it is copied as it stands. No argument is used up: in "%-5d|%d" the minus ends
    // the first conversion, "5d|" is plain text and the 7 goes to the second. A format that stops
    // inside a conversion adds nothing.
    const row rows[] = {
        {"%-5d|%d", {7}, "5d|7"},
        {"%.2f", {3.14159}, "2f"},
        {"%+d", {1}, "d"},
        {"% d", {1}, "d"},
        {"%y%d", {5}, "5"},
        {"%5y%d", {6}, "6"},
        {"%#x", {255}, "x"},
        {"abc%", {}, "abc"},
        {"abc%05", {}, "abc"},
        {"abc%l", {}, "abc"},
        {"%", {1}, ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(format(r.format, r.args), r.expected) << r.format;
}

TEST_F(PrintfTest, ArgumentsThatDoNotFit)
{
    // A missing or unsuitable argument counts as zero for the number letters and as empty text for
    // "%s". Integers and floats are not converted into each other, so 3.7 under "%d" prints 0 and
    // not 3. Surplus arguments are ignored.
    const row rows[] = {
        {"[%d %d]", {1}, "[1 0]"},
        {"[%s|%s]", {"a"}, "[a|]"},
        {"[%f]", {}, "[0.000000]"},
        {"[%x]", {}, "[0]"},
        {"[%d]", {1, 2, 3}, "[1]"},
        {"[%d]", {3.7}, "[0]"},
        {"[%u]", {-3.7}, "[0]"},
        {"[%f]", {3}, "[0.000000]"},
        {"[%s]", {42}, "[]"},
        {"[%s]", {1.5}, "[]"},
        {"[%d]", {"12"}, "[0]"},
        {"[%d]", {undefined{}}, "[0]"},
        {"[%s]", {undefined{}}, "[]"},
        // The cursor moves on also when the type did not fit.
        {"[%s|%d]", {1, 2}, "[|2]"},
        {"[%f|%s]", {"x", "y"}, "[0.000000|y]"},
        {"[%x|%o|%b|%u|%X]", {"a", 1.0, null_string{}, undefined{}, 10}, "[0|0|0|0|A]"},
    };
    for (const row& r : rows)
        EXPECT_EQ(format(r.format, r.args), r.expected) << r.format;
    // "%c" of something that is not an integer stores a NUL byte.
    EXPECT_EQ(format("[%c]", {"A"}), std::string("[\0]", 3));
    // The lengths 3 and 5 are spelled out because a std::string made from the bare literal would
    // end at its NUL.
    EXPECT_EQ(format("[%c|%d]", {1.5, 9}), std::string("[\0|9]", 5));
}

TEST_F(PrintfTest, NulByteIsCountedAndEndsTheText)
{
    char buffer[16];
    const int count = qel_sprintf(buffer, sizeof buffer, "a%cb", args({0}));
    EXPECT_EQ(count, 3);
    // Four bytes are compared so that the closing NUL is included; a string comparison would stop
    // at the second byte and miss the "b".
    EXPECT_EQ(std::memcmp(buffer, "a\0b\0", 4), 0);
}

TEST_F(PrintfTest, RoomOfTheBuffer)
{
    // Starting at -1 makes a count that was never stored differ from the 0 expected of a one-byte
    // buffer, which has room for the NUL alone.
    int count = -1;
    EXPECT_EQ(format("abcdef", {}, 1, &count), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(format("abcdef", {}, 4, &count), "abc");
    EXPECT_EQ(count, 3);
    // Padding is cut like any other text: the full result is four spaces and the 1, and only the
    // first three spaces fit beside the NUL.
    EXPECT_EQ(format("%5d", {1}, 4), "   ");
    EXPECT_EQ(format("%05d", {1}, 6), "00001");
    EXPECT_EQ(format("x%s", {"hello"}, 4), "xhe");
    EXPECT_EQ(format("%c%c%c", {65, 66, 67}, 3), "AB");
    EXPECT_EQ(format("%%%%", {}, 2), "%");
    EXPECT_EQ(format("%f", {123456.5}, 5), "1234");
}

TEST_F(PrintfTest, HugeWidthsStopAtTheRoom)
{
    const int size = STRING_BUFFER_SIZE;
    int count = 0;
    // The width has far more digits than an integer can hold, and it must act as a very large one.
    // The spaces then fill the room, and neither the 7 nor the bar gets in.
    std::string s = format("%99999999999999999999999d|", {7}, size, &count);
    EXPECT_EQ(count, STRING_MAX_LENGTH);
    EXPECT_EQ(s.find_first_not_of(' '), std::string::npos);
    s = format("%2147483647s", {"x"}, size, &count);
    EXPECT_EQ(count, STRING_MAX_LENGTH);
    // A width of 65535 leaves one byte of room unused, so the number arrives whole: 65533 zeros
    // and then "-5".
    s = format("%065535d", {-5}, size, &count);
    EXPECT_EQ(count, STRING_MAX_LENGTH - 1);
    EXPECT_EQ(s.substr(s.size() - 3), "0-5");
    // 4294967296 is 2^32, which is 0 in 32 bits; a width that wrapped would print "7" instead of
    // fifteen spaces.
    EXPECT_EQ(format("%4294967296d", {7}, 16), std::string(15, ' '));
}

TEST_F(PrintfTest, LargeFloatsComeOutWhole)
{
    // 10^300 has 301 digits, and the point with six decimals makes 308 characters. Only the first
    // two digits are compared, since the double is not exactly the power of ten. The largest
    // double has 309 digits, so with sign and decimals it takes 317.
    const std::string s = format("%f", {std::pow(10.0, 300.0)}, 1024);
    EXPECT_EQ(s.size(), 308u);
    EXPECT_EQ(s.substr(0, 2), "10");
    EXPECT_EQ(s.substr(s.size() - 7), ".000000");
    EXPECT_EQ(format("%f", {-HUGE_VAL}), "-inf");
    EXPECT_EQ(format("%f", {-1.7976931348623157e308}, 1024).size(), 317u);
}

TEST_F(PrintfTest, ArgumentsAreReadThroughReferences)
{
    value_t target = nullptr;
    ASSERT_EQ(value_alloc(&target), 0);
    ASSERT_EQ(value_set_integer(target, 99), 0);
    value_t ref = args({undefined{}});
    // The chain record gets the target as its value, and the "%d" below has to print the 99 stored
    // in the target.
    ASSERT_EQ(value_set_value(ref, target), 0);
    char buffer[16];
    EXPECT_EQ(qel_sprintf(buffer, sizeof buffer, "%d", ref), 2);
    EXPECT_STREQ(buffer, "99");
    // The chain still refers to the target here, and the free answers 1 rather than 0. TearDown
    // releases the chain and must then find no record left.
    EXPECT_EQ(value_free(target), 1);
}

TEST_F(PrintfTest, HandlersCheckTheFormat)
{
    // Stays nullptr through all the failing calls below, which shows that a handler creates no
    // result when it refuses its arguments.
    value_t result = nullptr;
    EXPECT_EQ(function_sprintf(&result, nullptr), QEL_ERRCODE_FORMULA_LESS_PARAMETER);
    EXPECT_EQ(function_printf(&result, nullptr), QEL_ERRCODE_FORMULA_LESS_PARAMETER);
    EXPECT_EQ(function_printm(&result, nullptr), QEL_ERRCODE_FORMULA_LESS_PARAMETER);
    EXPECT_EQ(function_sprintf(&result, args({5})), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(function_printf(&result, args({1.5, "x"})), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(result, nullptr);

    // The first record is the format and the rest are its arguments. The "%d" has none left and
    // prints 0, so the text has 1 + 5 + 1 + 1 + 1 = 9 characters.
    ASSERT_EQ(function_sprintf(&result, args({"<%5s|%d>", "ab"})), 0);
    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(value_get_string(result, &text, &length), 0);
    EXPECT_STREQ(text, "<   ab|0>");
    EXPECT_EQ(length, 9);
    // The result is not part of chain_, so the test has to release it itself, and before the next
    // handler stores into the same variable.
    EXPECT_EQ(value_shrink_value(&result), 0);

    // The null string formats as the empty format.
    ASSERT_EQ(function_sprintf(&result, args({null_string{}, 1})), 0);
    ASSERT_EQ(value_get_string(result, &text, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(value_shrink_value(&result), 0);

    // The result ends at a NUL from "%c".
    ASSERT_EQ(function_sprintf(&result, args({"ab%ccd", 0})), 0);
    // qel_sprintf counts on past such a byte, but the stored string is cut there: "ab", NUL, "cd"
    // leaves a length of 2.
    ASSERT_EQ(value_get_string(result, &text, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(value_shrink_value(&result), 0);
}

TEST_F(PrintfTest, IntegerTexts)
{
    // Blanks, a sign and a base prefix in either case may come before the digits, and reading
    // stops at the first character that is no digit of the base: "0b102" reads 10 in binary, 2. A
    // plain leading zero does not mean octal, so "012" is 12. Values out of range stop at the
    // nearest limit, so "0xFFFFFFFF" is INT_MAX and not -1.
    const struct {
        const char* text;
        integer_t value;
    } rows[] = {
        {"  -0x1F", -31},
        {"0b101", 5},
        {"012", 12},
        {"abc", 0},
        {"+0d99", 99},
        {"0o17", 15},
        {"0X1f", 31},
        {"0B11", 3},
        {"0O7", 7},
        {"0D8", 8},
        {"42abc", 42},
        {"0b102", 2},
        {"0x", 0},
        {"0", 0},
        {"", 0},
        {"-", 0},
        {"\t\n 7\n", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"0xFFFFFFFF", INT_MAX},
        {"-2147483647", -INT_MAX},
        {"0x7fffffff", INT_MAX},
        {"-0b1111111111111111111111111111111", -INT_MAX},
        // The smallest integer comes back as itself; beyond it the nearest limit.
        {"-2147483648", INT_MIN},
        {"-0x80000000", INT_MIN},
        {"-0b10000000000000000000000000000000", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"--5", 5},
    };
    for (const auto& r : rows)
        EXPECT_EQ(str2val(r.text), r.value) << '"' << r.text << '"';
}

}  // namespace
