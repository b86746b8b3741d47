// Tests of the file-id table and of the descriptor functions where a script cannot reach: the table's
// own operations and its limits, closing streams that share the standard descriptors, readiness tests
// on more descriptors than one test watches and on numbers beyond select()'s fixed set, waits under
// the sleep cap, and writes to a reader that has gone away (no SIGPIPE may end the process).

#include "area.h"
#include "fileid.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace {

class FileidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        value_init();
        ASSERT_EQ(string_init(), 0);
        area_init();
        fileid_init();
    }

    void TearDown() override
    {
        EXPECT_EQ(value_shrink_value(&args_), 0);
        EXPECT_EQ(value_shrink_value(&result_), 0);
        EXPECT_EQ(fileid_done(), 0);
        EXPECT_EQ(fileid_check(), 0);
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(area_check(), 0);
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
        for (int fd : fds_)
            close(fd);
    }

    // A pipe whose ends are closed after the test (unless the test closed them itself).
    void make_pipe(int* readp, int* writep)
    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fds_.push_back(*readp = ends[0]);
        fds_.push_back(*writep = ends[1]);
    }

    // An argument chain of INTEGERs (replacing the one before).
    value_t integers(const std::vector<int>& numbers)
    {
        EXPECT_EQ(value_shrink_value(&args_), 0);
        value_t* slot = &args_;
        for (int n : numbers) {
            EXPECT_EQ(value_extend_value(slot), 0);
            EXPECT_EQ(value_set_integer(*slot, n), 0);
            slot = &(*slot)->next;
        }
        return args_;
    }

    // The empty slot at the end of the argument chain.
    value_t* last_slot()
    {
        value_t* slot = &args_;
        while (*slot != nullptr)
            slot = &(*slot)->next;
        return slot;
    }

    // Appends an area of `size` bytes to the argument chain.
    void append_area(int size)
    {
        value_t* slot = last_slot();
        area_t area = nullptr;
        ASSERT_EQ(area_alloc(&area, size), 0);
        ASSERT_EQ(value_extend_value(slot), 0);
        ASSERT_EQ(value_set_area(*slot, area), 0);
    }

    // Appends a STRING to the argument chain.
    void append_string(const char* text)
    {
        value_t* slot = last_slot();
        ASSERT_EQ(value_extend_value(slot), 0);
        ASSERT_EQ(value_set_string(*slot, text, -1), 0);
    }

    // Calls a handler with the current arguments; the INTEGER results, in order.
    std::vector<int> call(int (*handler)(value_t*, value_t))
    {
        EXPECT_EQ(value_shrink_value(&result_), 0);
        EXPECT_GE(handler(&result_, args_), 0);
        std::vector<int> numbers;
        for (value_t v = result_; v != nullptr; v = v->next) {
            integer_t n = 0;
            EXPECT_EQ(value_get_integer(v, &n), 0);
            numbers.push_back(n);
        }
        return numbers;
    }

    std::vector<int> fds_;
    value_t args_ = nullptr;
    value_t result_ = nullptr;
};

FILE* open_null()
{
    return std::fopen("/dev/null", "r");
}

TEST_F(FileidTest, IdsAreTheLowestFreeSlots)
{
    for (int id = 1; id <= FILEID_MAX; ++id)
        ASSERT_EQ(fileid_create(nullptr), id);
    EXPECT_EQ(fileid_create(nullptr), -1);
    EXPECT_EQ(fileid_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
    EXPECT_EQ(fileid_destroy(100), 0);
    EXPECT_EQ(fileid_destroy(3), 0);
    EXPECT_EQ(fileid_create(nullptr), 3);
    EXPECT_EQ(fileid_create(nullptr), 100);
    EXPECT_EQ(fileid_create(nullptr), -1);
    EXPECT_EQ(fileid_done(), 0);
    EXPECT_EQ(fileid_check(), 0);
    EXPECT_EQ(fileid_create(nullptr), 1);
}

TEST_F(FileidTest, UnknownIds)
{
    FILE* fp = open_null();
    ASSERT_NE(fp, nullptr);
    const fileid_id_t id = fileid_create(nullptr);
    ASSERT_EQ(id, 1);
    EXPECT_EQ(fileid_get_fp(id), nullptr);
    EXPECT_EQ(fileid_set_fp(id, fp), 0);
    EXPECT_EQ(fileid_get_fp(id), fp);
    for (fileid_id_t unknown : {0, -1, 2, FILEID_MAX, FILEID_MAX + 1, INT32_MIN}) {
        EXPECT_EQ(fileid_get_fp(unknown), nullptr) << unknown;
        EXPECT_EQ(fileid_set_fp(unknown, fp), -1) << unknown;
        EXPECT_EQ(fileid_destroy(unknown), -1) << unknown;
    }
    EXPECT_EQ(fileid_destroy(id), 0);
    EXPECT_EQ(fileid_destroy(id), -1);
    EXPECT_EQ(fileid_get_fp(id), nullptr);
}

// A stream on one of the standard descriptors gives its stream up but not the descriptor, which the
// interpreter's own streams share, whether the script closes it or shutdown does; a stream on any
// other descriptor closes it.
TEST_F(FileidTest, StandardDescriptorsSurviveTheirStreams)
{
    int in = -1;
    int out = -1;
    make_pipe(&in, &out);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    for (bool at_shutdown : {false, true}) {
        ASSERT_EQ(dup2(out, STDERR_FILENO), STDERR_FILENO);
        FILE* fp = fdopen(STDERR_FILENO, "w");
        ASSERT_NE(fp, nullptr);
        const fileid_id_t id = fileid_create(fp);
        ASSERT_EQ(std::fputs("a", fp), 1);
        if (at_shutdown)
            EXPECT_EQ(fileid_done(), 0);
        else
            EXPECT_EQ(fileid_destroy(id), 0);
        const bool still_open = write(STDERR_FILENO, "b", 1) == 1;
        dup2(saved, STDERR_FILENO);
        EXPECT_TRUE(still_open) << at_shutdown;
        char got[2] = {};
        EXPECT_EQ(read(in, got, 2), 2);
        EXPECT_EQ(got[0], 'a');
        EXPECT_EQ(got[1], 'b');
    }
    close(saved);

    const int other = dup(out);
    FILE* fp = fdopen(other, "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fileid_destroy(fileid_create(fp)), 0);
    EXPECT_EQ(fcntl(other, F_GETFD), -1);
}

// One test watches at most 64 distinct numbers (duplicates and bit 30 count once); the others are
// ignored.  The answers come in increasing order.
TEST_F(FileidTest, ReadinessWatchesAtMost64Descriptors)
{
    std::vector<int> numbers = {0};  // no wait
    std::vector<int> readers;
    for (int i = 0; i < 70; ++i) {
        int in = -1;
        int out = -1;
        make_pipe(&in, &out);
        ASSERT_EQ(write(out, "x", 1), 1);
        readers.push_back(in);
    }
    for (auto it = readers.rbegin(); it != readers.rend(); ++it) {
        numbers.push_back(*it);
        numbers.push_back(*it | FILEID_SOCKET_BIT);
    }
    integers(numbers);
    const std::vector<int> ready = call(function_isreadable);
    std::vector<int> expected(readers.rbegin(), readers.rbegin() + 64);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ready, expected);
}

// poll() has no fixed set: a descriptor number beyond select()'s 1024 is watched like any other.
TEST_F(FileidTest, ReadinessBeyondTheSelectSetSize)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int high = 1500;
    if (limit.rlim_cur <= high) {
        rlimit raised = limit;
        raised.rlim_cur = high + 1;
        if (raised.rlim_max < raised.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open descriptor " << high;
    }
    int in = -1;
    int out = -1;
    make_pipe(&in, &out);
    ASSERT_EQ(dup2(out, high), high);
    fds_.push_back(high);
    integers({0, high, in});
    EXPECT_EQ(call(function_iswritable), std::vector<int>{high});
    integers({0, in, high});
    EXPECT_EQ(call(function_isreadable), std::vector<int>{});
    ASSERT_EQ(write(high, "x", 1), 1);
    EXPECT_EQ(call(function_isreadable), std::vector<int>{in});
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A wait fails (-1) for a closed or negative descriptor and for an empty set; under the sleep cap
// even a wait without limit ends with no result.
TEST_F(FileidTest, ReadinessFailuresAndTheSleepCap)
{
    int in = -1;
    int out = -1;
    make_pipe(&in, &out);
    const int closed = dup(in);
    close(closed);
    const std::vector<std::vector<int>> failing = {{}, {0}, {-1}, {0, closed}, {0, in, closed}, {0, -5}, {0, in, -1}};
    for (const std::vector<int>& numbers : failing) {
        integers(numbers);
        EXPECT_EQ(call(function_isreadable), std::vector<int>{-1}) << numbers.size();
    }
    qel_sleep_cap(0);
    integers({-1, in});
    EXPECT_EQ(call(function_isreadable), std::vector<int>{});
    integers({});
    EXPECT_EQ(call(function_isreadable), std::vector<int>{-1});
    qel_sleep_cap(-1);
}

// Writing to a pipe whose reader has gone answers -1 through WRITE and through a stream, and leaves no
// SIGPIPE pending or blocked behind.
TEST_F(FileidTest, WritesToAGoneReader)
{
    int in = -1;
    int out = -1;
    make_pipe(&in, &out);
    close(in);
    fds_.erase(fds_.begin());
    integers({out});
    append_area(4);
    EXPECT_EQ(call(function_write), std::vector<int>{-1});

    integers({out});
    append_string("w");
    const std::vector<int> id = call(function_fdopen);
    ASSERT_EQ(id.size(), 1u);
    ASSERT_GT(id[0], 0);
    fds_.clear();  // the stream owns the write end now
    integers({id[0], 65, 66});
    EXPECT_EQ(call(function_fputc), (std::vector<int>{-1, -1}));

    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

}  // namespace
