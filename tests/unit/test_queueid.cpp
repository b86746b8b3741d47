// Tests of the queue module through its C++ interface: slots and their reuse, both ends, the NULL of
// an empty queue, a pop into a record that refuses the value, and the leak check around shutdown.

#include "memory.h"
#include "queueid.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_FAIL_ALLOC");
        memory_init();
        value_init();
        ASSERT_EQ(string_init(), 0);
        ASSERT_EQ(queueid_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(queueid_done(), 0);
        EXPECT_EQ(queueid_check(), 0);
        EXPECT_EQ(value_alloc_num(), 0) << "records still in use";
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
    }

    // A record holding an integer, released by the caller.
    static value_t integer(integer_t n)
    {
        value_t v = nullptr;
        EXPECT_EQ(value_alloc(&v), 0);
        EXPECT_EQ(value_set_integer(v, n), 0);
        return v;
    }

    // Pops one value from an end and answers its integer (-999 when it is not an integer).
    static integer_t pop_integer(queueid_index_t q, bool head)
    {
        value_t v = nullptr;
        EXPECT_EQ(value_alloc(&v), 0);
        EXPECT_EQ(head ? queueid_headout(q, v) : queueid_tailout(q, v), 0);
        integer_t n = -999;
        if (value_get_integer(v, &n) < 0)
            n = -999;
        value_free(v);
        return n;
    }
};

TEST_F(QueueTest, SlotsAreTheLowestFreeAndAtMost64)
{
    for (queueid_index_t i = 0; i < QUEUEID_MAX; ++i)
        ASSERT_EQ(queueid_create(), i);
    EXPECT_EQ(queueid_create(), -1);
    EXPECT_EQ(queueid_destroy(40), 0);
    EXPECT_EQ(queueid_destroy(40), -1);
    EXPECT_EQ(queueid_destroy(12), 0);
    EXPECT_EQ(queueid_create(), 12);
    EXPECT_EQ(queueid_create(), 40);
    EXPECT_EQ(queueid_create(), -1);
    for (queueid_index_t bad : {-1, QUEUEID_MAX, 1000})
        EXPECT_EQ(queueid_destroy(bad), -1) << bad;
}

TEST_F(QueueTest, BothEndsInAndOut)
{
    const queueid_index_t q = queueid_create();
    ASSERT_EQ(q, 0);
    // Head in 1, 2; tail in 3, 4: the queue reads 2 1 3 4 from head to tail.
    for (integer_t n : {1, 2}) {
        value_t v = integer(n);
        EXPECT_EQ(queueid_headin(q, v), 0);
        value_free(v);
    }
    for (integer_t n : {3, 4}) {
        value_t v = integer(n);
        EXPECT_EQ(queueid_tailin(q, v), 0);
        value_free(v);
    }
    EXPECT_EQ(queueid_number(q), 4);
    EXPECT_EQ(pop_integer(q, true), 2);
    EXPECT_EQ(pop_integer(q, false), 4);
    EXPECT_EQ(pop_integer(q, true), 1);
    EXPECT_EQ(pop_integer(q, true), 3);
    EXPECT_EQ(queueid_number(q), 0);

    // An empty queue stores NULL and succeeds, at either end.
    value_t v = integer(7);
    EXPECT_EQ(queueid_tailout(q, v), 0);
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_NULL);
    EXPECT_EQ(queueid_headout(q, v), 0);
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_NULL);

    // Unknown ids are -1 everywhere.
    EXPECT_EQ(queueid_headin(5, v), -1);
    EXPECT_EQ(queueid_tailin(-1, v), -1);
    EXPECT_EQ(queueid_headout(5, v), -1);
    EXPECT_EQ(queueid_tailout(64, v), -1);
    EXPECT_EQ(queueid_number(5), -1);
    value_free(v);
}

TEST_F(QueueTest, AValueTheTargetRefusesStaysInTheQueue)
{
    const queueid_index_t q = queueid_create();
    value_t v = integer(5);
    ASSERT_EQ(queueid_tailin(q, v), 0);
    value_set_flags(v, VALUE_FLAG_CONST);
    EXPECT_EQ(queueid_headout(q, v), QEL_ERRCODE_VALUE_CONST_VALUE);
    EXPECT_EQ(queueid_number(q), 1);
    value_reset_flags(v, VALUE_FLAG_CONST);
    EXPECT_EQ(pop_integer(q, true), 5);
    value_free(v);
}

TEST_F(QueueTest, ThePushedValueIsACopy)
{
    const queueid_index_t q = queueid_create();
    value_t v = nullptr;
    ASSERT_EQ(value_alloc(&v), 0);
    ASSERT_EQ(value_set_string(v, "abc", 3), 0);
    ASSERT_EQ(queueid_tailin(q, v), 0);
    ASSERT_EQ(value_set_string(v, "xyz", 3), 0);
    ASSERT_EQ(queueid_headout(q, v), 0);
    char* s = nullptr;
    int length = 0;
    ASSERT_EQ(value_get_string(v, &s, &length), 0);
    EXPECT_EQ(std::string(s, static_cast<size_t>(length)), "abc");
    value_free(v);
}

TEST_F(QueueTest, TheLeakCheckSeesQueuesAndPooledEntriesUntilShutdown)
{
    EXPECT_EQ(queueid_check(), 0);
    const queueid_index_t q = queueid_create();
    EXPECT_EQ(queueid_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
    const int blocks = memory_alloc_num();
    // Many values, drained: the entries go to the pool, which the check still counts, and the pool
    // keeps no more than 4096 of them.
    for (integer_t n = 0; n < 5000; ++n) {
        value_t v = integer(n);
        ASSERT_EQ(queueid_tailin(q, v), 0);
        value_free(v);
    }
    for (integer_t n = 0; n < 5000; ++n)
        ASSERT_EQ(pop_integer(q, true), n);
    EXPECT_EQ(memory_alloc_num() - blocks - value_pool_num(), 4096);
    EXPECT_EQ(queueid_destroy(q), 0);
    EXPECT_EQ(queueid_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
    // A queue left open with values in it is destroyed by the shutdown.
    const queueid_index_t left = queueid_create();
    value_t v = integer(1);
    ASSERT_EQ(queueid_tailin(left, v), 0);
    value_free(v);
    EXPECT_EQ(queueid_done(), 0);
    EXPECT_EQ(queueid_check(), 0);
    EXPECT_EQ(queueid_number(left), -1);
}

}  // namespace
