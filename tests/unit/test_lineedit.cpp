// Tests of the line-editor library: key handling with exact screen output,
// escape-sequence decoding, history browsing, buffer growth, completion,
// terminal mode handling and the history list itself.

#include "lineedit/history.h"
#include "lineedit/lineedit_io.h"
#include "lineedit/readline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Scripted key source and captured output.

struct script {
    std::string input;
    // Carries over between readline calls, so one input can hold several lines; feed sets it back
    // to 0.
    std::size_t pos = 0;
    std::string output;
    // Also called for the read that finds the input exhausted, with pos equal to input.size().
    std::function<void(std::size_t)> before_read; // called with the index of each byte about to be read
};

// The read callback of lineedit_io: ctx is the script, the result is a byte from 0 to 255, or -1
// at the end of the input.
int script_read(void *ctx)
{
    auto *s = static_cast<script *>(ctx);
    if (s->before_read) {
        s->before_read(s->pos);
    }
    if (s->pos >= s->input.size()) {
        return -1;
    }
    // Without the cast a byte such as 0xFF could turn negative and look like the end of input.
    return static_cast<unsigned char>(s->input[s->pos++]);
}

// The data comes with a length and is appended by it, so no terminating zero is expected.
void script_write(void *ctx, const char *data, std::size_t len)
{
    static_cast<script *>(ctx)->output.append(data, len);
}

// A copy of what one readline call gave. none records a null return, which would otherwise look
// the same as an accepted empty line.
struct result {
    bool none;
    std::string text;
    std::string output;
};

// Key and screen notation.
std::string ctl(char c) { return std::string(1, static_cast<char>(c & 0x1F)); }
// Takes an int so that values above 127 can be written without a cast at the call.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
// Builds a control sequence with one decimal count: left(3) is ESC [ 3 D. The helpers below differ
// only in the final letter.
std::string seq(int n, char final) { return "\x1b[" + std::to_string(n) + final; }
std::string left(int n) { return seq(n, 'D'); }
std::string right(int n) { return seq(n, 'C'); }
std::string del(int n) { return seq(n, 'P'); }
// Inserting opens as many blank cells as the text has bytes and then writes the text over them:
// ins("ba") is ESC [ 2 @ followed by ba.
std::string ins(const std::string &s) { return seq(static_cast<int>(s.size()), '@') + s; }
// Keys are echoed one at a time, so typed("ab") is two inserts of one cell and not the same output
// as ins("ab").
std::string typed(const std::string &s)
{
    std::string out;
    for (char c : s) {
        out += ins(std::string(1, c));
    }
    return out;
}
// Replacing the whole text (history): to the start, delete all, insert.
std::string replaced(int curpos, int size, const std::string &text)
{
    std::string out;
    // The editor writes no sequence for a count of zero, so the expected output must leave such
    // steps out too: replaced(0, 0, "one") is just ins("one").
    if (curpos > 0) {
        out += left(curpos);
    }
    if (size > 0) {
        out += del(size);
    }
    if (!text.empty()) {
        out += ins(text);
    }
    return out;
}

const std::string ESC = "\x1b";
const std::string CLEAR = "\x1b[2J\x1b[0;0H";
// A hex escape runs on over any hex digits that follow. H, P, K and M are not hex digits, so these
// literals are two bytes long; a code letter from A to F would need the string split.
const std::string UP = "\xE0H";
const std::string DOWN = "\xE0P";
const std::string LEFT = "\xE0K";
const std::string RIGHT = "\xE0M";
// Byte 127 deletes under the cursor, except when the terminal names it as its erase character.
const std::string DEL = byte(127);
const std::string NL = "\n";

// The history from newest to oldest; leaves the browsing cursor reset.
std::vector<std::string> history_snapshot()
{
    std::vector<std::string> entries;
    // The cursor is first taken off the list, so the next step lands on the newest entry whatever
    // browsing went on before.
    tarsel_history_current_init();
    tarsel_history_current_next();
    while (tarsel_history_get_current() != nullptr) {
        entries.emplace_back(tarsel_history_get_current());
        // Stepping past the oldest entry leaves the cursor where it is, so without this exit the
        // loop would copy that entry for ever.
        if (tarsel_history_is_current_start() == 1) {
            break;
        }
        tarsel_history_current_next();
    }
    tarsel_history_current_init();
    return entries;
}

// The history, the key source and the completion hook are global to the library, so the fixture
// clears or resets them around a test to keep one test from affecting the next.
class LineEdit : public ::testing::Test {
protected:
    void SetUp() override { clear_history(); }

    void TearDown() override
    {
        // The installed source points at keys_, a member of this fixture, and must be dropped
        // before the fixture is destroyed.
        lineedit_set_io(nullptr);
        rl_attempted_completion_function = nullptr;
        clear_history();
    }

    // Installs keys as the key source (no terminal) and clears the output.
    void feed(std::string keys)
    {
        // Resets input, position and output but not before_read, so a hook set earlier stays in
        // force until the test replaces it.
        keys_.input = std::move(keys);
        keys_.pos = 0;
        keys_.output.clear();
        const lineedit_io io{script_read, script_write, &keys_, -1};
        lineedit_set_io(&io);
    }

    // Runs one readline call on the keys already fed.
    result call(const char *prompt = "")
    {
        // Clears the output but not the read position, so a further call goes on with the next
        // line of the same input.
        keys_.output.clear();
        char *line = readline(prompt);
        // The text is copied into the result before the line is freed; readline hands ownership of
        // the returned string to its caller.
        result r{line == nullptr, line != nullptr ? line : "", keys_.output};
        std::free(line);
        return r;
    }

    result edit(const std::string &keys, const char *prompt = "")
    {
        feed(keys);
        return call(prompt);
    }

    script keys_;
};

// ---------------------------------------------------------------------------
// The key table, one row per key behaviour, with the exact screen output.

struct key_case {
    // One scripted case: keys go in, text is what readline must return, screen the exact bytes it
    // must write. The name appears in the failure trace.
    const char *name;
    std::string keys;
    std::string text;
    std::string screen; // everything written after the prompt "> "
};

TEST_F(LineEdit, KeyTable)
{
    // Expected screens follow the editor step by step. ^T on "ab" goes back 2, deletes 2 and
    // inserts "ba". The second ^W on "one foo  " takes two blanks and three letters, hence left(5)
    // and del(5). ^L clears, rewrites the prompt and text, and then moves back to where the cursor
    // was. Where a key has nothing to do, the expected output has nothing between its neighbours.
    const std::vector<key_case> cases = {
        {"printable text", "ab\r", "ab", typed("ab") + NL},
        {"^A to start", "abc" + ctl('A') + "X\r", "Xabc", typed("abc") + left(3) + ins("X") + NL},
        {"^A at start writes nothing", ctl('A') + "x\r", "x", ins("x") + NL},
        {"^B one left", "ab" + ctl('B') + "x\r", "axb", typed("ab") + left(1) + ins("x") + NL},
        {"^B at start writes nothing", ctl('B') + "x\r", "x", ins("x") + NL},
        {"^C empties and accepts", "abc" + ctl('C') + "zz", "", typed("abc") + NL},
        {"^D deletes under cursor", "abc" + ctl('A') + ctl('D') + "\r", "bc",
         typed("abc") + left(3) + del(1) + NL},
        {"^D at end without hook does nothing", "abc" + ctl('D') + "\r", "abc", typed("abc") + NL},
        {"^E to end", "abc" + ctl('A') + ctl('E') + "x\r", "abcx",
         typed("abc") + left(3) + right(3) + ins("x") + NL},
        {"^E at end writes nothing", "ab" + ctl('E') + "\r", "ab", typed("ab") + NL},
        {"^F one right", "ab" + ctl('A') + ctl('F') + "x\r", "axb",
         typed("ab") + left(2) + right(1) + ins("x") + NL},
        {"^F at end writes nothing", "ab" + ctl('F') + "\r", "ab", typed("ab") + NL},
        {"^H deletes before cursor", "abc" + ctl('H') + "\r", "ab", typed("abc") + left(1) + del(1) + NL},
        {"^H mid-text", "abc" + ctl('B') + ctl('H') + "\r", "ac",
         typed("abc") + left(1) + left(1) + del(1) + NL},
        {"^H at start writes nothing", ctl('H') + "a\r", "a", ins("a") + NL},
        {"Tab without hook does nothing", "ab\t\r", "ab", typed("ab") + NL},
        {"LF accepts", "ab\nzz", "ab", typed("ab") + NL},
        {"CR accepts", "ab\rzz", "ab", typed("ab") + NL},
        {"Enter with cursor inside accepts all", "ab" + ctl('A') + "\r", "ab", typed("ab") + left(2) + NL},
        {"^K cuts to end", "abcd" + ctl('B') + ctl('B') + ctl('K') + "\r", "ab",
         typed("abcd") + left(1) + left(1) + del(2) + NL},
        {"^K at end writes nothing", "ab" + ctl('K') + "\r", "ab", typed("ab") + NL},
        {"^L redraws", "abc" + ctl('B') + ctl('L') + "\r", "abc",
         typed("abc") + left(1) + CLEAR + "> abc" + left(1) + NL},
        {"^L at end", "abc" + ctl('L') + "\r", "abc", typed("abc") + CLEAR + "> abc" + NL},
        {"^L on empty text", ctl('L') + "\r", "", CLEAR + "> " + NL},
        {"^N not browsing does nothing", "a" + ctl('N') + "\r", "a", typed("a") + NL},
        {"^P with empty history does nothing", "a" + ctl('P') + "\r", "a", typed("a") + NL},
        {"^T at end swaps last two", "ab" + ctl('T') + "\r", "ba", typed("ab") + left(2) + del(2) + ins("ba") + NL},
        {"^T mid-text swaps and moves right", "abc" + ctl('B') + ctl('T') + "x\r", "acbx",
         typed("abc") + left(1) + left(1) + del(2) + ins("cb") + ins("x") + NL},
        {"^T at start does nothing", "ab" + ctl('A') + ctl('T') + "\r", "ab", typed("ab") + left(2) + NL},
        {"^T on one character does nothing", "a" + ctl('T') + "\r", "a", typed("a") + NL},
        {"^U deletes before cursor", "abc" + ctl('B') + ctl('U') + "\r", "c",
         typed("abc") + left(1) + left(2) + del(2) + NL},
        {"^U at start writes nothing", "ab" + ctl('A') + ctl('U') + "\r", "ab", typed("ab") + left(2) + NL},
        {"^W removes the word only", "foo bar" + ctl('W') + "\r", "foo ", typed("foo bar") + left(3) + del(3) + NL},
        {"^W twice removes blanks and previous word", "one foo  bar" + ctl('W') + ctl('W') + "\r", "one ",
         typed("one foo  bar") + left(3) + del(3) + left(5) + del(5) + NL},
        {"^W mid-text keeps the tail", "ab cd" + ctl('B') + ctl('W') + "\r", "ab d",
         typed("ab cd") + left(1) + left(1) + del(1) + NL},
        {"^W at start writes nothing", ctl('W') + "a\r", "a", ins("a") + NL},
        {"^Y inserts the cut text", "abcd" + ctl('B') + ctl('B') + ctl('K') + ctl('A') + ctl('Y') + "\r", "cdab",
         typed("abcd") + left(1) + left(1) + del(2) + left(2) + ins("cd") + NL},
        {"^Y twice inserts twice", "ab" + ctl('A') + ctl('K') + ctl('Y') + ctl('Y') + "\r", "abab",
         typed("ab") + left(2) + del(2) + ins("ab") + ins("ab") + NL},
        {"^Y with empty cut buffer does nothing", "ab" + ctl('Y') + "\r", "ab", typed("ab") + NL},
        {"^K of nothing empties the cut buffer", "ab" + ctl('A') + ctl('K') + ctl('K') + ctl('Y') + "\r", "",
         typed("ab") + left(2) + del(2) + NL},
        {"DEL deletes under cursor", "abc" + ctl('A') + DEL + "\r", "bc", typed("abc") + left(3) + del(1) + NL},
        {"DEL at end writes nothing", "ab" + DEL + "\r", "ab", typed("ab") + NL},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        const result r = edit(c.keys, "> ");
        EXPECT_FALSE(r.none);
        EXPECT_EQ(r.text, c.text);
        // Comparing whole output strings catches needless cursor moves as well as wrong ones, so a
        // change in how the editor draws will show up here even if the text stays right.
        EXPECT_EQ(r.output, "> " + c.screen);
    }
}

TEST_F(LineEdit, IgnoredBytesChangeNothing)
{
    // Control codes without an editing function. The b typed afterwards shows that the byte was
    // swallowed alone and took nothing with it.
    for (int b : {0, 7, 15, 17, 18, 19, 22, 24, 26}) {
        SCOPED_TRACE(b);
        const result r = edit("a" + byte(b) + "b\r");
        EXPECT_EQ(r.text, "ab");
        EXPECT_EQ(r.output, typed("ab") + NL);
    }
}

TEST_F(LineEdit, OtherBytesAreInserted)
{
    // Starts just above ESC (27). Bytes from 128 up are treated as single cells like any other
    // byte; nothing here joins them into multi-byte characters.
    for (int b = 28; b <= 255; ++b) {
        if (b == 127 || b == 0xE0) {
            continue; // DEL and the extended-key prefix have their own tests
        }
        SCOPED_TRACE(b);
        const result r = edit(byte(b) + "\r");
        EXPECT_EQ(r.text, byte(b));
        EXPECT_EQ(r.output, ins(byte(b)) + NL);
    }
}

TEST_F(LineEdit, PromptIsWrittenFirst)
{
    const result r = edit("x\r", "qel> ");
    EXPECT_EQ(r.output, "qel> " + ins("x") + NL);
    // A null prompt is accepted and writes nothing, not even an empty sequence.
    EXPECT_EQ(edit("\r", nullptr).output, NL);
}

// ---------------------------------------------------------------------------
// Accepting, cancelling and end of input.

TEST_F(LineEdit, TypingWithLeftArrowInsertsInPlace)
{
    const result r = edit("ab" + LEFT + "x\r");
    EXPECT_EQ(r.text, "axb");
    EXPECT_EQ(r.output, ins("a") + ins("b") + left(1) + ins("x") + NL);
}

TEST_F(LineEdit, CtrlDOnEmptyLineReturnsNone)
{
    // ^D has two meanings: on an empty line it ends the input, otherwise it edits. The leftover
    // keys in the script show that the call returns at once.
    const result r = edit(ctl('D') + "abc\r", "> ");
    EXPECT_TRUE(r.none);
    EXPECT_EQ(r.output, "> "); // no newline: the caller writes one
    EXPECT_EQ(keys_.pos, 1u);  // nothing after ^D was read
}

TEST_F(LineEdit, CtrlDAfterDeletingEverythingReturnsNone)
{
    // What counts is the text at the moment of ^D, not whether something was typed before.
    EXPECT_TRUE(edit("a" + ctl('H') + ctl('D')).none);
}

TEST_F(LineEdit, CtrlCReturnsEmptyString)
{
    // Cancelling returns an empty string, not null, so a caller can tell it from the end of input.
    // The position of the cursor makes no difference.
    for (const std::string &keys : {ctl('C'), "some text" + ctl('C'), "abc" + ctl('A') + ctl('C')}) {
        const result r = edit(keys);
        EXPECT_FALSE(r.none);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.output.back(), '\n');
    }
}

TEST_F(LineEdit, EndOfInputOnEmptyTextReturnsNone)
{
    const result r = edit("", "> ");
    EXPECT_TRUE(r.none);
    EXPECT_EQ(r.output, "> ");
    // The script runs out after ^U emptied the line, which must count as the end of input although
    // keys were read before.
    EXPECT_TRUE(edit("ab" + ctl('U')).none);
}

TEST_F(LineEdit, EndOfInputWithTextAcceptsIt)
{
    // A last line without Enter is not lost: the text comes back with its newline written, and the
    // end of input is reported by a later call.
    const result r = edit("abc");
    EXPECT_FALSE(r.none);
    EXPECT_EQ(r.text, "abc");
    EXPECT_EQ(r.output, typed("abc") + NL);
}

TEST_F(LineEdit, SuccessiveCallsConsumeSuccessiveLines)
{
    // The editor must not read beyond the byte that ends a line, or the start of the next line
    // would be lost between calls. The three texts use CR, LF and end of input as terminators; the
    // fourth call finds nothing left.
    feed("one\rtwo\nthree");
    EXPECT_EQ(call().text, "one");
    EXPECT_EQ(call().text, "two");
    EXPECT_EQ(call().text, "three");
    EXPECT_TRUE(call().none);
}

// ---------------------------------------------------------------------------
// Key decoding: the 0xE0 prefix and terminal escape sequences.

struct encoding {
    // One way a keyboard may send the four arrows; the test runs the same edits with each way and
    // expects identical text and output.
    const char *name;
    std::string up, down, right, left;
};

TEST_F(LineEdit, ArrowKeyEncodings)
{
    // The parameters in the last row stand for modifier keys; they are read but do not change what
    // the arrow does.
    const std::vector<encoding> encodings = {
        {"0xE0 prefix", "\xE0H", "\xE0P", "\xE0M", "\xE0K"},
        {"CSI", ESC + "[A", ESC + "[B", ESC + "[C", ESC + "[D"},
        {"SS3", ESC + "OA", ESC + "OB", ESC + "OC", ESC + "OD"},
        {"CSI with modifiers", ESC + "[1;5A", ESC + "[1;2B", ESC + "[1;5C", ESC + "[1;3D"},
    };
    for (const encoding &e : encodings) {
        SCOPED_TRACE(e.name);
        clear_history();
        add_history("old");

        // Going left from the end of "ab" puts the cursor on b, so x lands between the letters.
        result r = edit("ab" + e.left + "x\r");
        EXPECT_EQ(r.text, "axb");
        EXPECT_EQ(r.output, typed("ab") + left(1) + ins("x") + NL);

        r = edit("ab" + ctl('A') + e.right + "x\r");
        EXPECT_EQ(r.text, "axb");
        EXPECT_EQ(r.output, typed("ab") + left(2) + right(1) + ins("x") + NL);

        r = edit("new" + e.up + "\r");
        EXPECT_EQ(r.text, "old");
        // replaced(3, 3, "old") stands for the cursor going back over the 3 typed letters,
        // deleting them and inserting the entry.
        EXPECT_EQ(r.output, typed("new") + replaced(3, 3, "old") + NL);

        r = edit("new" + e.up + e.down + "\r");
        EXPECT_EQ(r.text, "new");
        EXPECT_EQ(r.output, typed("new") + replaced(3, 3, "old") + replaced(3, 3, "new") + NL);

        // Neither round of browsing may leave the typed "new" behind as an entry.
        EXPECT_EQ(history_snapshot(), std::vector<std::string>{"old"});
    }
}

TEST_F(LineEdit, UnknownExtendedKeyInsertsItsCode)
{
    // Home on that keyboard: 0xE0 'G'.  The next 'H' must be a plain letter.
    result r = edit("\xE0GH\r");
    // The prefix is dropped and G is typed. Were the prefix still pending, the H after it would be
    // taken as the up arrow.
    EXPECT_EQ(r.text, "GH");
    EXPECT_EQ(r.output, typed("GH") + NL);

    // The code byte goes through the key table, so control codes act.
    r = edit("ab\xE0" + ctl('A') + "x\r");
    EXPECT_EQ(r.text, "xab");

    // A second prefix byte is a code byte, inserted like any other.
    r = edit("\xE0\xE0\r");
    EXPECT_EQ(r.text, "\xE0");

    // CR after the prefix still counts as Enter.
    r = edit("ab\xE0\r");
    EXPECT_EQ(r.text, "ab");
}

TEST_F(LineEdit, EditingEscapeSequences)
{
    // Four spellings of the Home key must produce the same single jump to the start.
    const std::vector<std::pair<std::string, std::string>> homes = {
        {"ESC [ H", ESC + "[H"}, {"ESC O H", ESC + "OH"}, {"ESC [ 1 ~", ESC + "[1~"}, {"ESC [ 7 ~", ESC + "[7~"}};
    for (const auto &[name, home] : homes) {
        SCOPED_TRACE(name);
        const result r = edit("abc" + home + "x\r");
        EXPECT_EQ(r.text, "xabc");
        EXPECT_EQ(r.output, typed("abc") + left(3) + ins("x") + NL);
    }
    const std::vector<std::pair<std::string, std::string>> ends = {
        {"ESC [ F", ESC + "[F"}, {"ESC O F", ESC + "OF"}, {"ESC [ 4 ~", ESC + "[4~"}, {"ESC [ 8 ~", ESC + "[8~"}};
    for (const auto &[name, end] : ends) {
        SCOPED_TRACE(name);
        const result r = edit("abc" + ctl('A') + end + "x\r");
        EXPECT_EQ(r.text, "abcx");
        EXPECT_EQ(r.output, typed("abc") + left(3) + right(3) + ins("x") + NL);
    }
    // The second form carries a modifier parameter after the 3, which must not stop it from
    // deleting under the cursor.
    for (const std::string &erase : {ESC + "[3~", ESC + "[3;5~"}) {
        const result r = edit("abc" + ctl('A') + erase + "\r");
        EXPECT_EQ(r.text, "bc");
        EXPECT_EQ(r.output, typed("abc") + left(3) + del(1) + NL);
    }
}

TEST_F(LineEdit, OtherEscapeSequencesAreSwallowed)
{
    // Several rows come close to a working key: the 40-digit sequence ends in D like the left
    // arrow, and the private and the zero-padded forms contain the 3 of Delete. If one of them
    // acted, the c typed next would land elsewhere or the output would gain a cursor move.
    const std::vector<std::pair<std::string, std::string>> ignored = {
        {"insert key", ESC + "[2~"},
        {"F5", ESC + "[15~"},
        {"F1", ESC + "OP"},
        {"shift-Tab", ESC + "[Z"},
        {"paste start", ESC + "[200~"},
        {"paste end", ESC + "[201~"},
        {"private parameter", ESC + "[?3~"},
        {"too many digits", ESC + "[00003~"},
        {"over-long parameters", ESC + "[" + std::string(40, '1') + "D"},
        {"intermediate byte", ESC + "[ q"},
        {"lower-case final", ESC + "[5a"},
    };
    for (const auto &[name, sequence] : ignored) {
        SCOPED_TRACE(name);
        const result r = edit("ab" + sequence + "c\r");
        // The sequence has to be consumed up to and including its final byte; a leftover byte
        // would appear as typed text between b and c.
        EXPECT_EQ(r.text, "abc");
        EXPECT_EQ(r.output, typed("abc") + NL);
    }
}

TEST_F(LineEdit, CutShortEscapeSequences)
{
    // A byte that cannot continue a sequence ends it, and is then handled as a key of its own
    // rather than being lost. So Enter inside a sequence still accepts the line, and a second ESC
    // opens a new sequence. If the input ends instead, the unfinished sequence is dropped and the
    // text so far is accepted.
    const std::vector<key_case> cases = {
        {"ESC then a letter keeps the letter", "a" + ESC + "x\r", "ax", typed("ax") + NL},
        {"ESC then a control key keeps the key", "ab" + ESC + ctl('A') + "x\r", "xab",
         typed("ab") + left(2) + ins("x") + NL},
        {"ESC ESC starts again", "a" + ESC + ESC + "[Dx\r", "xa", typed("a") + left(1) + ins("x") + NL},
        {"ESC then the 0xE0 prefix", "ab" + ESC + "\xE0Kx\r", "axb", typed("ab") + left(1) + ins("x") + NL},
        {"Enter inside CSI", "ab" + ESC + "[1\r", "ab", typed("ab") + NL},
        {"Enter inside SS3", "ab" + ESC + "O\r", "ab", typed("ab") + NL},
        {"high byte inside CSI", "ab" + ESC + "[1\x80\r", "ab\x80", typed("ab\x80") + NL},
        {"ESC inside CSI", "ab" + ESC + "[1" + ESC + "[Dx\r", "axb", typed("ab") + left(1) + ins("x") + NL},
        {"end of input after ESC", "ab" + ESC, "ab", typed("ab") + NL},
        {"end of input after ESC [", "ab" + ESC + "[", "ab", typed("ab") + NL},
        {"end of input after ESC [ 1 ;", "ab" + ESC + "[1;", "ab", typed("ab") + NL},
        {"end of input after ESC O", "ab" + ESC + "O", "ab", typed("ab") + NL},
        {"end of input after 0xE0", "ab\xE0", "ab", typed("ab") + NL},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        const result r = edit(c.keys);
        EXPECT_FALSE(r.none);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.output, c.screen);
    }
    // The same cuts with nothing typed: the unfinished sequence does not count as text, so the
    // call reports the end of input and writes nothing.
    for (const std::string &keys : {ESC, ESC + "[", ESC + "[12", ESC + "O", std::string("\xE0")}) {
        SCOPED_TRACE(keys);
        const result r = edit(keys);
        EXPECT_TRUE(r.none);
        EXPECT_EQ(r.output, "");
    }
}

// ---------------------------------------------------------------------------
// History browsing.

TEST_F(LineEdit, UpUpDownDownGivesBackTheTypedText)
{
    add_history("one");
    add_history("two");
    const result r = edit("xy" + UP + UP + DOWN + DOWN + "\r");
    EXPECT_EQ(r.text, "xy");
    // The arguments follow the text being replaced: first the 2 typed letters, then the 3 of
    // "two", "one" and "two" again.
    EXPECT_EQ(r.output, typed("xy") + replaced(2, 2, "two") + replaced(3, 3, "one") + replaced(3, 3, "two") +
                            replaced(3, 3, "xy") + NL);
    EXPECT_EQ(history_snapshot(), (std::vector<std::string>{"two", "one"}));
}

TEST_F(LineEdit, TypedTextIsParkedWhileBrowsing)
{
    add_history("one");
    // The input is 2 letters, 2 bytes for the up key and Enter, so Enter is the byte at position
    // 4.
    feed("xy" + UP + "\r");
    std::vector<std::vector<std::string>> seen;
    keys_.before_read = [&](std::size_t pos) {
        // Right after the up key, just before Enter.  Walking the list moves
        // the browsing cursor, which Enter no longer needs.
        if (pos == 4) {
            // The snapshot is taken inside the readline call, since the parked text is gone from
            // the history once the call returns.
            seen.push_back(history_snapshot());
        }
    };
    EXPECT_EQ(call().text, "one");
    ASSERT_EQ(seen.size(), 1u);
    // While browsing, the typed text sits in the history as its newest entry, ahead of "one".
    EXPECT_EQ(seen[0], (std::vector<std::string>{"xy", "one"}));
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{"one"});
}

TEST_F(LineEdit, ReturningToTheTypedTextEndsBrowsing)
{
    add_history("one");
    // Back at the typed text, more typing and a new round of browsing must
    // bring back the edited text, not the copy parked the first time.
    feed("xy" + UP + DOWN + "z" + UP + DOWN + "\r");
    std::vector<std::vector<std::string>> seen;
    keys_.before_read = [&](std::size_t pos) {
        // Two letters and two keys of two bytes each make six bytes, so position 6 is the z.
        if (pos == 6) { // right after the first down key
            seen.push_back(history_snapshot());
        }
    };
    const result r = call();
    EXPECT_EQ(r.text, "xyz");
    // The parked entry is already removed when the browsing comes back to the typed text, not just
    // when the line is accepted.
    EXPECT_EQ(seen, std::vector<std::vector<std::string>>{{"one"}});
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{"one"});
}

TEST_F(LineEdit, BrowsingStopsAtBothEnds)
{
    add_history("one");
    add_history("two");
    // Up three times: the third finds the oldest entry and writes nothing.
    result r = edit("x" + UP + UP + UP + "\r");
    EXPECT_EQ(r.text, "one");
    // Three up keys but two replacements: at the oldest entry the key produces no output at all.
    EXPECT_EQ(r.output, typed("x") + replaced(1, 1, "two") + replaced(3, 3, "one") + NL);
    // Down after returning to the typed text does nothing.
    r = edit("x" + UP + DOWN + DOWN + "\r");
    EXPECT_EQ(r.text, "x");
    EXPECT_EQ(r.output, typed("x") + replaced(1, 1, "two") + replaced(3, 3, "x") + NL);
    EXPECT_EQ(history_snapshot(), (std::vector<std::string>{"two", "one"}));
}

TEST_F(LineEdit, EveryWayOutRemovesTheParkedText)
{
    // The ways to leave a call while an older entry is shown. An exit that forgot to remove the
    // parked text would leave "typed" in the history for later calls.
    const std::vector<std::pair<std::string, std::string>> exits = {
        {"Enter", "\r"}, {"^C", ctl('C')}, {"end of input with text", ""}};
    for (const auto &[name, exit_keys] : exits) {
        SCOPED_TRACE(name);
        clear_history();
        add_history("one");
        const result r = edit("typed" + UP + exit_keys);
        EXPECT_FALSE(r.none);
        EXPECT_EQ(history_snapshot(), std::vector<std::string>{"one"});
    }
    // ^D on an empty recalled entry ends input; the parked text goes too.
    clear_history();
    add_history("");
    // The recalled entry is empty, so the line is empty and ^D ends the input although text had
    // been typed before.
    const result r = edit("typed" + UP + ctl('D'));
    EXPECT_TRUE(r.none);
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{""});
}

TEST_F(LineEdit, EditingARecalledLineLeavesTheEntryAlone)
{
    add_history("one");
    // Recalling an entry fills the edit buffer with a copy: ^H shortens the line to "on" while the
    // history keeps "one".
    const result r = edit(UP + ctl('H') + "\r");
    EXPECT_EQ(r.text, "on");
    EXPECT_EQ(r.output, replaced(0, 0, "one") + left(1) + del(1) + NL);
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{"one"});
}

TEST_F(LineEdit, BrowsingStartsFromTheNewestEntryEachCall)
{
    add_history("one");
    add_history("two");
    // From no cursor the first step lands on "two" and the second on "one". A call that went on
    // from there could not recall "two" with one up key.
    tarsel_history_current_next();
    tarsel_history_current_next(); // a stale cursor at "one"
    EXPECT_EQ(edit(UP + "\r").text, "two");
    // The call also leaves no cursor behind when it returns.
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
}

TEST_F(LineEdit, AcceptedLineIsNotAddedToTheHistory)
{
    // Accepting a line does not record it; whoever calls readline decides that with add_history,
    // which also keeps repeated lines as separate entries.
    EXPECT_EQ(edit("abc\r").text, "abc");
    EXPECT_TRUE(history_snapshot().empty());
    add_history("abc");
    add_history("abc");
    EXPECT_EQ(history_snapshot(), (std::vector<std::string>{"abc", "abc"}));
    clear_history();
    EXPECT_TRUE(history_snapshot().empty());
}

// ---------------------------------------------------------------------------
// Buffer growth.

std::string pattern(std::size_t n)
{
    // Repeats the alphabet, so a block that is lost, doubled or moved while a buffer grows changes
    // the letters and not merely the length. With 26 letters, a shift by a power of two cannot go
    // unnoticed.
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

TEST_F(LineEdit, LongLineGrowsTheBuffer)
{
    // The text arrives key by key, so the buffer has to grow while the editing goes on.
    const std::string text = pattern(3000);
    const result r = edit(text + "\r");
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.output, typed(text) + NL);
}

TEST_F(LineEdit, LongCutAndYankGrowBothBuffers)
{
    const std::string text = pattern(3000);
    // ^K fills the cut buffer with 3000 bytes in one go, and three ^Y bring the line to 9000. A
    // yank is a single insert of 3000 cells, in contrast to the typing before it.
    const result r = edit(text + ctl('A') + ctl('K') + ctl('Y') + ctl('Y') + ctl('Y') + "\r");
    EXPECT_EQ(r.text, text + text + text);
    EXPECT_EQ(r.output, typed(text) + left(3000) + del(3000) + ins(text) + ins(text) + ins(text) + NL);
}

TEST_F(LineEdit, LongHistoryEntryIsRecalledWhole)
{
    // Here 5000 bytes enter the line in one step rather than by typing, and the ! checks that
    // there is still room to edit after it.
    const std::string text = pattern(5000);
    add_history(text.c_str());
    const result r = edit(UP + "!\r");
    EXPECT_EQ(r.text, text + "!");
}

// ---------------------------------------------------------------------------
// Completion hook contract.

std::vector<std::string> hook_words;
// Offsets into the line, the end being one past the last byte of the word: "he" in "say he" is {4,
// 6}.
std::vector<std::pair<int, int>> hook_ranges;
std::vector<std::string> hook_answer; // empty: answer nullptr

// The hook under test conditions: it records its arguments, then answers with hook_answer. The
// array and its strings are allocated with calloc and strdup, and nothing here keeps a pointer to
// them, so freeing them falls to the caller.
char **test_completion(const char *text, int start, int end)
{
    hook_words.emplace_back(text);
    hook_ranges.emplace_back(start, end);
    if (hook_answer.empty()) {
        // The call has been recorded by now, so a test can still count it although there was no
        // answer.
        return nullptr;
    }
    // One element more than there are answers: calloc zeroes it, and it serves as the null that
    // ends the array.
    auto **matches = static_cast<char **>(std::calloc(hook_answer.size() + 1, sizeof(char *)));
    for (std::size_t i = 0; i < hook_answer.size(); ++i) {
        matches[i] = strdup(hook_answer[i].c_str());
    }
    return matches;
}

// Adds the recording hook to the LineEdit fixture. The base TearDown takes the hook out again.
class Completion : public LineEdit {
protected:
    void SetUp() override
    {
        LineEdit::SetUp();
        // The records live at file scope and would otherwise still hold the calls of an earlier
        // test.
        hook_words.clear();
        hook_ranges.clear();
        hook_answer.clear();
        rl_attempted_completion_function = test_completion;
    }
};

TEST_F(Completion, TabReplacesTheWordBeforeTheCursor)
{
    hook_answer = {"hello"};
    const result r = edit("say he\t\r");
    EXPECT_EQ(r.text, "say hello");
    // The word of 2 letters is removed and the answer inserted whole, even though both begin with
    // "he".
    EXPECT_EQ(r.output, typed("say he") + left(2) + del(2) + ins("hello") + NL);
    EXPECT_EQ(hook_words, std::vector<std::string>{"he"});
    EXPECT_EQ(hook_ranges, (std::vector<std::pair<int, int>>{{4, 6}}));
}

TEST_F(Completion, TabInsideTheTextUsesTheWordUpToTheCursor)
{
    hook_answer = {"PRINT"};
    // Two steps right from the start put the cursor after "pr". The rest of the line, " x", must
    // be neither passed to the hook nor changed.
    const result r = edit("pr x" + ctl('A') + RIGHT + RIGHT + "\t\r");
    EXPECT_EQ(r.text, "PRINT x");
    EXPECT_EQ(hook_words, std::vector<std::string>{"pr"});
}

TEST_F(Completion, NoAnswerChangesNothing)
{
    const result r = edit("abc\t" + ctl('D') + "\r");
    EXPECT_EQ(r.text, "abc");
    EXPECT_EQ(r.output, typed("abc") + NL);
    // Both keys ask for completion, Tab as well as ^D at the end of the text, hence two calls.
    EXPECT_EQ(hook_words.size(), 2u);
}

TEST_F(Completion, CtrlDAtTheEndListsCandidates)
{
    // The first string is the replacement for the word and the others are the candidates, so "he"
    // does not appear in the list.
    hook_answer = {"he", "hello", "help"};
    const result r = edit("he" + ctl('D') + "\r", "> ");
    EXPECT_EQ(r.text, "he");
    // The list starts on a new row, and afterwards the prompt and the text are written again so
    // that editing can go on below it.
    EXPECT_EQ(r.output, "> " + typed("he") + "\r\nhello\r\nhelp\r\n> he" + NL);
}

TEST_F(Completion, CtrlDInsideTheTextStillDeletes)
{
    hook_answer = {"x", "y"};
    // With the cursor on b, ^D keeps its deleting role, and the hook must not be called at all.
    const result r = edit("ab" + LEFT + ctl('D') + "\r");
    EXPECT_EQ(r.text, "a");
    EXPECT_TRUE(hook_words.empty());
}

// ---------------------------------------------------------------------------
// Random key streams: no crash, and what is on the screen always matches the
// text.  A one-row model of the terminal replays the editor's output.

struct screen_model {
    // The cells of the current row including the prompt; col is the cursor, from 0 up to
    // row.size(). error holds the first problem found and stays empty as long as the output is
    // valid.
    std::string row;
    std::size_t col = 0;
    std::string error;

    void fail(const std::string &why)
    {
        // Later errors would be mere consequences of the first one, so only that is kept, together
        // with the state in which it occurred.
        if (error.empty()) {
            error = why + " at column " + std::to_string(col) + " of \"" + row + "\"";
        }
    }

    void play(const std::string &out)
    {
        std::size_t i = 0;
        // Stops at the first error, after which row and col no longer mean anything.
        while (i < out.size() && error.empty()) {
            const char c = out[i];
            if (c == '\x1b') {
                i = control(out, i);
            } else if (out.compare(i, 2, "\r\n") == 0) {
                // A completion list moves to a new row. Earlier rows are forgotten, because the
                // comparison at the end concerns the row being edited.
                row.clear();
                col = 0;
                i += 2;
            } else {
                // Within the row a character overwrites a cell, and directly at its end it extends
                // the row. Anything further right would leave a gap that the editor should not
                // produce.
                if (col < row.size()) {
                    row[col] = c;
                } else if (col == row.size()) {
                    row += c;
                } else {
                    fail("write past the end");
                }
                ++col;
                ++i;
            }
        }
    }

    // Handles one sequence starting at i and returns the index behind it. For a sequence it cannot
    // parse it returns out.size(), which ends the replay.
    std::size_t control(const std::string &out, std::size_t i)
    {
        // Clearing leaves the column alone; the cursor goes home by the separate sequence tested
        // next. Both are matched as fixed strings before the general form below, which expects a
        // single count and one letter.
        if (out.compare(i, 4, "\x1b[2J") == 0) {
            row.clear();
            return i + 4;
        }
        if (out.compare(i, 6, "\x1b[0;0H") == 0) {
            col = 0;
            return i + 6;
        }
        // Skips ESC and the bracket, so that j points at the first digit.
        std::size_t j = i + 2;
        if (out.compare(i, 2, "\x1b[") != 0) {
            fail("bad escape");
            return out.size();
        }
        std::size_t n = 0;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9') {
            n = n * 10 + static_cast<std::size_t>(out[j++] - '0');
        }
        // Terminals commonly take a count of 0 as 1, so a zero written by the editor would move
        // the real cursor by one cell; the model treats it as an error.
        if (n == 0 || j >= out.size()) {
            fail("zero or unterminated count");
            return out.size();
        }
        switch (out[j]) {
        case 'C':
            // The editor may move as far as the cell behind the last character but no further,
            // since that is where the next insert goes.
            if (col + n > row.size()) {
                fail("move right past the end");
            }
            col += n;
            break;
        case 'D':
            if (n > col) {
                // Recorded before col is changed, so the message shows the column the move started
                // from.
                fail("move left past the start");
            }
            col -= n;
            break;
        case 'P':
            if (col + n > row.size()) {
                fail("delete past the end");
            }
            row.erase(col, n);
            break;
        case '@':
            if (col > row.size()) {
                fail("insert past the end");
            }
            // Opens n blank cells and leaves the cursor in front of them. The characters that
            // follow then overwrite the blanks, which is how ins("ba") replays.
            row.insert(col, n, ' ');
            break;
        default:
            fail("unknown control sequence");
        }
        return j + 1;
    }
};

TEST_F(LineEdit, RandomKeyStreamsKeepScreenAndTextInStep)
{
    // Keys picked whole, since random bytes alone would seldom form a complete sequence or recall
    // an entry.
    const std::vector<std::string> tokens = {
        UP, DOWN, LEFT, RIGHT, ESC + "[A", ESC + "[B", ESC + "[C", ESC + "[D", ESC + "OA", ESC + "[3~",
        ESC + "[H", ESC + "[F", ctl('A'), ctl('B'), ctl('D'), ctl('E'), ctl('F'), ctl('H'), ctl('K'),
        ctl('L'), ctl('N'), ctl('P'), ctl('T'), ctl('U'), ctl('W'), ctl('Y'), "\t", " ", "word", DEL};
    // An empty, a short and a 1500-byte entry, so that browsing keeps switching between very
    // different line lengths.
    const std::vector<std::string> entries = {"", "print 1", std::string(1500, 'h')};
    const std::vector<std::string> newest_first(entries.rbegin(), entries.rend());
    // A fixed seed gives the same streams in each run, so the round number in a failure message is
    // enough to repeat it.
    std::mt19937 rng(20240611);
    const char *prompt = "$ ";

    for (int round = 0; round < 1500; ++round) {
        clear_history();
        for (const std::string &e : entries) {
            add_history(e.c_str());
        }
        hook_answer = {"completed", "c1", "c2"};
        // One round in three has the hook installed, because Tab and ^D at the end of the text
        // behave differently without it.
        rl_attempted_completion_function = round % 3 == 0 ? test_completion : nullptr;

        std::string input;
        const std::size_t length = rng() % 400;
        // The length is a lower limit: the last token is added whole and may run past it.
        while (input.size() < length) {
            // Out of 100 picks, 45 are raw bytes from 0 to 255, 3 are Enter and 52 are whole keys
            // or words. The raw bytes also cut sequences short in odd places.
            const auto pick = rng() % 100;
            if (pick < 45) {
                input += static_cast<char>(rng() % 256);
            } else if (pick < 48) {
                input += "\r";
            } else {
                input += tokens[rng() % tokens.size()];
            }
        }
        feed(input);
        // Calls readline until the stream is used up, and at least once, so that an empty stream
        // is tried too.
        do {
            const std::size_t before = keys_.pos;
            const result r = call(prompt);
            // A call must consume something unless the input is already exhausted; an editor that
            // returned without reading would keep this loop running for ever.
            ASSERT_TRUE(keys_.pos > before || keys_.pos == input.size()) << "round " << round;
            // Checked before the exits below, so parked text must be gone after a null or an empty
            // result as well.
            ASSERT_EQ(history_snapshot(), newest_first) << "round " << round;
            if (r.none) {
                // There is no row to compare after the end of input. In a do loop, continue goes
                // on to the condition at the bottom, so the remaining keys are still used.
                continue;
            }
            ASSERT_EQ(r.text.size(), std::strlen(r.text.c_str())) << "round " << round;
            ASSERT_EQ(r.output.back(), '\n') << "round " << round;
            if (r.text.empty()) {
                continue; // ^C leaves the old text on the screen
            }
            screen_model screen;
            // The final newline is cut off because the model knows only the pair CR LF; a lone LF
            // would be stored as a character of the row.
            screen.play(r.output.substr(0, r.output.size() - 1));
            ASSERT_EQ(screen.error, "") << "round " << round;
            // The heart of the test: after all moves, inserts and deletes the row must show the
            // prompt and exactly the text that was returned.
            ASSERT_EQ(screen.row, prompt + r.text) << "round " << round;
        } while (keys_.pos < input.size());
    }
    hook_answer.clear();
}

// ---------------------------------------------------------------------------
// Terminal mode handling, on a pseudo-terminal.

class Terminal : public LineEdit {
protected:
    void SetUp() override
    {
        LineEdit::SetUp();
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            // A skip in SetUp leaves out the test body but TearDown still runs, possibly with one
            // or both descriptors unopened.
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0 || tcgetattr(slave_, &cooked_) != 0) {
            GTEST_SKIP() << "cannot open the pseudo-terminal";
        }
        // Switches on the flags that raw mode has to clear. If they were off from the start,
        // is_raw could succeed without the editor doing anything.
        cooked_.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        cooked_.c_iflag |= ICRNL | IXON;
        tcsetattr(slave_, TCSANOW, &cooked_);
        // Reads the settings back, so that later comparisons use what the terminal really holds
        // and not merely what was asked for.
        tcgetattr(slave_, &cooked_);
    }

    void TearDown() override
    {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
        LineEdit::TearDown();
    }

    // Feeds keys with the pseudo-terminal as the terminal to switch.
    void feed_terminal(std::string keys)
    {
        // feed installs the keys without a terminal, and the second installation adds the
        // descriptor. The keys still come from the script; the pseudo-terminal serves just for its
        // modes.
        feed(std::move(keys));
        const lineedit_io io{script_read, script_write, &keys_, slave_};
        lineedit_set_io(&io);
    }

    // Compares the local and input flags with those saved in SetUp; control characters and speeds
    // are not looked at.
    bool is_cooked() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_lflag == cooked_.c_lflag && now.c_iflag == cooked_.c_iflag;
    }

    // Raw here means no echo, no line buffering, no signal keys and no CR translation. The output
    // flags must be unchanged, so newlines are still processed as before.
    bool is_raw() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return (now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (now.c_iflag & (ICRNL | IXON)) == 0 &&
               now.c_oflag == cooked_.c_oflag;
    }

    // -1 marks a descriptor that was not opened, which TearDown relies on after a skip.
    int master_ = -1;
    int slave_ = -1;
    termios cooked_{};
};

TEST_F(Terminal, RawDuringTheCallAndRestoredOnEveryExit)
{
    // Enter, ^C, ^D on an empty line and the end of input: two of them return through text, one
    // through an empty string and one through null.
    for (const std::string &keys : {std::string("ab\r"), ctl('C'), ctl('D'), std::string("ab")}) {
        SCOPED_TRACE(keys);
        feed_terminal(keys);
        bool raw_seen = true;
        // Collects the answer over the reads of the call: one read outside raw mode turns it false
        // for good.
        keys_.before_read = [&](std::size_t) { raw_seen = raw_seen && is_raw(); };
        call();
        EXPECT_TRUE(raw_seen);
        EXPECT_TRUE(is_cooked());
    }
}

// Written inside a signal handler, hence volatile sig_atomic_t. handler_fd and
// handler_expect_lflag can be plain, as they are set before the signal is raised.
volatile sig_atomic_t handler_calls = 0;
volatile sig_atomic_t handler_saw_cooked = 0;
int handler_fd = -1;
tcflag_t handler_expect_lflag = 0;

// Notes the terminal mode at the moment the handler runs, which shows whether the editor restored
// the terminal before passing the signal on. tcgetattr is among the calls POSIX allows in a
// handler.
void recording_handler(int)
{
    termios now{};
    tcgetattr(handler_fd, &now);
    handler_saw_cooked = now.c_lflag == handler_expect_lflag;
    handler_calls = handler_calls + 1;
}

TEST_F(Terminal, SignalRestoresTheTerminalThenReachesThePriorHandler)
{
    struct sigaction mine{}, before{}, after{};
    mine.sa_handler = recording_handler;
    sigemptyset(&mine.sa_mask);
    // Installed before readline runs, so that the editor finds it as the handler already in place.
    ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
    handler_calls = 0;
    handler_saw_cooked = 0;
    handler_fd = slave_;
    handler_expect_lflag = cooked_.c_lflag;

    feed_terminal("ab\r");
    bool raw_after_signal = false;
    keys_.before_read = [&](std::size_t pos) {
        // Position 1 lies between the a and the b, well inside the call, so the b shows that
        // editing goes on after the signal.
        if (pos == 1) {
            raise(SIGINT);
            // raise returns after the handler has finished, so this sees whether the editor went
            // back to raw mode.
            raw_after_signal = is_raw();
        }
    };
    const result r = call();
    EXPECT_EQ(r.text, "ab");
    // Exactly one call: the signal must be passed on, but not twice.
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handler_saw_cooked, 1);
    EXPECT_TRUE(raw_after_signal);
    EXPECT_TRUE(is_cooked());

    // The prior handler is back in place after the call.
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, &recording_handler);
    // Puts back the action from before the test, since dispositions hold for the whole process.
    sigaction(SIGINT, &before, nullptr);
}

TEST_F(Terminal, IgnoredSignalStaysIgnored)
{
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
    feed_terminal("a\r");
    bool still_ignored = false;
    keys_.before_read = [&](std::size_t) {
        // Passing a null action only queries the current one, so the check does not disturb what
        // it looks at.
        struct sigaction now{};
        sigaction(SIGTERM, nullptr, &now);
        still_ignored = now.sa_handler == SIG_IGN;
        // Has no effect while the signal is ignored; with the default action it would end the test
        // program.
        raise(SIGTERM);
    };
    EXPECT_EQ(call().text, "a");
    EXPECT_TRUE(still_ignored);
    EXPECT_TRUE(is_cooked());
    sigaction(SIGTERM, &before, nullptr);
}

TEST_F(Terminal, DefaultSignalActionStillKillsAfterRestoring)
{
    // Forking style, so the child works on this very pseudo-terminal.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The block runs in a forked child. There the default action is set, and the first read raises
    // the signal, which must end the child by SIGTERM. If the child survived, it would reach
    // _Exit(0) and fail the expectation.
    EXPECT_EXIT(
        {
            signal(SIGTERM, SIG_DFL);
            feed_terminal("ab\r");
            keys_.before_read = [](std::size_t) { raise(SIGTERM); };
            call();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // Terminal modes belong to the device and not to the process, so the parent can see whether
    // the dying child restored them.
    EXPECT_TRUE(is_cooked());
}

TEST_F(Terminal, EraseCharacterOfTheTerminalActsAsBackspace)
{
    // (erase character, keys, text): the Backspace key sends the terminal's erase character, which
    // deletes before the cursor; byte 127 keeps its own meaning (delete under the cursor) only when
    // it is not the erase character.
    const struct {
        // With erase set to 127, "abc" and DEL give "ab", and at the start of the line DEL has
        // nothing to delete. With erase set to 8, DEL at the start removes the a and leaves "bc".
        cc_t erase;
        std::string keys;
        std::string text;
    } cases[] = {
        {127, "abc" + DEL + "\r", "ab"},
        {127, "abc" + ctl('A') + DEL + "\r", "abc"},
        {127, "abc" + ctl('H') + "\r", "ab"},
        {127, "abc" + ctl('A') + seq(3, '~') + "\r", "bc"},
        {8, "abc" + ctl('A') + DEL + "\r", "bc"},
        {8, "abc" + ctl('H') + "\r", "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // Starts from the saved mode in each case, so the erase character is the one difference
        // between them.
        termios mode = cooked_;
        mode.c_cc[VERASE] = c.erase;
        tcsetattr(slave_, TCSANOW, &mode);
        feed_terminal(c.keys);
        EXPECT_EQ(call().text, c.text);
    }
    // Outside a call, and from a source that is not a terminal, 127 is DEL again.
    feed("abc" + ctl('A') + DEL + "\r");
    EXPECT_EQ(call().text, "bc");
}

TEST_F(Terminal, NonTerminalDescriptorIsLeftAlone)
{
    // The read end of a pipe is an open descriptor but has no terminal settings, so the editor
    // must carry on without switching modes.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    feed("ab\r");
    const lineedit_io io{script_read, script_write, &keys_, fds[0]};
    lineedit_set_io(&io);
    EXPECT_EQ(call().text, "ab");
    EXPECT_TRUE(is_cooked());
    close(fds[0]);
    close(fds[1]);
}

// ---------------------------------------------------------------------------
// The default key source and sink: the standard descriptors.

TEST(LineEditStdio, ReadsStandardInputAndWritesStandardOutput)
{
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string keys = "hi" + ctl('B') + "!\r";
    // The few key bytes fit into the pipe, so the write does not wait for a reader. Closing the
    // write end then lets the editor see the end of input if it reads on.
    ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(in[1]);

    // Text still buffered for stdout would otherwise be flushed into the pipe later and mixed with
    // the captured output.
    std::fflush(stdout);
    const int saved_in = dup(STDIN_FILENO);
    const int saved_out = dup(STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // A null io selects the default source and sink, the standard descriptors, which now lead to
    // the two pipes.
    lineedit_set_io(nullptr);
    char *line = readline("> ");
    // Restored before the checks, because an ASSERT leaves the function at once and its failure
    // message has to reach the real output.
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    close(in[0]);
    // With standard output restored, this is the last write end. Left open, it would keep the read
    // loop below waiting for ever.
    close(out[1]);

    std::string written;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        written.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);

    ASSERT_NE(line, nullptr);
    // ^B steps back over the i, so the ! goes in front of it.
    EXPECT_STREQ(line, "h!i");
    std::free(line);
    EXPECT_EQ(written, "> " + typed("hi") + left(1) + ins("!") + NL);
}

// ---------------------------------------------------------------------------
// The history list.

class History : public ::testing::Test {
protected:
    // The list is global, so it is cleared before a test as well as after it.
    void SetUp() override { tarsel_history_clear_all(); }
    void TearDown() override { tarsel_history_clear_all(); }
};

TEST_F(History, PushingTheSameTextTwiceKeepsTwoEntries)
{
    EXPECT_EQ(tarsel_history_push("same"), 0);
    EXPECT_EQ(tarsel_history_push("same"), 0);
    EXPECT_EQ(history_snapshot(), (std::vector<std::string>{"same", "same"}));
}

TEST_F(History, PushStoresACopy)
{
    char text[] = "abc";
    tarsel_history_push(text);
    // Changing the buffer after the push must not reach the entry, so callers may reuse or free
    // their text.
    text[0] = 'X';
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{"abc"});
    // Null is refused with -1 and adds nothing, which the size check on the next line confirms.
    EXPECT_EQ(tarsel_history_push(nullptr), -1);
    EXPECT_EQ(history_snapshot().size(), 1u);
}

TEST_F(History, CursorOnEmptyHistoryStaysAtNone)
{
    // Moving on an empty list returns 0 and not an error. The two end tests answer -1 for "no
    // cursor", a third value beside 0 and 1.
    EXPECT_EQ(tarsel_history_current_next(), 0);
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
    EXPECT_EQ(tarsel_history_is_current_start(), -1);
    EXPECT_EQ(tarsel_history_is_current_end(), -1);
    EXPECT_EQ(tarsel_history_current_prev(), 0);
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
}

TEST_F(History, PopOfTheEntryUnderTheCursorStopsBrowsing)
{
    tarsel_history_push("old");
    tarsel_history_push("new");
    tarsel_history_current_next();
    ASSERT_STREQ(tarsel_history_get_current(), "new");
    // pop removes the newest entry, the one the cursor is on. The cursor falls back to none
    // instead of sliding on to "old".
    EXPECT_EQ(tarsel_history_pop(), 0);
    EXPECT_EQ(tarsel_history_is_current_end(), -1);
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
    EXPECT_EQ(history_snapshot(), std::vector<std::string>{"old"});
}

TEST_F(History, PopElsewhereKeepsTheCursor)
{
    tarsel_history_push("old");
    tarsel_history_push("new");
    tarsel_history_current_next();
    tarsel_history_current_next();
    ASSERT_STREQ(tarsel_history_get_current(), "old");
    EXPECT_EQ(tarsel_history_pop(), 0);
    EXPECT_STREQ(tarsel_history_get_current(), "old");
    // The remaining entry is both the newest and the oldest, so both end tests answer 1.
    EXPECT_EQ(tarsel_history_is_current_end(), 1);
    EXPECT_EQ(tarsel_history_is_current_start(), 1);
}

TEST_F(History, PopOnEmptyHistoryFails)
{
    // An empty list gives -1 both at the start and after the last entry has been popped.
    EXPECT_EQ(tarsel_history_pop(), -1);
    tarsel_history_push("x");
    EXPECT_EQ(tarsel_history_pop(), 0);
    EXPECT_EQ(tarsel_history_pop(), -1);
}

TEST_F(History, CursorWalksBetweenTheEnds)
{
    for (const char *text : {"a", "b", "c"}) {
        tarsel_history_push(text);
    }
    // One move and the state expected after it: the entry under the cursor, whether it is the
    // oldest (start) and whether it is the newest (end).
    struct step {
        int (*move)();
        const char *current;
        int start;
        int end;
    };
    // next goes towards older entries and prev towards newer ones. The repeated rows show that a
    // move at either end stays on the entry.
    const std::vector<step> walk = {
        {tarsel_history_current_next, "c", 0, 1}, {tarsel_history_current_next, "b", 0, 0},
        {tarsel_history_current_next, "a", 1, 0}, {tarsel_history_current_next, "a", 1, 0},
        {tarsel_history_current_prev, "b", 0, 0}, {tarsel_history_current_prev, "c", 0, 1},
        {tarsel_history_current_prev, "c", 0, 1},
    };
    for (std::size_t i = 0; i < walk.size(); ++i) {
        SCOPED_TRACE(i);
        // A move returns 0 even when the cursor could not go further, so a caller has to ask the
        // end tests to notice it.
        EXPECT_EQ(walk[i].move(), 0);
        EXPECT_STREQ(tarsel_history_get_current(), walk[i].current);
        EXPECT_EQ(tarsel_history_is_current_start(), walk[i].start);
        EXPECT_EQ(tarsel_history_is_current_end(), walk[i].end);
    }
    EXPECT_EQ(tarsel_history_current_init(), 0);
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
    EXPECT_EQ(tarsel_history_current_prev(), 0); // from no cursor: the newest
    EXPECT_STREQ(tarsel_history_get_current(), "c");
}

TEST_F(History, PushWhileBrowsingKeepsTheCursor)
{
    tarsel_history_push("a");
    tarsel_history_current_next();
    tarsel_history_push("b");
    EXPECT_STREQ(tarsel_history_get_current(), "a");
    // The cursor stays on "a", but that entry has stopped being the newest, so the answer changes
    // to 0 without any move.
    EXPECT_EQ(tarsel_history_is_current_end(), 0);
    tarsel_history_current_prev();
    EXPECT_STREQ(tarsel_history_get_current(), "b");
}

TEST_F(History, ClearAllEmptiesAndStopsBrowsing)
{
    tarsel_history_push("a");
    tarsel_history_push("b");
    tarsel_history_current_next();
    // Cleared while the cursor is on an entry, which must not leave it pointing at something that
    // no longer exists.
    EXPECT_EQ(tarsel_history_clear_all(), 0);
    EXPECT_EQ(tarsel_history_get_current(), nullptr);
    EXPECT_EQ(tarsel_history_is_current_start(), -1);
    EXPECT_TRUE(history_snapshot().empty());
    EXPECT_EQ(tarsel_history_pop(), -1);
}

} // namespace
