// Budgeted runs, as the fuzz target makes them: a run of arbitrary text must end after its statements
// or its time are spent, even while one statement waits (for the music to end), and leave nothing
// behind for the leak checks.

#include "qel.h"
#include "qellib.h"
#include "qelmain.h"

#include "capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs `text` as a script under a budget of `count` statements and `msec` milliseconds; returns what
// it printed.  The run's interpreter is started and stopped around it, and its leak checks must pass.
std::string run_budgeted(const char* text, long count, int msec)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return capture([&](FILE* out) {
        FILE* input = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
        FILE* empty = std::fopen("/dev/null", "r");
        ASSERT_NE(input, nullptr);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(qel_init(empty, out), 0);
        qel_statement_budget_set(count, msec);
        EXPECT_GE(qel_file_push(input), 0);
        qel_main(0, nullptr, 1, 1, 0, nullptr);
        qel_statement_budget_set(0);
        EXPECT_GE(qel_done(), 0);
        std::fclose(empty);
    });
}

TEST(RunBudget, StatementsSpentStopAnEndlessLoop)
{
    const std::string printed = run_budgeted("10 FOR I = 0, 1, I++\n20 NEXT\n30 PRINT \"after\"\n", 1000, 0);
    EXPECT_EQ(printed.rfind("\nBreak at: ", 0), 0u) << printed;
}

// Thirty-two seconds of whole notes: the wait for their end gives up at the run's time limit, the run
// stops before the next statement, and the music is stopped.  (Without that, this test outlasts the
// time ctest gives it.)  The limit leaves room for starting SDL, which takes most of a second under
// ThreadSanitizer on a busy machine: a shorter one could expire before APLAY answers.
TEST(RunBudget, TimeSpentEndsAWaitForTheMusic)
{
    const std::string printed = run_budgeted(
        "10 PRINT APLAY(\"T60 L1 CCCCCCCC\")\n20 PRINT AWAIT()\n30 PRINT \"after\"\n", 1000, 4000);
    EXPECT_EQ(printed, "0\n0\n\nBreak at: PRINT \"after\"\n");
}

}  // namespace
