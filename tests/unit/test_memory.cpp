// Tests of the counted allocator: the live-block count behind the leak check, the refusal of blocks
// that did not come from it, and the failure injection through QEL_FAIL_ALLOC.

#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_FAIL_ALLOC");
        unsetenv("QEL_MEMORY_LIMIT");
        memory_init();
    }
    void TearDown() override
    {
        unsetenv("QEL_FAIL_ALLOC");
        unsetenv("QEL_MEMORY_LIMIT");
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
    }
};

TEST_F(MemoryTest, EmptyAfterInit)
{
    EXPECT_EQ(memory_alloc_num(), 0);
    EXPECT_EQ(memory_check(), 0);
}

TEST_F(MemoryTest, CountsLiveBlocks)
{
    void* a = memory_alloc(10);
    void* b = memory_alloc(0);
    void* c = memory_alloc(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(memory_alloc_num(), 3);
    EXPECT_EQ(memory_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);

    // The caller owns every byte it asked for.
    std::memset(a, 0xAA, 10);
    std::memset(c, 0x55, 1000);

    // Unlinking from the middle, then the oldest, then the newest keeps the list whole.
    EXPECT_EQ(memory_free(b), 0);
    EXPECT_EQ(memory_alloc_num(), 2);
    EXPECT_EQ(memory_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
    EXPECT_EQ(memory_free(a), 0);
    EXPECT_EQ(memory_alloc_num(), 1);
    EXPECT_EQ(memory_free(c), 0);
    EXPECT_EQ(memory_alloc_num(), 0);
    EXPECT_EQ(memory_check(), 0);
}

TEST_F(MemoryTest, FreeInAnyOrder)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) {
        void* p = memory_alloc(i * 3);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    EXPECT_EQ(memory_alloc_num(), 100);
    // Even indices first (oldest to newest), then odd ones newest first.
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        EXPECT_EQ(memory_free(blocks[i]), 0);
    EXPECT_EQ(memory_alloc_num(), 50);
    for (std::size_t i = blocks.size() - 1; i < blocks.size(); i -= 2)
        EXPECT_EQ(memory_free(blocks[i]), 0);
    EXPECT_EQ(memory_alloc_num(), 0);
    EXPECT_EQ(memory_check(), 0);
}

TEST_F(MemoryTest, FreeOfNothingDoesNothing)
{
    EXPECT_EQ(memory_free(nullptr), 0);
    EXPECT_EQ(memory_alloc_num(), 0);
}

TEST_F(MemoryTest, BlockWithoutMagicIsRefused)
{
    // A buffer of zeros: whatever the header size, the bytes in front of the pointer hold no magic.
    std::vector<unsigned char> buffer(256, 0);
    std::vector<unsigned char> before = buffer;
    void* live = memory_alloc(8);
    ASSERT_NE(live, nullptr);

    EXPECT_EQ(memory_free(buffer.data() + 128), QEL_ERRCODE_MEMORY_INVALID_TYPE);
    EXPECT_EQ(buffer, before);  // left untouched
    EXPECT_EQ(memory_alloc_num(), 1);

    EXPECT_EQ(memory_free(live), 0);
    EXPECT_EQ(memory_check(), 0);
}

TEST_F(MemoryTest, FailureInjectionFailsTheNthAllocation)
{
    setenv("QEL_FAIL_ALLOC", "3", 1);
    memory_init();
    void* a = memory_alloc(16);
    void* b = memory_alloc(16);
    void* c = memory_alloc(16);
    void* d = memory_alloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(memory_alloc_num(), 3);
    EXPECT_EQ(memory_free(a), 0);
    EXPECT_EQ(memory_free(b), 0);
    EXPECT_EQ(memory_free(d), 0);
    EXPECT_EQ(memory_check(), 0);
}

TEST_F(MemoryTest, FailureInjectionIsReadAtInit)
{
    // Setting the variable after memory_init changes nothing until the next memory_init.
    setenv("QEL_FAIL_ALLOC", "1", 1);
    void* a = memory_alloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(memory_free(a), 0);

    memory_init();
    EXPECT_EQ(memory_alloc(16), nullptr);
    void* b = memory_alloc(16);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(memory_free(b), 0);
}

TEST_F(MemoryTest, RefusedRecordAllocationLeavesTheSlotAlone)
{
    setenv("QEL_FAIL_ALLOC", "1", 1);
    memory_init();
    value_init();
    value_t sentinel = reinterpret_cast<value_t>(&sentinel);
    value_t v = sentinel;
    EXPECT_EQ(value_alloc(&v), QEL_ERRCODE_VALUE_BUFFER_OVER);
    EXPECT_EQ(v, sentinel);
    EXPECT_EQ(value_alloc_num(), 0);

    // The next allocation is not affected.
    value_t w = nullptr;
    ASSERT_EQ(value_alloc(&w), 0);
    EXPECT_EQ(value_free(w), 0);
    EXPECT_EQ(value_done(), 0);
    EXPECT_EQ(value_check(), 0);
}

TEST_F(MemoryTest, RefusedStringBuffer)
{
    setenv("QEL_FAIL_ALLOC", "1", 1);
    memory_init();
    EXPECT_EQ(string_init(), QEL_ERRCODE_STRING_BUFFER_OVER);
    EXPECT_EQ(string_done(), 0);
    EXPECT_EQ(string_check(), 0);
}

TEST_F(MemoryTest, RefusedStringRecord)
{
    // A dry run finds the number of the allocation that string_alloc makes first.
    ASSERT_EQ(string_init(), 0);
    const long next = memory_alloc_count() + 1;
    EXPECT_EQ(string_done(), 0);
    ASSERT_EQ(memory_check(), 0);

    setenv("QEL_FAIL_ALLOC", std::to_string(next).c_str(), 1);
    memory_init();
    ASSERT_EQ(string_init(), 0);
    string_t s = nullptr;
    EXPECT_EQ(string_alloc(&s), QEL_ERRCODE_STRING_BUFFER_OVER);
    EXPECT_EQ(string_alloc_num(), 0);
    // The allocator works again afterwards.
    ASSERT_EQ(string_alloc(&s), 0);
    EXPECT_EQ(string_alloc_num(), 1);
    EXPECT_EQ(string_del(s), 0);
    EXPECT_EQ(string_done(), 0);
    EXPECT_EQ(string_check(), 0);
}

TEST_F(MemoryTest, RefusedStringGrowthKeepsTheRecordUsable)
{
    ASSERT_EQ(string_init(), 0);
    string_t s = nullptr;
    ASSERT_EQ(string_alloc(&s), 0);
    ASSERT_EQ(string_set(s, "short", -1), 0);
    // The next allocation is the larger buffer for 40 bytes.
    const long next = memory_alloc_count() + 1;
    EXPECT_EQ(string_del(s), 0);
    EXPECT_EQ(string_done(), 0);
    ASSERT_EQ(memory_check(), 0);

    setenv("QEL_FAIL_ALLOC", std::to_string(next).c_str(), 1);
    memory_init();
    ASSERT_EQ(string_init(), 0);
    ASSERT_EQ(string_alloc(&s), 0);
    ASSERT_EQ(string_set(s, "short", -1), 0);
    ASSERT_EQ(memory_alloc_count() + 1, next);
    EXPECT_EQ(string_set(s, "a text of forty bytes, longer than 16.", -1), QEL_ERRCODE_STRING_BUFFER_OVER);
    // Either the old text or no text, and still usable.
    EXPECT_TRUE(s->length == 0 || (s->length == 5 && std::memcmp(s->s, "short", 5) == 0)) << s->length;
    EXPECT_EQ(string_set(s, "ok", -1), 0);
    EXPECT_EQ(s->length, 2);
    EXPECT_STREQ(s->s, "ok");
    EXPECT_EQ(string_del(s), 0);
    EXPECT_EQ(string_done(), 0);
    EXPECT_EQ(string_check(), 0);
}

// The ceiling: QEL_MEMORY_LIMIT in bytes with an optional K, M or G, 0 for none; anything else, and no
// setting at all, gives half of the physical memory.
TEST_F(MemoryTest, CeilingComesFromTheEnvironment)
{
    memory_init();
    const long physical_half = memory_limit();
    EXPECT_GT(physical_half, 0);
    const struct {
        const char* text;
        long limit;
    } rows[] = {
        {"1000", 1000},
        {"64k", 64L << 10},
        {"64K", 64L << 10},
        {"3M", 3L << 20},
        {"2G", 2L << 30},
        {"0", 0},
        {"", physical_half},
        {"-5", physical_half},
        {"12Q", physical_half},
        {"5MB", physical_half},
        {"many", physical_half},
        {"99999999999999999999", physical_half},
        {"9999999999999G", physical_half},
    };
    for (const auto& r : rows) {
        setenv("QEL_MEMORY_LIMIT", r.text, 1);
        memory_init();
        EXPECT_EQ(memory_limit(), r.limit) << '"' << r.text << '"';
    }
}

// A block that would take the live bytes, headers included, past the ceiling is refused as the
// system allocator would refuse it; releasing makes room again.
TEST_F(MemoryTest, CeilingRefusesWhatItCannotHold)
{
    setenv("QEL_MEMORY_LIMIT", "4K", 1);
    memory_init();
    void* big = memory_alloc(5000);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(memory_alloc_num(), 0);
    void* a = memory_alloc(3000);
    ASSERT_NE(a, nullptr);
    EXPECT_GT(memory_bytes(), 3000);  // the header counts
    EXPECT_EQ(memory_alloc(1100), nullptr);
    EXPECT_EQ(memory_free(a), 0);
    EXPECT_EQ(memory_bytes(), 0);
    void* b = memory_alloc(1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memory_free(b), 0);
}

}  // namespace
