// Tests of the cycle collector through its C++ interface: records that only hold each other are
// released, with the number of live records counted before and after; records that a variable, either
// value stack, a position entry, a queue or code holding a counted reference still reaches stay, with
// their contents intact; and the array layout that lets an element outlive its array.

#include "area.h"
#include "array.h"
#include "label.h"
#include "memory.h"
#include "position.h"
#include "qellib.h"
#include "queueid.h"
#include "stack.h"
#include "string.h"
#include "value.h"
#include "variable.h"

#include <gtest/gtest.h>

#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

class CollectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QEL_FAIL_ALLOC");
        unsetenv("QEL_COLLECT_GROWTH");
        memory_init();
        variable_init();
        value_init();
        ASSERT_EQ(string_init(), 0);
        position_init();
        label_init();
        array_init();
        area_init();
        stack_init();
        queueid_init();
    }
    void TearDown() override
    {
        EXPECT_EQ(queueid_done(), 0);
        EXPECT_EQ(position_clear(), 0);
        EXPECT_EQ(stack_clear(), 0);
        EXPECT_EQ(variable_clear(), 0);
        EXPECT_EQ(variable_clean(), 0);
        value_collect_garbage();
        EXPECT_EQ(value_alloc_num(), 0) << "records still in use";
        EXPECT_EQ(variable_done(), 0);
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(label_done(), 0);
        EXPECT_EQ(queueid_check(), 0);
        EXPECT_EQ(variable_check(), 0);
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(position_check(), 0);
        EXPECT_EQ(array_check(), 0);
        EXPECT_EQ(area_check(), 0);
        EXPECT_EQ(stack_check(), 0);
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
    }

    static value_t make()
    {
        value_t v = nullptr;
        EXPECT_EQ(value_alloc(&v), 0);
        return v;
    }
    static std::string output(value_t v)
    {
        return capture([v](FILE* fp) { value_output_value(fp, v); });
    }
    static value_t element(value_t view, int index)
    {
        array_t a = nullptr;
        EXPECT_EQ(value_get_array(view, &a, nullptr), 0);
        value_t e = nullptr;
        EXPECT_EQ(array_get_value(a, index, &e), 0);
        return e;
    }

    // A record viewing a new array of two elements whose first element views the array itself and
    // whose second holds `text`: 4 records (the view, the count record, two elements).
    static value_t self_array(const char* text)
    {
        value_t v = make();
        const int dims[] = {2, -1};
        EXPECT_EQ(array_make(v, dims), 0);
        EXPECT_EQ(value_copy_value(element(v, 0), v), 0);
        EXPECT_EQ(value_set_string(element(v, 1), text, -1), 0);
        return v;
    }
    // A pointer to itself: 1 record.
    static value_t self_pointer()
    {
        value_t p = make();
        EXPECT_EQ(value_set_pointer(p, p, 0), 0);
        return p;
    }
    // A vector of two records whose second points at the vector: 3 records.
    static value_t self_vector(integer_t first)
    {
        value_t v = make();
        value_t chain = nullptr;
        EXPECT_EQ(value_match_values(&chain, 2), 0);
        EXPECT_EQ(value_set_integer(chain, first), 0);
        EXPECT_EQ(value_set_vector(v, chain), 0);
        EXPECT_EQ(value_free(chain), 1);
        EXPECT_EQ(value_set_pointer(v->val.value->next, v, 0), 0);
        return v;
    }
    // A vector of two records whose first is a reference to the vector: 3 records.
    static value_t self_reference()
    {
        value_t v = make();
        value_t chain = nullptr;
        EXPECT_EQ(value_match_values(&chain, 2), 0);
        EXPECT_EQ(value_set_vector(v, chain), 0);
        EXPECT_EQ(value_free(chain), 1);
        EXPECT_EQ(value_set_value(v->val.value, v), 0);
        return v;
    }
    // Two arrays of one element holding each other, seen by no view from outside: 4 records.
    static void arrays_holding_each_other()
    {
        value_t b = make();
        value_t c = make();
        const int dims[] = {1, -1};
        EXPECT_EQ(array_make(b, dims), 0);
        EXPECT_EQ(array_make(c, dims), 0);
        EXPECT_EQ(value_copy_value(element(b, 0), c), 0);
        EXPECT_EQ(value_copy_value(element(c, 0), b), 0);
        EXPECT_EQ(value_free(b), 0);
        EXPECT_EQ(value_free(c), 0);
    }
    // Garbage of every kind: a pointer, an array, a vector with a pointer, a vector with a reference
    // and two arrays, 14 records in all, none held from outside.
    static int make_garbage()
    {
        EXPECT_EQ(value_free(self_pointer()), 1);
        EXPECT_EQ(value_free(self_array("garbage")), 0);
        EXPECT_EQ(value_free(self_vector(0)), 1);
        EXPECT_EQ(value_free(self_reference()), 1);
        arrays_holding_each_other();
        return 1 + 3 + 3 + 3 + 4;
    }
};

TEST_F(CollectTest, GarbageOfEveryKindIsReleased)
{
    EXPECT_EQ(value_collect_garbage(), 0);
    const int garbage = make_garbage();
    EXPECT_EQ(value_alloc_num(), garbage);
    EXPECT_EQ(array_alloc_num(), 3 + 2 + 2);
    EXPECT_EQ(value_collect_garbage(), garbage);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(array_alloc_num(), 0);
    EXPECT_EQ(string_alloc_num(), 0);
    EXPECT_EQ(value_collect_garbage(), 0);
}

TEST_F(CollectTest, WhatAGarbageCycleAloneHoldsGoesWithIt)
{
    // An array holding itself, a string, and a vector whose first record refers to a number that
    // nothing else holds.
    value_t v = make();
    const int dims[] = {3, -1};
    ASSERT_EQ(array_make(v, dims), 0);
    ASSERT_EQ(value_copy_value(element(v, 0), v), 0);
    ASSERT_EQ(value_set_string(element(v, 1), "held by garbage", -1), 0);
    value_t chain = nullptr;
    ASSERT_EQ(value_match_values(&chain, 3), 0);
    value_t vector = make();
    ASSERT_EQ(value_set_vector(vector, chain), 0);
    EXPECT_EQ(value_free(chain), 1);
    ASSERT_EQ(value_copy_value(element(v, 2), vector), 0);
    EXPECT_EQ(value_free(vector), 0);
    value_t target = make();
    ASSERT_EQ(value_set_integer(target, 5), 0);
    ASSERT_EQ(value_set_value(element(v, 2)->val.value, target), 0);
    EXPECT_EQ(value_free(target), 1);
    EXPECT_EQ(value_free(v), 0);
    // The count record, three elements, three vector records and the number.
    EXPECT_EQ(value_alloc_num(), 8);
    EXPECT_EQ(string_alloc_num(), 1);
    EXPECT_EQ(value_collect_garbage(), 8);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(string_alloc_num(), 0);
}

// Each holder keeps what it reaches: the live records stay, their contents unchanged, while the
// garbage made around them goes.
TEST_F(CollectTest, HoldersOutsideTheValuesKeepWhatTheyReach)
{
    // A variable.
    variable_t x = nullptr;
    ASSERT_EQ(variable_get("X", &x), 1);
    value_t by_variable = self_array("by a variable");
    ASSERT_EQ(value_copy_value(x->value, by_variable), 0);
    EXPECT_EQ(value_free(by_variable), 0);
    // The user stack and the call stack hold copies: the copy of a view shares the array.
    value_t on_stack = self_array("by the value stack");
    ASSERT_EQ(stack_push_type(STACK_TYPE_USER, on_stack), 0);
    EXPECT_EQ(value_free(on_stack), 0);
    value_t on_call_stack = self_array("by the call stack");
    ASSERT_EQ(stack_push_type(STACK_TYPE_CALL, on_call_stack), 0);
    EXPECT_EQ(value_free(on_call_stack), 0);
    // A position entry's own record.
    value_t in_position = self_array("by a position entry");
    ASSERT_EQ(position_push(POSITION_TYPE_GOSUB, nullptr, in_position, 0), 0);
    EXPECT_EQ(value_free(in_position), 0);
    // A queue.
    const queueid_index_t q = queueid_create();
    ASSERT_GE(q, 0);
    value_t in_queue = self_array("by a queue");
    ASSERT_EQ(queueid_tailin(q, in_queue), 0);
    EXPECT_EQ(value_free(in_queue), 0);
    // Code at work that counted its reference (a result slot, a copy in progress): a vector that
    // holds a pointer to itself.
    value_t held = self_vector(42);

    const int live = value_alloc_num();
    const int garbage = make_garbage();
    EXPECT_EQ(value_alloc_num(), live + garbage);
    EXPECT_EQ(value_collect_garbage(), garbage);
    EXPECT_EQ(value_alloc_num(), live);

    // Every structure is intact.
    EXPECT_EQ(output(x->value), "[[...,by a variable],...]");
    value_t popped = make();
    ASSERT_EQ(stack_pop_type(STACK_TYPE_USER, popped), 0);
    EXPECT_EQ(output(popped), "[[...,by the value stack],...]");
    ASSERT_EQ(stack_pop_type(STACK_TYPE_CALL, popped), 0);
    EXPECT_EQ(output(popped), "[[...,by the call stack],...]");
    ASSERT_EQ(position_pop(POSITION_TYPE_GOSUB, nullptr, nullptr, popped, nullptr), 0);
    EXPECT_EQ(output(popped), "[[...,by a position entry],...]");
    ASSERT_EQ(queueid_headout(q, popped), 0);
    EXPECT_EQ(output(popped), "[[...,by a queue],...]");
    EXPECT_EQ(output(held), "(42,&...)");

    // Let go, the same structures are garbage.
    const int before = value_alloc_num();
    ASSERT_EQ(value_clear(x->value), 0);
    EXPECT_EQ(variable_del(x), 0);
    ASSERT_EQ(value_set_integer(popped, 0), 0);
    EXPECT_EQ(value_free(held), 1);
    EXPECT_EQ(value_free(popped), 0);
    // The variable's record and the popped one are gone; the five arrays (three records each) and
    // the vector (three) are garbage.
    EXPECT_EQ(value_alloc_num(), before - 2);
    EXPECT_EQ(value_collect_garbage(), 5 * 3 + 3);
    EXPECT_EQ(queueid_destroy(q), 0);
}

// A record reached from a live one through a chain of garbage-looking links (held by a cycle that is
// itself held from outside) stays: reaching, not counting, decides.
TEST_F(CollectTest, ReachedThroughACycleStays)
{
    value_t root = make();
    value_t ring = self_array("ring");
    ASSERT_EQ(value_set_pointer(root, ring, 0), 0);
    EXPECT_EQ(value_free(ring), 1);
    // The ring's second element leads to another cycle, a vector pointing at itself.
    value_t inner = self_vector(7);
    ASSERT_EQ(value_set_pointer(element(ring, 1), inner, 0), 0);
    EXPECT_EQ(value_free(inner), 1);
    const int live = value_alloc_num();
    EXPECT_EQ(value_collect_garbage(), 0);
    EXPECT_EQ(value_alloc_num(), live);
    EXPECT_EQ(output(root), "&[[...,&(7,&...)],...]");
    // Without the root and the ring's view, the rest is garbage.
    EXPECT_EQ(value_free(root), 0);
    EXPECT_EQ(value_collect_garbage(), live - 2);
}

// A collection leaves the pass stamps of the records it keeps at 0, so a later output pass sees no
// record as visited.
TEST_F(CollectTest, SurvivorsCarryNoStamp)
{
    value_t v = self_vector(3);
    value_procid_reset(0);
    EXPECT_EQ(value_collect_garbage(), 0);
    EXPECT_EQ(v->procid, 0u);
    EXPECT_EQ(v->val.value->next->procid, 0u);
    EXPECT_EQ(output(v), "(3,&...)");
    EXPECT_EQ(value_free(v), 1);
}

// An element something else holds outlives its array: the block stays for it, and goes with it.
TEST_F(CollectTest, ElementOutlivesItsArray)
{
    value_t v = make();
    const int dims[] = {1000, -1};
    ASSERT_EQ(array_make(v, dims), 0);
    value_t r = make();
    const int blocks = memory_alloc_num();
    ASSERT_EQ(value_set_integer(element(v, 500), 41), 0);
    ASSERT_EQ(value_set_value(r, element(v, 500)), 0);
    EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(array_alloc_num(), 0);
    EXPECT_EQ(value_alloc_num(), 2);  // r and the element
    EXPECT_EQ(memory_alloc_num(), blocks);  // the block is kept
    integer_t n = 0;
    EXPECT_EQ(value_get_integer(r, &n), 0);
    EXPECT_EQ(n, 41);
    EXPECT_EQ(value_free(r), 0);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(memory_alloc_num(), blocks - 1);
}

// An element that outlived its array and takes part in a cycle is collected, and its block with it.
TEST_F(CollectTest, CycleThroughAnOutlivingElement)
{
    value_t v = make();
    const int dims[] = {3, -1};
    ASSERT_EQ(array_make(v, dims), 0);
    value_t e = element(v, 2);
    value_t p = make();
    ASSERT_EQ(value_set_pointer(p, e, 0), 0);
    ASSERT_EQ(value_set_pointer(e, p, 0), 0);
    EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(value_free(p), 1);
    EXPECT_EQ(array_alloc_num(), 0);
    EXPECT_EQ(value_alloc_num(), 2);
    const int blocks = memory_alloc_num();
    EXPECT_EQ(value_collect_garbage(), 2);
    EXPECT_EQ(memory_alloc_num(), blocks - 1);  // the block; the pointer went to the pool
}

// An array's records are counted as records in use, its elements as its handles, and the block is
// one allocation.
TEST_F(CollectTest, ArrayBlockIsOneAllocation)
{
    const long before = memory_alloc_count();
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 100000), 0);
    EXPECT_EQ(memory_alloc_count(), before + 1);
    EXPECT_EQ(value_alloc_num(), 100001);
    EXPECT_EQ(array_alloc_num(), 100001);
    array_discard(a);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(array_alloc_num(), 0);
    EXPECT_EQ(array_alloc(&a, -1), QEL_ERRCODE_ARRAY_INVALID_PARAMETER);
    EXPECT_EQ(array_alloc(&a, (1 << 26) + 1), QEL_ERRCODE_ARRAY_BUFFER_OVER);
}

// Collections are due when the allocator's live total has grown by the set growth (or by itself), and
// the allocation that reaches that mark raises the executor's attention flag, so that the collection
// runs before the next statement.
TEST_F(CollectTest, CollectionIsDueAfterGrowth)
{
    setenv("QEL_COLLECT_GROWTH", "1M", 1);
    value_init();
    unsetenv("QEL_COLLECT_GROWTH");
    EXPECT_FALSE(value_collect_due());
    value_t v = make();
    const int small[] = {1000, -1};
    ASSERT_EQ(array_make(v, small), 0);
    EXPECT_FALSE(value_collect_due());
    const int large[] = {30000, -1};
    ASSERT_EQ(array_make(v, large), 0);
    EXPECT_TRUE(value_collect_due());
    value_collect();
    EXPECT_FALSE(value_collect_due());
    qel_attention.store(false);
    // The next one waits for as much growth again as is live, 1.2 MB here.
    value_t w = make();
    ASSERT_EQ(array_make(w, large), 0);
    EXPECT_FALSE(value_collect_due());
    EXPECT_FALSE(qel_attention.load()) << "raised before the mark";
    value_t x = make();
    ASSERT_EQ(array_make(x, large), 0);
    EXPECT_TRUE(value_collect_due());
    EXPECT_TRUE(qel_attention.load()) << "not raised by the allocation past the mark";
    EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(value_free(w), 0);
    EXPECT_EQ(value_free(x), 0);
}

// An array nested a hundred thousand levels deep is released level by level, not by recursion.
TEST_F(CollectTest, DeepArrayNestingIsReleasedWithoutRecursion)
{
    value_t top = make();
    const int dims[] = {1, -1};
    ASSERT_EQ(array_make(top, dims), 0);
    value_t cursor = element(top, 0);
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(array_make(cursor, dims), 0);
        cursor = element(cursor, 0);
    }
    EXPECT_EQ(value_alloc_num(), 1 + 2 * 100001);
    // Releasing it through a vector puts the release inside another one.
    value_t vector = make();
    value_t chain = nullptr;
    ASSERT_EQ(value_match_values(&chain, 1), 0);
    ASSERT_EQ(value_copy_value(chain, top), 0);
    ASSERT_EQ(value_set_vector(vector, chain), 0);
    EXPECT_EQ(value_free(chain), 1);
    EXPECT_EQ(value_free(top), 0);
    EXPECT_EQ(value_free(vector), 0);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(array_alloc_num(), 0);
}

// A block refused by the allocator leaves no record behind: the block is the records.
TEST(CollectAllocTest, RefusedArrayBlock)
{
    setenv("QEL_FAIL_ALLOC", "1", 1);
    memory_init();
    unsetenv("QEL_FAIL_ALLOC");
    value_init();
    array_init();
    array_t a = nullptr;
    EXPECT_EQ(array_alloc(&a, 10), QEL_ERRCODE_VALUE_BUFFER_OVER);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(array_alloc_num(), 0);
    ASSERT_EQ(array_alloc(&a, 10), 0);
    array_discard(a);
    EXPECT_EQ(value_check(), 0);
    EXPECT_EQ(array_check(), 0);
    EXPECT_EQ(memory_done(), 0);
    EXPECT_EQ(memory_check(), 0);
}

}  // namespace
