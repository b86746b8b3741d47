// Tests of the option reader (exact, ';' and '=' rows, the three flags, value-taking options, removal
// and counting), of the logical line reader of the prompt loop (backslash joining, over-long lines,
// end of input) with its trailing-blank removal, and of the start-up services scripts cannot reach:
// the message form of codes missing from the error table and the output stream redirection.

#include "argument.h"
#include "qellib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Option reader.

// An argument vector the reader may rearrange; the strings stay owned here.
struct argv_holder {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    int argc = 0;

    argv_holder(std::initializer_list<const char*> args)
    {
        for (const char* a : args) {
            text.emplace_back(a);
        }
        for (auto& s : text) {
            ptrs.push_back(s.data());
        }
        ptrs.push_back(nullptr);
        argc = static_cast<int>(text.size());
    }

    // What is left of the vector after reading.
    std::vector<std::string> left() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; i++) {
            out.emplace_back(ptrs[static_cast<size_t>(i)]);
        }
        return out;
    }
};

int function_calls = 0;
void count_call() { function_calls++; }

void* function_value(void (*function)()) { return reinterpret_cast<void*>(function); }

// Targets of the test table; reset before every test.
struct targets {
    int on = 0;
    int off = 1;
    int number = -7;
    char* text = nullptr;
    char* define = nullptr;
    char* name = nullptr;
    int level = -7;
};

class ArgumentTest : public ::testing::Test {
protected:
    targets t;
    std::vector<argument_t> table;

    void SetUp() override
    {
        function_calls = 0;
        table = {
            {"-f", ARGUMENT_TYPE_FUNCTION, function_value(count_call)},
            {"-on", ARGUMENT_TYPE_FLAG_ON, &t.on},
            {"-off", ARGUMENT_TYPE_FLAG_OFF, &t.off},
            {"-num", ARGUMENT_TYPE_INTEGER, &t.number},
            {"-s", ARGUMENT_TYPE_STRING, &t.text},
            {"-D;", ARGUMENT_TYPE_STRING, &t.define},
            {"--name=", ARGUMENT_TYPE_STRING, &t.name},
            {"-O;", ARGUMENT_TYPE_INTEGER, &t.level},
            {"-ab", ARGUMENT_TYPE_FLAG_ON, &t.on},
            {nullptr, ARGUMENT_TYPE_NONE, nullptr},
        };
    }

    int read(argv_holder& a, unsigned flags)
    {
        return argument_read(&a.argc, a.ptrs.data(), table.data(), flags);
    }
};

using strings = std::vector<std::string>;

TEST_F(ArgumentTest, FlagsAreSetAndOptionsRemoved)
{
    argv_holder a{"-on", "file", "-off", "arg"};
    EXPECT_EQ(read(a, 0), 2);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.off, 0);
    EXPECT_EQ(a.argc, 2);
    EXPECT_EQ(a.left(), (strings{"file", "arg"}));
}

TEST_F(ArgumentTest, FunctionIsCalledOncePerOccurrence)
{
    argv_holder a{"-f", "-f", "x"};
    EXPECT_EQ(read(a, 0), 2);
    EXPECT_EQ(function_calls, 2);
    EXPECT_EQ(a.left(), (strings{"x"}));
}

TEST_F(ArgumentTest, ExactRowsMatchOnlyTheWholeText)
{
    argv_holder a{"-onx", "-o", "-off2"};
    EXPECT_EQ(read(a, 0), 0);
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.off, 1);
    EXPECT_EQ(a.left(), (strings{"-onx", "-o", "-off2"}));
}

TEST_F(ArgumentTest, SkipFirstLeavesIndexZeroAlone)
{
    argv_holder a{"-on", "-off"};
    EXPECT_EQ(read(a, ARGUMENT_FLAG_SKIP_FIRST), 1);
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.off, 0);
    EXPECT_EQ(a.left(), (strings{"-on"}));
}

TEST_F(ArgumentTest, WithoutStopFlagOptionsAfterOtherArgumentsAreRead)
{
    argv_holder a{"file", "-on", "x", "-num", "5", "y"};
    EXPECT_EQ(read(a, 0), 2);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.number, 5);
    EXPECT_EQ(a.left(), (strings{"file", "x", "y"}));
}

TEST_F(ArgumentTest, StopFlagEndsAtTheFirstOtherArgument)
{
    argv_holder a{"-on", "file", "-off", "-num", "3"};
    EXPECT_EQ(read(a, ARGUMENT_FLAG_STOP_AT_OTHER), 1);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.off, 1);
    EXPECT_EQ(t.number, -7);
    EXPECT_EQ(a.left(), (strings{"file", "-off", "-num", "3"}));
}

TEST_F(ArgumentTest, StopFlagWithUnknownOptionStopsThere)
{
    argv_holder a{"-x", "-on"};
    EXPECT_EQ(read(a, ARGUMENT_FLAG_STOP_AT_OTHER), 0);
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(a.left(), (strings{"-x", "-on"}));
}

TEST_F(ArgumentTest, StringTakesTheFollowingArgument)
{
    argv_holder a{"-s", "PRINT 1", "file"};
    EXPECT_EQ(read(a, ARGUMENT_FLAG_STOP_AT_OTHER), 1);
    ASSERT_NE(t.text, nullptr);
    EXPECT_STREQ(t.text, "PRINT 1");
    EXPECT_EQ(a.left(), (strings{"file"}));
}

TEST_F(ArgumentTest, StringValueMayLookLikeAnOption)
{
    argv_holder a{"-s", "-on", "-off"};
    EXPECT_EQ(read(a, 0), 2);
    ASSERT_NE(t.text, nullptr);
    EXPECT_STREQ(t.text, "-on");
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.off, 0);
    EXPECT_EQ(a.argc, 0);
}

TEST_F(ArgumentTest, IntegerTakesTheLeadingDecimalNumber)
{
    argv_holder a{"-num", "12abc"};
    EXPECT_EQ(read(a, 0), 1);
    EXPECT_EQ(t.number, 12);
    EXPECT_EQ(a.argc, 0);

    argv_holder b{"-num", "-34"};
    EXPECT_EQ(read(b, 0), 1);
    EXPECT_EQ(t.number, -34);

    argv_holder c{"-num", "abc", "rest"};
    EXPECT_EQ(read(c, 0), 1);
    EXPECT_EQ(t.number, 0);
    EXPECT_EQ(c.left(), (strings{"rest"}));
}

TEST_F(ArgumentTest, ValueOptionGivenLastIsConsumedAndChangesNothing)
{
    argv_holder a{"-on", "-s"};
    EXPECT_EQ(read(a, 0), 2);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(a.argc, 0);

    argv_holder b{"-num"};
    EXPECT_EQ(read(b, 0), 1);
    EXPECT_EQ(t.number, -7);
    EXPECT_EQ(b.argc, 0);
}

TEST_F(ArgumentTest, SemicolonRowTakesTheAttachedRest)
{
    argv_holder a{"-DNAME=1", "-O2", "x"};
    EXPECT_EQ(read(a, 0), 2);
    ASSERT_NE(t.define, nullptr);
    EXPECT_STREQ(t.define, "NAME=1");
    EXPECT_EQ(t.level, 2);
    EXPECT_EQ(a.left(), (strings{"x"}));
}

TEST_F(ArgumentTest, EqualsRowNeedsTheEqualsSign)
{
    argv_holder a{"--name=abc", "--name", "--namex"};
    EXPECT_EQ(read(a, 0), 1);
    ASSERT_NE(t.name, nullptr);
    EXPECT_STREQ(t.name, "abc");
    EXPECT_EQ(a.left(), (strings{"--name", "--namex"}));
}

TEST_F(ArgumentTest, FirstMatchingRowWins)
{
    // A prefix row ahead of an exact row takes the argument before the exact row is tried.
    argument_t ordered[] = {
        {"-a;", ARGUMENT_TYPE_STRING, &t.define},
        {"-ab", ARGUMENT_TYPE_FLAG_ON, &t.on},
        {nullptr, ARGUMENT_TYPE_NONE, nullptr},
    };
    argv_holder a{"-ab"};
    EXPECT_EQ(argument_read(&a.argc, a.ptrs.data(), ordered, 0), 1);
    ASSERT_NE(t.define, nullptr);
    EXPECT_STREQ(t.define, "b");
    EXPECT_EQ(t.on, 0);
}

TEST_F(ArgumentTest, LaterRowIsReachedWhenEarlierOnesDoNotMatch)
{
    argv_holder a{"-ab"};
    EXPECT_EQ(read(a, 0), 1);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(a.argc, 0);
}

TEST_F(ArgumentTest, ReportUnknownRemovesTheRestFromIndexOne)
{
    argv_holder a{"prog", "-on", "stray", "-off", "-zz"};
    testing::internal::CaptureStderr();
    read(a, ARGUMENT_FLAG_SKIP_FIRST | ARGUMENT_FLAG_REPORT_UNKNOWN);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR : Unknown Argument : stray\nERROR : Unknown Argument : -zz\n");
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.off, 0);
    EXPECT_EQ(a.left(), (strings{"prog"}));
}

TEST_F(ArgumentTest, ReportUnknownKeepsIndexZero)
{
    argv_holder a{"stray0", "-on"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(a, ARGUMENT_FLAG_REPORT_UNKNOWN), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(a.left(), (strings{"stray0"}));
}

TEST_F(ArgumentTest, EmptyVectorReadsNothing)
{
    argv_holder a{};
    EXPECT_EQ(read(a, ARGUMENT_FLAG_STOP_AT_OTHER), 0);
    EXPECT_EQ(a.argc, 0);
    argv_holder b{"prog"};
    EXPECT_EQ(read(b, ARGUMENT_FLAG_SKIP_FIRST), 0);
    EXPECT_EQ(b.left(), (strings{"prog"}));
}

// ---------------------------------------------------------------------------
// Logical line reader.

// A temporary file holding `content`, positioned at its start.
FILE* temp_with(const std::string& content)
{
    FILE* fp = std::tmpfile();
    if (fp == nullptr) {
        return nullptr;
    }
    std::fwrite(content.data(), 1, content.size(), fp);
    std::rewind(fp);
    return fp;
}

// Reads one logical line into a buffer of `size`; "<none>" at the end of input, "<long>" for a line
// too long.  qel_fgets must agree: the line itself, or nullptr for both.
std::string read_line(FILE* fp, int size)
{
    std::vector<char> buf(static_cast<size_t>(size) + 8, '\x7f');
    const long at = std::ftell(fp);
    const int rc = qel_read_line(buf.data(), size, fp);
    const long after = std::ftell(fp);
    std::fseek(fp, at, SEEK_SET);
    std::vector<char> again(buf.size(), '\x7f');
    char* r = qel_fgets(again.data(), size, fp);
    EXPECT_EQ(std::ftell(fp), after);
    EXPECT_EQ(r == nullptr, rc <= 0);
    if (rc == 0)
        return "<none>";
    if (rc == QEL_ERRCODE_LINE_TOO_LONG)
        return "<long>";
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(std::string(buf.data()), std::string(r != nullptr ? r : ""));
    return std::string(buf.data());
}

// One file given to the reader and the lines it must return in turn, "<none>" at the end of input
// and "<long>" for a line too long.
struct fgets_case {
    const char* what;
    std::string content;
    int size;
    std::vector<std::string> lines;
};

const fgets_case fgets_cases[] = {
    {"lines come one by one with their newline", "PRINT 1\nPRINT 2\n", 64, {"PRINT 1\n", "PRINT 2\n", "<none>"}},
    {"the last line may lack its newline", "abc", 64, {"abc", "<none>"}},
    {"an empty file gives none", "", 64, {"<none>"}},
    {"an empty line is just the newline", "\nx\n", 64, {"\n", "x\n"}},
    {"a trailing backslash joins the next line", "ab  \\\ncd\nnext\n", 64, {"ab  cd\n", "next\n"}},
    {"blanks after the backslash are dropped", "ab\\ \t \ncd\n", 64, {"abcd\n"}},
    {"several joins in a row", "a\\\nb\\\n\\\nc\n", 64, {"abc\n", "<none>"}},
    {"a backslash inside the line stays", "a\\b\n\"\\t\"\n", 64, {"a\\b\n", "\"\\t\"\n"}},
    {"a backslash before the end of input is dropped", "end\\\n", 64, {"end", "<none>"}},
    // Only spaces, tabs and newlines are passed over when looking for the backslash.
    {"a carriage return after the backslash prevents the join", "ab\\\r\ncd\n", 64, {"ab\\\r\n", "cd\n"}},
    // With room for 7 characters, six characters and the newline fill it: too long.  Reading goes on
    // with the next physical line, never with the tail of the long one.
    {"a line that fills the buffer is refused", "123456\nx\n", 8, {"<long>", "x\n", "<none>"}},
    {"a longer line is refused and passed over", "1234567890\nx\n", 8, {"<long>", "x\n", "<none>"}},
    {"a line many buffers long is passed over whole", std::string(100, 'a') + "\nb\n", 8, {"<long>", "b\n"}},
    {"a line one short of full is accepted", "12345\n67\n", 8, {"12345\n", "67\n"}},
    {"a last line without newline that fills the buffer is refused", "1234567", 8, {"<long>", "<none>"}},
    // "abc" leaves room for four more characters at the backslash; "defg" takes them all.
    {"a joined line that fills the buffer is refused", "abc\\\ndefgh\nij\n", 8, {"<long>", "ij\n"}},
    {"a joined line within the buffer is accepted", "abc\\\nde\n", 8, {"abcde\n"}},
};

TEST(QelReadLine, ReadsLogicalLines)
{
    for (const fgets_case& c : fgets_cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<FILE, int (*)(FILE*)> fp(temp_with(c.content), std::fclose);
        ASSERT_NE(fp, nullptr);
        for (const std::string& line : c.lines)
            EXPECT_EQ(read_line(fp.get(), c.size), line);
    }
}

// ---------------------------------------------------------------------------
// Trailing-blank removal.

std::string truncated(const char* text)
{
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    qel_truncate_line(buf.data());
    return std::string(buf.data());
}

TEST(QelTruncateLine, RemovesEveryTrailingWhiteSpaceCharacter)
{
    EXPECT_EQ(truncated("PRINT 1 \t\n"), "PRINT 1");
    EXPECT_EQ(truncated("x \f\v\r\n"), "x");
    EXPECT_EQ(truncated("  a  b  "), "  a  b");
}

TEST(QelTruncateLine, KeepsTextWithoutTrailingBlanks)
{
    EXPECT_EQ(truncated("abc"), "abc");
    EXPECT_EQ(truncated("a\\"), "a\\");
}

TEST(QelTruncateLine, BlankOrEmptyTextBecomesEmpty)
{
    EXPECT_EQ(truncated(" \t\r\n"), "");
    EXPECT_EQ(truncated(""), "");
}

// ---------------------------------------------------------------------------
// Error messages.

// Runs qel_error_print with qel_stdout pointing at a temporary file and returns what it wrote.
std::string error_text(const char* filename, int line, int errcode, const char* param)
{
    FILE* saved = qel_stdout;
    FILE* fp = std::tmpfile();
    if (fp == nullptr) {
        return "<no temporary file>";
    }
    qel_stdout = fp;
    qel_error_print(filename, line, errcode, param);
    qel_stdout = saved;
    std::fflush(fp);
    std::rewind(fp);
    std::string out;
    char buf[256];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        out.append(buf, n);
    }
    std::fclose(fp);
    return out;
}

TEST(QelErrorPrint, KnownCodesPrintTheirMessageWithTheParameter)
{
    EXPECT_EQ(error_text("x.cpp", 1, QEL_ERRCODE_FILE_NOT_FOUND, "LOAD \"a\""),
              "File not found: LOAD \"a\"\n");
    EXPECT_EQ(error_text("x.cpp", 1, -51, "A"), "Calculation buffer overflow: A\n");
    EXPECT_EQ(error_text("x.cpp", 1, -154, "DREAD X"), "No data to read: DREAD X\n");
    EXPECT_EQ(error_text("x.cpp", 1, -11, "SAVE"), "File write error: SAVE\n");
    EXPECT_EQ(error_text("x.cpp", 1, -45, "W=V"), "Too deep value: W=V\n");
}

TEST(QelErrorPrint, MissingParameterPrintsQuestionMark)
{
    EXPECT_EQ(error_text("x.cpp", 1, QEL_ERRCODE_QEL_SYNTAX_ERROR, nullptr), "Syntax error: (?)\n");
}

TEST(QelErrorPrint, UnknownCodesNameTheReportingPlace)
{
    EXPECT_EQ(error_text("main.cpp", 42, -1, "PRINT 1"), "Unknown error: (main.cpp:42): PRINT 1\n");
    EXPECT_EQ(error_text("qel.cpp", 7, -12, "X"), "Unknown error: (qel.cpp:7): X\n");
    EXPECT_EQ(error_text("qel.cpp", 7, -155, "X"), "Unknown error: (qel.cpp:7): X\n");
    EXPECT_EQ(error_text("a.cpp", 0, -1, nullptr), "Unknown error: (a.cpp:0): (?)\n");
}

// ---------------------------------------------------------------------------
// Output redirection.

bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(QelStdout, SecondRedirectionClosesTheFirstAndOneRestoreReturnsToTheOriginal)
{
    // The stream in use before any redirection; the test owns it.
    FILE* before_test = qel_stdout;
    FILE* original = std::tmpfile();
    ASSERT_NE(original, nullptr);
    qel_stdout = original;
    int first_fds[2];
    int second_fds[2];
    ASSERT_EQ(pipe(first_fds), 0);
    ASSERT_EQ(pipe(second_fds), 0);
    FILE* first = fdopen(first_fds[1], "w");
    FILE* second = fdopen(second_fds[1], "w");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(qel_stdout_save(first), 0);
    EXPECT_EQ(qel_stdout, first);
    EXPECT_EQ(qel_stdout_save(second), 0);
    EXPECT_EQ(qel_stdout, second);
    EXPECT_FALSE(fd_is_open(first_fds[1]));
    EXPECT_TRUE(fd_is_open(second_fds[1]));

    EXPECT_EQ(qel_stdout_restore(), 0);
    EXPECT_EQ(qel_stdout, original);
    EXPECT_FALSE(fd_is_open(second_fds[1]));

    // Without a redirection a restore changes nothing.
    EXPECT_EQ(qel_stdout_restore(), 0);
    EXPECT_EQ(qel_stdout, original);

    qel_stdout = before_test;
    std::fclose(original);
    close(first_fds[0]);
    close(second_fds[0]);
}

// Output lost on a full disk is reported when the redirection that lost it ends: by the restore, by a
// second redirection that closes it, and by the final reset.  The streams change all the same.
TEST(QelStdout, LostOutputIsReportedWhenTheRedirectionEnds)
{
    FILE* before_test = qel_stdout;
    FILE* input_before_test = qel_stdin;
    FILE* original = std::tmpfile();
    ASSERT_NE(original, nullptr);
    qel_stdout = original;
    auto full = [] { return std::fopen("/dev/full", "w"); };

    FILE* lost = full();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(qel_stdout_save(lost), 0);
    std::fputs("lost", qel_stdout);
    EXPECT_EQ(qel_stdout_restore(), QEL_ERRCODE_FILE_WRITE_ERROR);
    EXPECT_EQ(qel_stdout, original);

    // Nothing written: nothing lost.
    EXPECT_EQ(qel_stdout_save(full()), 0);
    EXPECT_EQ(qel_stdout_restore(), 0);

    FILE* replacement = std::tmpfile();
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(qel_stdout_save(full()), 0);
    std::fputs("lost", qel_stdout);
    EXPECT_EQ(qel_stdout_save(replacement), QEL_ERRCODE_FILE_WRITE_ERROR);
    EXPECT_EQ(qel_stdout, replacement);
    EXPECT_EQ(qel_stdout_restore(), 0);
    EXPECT_EQ(qel_stdout, original);

    EXPECT_EQ(qel_stdout_save(full()), 0);
    std::fputs("lost", qel_stdout);
    EXPECT_EQ(qel_streams_reset(), QEL_ERRCODE_FILE_WRITE_ERROR);
    EXPECT_EQ(qel_stdout, nullptr);

    qel_stdin = input_before_test;
    qel_stdout = before_test;
    std::fclose(original);
}

}  // namespace
