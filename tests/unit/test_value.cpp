// Tests of the value model through its C++ interface: records and their pool, typed access under the
// CONST, DISCARD and STATIC flags, copy, comparison, truth, size, conversions, the text forms, string
// records and their limits, arrays, memory areas and the pass stamps.

#include "area.h"
#include "array.h"
#include "function.h"
#include "label.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

#include <gtest/gtest.h>

#include "capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs each test on freshly initialised memory, value, string, label, array and area modules, and
// afterwards requires that nothing is still in use. A test builds records with the make helpers,
// links them through next or wraps them in vectors, drives the library calls, reads back both
// return codes and raw fields, and hands its records to release. The library's counters and pools
// are the shared state, so a record that stays held shows up as a failure in TearDown and not at
// the statement that lost it. Whoever creates a record owns one hold on it, and a cycle has to be
// broken by hand before its records can be released.
class ValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removed before memory_init runs, so that a setting inherited from the environment is not
        // present when the library starts.
        unsetenv("QEL_FAIL_ALLOC");
        // Memory comes up first and, in TearDown, goes down last, so the other modules are set up
        // and emptied while it is running.
        memory_init();
        value_init();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without a string module. TearDown is still called.
        ASSERT_EQ(string_init(), 0);
        label_init();
        array_init();
        area_init();
    }
    void TearDown() override
    {
        // Has to be read before value_done, while the count still describes what the test left
        // behind. The checks here are EXPECT and not ASSERT, so one leaked record does not stop
        // the remaining modules from being shut down before the next test.
        EXPECT_EQ(value_alloc_num(), 0) << "records still in use";
        EXPECT_EQ(value_done(), 0);
        EXPECT_EQ(string_done(), 0);
        EXPECT_EQ(label_done(), 0);
        // The check calls come after the done calls because pooled records count as not empty:
        // before value_done even a test without leaks would get VALUE_NOT_EMPTY here.
        EXPECT_EQ(value_check(), 0);
        EXPECT_EQ(string_check(), 0);
        EXPECT_EQ(label_check(), 0);
        // Arrays and areas have no done call in this sequence, so these two checks pass only if
        // the releases made by the test itself freed them.
        EXPECT_EQ(array_check(), 0);
        EXPECT_EQ(area_check(), 0);
        EXPECT_EQ(memory_done(), 0);
        EXPECT_EQ(memory_check(), 0);
    }

    // Returns a record with one hold, which the caller must give up. ASSERT macros return without
    // a value and cannot be used in a function that returns one, so this helper and those built on
    // it report failures with EXPECT and carry on.
    static value_t make()
    {
        value_t v = nullptr;
        EXPECT_EQ(value_alloc(&v), 0);
        return v;
    }
    static value_t make_integer(integer_t n)
    {
        value_t v = make();
        EXPECT_EQ(value_set_integer(v, n), 0);
        return v;
    }
    static value_t make_float(double d)
    {
        value_t v = make();
        EXPECT_EQ(value_set_float(v, d), 0);
        return v;
    }
    // The default length -1 makes the library measure the text up to its NUL. A text with NUL
    // bytes inside needs its length spelled out, and a null pointer gives the null string, which
    // is not the same as an empty one.
    static value_t make_string(const char* s, int length = -1)
    {
        value_t v = make();
        EXPECT_EQ(value_set_string(v, s, length), 0);
        return v;
    }
    // A chain of INTEGER records; the caller holds its head.
    static value_t integer_chain(std::initializer_list<integer_t> numbers)
    {
        value_t head = nullptr;
        // slot is the address of the link to fill next: first head, then the next field of the
        // record just made. value_extend_value creates a record only where the link is empty, so
        // {1, 2, 3} becomes 1, 2, 3 in that order without a special case for the first record, and
        // an empty list gives null.
        value_t* slot = &head;
        for (integer_t n : numbers) {
            EXPECT_EQ(value_extend_value(slot), 0);
            EXPECT_EQ(value_set_integer(*slot, n), 0);
            slot = &(*slot)->next;
        }
        return head;
    }
    // A VECTOR whose elements are `chain`; the vector takes over the caller's hold on the chain.
    static value_t make_vector(value_t chain)
    {
        value_t v = make();
        EXPECT_EQ(value_set_vector(v, chain), 0);
        // The vector has taken a hold of its own, so the chain stands at 2 and giving up the
        // caller's hold must return 1. After that the chain lives only as long as the vector. A
        // null chain is skipped because value_free answers 0 for it, not 1.
        if (chain != nullptr) {
            EXPECT_EQ(value_free(chain), 1);
        }
        return v;
    }
    // Any result from 0 up is accepted, because value_free returns the holds that remain and a
    // record in the list may still be held by a later one. Each record given here must be one on
    // which the test still has its own hold.
    static void release(std::initializer_list<value_t> values)
    {
        for (value_t v : values)
            EXPECT_GE(value_free(v), 0);
    }
    static std::string output(value_t v)
    {
        return capture([v](FILE* fp) { value_output_value(fp, v); });
    }
    // Unlike the output form, the dump shows the record as it stands: a reference to -3 is dumped
    // in braces as {-3}, and types such as FLOAT are marked.
    static std::string dump(value_t v)
    {
        return capture([v](FILE* fp) { value_dump_value(fp, v); });
    }
    // Follows next until null, so a null chain counts 0. The chain itself must not loop, but a
    // cycle through an element's contents does no harm because the contents are not entered.
    static int count_records(value_t chain)
    {
        int n = 0;
        for (value_t v = chain; v != nullptr; v = v->next)
            ++n;
        return n;
    }
};

// ---------------------------------------------------------------------------------------------------
// Records, reference counts and the pool.

TEST_F(ValueTest, NewRecordIsEmpty)
{
    value_t v = make();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, VALUE_TYPE_UNDEFINED);
    EXPECT_EQ(v->refcount, 1);
    EXPECT_EQ(v->flags, 0u);
    EXPECT_EQ(v->procid, 0u);
    EXPECT_EQ(v->next, nullptr);
    EXPECT_EQ(value_alloc_num(), 1);
    EXPECT_EQ(value_check(), QEL_ERRCODE_VALUE_NOT_EMPTY);
    EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(value_alloc_num(), 0);
    // The freed record has moved from the live count to the pool: 1 live and 0 pooled became 0
    // live and 1 pooled.
    EXPECT_EQ(value_pool_num(), 1);
    // Pooled records still count for the leak check until value_done.
    EXPECT_EQ(value_check(), QEL_ERRCODE_VALUE_NOT_EMPTY);
}

TEST_F(ValueTest, PooledRecordComesBackClean)
{
    value_t v = make_integer(7);
    // The flags and the stamp are set to values a new record must not have, so any field that is
    // not cleaned on the way through the pool shows up below.
    value_set_flags(v, VALUE_FLAG_CONST | VALUE_FLAG_STATIC);
    v->procid = 99;
    EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(value_pool_num(), 1);
    value_t w = make();
    // The pool falling from 1 to 0 proves that the record just made came out of it. Without this
    // check the tests on the fields would also pass for newly allocated memory.
    EXPECT_EQ(value_pool_num(), 0);
    EXPECT_EQ(w->type, VALUE_TYPE_UNDEFINED);
    EXPECT_EQ(w->refcount, 1);
    EXPECT_EQ(w->flags, 0u);
    EXPECT_EQ(w->procid, 0u);
    EXPECT_EQ(w->next, nullptr);
    release({w});
}

TEST_F(ValueTest, PoolHoldsAtMost4096Records)
{
    // One more than the pool holds, so exactly one release has to take the other path and give its
    // memory back.
    constexpr int count = 4097;
    std::vector<value_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(make());
    EXPECT_EQ(value_alloc_num(), count);
    // Taken while all 4097 records are live. Releasing 4096 of them into the pool does not change
    // the number of blocks, so the difference measured later comes from the last one alone.
    const int blocks = memory_alloc_num();
    for (value_t v : values)
        EXPECT_EQ(value_free(v), 0);
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(value_pool_num(), 4096);
    EXPECT_EQ(memory_alloc_num(), blocks - 1);  // the one record beyond the pool went back
    // Called here to empty the pool and once more by TearDown, so value_done has to succeed on a
    // pool that is already empty.
    EXPECT_EQ(value_done(), 0);
    EXPECT_EQ(value_pool_num(), 0);
    EXPECT_EQ(value_check(), 0);
}

TEST_F(ValueTest, ReleasingARecordHeldTwiceOnlyLowersItsCount)
{
    value_t v = make_integer(1);
    value_t r = make();
    ASSERT_EQ(value_set_value(r, v), 0);
    EXPECT_EQ(v->refcount, 2);
    // The return value is the number of holds left, not an error: v had its creator and r, and now
    // has r alone.
    EXPECT_EQ(value_free(v), 1);
    EXPECT_EQ(v->refcount, 1);
    EXPECT_EQ(value_alloc_num(), 2);
    EXPECT_EQ(value_free(r), 0);  // releases the reference and with it v
    EXPECT_EQ(value_alloc_num(), 0);
    EXPECT_EQ(value_free(nullptr), 0);
}

TEST_F(ValueTest, ReleasingAChainStopsHoldingASharedMember)
{
    value_t a = make_integer(1);
    value_t b = make_integer(2);
    value_t c = make_integer(3);
    // c is held by b and by the test, and the test gives up its hold two lines on, so that c lives
    // only through b. For b the test keeps its hold, which makes b the shared member of the chain
    // a, b, c.
    ASSERT_EQ(value_set_next(b, c), 0);
    EXPECT_EQ(c->refcount, 2);
    EXPECT_EQ(value_free(c), 1);
    ASSERT_EQ(value_set_next(a, b), 0);
    EXPECT_EQ(b->refcount, 2);  // held by a and by this test
    // a had one hold and goes. b drops from 2 to 1 and survives, but its link is cut and c is
    // released, which leaves one live record of the three. Code that keeps a hold on a middle
    // record cannot count on still finding the rest of the chain behind it.
    EXPECT_EQ(value_free(a), 0);
    // b is still alive but has lost its successor, which has been released.
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(value_alloc_num(), 1);
    release({b});
}

TEST_F(ValueTest, ChainSlots)
{
    value_t head = nullptr;
    ASSERT_EQ(value_extend_value(&head), 0);
    value_t first = head;
    ASSERT_EQ(value_extend_value(&head), 0);  // not empty: nothing happens
    EXPECT_EQ(head, first);
    ASSERT_EQ(value_insert_value(&head), 0);  // a new record in front
    EXPECT_NE(head, first);
    EXPECT_EQ(head->next, first);
    EXPECT_EQ(count_records(head), 2);
    // value_match_values makes the chain exactly as long as asked, in both directions: 2 records
    // grow to 5, 5 are cut to 1, and 0 releases the last one and sets the head to null.
    ASSERT_EQ(value_match_values(&head, 5), 0);
    EXPECT_EQ(count_records(head), 5);
    ASSERT_EQ(value_match_values(&head, 1), 0);
    EXPECT_EQ(count_records(head), 1);
    EXPECT_EQ(value_alloc_num(), 1);
    ASSERT_EQ(value_match_values(&head, 0), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(value_alloc_num(), 0);

    head = integer_chain({1, 2, 3});
    // Shrinking releases the whole chain that starts at the slot and nulls the slot, so the caller
    // is not left with a dangling head.
    EXPECT_EQ(value_shrink_value(&head), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(value_alloc_num(), 0);
}

TEST_F(ValueTest, ClearMakesUndefExceptConstAndDiscard)
{
    value_t v = make_string("abc");
    EXPECT_EQ(string_alloc_num(), 1);
    EXPECT_EQ(value_clear(v), 0);
    EXPECT_EQ(v->type, VALUE_TYPE_UNDEFINED);
    EXPECT_EQ(string_alloc_num(), 0);

    value_t c = make_integer(5);
    value_set_flags(c, VALUE_FLAG_CONST);
    // Clearing a constant record reports 0 and leaves it alone, whereas the setters refuse it with
    // VALUE_CONST_VALUE. The return code of value_clear therefore does not tell whether the record
    // is now UNDEF.
    EXPECT_EQ(value_clear(c), 0);
    EXPECT_EQ(c->type, VALUE_TYPE_INTEGER);
    value_t d = make_integer(6);
    value_set_flags(d, VALUE_FLAG_DISCARD);
    EXPECT_EQ(value_clear(d), 0);
    EXPECT_EQ(d->type, VALUE_TYPE_INTEGER);

    // Release removes the flags first, so constant records can still be freed.
    release({v, c, d});
}

// ---------------------------------------------------------------------------------------------------
// Typed access.

TEST_F(ValueTest, TypedGettersAndSetters)
{
    // The same record is taken through one type after another, so each setter also has to release
    // what the previous type held. The counts checked along the way show that it did.
    value_t v = make();
    integer_t n = 0;
    double d = 0;
    char* s = nullptr;
    int length = 0;

    ASSERT_EQ(value_set_integer(v, -42), 0);
    EXPECT_EQ(value_get_integer(v, &n), 0);
    EXPECT_EQ(n, -42);
    // A null result pointer is accepted, so a getter can serve as a plain type check.
    EXPECT_EQ(value_get_integer(v, nullptr), 0);
    EXPECT_EQ(value_get_float(v, &d), QEL_ERRCODE_VALUE_INVALID_TYPE);  // strict: no conversion
    EXPECT_EQ(value_get_string(v, &s, &length), QEL_ERRCODE_VALUE_INVALID_TYPE);

    ASSERT_EQ(value_set_float(v, 2.5), 0);
    EXPECT_EQ(value_get_float(v, &d), 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(value_get_integer(v, &n), QEL_ERRCODE_VALUE_INVALID_TYPE);

    ASSERT_EQ(value_set_string(v, "hello", -1), 0);  // measured
    EXPECT_EQ(value_get_string(v, &s, &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(s, "hello");
    // With length -1 the text would be measured as 1 byte, ending at the first NUL. The explicit 3
    // keeps the NUL and the b, which is why the result is compared with memcmp and not as a C
    // string.
    ASSERT_EQ(value_set_string(v, "a\0b", 3), 0);  // NUL bytes count
    EXPECT_EQ(value_get_string(v, &s, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(s, "a\0b", 3), 0);
    // The null string is still of type STRING, but it reads back as a null pointer with length -1,
    // where an empty text would have length 0. It needs no string record, so the one that held the
    // earlier text is gone and the live count is 0.
    ASSERT_EQ(value_set_string(v, nullptr, 0), 0);  // the null string
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_STRING);
    EXPECT_EQ(value_get_string(v, &s, &length), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(string_alloc_num(), 0);

    ASSERT_EQ(value_set_null(v), 0);
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_NULL);

    function_t f = nullptr;
    ASSERT_EQ(function_search("SIN", &f), 0);
    ASSERT_EQ(value_set_function(v, f), 0);
    function_t g = nullptr;
    EXPECT_EQ(value_get_function(v, &g), 0);
    EXPECT_EQ(g, f);
    EXPECT_EQ(value_get_label(v, nullptr), QEL_ERRCODE_VALUE_INVALID_TYPE);

    value_t chain = integer_chain({1, 2});
    // The vector shares the chain and does not copy it: the head goes to 2 holds and
    // value_get_vector returns the same pointer. The getter adds no hold, so elements must not be
    // freed.
    ASSERT_EQ(value_set_vector(v, chain), 0);
    EXPECT_EQ(chain->refcount, 2);
    value_t elements = nullptr;
    EXPECT_EQ(value_get_vector(v, &elements), 0);
    EXPECT_EQ(elements, chain);
    EXPECT_EQ(value_free(chain), 1);
    // Replacing the contents drops the vector's hold, by now the only one on the chain, so both
    // elements are released. The single live record counted below is v.
    ASSERT_EQ(value_set_vector(v, nullptr), 0);  // the empty vector
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_VECTOR);
    EXPECT_EQ(value_alloc_num(), 1);

    // No record at all.
    EXPECT_EQ(value_get_integer(nullptr, &n), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(value_set_integer(nullptr, 1), QEL_ERRCODE_VALUE_INVALID_TYPE);
    release({v});
}

TEST_F(ValueTest, PointerAndArraySettersWithoutTarget)
{
    value_t v = make();
    ASSERT_EQ(value_set_pointer(v, nullptr, 5), 0);
    // The results start out as something other than the expected answer, here v and -1, so that
    // null and 0 can only come from the getter writing them. The offset 5 passed with the null
    // target was stored as 0.
    value_t point = v;
    int offset = -1;
    EXPECT_EQ(value_get_pointer(v, &point, &offset), 0);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(value_set_array(v, nullptr, 7), 0);
    // The cast only supplies a non-null starting value for the getter to overwrite. It is not
    // dereferenced.
    array_t a = reinterpret_cast<array_t>(v);
    EXPECT_EQ(value_get_array(v, &a, &offset), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(output(v), "NULLARRAY");
    release({v});
}

TEST_F(ValueTest, ConstRecordRefusesWrites)
{
    value_t v = make_integer(5);
    value_set_flags(v, VALUE_FLAG_CONST);
    EXPECT_EQ(value_set_integer(v, 6), QEL_ERRCODE_VALUE_CONST_VALUE);
    EXPECT_EQ(value_set_string(v, "x", -1), QEL_ERRCODE_VALUE_CONST_VALUE);
    EXPECT_EQ(value_set_null(v), QEL_ERRCODE_VALUE_CONST_VALUE);
    // The constant flag is checked here too, so a record cannot be turned into a reference to
    // itself while it is constant.
    EXPECT_EQ(value_set_value(v, v), QEL_ERRCODE_VALUE_CONST_VALUE);
    integer_t n = 0;
    EXPECT_EQ(value_get_integer(v, &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(value_get_flags(v), unsigned(VALUE_FLAG_CONST));
    // Taking the flag off is not a write in this sense: it works on a constant record and makes
    // the setters usable again.
    value_reset_flags(v, VALUE_FLAG_CONST);
    EXPECT_EQ(value_set_integer(v, 6), 0);
    release({v});
}

TEST_F(ValueTest, DiscardRecordAcceptsAndIgnoresWrites)
{
    value_t v = make();
    value_set_flags(v, VALUE_FLAG_DISCARD);
    // The setter reports success, but the record stays UNDEF. The string write below leaves no
    // string record behind either, so ignored writes cost no storage.
    EXPECT_EQ(value_set_integer(v, 5), 0);
    EXPECT_EQ(value_set_string(v, "x", -1), 0);
    EXPECT_EQ(value_set_null(v), 0);
    EXPECT_EQ(value_get_type(v), VALUE_TYPE_UNDEFINED);
    EXPECT_EQ(string_alloc_num(), 0);
    release({v});
}

TEST_F(ValueTest, StaticRecordKeepsItsType)
{
    value_t v = make_string("s");
    value_set_flags(v, VALUE_FLAG_STATIC);
    // A change of type is refused with INVALID_TYPE, not with the code for constant records, and
    // the old contents stay. A new value of the same type is accepted, as the change from "s" to
    // "t" shows.
    EXPECT_EQ(value_set_integer(v, 1), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(value_set_null(v), QEL_ERRCODE_VALUE_INVALID_TYPE);
    char* s = nullptr;
    ASSERT_EQ(value_get_string(v, &s, nullptr), 0);
    EXPECT_STREQ(s, "s");
    EXPECT_EQ(value_set_string(v, "t", -1), 0);
    ASSERT_EQ(value_get_string(v, &s, nullptr), 0);
    EXPECT_STREQ(s, "t");

    // Still UNDEF: any first type is accepted, then kept.
    value_t u = make();
    value_set_flags(u, VALUE_FLAG_STATIC);
    EXPECT_EQ(value_set_float(u, 1.5), 0);
    EXPECT_EQ(value_set_integer(u, 1), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(value_get_type(u), VALUE_TYPE_FLOAT);

    // A static NULL accepts NULL again.
    value_t z = make();
    ASSERT_EQ(value_set_null(z), 0);
    value_set_flags(z, VALUE_FLAG_STATIC);
    EXPECT_EQ(value_set_null(z), 0);
    EXPECT_EQ(value_set_integer(z, 1), QEL_ERRCODE_VALUE_INVALID_TYPE);
    release({v, u, z});
}

TEST_F(ValueTest, ReferencesPassReadsAndWritesThrough)
{
    value_t target = make_integer(1);
    value_t r = make();
    ASSERT_EQ(value_set_value(r, target), 0);
    EXPECT_EQ(r->type, VALUE_TYPE_VALUE);
    EXPECT_EQ(target->refcount, 2);
    EXPECT_EQ(value_entity(r), target);
    // The setter follows the reference and writes the record behind it. That is why r is still a
    // VALUE afterwards, while value_get_type, which also follows, answers INTEGER.
    EXPECT_EQ(value_set_integer(r, 5), 0);
    EXPECT_EQ(r->type, VALUE_TYPE_VALUE);  // the reference stays
    EXPECT_EQ(target->val.integer, 5);
    EXPECT_EQ(value_get_type(r), VALUE_TYPE_INTEGER);
    // 4 is the position of INTEGER in the list of type names, counted from 0 for UNDEF.
    EXPECT_EQ(value_typecode(r), 4);
    EXPECT_STREQ(value_typename(r), "INTEGER");
    EXPECT_EQ(value_is_same(r, target), 1);

    // Two levels of references.
    value_t rr = make();
    ASSERT_EQ(value_set_value(rr, r), 0);
    EXPECT_EQ(value_entity(rr), target);
    integer_t n = 0;
    EXPECT_EQ(value_get_integer(rr, &n), 0);
    EXPECT_EQ(n, 5);

    // Flags are read and written on the entity.
    value_set_flags(rr, VALUE_FLAG_CONST);
    EXPECT_EQ(target->flags, unsigned(VALUE_FLAG_CONST));
    EXPECT_EQ(value_get_flags(r), unsigned(VALUE_FLAG_CONST));
    EXPECT_EQ(value_set_integer(r, 6), QEL_ERRCODE_VALUE_CONST_VALUE);
    value_reset_flags(r, VALUE_FLAG_CONST);
    EXPECT_EQ(target->flags, 0u);

    // Holds 5 just as target does, yet the answer is 0: value_is_same asks whether both lead to
    // the same record, not whether the contents are equal.
    value_t other = make_integer(5);
    EXPECT_EQ(value_is_same(r, other), 0);
    release({rr, r, target, other});
}

TEST_F(ValueTest, SetValuesPairsTwoChains)
{
    value_t targets = integer_chain({1, 2, 3});
    value_t refs = nullptr;
    // Two references meet three targets. Each is paired with the target in the same place, the
    // surplus third target is left out, and the call still returns 0.
    ASSERT_EQ(value_match_values(&refs, 2), 0);
    ASSERT_EQ(value_set_values(refs, targets), 0);
    EXPECT_EQ(value_entity(refs), targets);
    EXPECT_EQ(value_entity(refs->next), targets->next);
    release({refs, targets});
}

TEST_F(ValueTest, TypeNames)
{
    EXPECT_EQ(value_entity(nullptr), nullptr);
    EXPECT_EQ(value_get_type(nullptr), VALUE_TYPE_UNDEFINED);
    // Only the type code tells a missing record from an UNDEF one: value_get_type answers
    // UNDEFINED for null, value_typecode answers -1.
    EXPECT_EQ(value_typecode(nullptr), -1);
    EXPECT_STREQ(value_typename(nullptr), "NULL");
    // Indexed by type code below, so the order must be that of the enumeration and there must be
    // at least VALUE_TYPE_NUM entries. A type added to the library needs its name here, or the
    // loop reads past the end.
    const char* names[] = {"UNDEF", "NULL",  "VALUE", "VECTOR",  "INTEGER",  "STRING",
                           "FLOAT", "ARRAY", "AREA",  "POINTER", "FUNCTION", "LABEL"};
    for (int i = 0; i < VALUE_TYPE_NUM; ++i)
        EXPECT_STREQ(value_typename_string(i), names[i]) << i;
    EXPECT_STREQ(value_typename_string(12), "UNKNOWN");
    EXPECT_STREQ(value_typename_string(-1), "UNKNOWN");
}

TEST_F(ValueTest, InvalidTypeCode)
{
    value_t v = make();
    // The valid codes run from 0 to 11, so 12 is the first one outside. The field is written
    // directly because no setter produces such a record.
    v->type = static_cast<value_type_t>(12);
    EXPECT_EQ(value_clear(v), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(dump(v), "ERROR");
    value_t w = make();
    EXPECT_EQ(value_copy_value(w, v), QEL_ERRCODE_VALUE_INVALID_TYPE);
    // value_clear refuses a record with an unknown type, so the type is put back to one that owns
    // nothing before the record is released.
    v->type = VALUE_TYPE_UNDEFINED;
    release({v, w});
}

// ---------------------------------------------------------------------------------------------------
// Copy.

TEST_F(ValueTest, CopyByType)
{
    value_t d = make_integer(5);
    value_t u = make();
    EXPECT_EQ(value_copy_value(d, u), 0);  // UNDEF copies nothing
    EXPECT_EQ(d->val.integer, 5);
    EXPECT_EQ(value_copy_value(d, nullptr), 0);

    value_t n = make();
    ASSERT_EQ(value_set_null(n), 0);
    EXPECT_EQ(value_copy_value(d, n), 0);
    EXPECT_EQ(d->type, VALUE_TYPE_NULL);

    value_t s = make_string("ab");
    ASSERT_EQ(value_copy_value(d, s), 0);
    // The source is changed after the copy. The copy still reads "ab", which shows that it has a
    // string record of its own.
    ASSERT_EQ(value_set_string(s, "zz", -1), 0);
    char* text = nullptr;
    ASSERT_EQ(value_get_string(d, &text, nullptr), 0);
    EXPECT_STREQ(text, "ab");
    EXPECT_NE(d->val.string, s->val.string);  // strings are never shared
    ASSERT_EQ(value_set_string(s, nullptr, 0), 0);
    ASSERT_EQ(value_copy_value(d, s), 0);
    EXPECT_EQ(d->type, VALUE_TYPE_STRING);
    EXPECT_EQ(d->val.string, nullptr);

    value_t f = make_float(0.25);
    ASSERT_EQ(value_copy_value(d, f), 0);
    EXPECT_EQ(d->type, VALUE_TYPE_FLOAT);
    EXPECT_EQ(d->val.floating, 0.25);

    value_t p = make();
    ASSERT_EQ(value_set_pointer(p, f, 2), 0);
    ASSERT_EQ(value_copy_value(d, p), 0);
    EXPECT_EQ(d->type, VALUE_TYPE_POINTER);
    EXPECT_EQ(d->val.pointer.point, f);
    EXPECT_EQ(d->val.pointer.offset, 2);
    EXPECT_EQ(f->refcount, 3);  // f's creator and two pointers

    // A copy through a reference writes the referenced record.
    value_t r = make();
    ASSERT_EQ(value_set_value(r, d), 0);
    value_t i = make_integer(9);
    // The copy goes through r into d, which held a pointer to f until now. Overwriting it drops
    // that hold, so f falls from 3 to 2.
    ASSERT_EQ(value_copy_value(r, i), 0);
    EXPECT_EQ(r->type, VALUE_TYPE_VALUE);
    EXPECT_EQ(d->type, VALUE_TYPE_INTEGER);
    EXPECT_EQ(f->refcount, 2);

    // The destination's flags apply.
    value_set_flags(d, VALUE_FLAG_CONST);
    EXPECT_EQ(value_copy_value(d, s), QEL_ERRCODE_VALUE_CONST_VALUE);
    EXPECT_EQ(d->val.integer, 9);
    release({r, d, u, n, s, f, p, i});
}

TEST_F(ValueTest, CopyOfAVectorIsDeep)
{
    value_t inner = make_vector(integer_chain({2, 3}));
    value_t first = make_integer(1);
    ASSERT_EQ(value_set_next(first, inner), 0);
    // first now holds inner, so the test's hold can go. The pointer inner stays usable for the
    // write further down because first, and through it v, keeps the record alive.
    EXPECT_EQ(value_free(inner), 1);
    value_t v = make_vector(first);
    value_t d = make_integer(7);
    ASSERT_EQ(value_copy_value(d, v), 0);
    EXPECT_EQ(output(d), "(1,(2,3))");
    // Changing the source's inner vector leaves the copy alone.
    ASSERT_EQ(value_set_integer(inner->val.value, 9), 0);
    EXPECT_EQ(output(v), "(1,(9,3))");
    EXPECT_EQ(output(d), "(1,(2,3))");
    EXPECT_NE(d->val.value, v->val.value);
    // Copying onto itself is harmless.
    ASSERT_EQ(value_copy_value(v, v), 0);
    EXPECT_EQ(output(v), "(1,(9,3))");
    value_t s = make_string("text");
    ASSERT_EQ(value_copy_value(s, s), 0);
    EXPECT_EQ(output(s), "text");
    release({v, d, s});
}

// ---------------------------------------------------------------------------------------------------
// The nesting budget of walks into vectors.

// A vector nested `depth` levels deep around the integer 0: (((0))) for 3.
value_t nested_vector(int depth)
{
    value_t v = nullptr;
    EXPECT_EQ(value_alloc(&v), 0);
    EXPECT_EQ(value_set_integer(v, 0), 0);
    // Each turn wraps v in one more vector: depth 3 goes from 0 to (0), ((0)) and (((0))), and
    // depth 0 returns the bare integer. The new vector takes a hold, so freeing v must leave 1,
    // and the caller ends up holding only the outermost record.
    for (int i = 0; i < depth; ++i) {
        value_t outer = nullptr;
        EXPECT_EQ(value_alloc(&outer), 0);
        EXPECT_EQ(value_set_vector(outer, v), 0);
        EXPECT_EQ(value_free(v), 1);
        v = outer;
    }
    return v;
}

TEST_F(ValueTest, NestingBudgetIsSharedAndGivenBack)
{
    // The budget is one counter shared by the walks, used up here by hand. The refused call that
    // follows took nothing and so gets no matching leave: the loop below gives back VALUE_NEST_MAX
    // entries, not one more.
    for (int i = 0; i < VALUE_NEST_MAX; ++i)
        ASSERT_EQ(value_nest_enter(), 0) << i;
    EXPECT_EQ(value_nest_enter(), QEL_ERRCODE_VALUE_TOO_DEEP);
    // Within a walk that has spent the budget, even a flat vector cannot be entered.
    value_t flat = make_vector(integer_chain({1}));
    EXPECT_EQ(value_check_nesting(flat), QEL_ERRCODE_VALUE_TOO_DEEP);
    // value_is_true has three kinds of answer: 0, 1 or an error code. A caller that takes every
    // nonzero result for true would read a walk that was refused as truth.
    EXPECT_EQ(value_is_true(flat), QEL_ERRCODE_VALUE_TOO_DEEP);
    for (int i = 0; i < VALUE_NEST_MAX; ++i)
        value_nest_leave();
    EXPECT_EQ(value_check_nesting(flat), 0);
    EXPECT_EQ(value_is_true(flat), 1);
    release({flat});
}

TEST_F(ValueTest, WalksGoAsDeepAsTheBudget)
{
    // The rows stand on both sides of the limit: VALUE_NEST_MAX levels pass and one more fails.
    // The row with 20000 also makes release take down a structure beyond the budget, so releasing
    // is not bound by it.
    const struct {
        int depth;
        int rc;
    } rows[] = {{1, 0}, {2, 0}, {VALUE_NEST_MAX - 1, 0}, {VALUE_NEST_MAX, 0},
                {VALUE_NEST_MAX + 1, QEL_ERRCODE_VALUE_TOO_DEEP}, {20000, QEL_ERRCODE_VALUE_TOO_DEEP}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.depth);
        value_t v = nested_vector(r.depth);
        value_t w = nested_vector(r.depth);
        EXPECT_EQ(value_check_nesting(v), r.rc);
        EXPECT_EQ(value_cmp_value(v, w), r.rc);
        // The innermost integer is 0, so a walk that gets there answers 0, false. That lets one
        // expected code serve the truth test along with the check, the comparison and the copy.
        EXPECT_EQ(value_is_true(v), r.rc);
        value_t d = make_integer(7);
        EXPECT_EQ(value_copy_value(d, v), r.rc);
        if (r.rc == 0)
            EXPECT_EQ(value_cmp_value(d, v), 0);
        else
            EXPECT_EQ(output(d), "7");  // a failing copy changes nothing
        release({v, w, d});
    }
    // Numbers and empty vectors are no deeper than they look.
    value_t n = make_integer(3);
    value_t e = make_vector(nullptr);
    EXPECT_EQ(value_check_nesting(n), 0);
    EXPECT_EQ(value_check_nesting(e), 0);
    EXPECT_EQ(value_check_nesting(nullptr), 0);
    release({n, e});
}

TEST_F(ValueTest, VectorHoldingItselfFailsEveryWalkAndStaysIntact)
{
    value_t v = make_vector(integer_chain({1, 2}));
    value_t first = v->val.value;
    ASSERT_EQ(value_set_value(first, v), 0);  // V.0 @= V
    EXPECT_EQ(output(v), "(...,2)");
    EXPECT_EQ(value_check_nesting(v), QEL_ERRCODE_VALUE_TOO_DEEP);
    // Comparing the vector with itself takes no shortcut through equal pointers: it walks into the
    // cycle until the budget is spent and returns an error instead of 0.
    EXPECT_EQ(value_cmp_value(v, v), QEL_ERRCODE_VALUE_TOO_DEEP);
    EXPECT_EQ(value_cmp_values(v, v), QEL_ERRCODE_VALUE_TOO_DEEP);
    EXPECT_EQ(value_is_true(v), QEL_ERRCODE_VALUE_TOO_DEEP);

    // A copy fails before it writes: into another record, into itself, and as part of a chain.
    value_t d = make_integer(7);
    EXPECT_EQ(value_copy_value(d, v), QEL_ERRCODE_VALUE_TOO_DEEP);
    EXPECT_EQ(output(d), "7");
    EXPECT_EQ(value_copy_value(v, v), QEL_ERRCODE_VALUE_TOO_DEEP);
    EXPECT_EQ(output(v), "(...,2)");
    // The chain is 5 followed by v, and only its second member is too deep. The destination still
    // reads 8, 9 afterwards, so the whole source was checked before the 5 could replace the 8.
    value_t chain = integer_chain({5});
    ASSERT_EQ(value_set_next(chain, v), 0);
    value_t destination = integer_chain({8, 9});
    EXPECT_EQ(value_copy_values(&destination, chain), QEL_ERRCODE_VALUE_TOO_DEEP);
    EXPECT_EQ(count_records(destination), 2);
    EXPECT_EQ(destination->val.integer, 8);
    EXPECT_EQ(destination->next->val.integer, 9);

    // Nothing is held on to by the failures: breaking the cycle releases everything.
    ASSERT_EQ(value_reset(first), 0);
    EXPECT_EQ(value_cmp_value(v, v), 0);
    release({v, d, chain, destination});
}

// A copy into a vector whose element (at any depth) refers back to a vector being filled would clear
// that vector under the copy: it fails before writing, and the structure stays as it was.
TEST_F(ValueTest, CopyIntoAVectorHoldingItselfFailsBeforeWriting)
{
    value_t inner = make_vector(integer_chain({1, 2}));
    value_t three = make_integer(3);
    ASSERT_EQ(value_set_next(inner, three), 0);
    EXPECT_EQ(value_free(three), 1);
    value_t outer = make_vector(inner);
    ASSERT_EQ(value_set_value(inner->val.value->next, outer), 0);  // ((1, outer), 3)
    EXPECT_EQ(output(outer), "((1,...),3)");

    value_t source_inner = make_vector(integer_chain({5, 6}));
    value_t seven = make_integer(7);
    ASSERT_EQ(value_set_next(source_inner, seven), 0);
    EXPECT_EQ(value_free(seven), 1);
    value_t source = make_vector(source_inner);
    // The copy lays ((5,6),7) over ((1,outer),3). The 5 replaces the 1, but the 6 would go through
    // the reference into outer, the vector being filled, and is refused there, so the 7 does not
    // arrive either.
    EXPECT_EQ(value_copy_value(outer, source), QEL_ERRCODE_VALUE_TOO_DEEP);
    // The element before the one that refers back was written; nothing was released.
    EXPECT_EQ(output(outer), "((5,...),3)");

    // Removes the reference from inside back to outer. Otherwise outer would keep a hold on itself
    // and its records would still be counted in TearDown.
    ASSERT_EQ(value_reset(inner->val.value->next), 0);
    release({outer, source});
}

TEST_F(ValueTest, CopyValuesReusesTheDestinationChain)
{
    value_t dest = integer_chain({1, 2, 3});
    value_t first = dest;
    value_set_flags(first, VALUE_FLAG_STATIC);
    value_t src = integer_chain({10, 20});
    // Three records receive two values: the first two are overwritten in place with 10 and 20 and
    // the third is released. The total of 4 live records is the 2 kept here plus the 2 of the
    // source.
    ASSERT_EQ(value_copy_values(&dest, src), 0);
    EXPECT_EQ(dest, first);
    EXPECT_EQ(first->flags, unsigned(VALUE_FLAG_STATIC));  // reused records keep their flags
    EXPECT_EQ(count_records(dest), 2);
    EXPECT_EQ(capture([dest](FILE* fp) { value_output_values(fp, dest, " "); }), "10 20");
    EXPECT_EQ(value_alloc_num(), 4);

    value_t empty = nullptr;
    ASSERT_EQ(value_copy_values(&empty, src), 0);
    EXPECT_EQ(count_records(empty), 2);
    // A null source is an empty chain, so the destination is released and its head set to null.
    ASSERT_EQ(value_copy_values(&empty, nullptr), 0);
    EXPECT_EQ(empty, nullptr);
    release({dest, src});
}

TEST_F(ValueTest, CopyOfArrayAreaFunctionAndLabelIsShared)
{
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 2), 0);
    value_t v = make();
    ASSERT_EQ(value_set_array(v, a, 1), 0);
    // A new array starts with count 1 and this view makes it 2. An area starts with 0, as checked
    // below, so its count is simply the number of values that hold it.
    EXPECT_EQ(a->value->refcount, 2);
    value_t w = make();
    ASSERT_EQ(value_copy_value(w, v), 0);
    EXPECT_EQ(w->val.array.a, a);
    EXPECT_EQ(w->val.array.offset, 1);
    EXPECT_EQ(a->value->refcount, 3);

    area_t ar = nullptr;
    ASSERT_EQ(area_alloc(&ar, 8), 0);
    EXPECT_EQ(ar->refcount, 0);
    value_t m = make();
    ASSERT_EQ(value_set_area(m, ar), 0);
    EXPECT_EQ(ar->refcount, 1);
    value_t m2 = make();
    ASSERT_EQ(value_copy_value(m2, m), 0);
    EXPECT_EQ(m2->val.area, ar);
    EXPECT_EQ(ar->refcount, 2);

    function_t f = nullptr;
    ASSERT_EQ(function_search("COS", &f), 0);
    value_t fn = make();
    ASSERT_EQ(value_set_function(fn, f), 0);
    value_t fn2 = make();
    ASSERT_EQ(value_copy_value(fn2, fn), 0);
    EXPECT_EQ(fn2->val.function, f);
    EXPECT_EQ(value_cmp_value(fn, fn2), 0);

    label_t l = nullptr;
    ASSERT_EQ(label_set("HERE", nullptr, &l), 0);
    value_t lv = make();
    ASSERT_EQ(value_set_label(lv, l), 0);
    // Read and not assumed, because the label has been given holds by label_set as well as by lv.
    // What matters is that the copy adds exactly one.
    const int held = l->refcount;
    value_t lv2 = make();
    ASSERT_EQ(value_copy_value(lv2, lv), 0);
    EXPECT_EQ(lv2->val.label, l);
    EXPECT_EQ(l->refcount, held + 1);
    EXPECT_EQ(output(lv), "HERE");
    EXPECT_EQ(dump(lv), "HERE(LABEL)");

    release({v, w, m, m2, fn, fn2, lv, lv2});
    // The label is deleted after the values that refer to it have been released.
    EXPECT_EQ(label_del(l), 0);
    EXPECT_EQ(array_alloc_num(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Comparison, truth, size, conversions.

TEST_F(ValueTest, Comparison)
{
    value_t i1 = make_integer(1);
    value_t i1b = make_integer(1);
    value_t i2 = make_integer(2);
    value_t f1 = make_float(1.0);
    value_t fz = make_float(0.0);
    value_t fnz = make_float(-0.0);
    value_t nan1 = make_float(std::nan(""));
    value_t nan2 = make_float(std::nan(""));
    value_t ns1 = make_string(nullptr);
    value_t ns2 = make_string(nullptr);
    value_t es = make_string("");
    value_t ab = make_string("ab");
    value_t ab2 = make_string("ab");
    value_t abc = make_string("abc");
    value_t u1 = make();
    value_t u2 = make();
    value_t n1 = make();
    ASSERT_EQ(value_set_null(n1), 0);

    EXPECT_EQ(value_cmp_value(i1, i1b), 0);
    // The result says equal or different and gives no order: 1 does not mean greater, and the
    // chains further down give 1 whichever of the two is longer.
    EXPECT_EQ(value_cmp_value(i1, i2), 1);
    EXPECT_EQ(value_cmp_value(i1, f1), 1);  // different types
    // Floats are compared as numbers, so 0.0 equals -0.0 although their bits differ, and a NaN
    // differs even from itself. The same record passed twice can therefore compare as different.
    EXPECT_EQ(value_cmp_value(fz, fnz), 0);
    EXPECT_EQ(value_cmp_value(nan1, nan2), 1);
    EXPECT_EQ(value_cmp_value(nan1, nan1), 1);
    EXPECT_EQ(value_cmp_value(ns1, ns2), 0);
    EXPECT_EQ(value_cmp_value(ns1, es), 1);
    EXPECT_EQ(value_cmp_value(ab, ab2), 0);
    EXPECT_EQ(value_cmp_value(ab, abc), 1);
    EXPECT_EQ(value_cmp_value(u1, u2), 0);
    EXPECT_EQ(value_cmp_value(u1, n1), 1);
    EXPECT_EQ(value_cmp_value(nullptr, nullptr), 0);
    EXPECT_EQ(value_cmp_value(i1, nullptr), 1);

    // Through references.
    value_t r = make();
    ASSERT_EQ(value_set_value(r, i1b), 0);
    EXPECT_EQ(value_cmp_value(r, i1), 0);

    // Chains and vectors.
    value_t c12 = integer_chain({1, 2});
    value_t c12b = integer_chain({1, 2});
    value_t c123 = integer_chain({1, 2, 3});
    EXPECT_EQ(value_cmp_values(c12, c12b), 0);
    EXPECT_EQ(value_cmp_values(c12, c123), 1);
    EXPECT_EQ(value_cmp_values(c123, c12), 1);
    EXPECT_EQ(value_cmp_values(nullptr, nullptr), 0);
    // make_vector takes over the test's hold on c12 and c12b. From here on they belong to the
    // vectors and are missing from the release list, while c123 was not wrapped and is in it.
    value_t v12 = make_vector(c12);
    value_t v12b = make_vector(c12b);
    value_t empty1 = make_vector(nullptr);
    value_t empty2 = make_vector(nullptr);
    EXPECT_EQ(value_cmp_value(v12, v12b), 0);
    EXPECT_EQ(value_cmp_value(empty1, empty2), 0);
    EXPECT_EQ(value_cmp_value(v12, empty1), 1);

    // Arrays and pointers: the same object and the same offset.
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 3), 0);
    value_t a0 = make();
    value_t a0b = make();
    value_t a1 = make();
    ASSERT_EQ(value_set_array(a0, a, 0), 0);
    ASSERT_EQ(value_set_array(a0b, a, 0), 0);
    ASSERT_EQ(value_set_array(a1, a, 1), 0);
    EXPECT_EQ(value_cmp_value(a0, a0b), 0);
    EXPECT_EQ(value_cmp_value(a0, a1), 1);
    value_t p = make();
    value_t pb = make();
    value_t q = make();
    // A pointer compares by the record it points at. i1 and i1b both hold 1, yet p and q differ
    // because their targets are two records.
    ASSERT_EQ(value_set_pointer(p, i1, 0), 0);
    ASSERT_EQ(value_set_pointer(pb, i1, 0), 0);
    ASSERT_EQ(value_set_pointer(q, i1b, 0), 0);
    EXPECT_EQ(value_cmp_value(p, pb), 0);
    EXPECT_EQ(value_cmp_value(p, q), 1);  // equal contents, different records

    release({i1, i1b, i2, f1, fz, fnz, nan1, nan2, ns1, ns2, es, ab, ab2, abc, u1, u2, n1, r, c123,
             v12, v12b, empty1, empty2, a0, a0b, a1, p, pb, q});
}

TEST_F(ValueTest, Truth)
{
    // The records are created as the table is built and released row by row at the end. A string
    // is judged by its length and not its digits, so "0" is true. NaN is true because it is not
    // equal to zero, and a vector is true as soon as one element is.
    struct {
        value_t v;
        int truth;
    } cases[] = {
        {make(), 0},
        {make_integer(0), 0},
        {make_integer(-1), 1},
        {make_string(""), 0},
        {make_string("0"), 1},
        {make_string(nullptr), 0},
        {make_float(0.0), 0},
        {make_float(std::nan("")), 1},
        {make_float(0.001), 1},
        {make_vector(nullptr), 0},
        {make_vector(integer_chain({0, 0})), 0},
        {make_vector(integer_chain({0, 0, 1})), 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(value_is_true(c.v), c.truth) << output(c.v);
    EXPECT_EQ(value_is_true(nullptr), 0);

    value_t n = make();
    ASSERT_EQ(value_set_null(n), 0);
    EXPECT_EQ(value_is_true(n), 0);
    value_t p = make();
    ASSERT_EQ(value_set_pointer(p, nullptr, 0), 0);
    EXPECT_EQ(value_is_true(p), 0);
    // The target n is a NULL and false by itself. The pointer is true all the same, because only
    // its being set counts.
    ASSERT_EQ(value_set_pointer(p, n, 0), 0);
    EXPECT_EQ(value_is_true(p), 1);
    area_t ar = nullptr;
    ASSERT_EQ(area_alloc(&ar, 0), 0);
    value_t m = make();
    ASSERT_EQ(value_set_area(m, ar), 0);
    EXPECT_EQ(value_is_true(m), 1);  // present, even with no bytes
    for (auto& c : cases)
        release({c.v});
    release({p, n, m});
}

TEST_F(ValueTest, Size)
{
    value_t u = make();
    value_t i = make_integer(5);
    value_t f = make_float(5.5);
    value_t s = make_string("a\0bc", 4);
    value_t ns = make_string(nullptr);
    value_t v = make_vector(integer_chain({1, 2, 3}));
    value_t e = make_vector(nullptr);
    EXPECT_EQ(value_size(nullptr), 0);
    EXPECT_EQ(value_size(u), 0);
    EXPECT_EQ(value_size(i), 1);
    EXPECT_EQ(value_size(f), 1);
    EXPECT_EQ(value_size(s), 4);
    EXPECT_EQ(value_size(ns), 0);
    EXPECT_EQ(value_size(v), 3);
    EXPECT_EQ(value_size(e), 0);

    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 5), 0);
    value_t av = make();
    // A view reaches from its offset to the end of the array: 5 elements from offset 2 on give 3.
    ASSERT_EQ(value_set_array(av, a, 2), 0);
    EXPECT_EQ(value_size(av), 3);
    value_t na = make();
    ASSERT_EQ(value_set_array(na, nullptr, 0), 0);
    EXPECT_EQ(value_size(na), 0);

    area_t ar = nullptr;
    ASSERT_EQ(area_alloc(&ar, 10), 0);
    value_t m = make();
    ASSERT_EQ(value_set_area(m, ar), 0);
    EXPECT_EQ(value_size(m), 10);

    value_t p = make();
    // Neither the offset 3 nor the target changes the answer: a pointer that is set has size 1 and
    // one without a target has size 0.
    ASSERT_EQ(value_set_pointer(p, i, 3), 0);
    EXPECT_EQ(value_size(p), 1);
    value_t np = make();
    ASSERT_EQ(value_set_pointer(np, nullptr, 0), 0);
    EXPECT_EQ(value_size(np), 0);
    function_t fn = nullptr;
    ASSERT_EQ(function_search("TAN", &fn), 0);
    value_t fv = make();
    ASSERT_EQ(value_set_function(fv, fn), 0);
    EXPECT_EQ(value_size(fv), 1);
    ASSERT_EQ(value_set_function(fv, nullptr), 0);
    EXPECT_EQ(value_size(fv), 0);

    release({u, i, f, s, ns, v, e, av, na, m, p, np, fv});
}

TEST_F(ValueTest, NumericConversions)
{
    // The smallest integer is the answer for doubles that do not fit: too large, too small,
    // infinite or NaN. The call still returns 0, so a caller cannot tell such a case from a
    // genuine -2147483648 by the return code. Values in range lose their fraction towards zero:
    // 2.9 gives 2 and -2.9 gives -2.
    const integer_t int_min = std::numeric_limits<integer_t>::min();
    struct {
        double d;
        integer_t n;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {2147483647.0, 2147483647},
        {3e9, int_min},
        {-3e9, int_min},
        {1e300, int_min},
        {std::numeric_limits<double>::infinity(), int_min},
        {-std::numeric_limits<double>::infinity(), int_min},
        {std::nan(""), int_min},
    };
    for (auto& c : cases) {
        value_t v = make_float(c.d);
        // Starts at a number that is no expected result, so a conversion that returns 0 without
        // writing is caught.
        integer_t n = 12345;
        EXPECT_EQ(value_get_integer_float(v, &n), 0);
        EXPECT_EQ(n, c.n) << c.d;
        release({v});
    }
    value_t i = make_integer(-7);
    integer_t n = 0;
    EXPECT_EQ(value_get_integer_float(i, &n), 0);
    EXPECT_EQ(n, -7);
    double d = 0;
    EXPECT_EQ(value_get_float_integer(i, &d), 0);
    EXPECT_EQ(d, -7.0);
    value_t big = make_integer(2147483647);
    // A double represents every 32-bit integer exactly, so the comparison with the largest one
    // needs no tolerance.
    EXPECT_EQ(value_get_float_integer(big, &d), 0);
    EXPECT_EQ(d, 2147483647.0);
    value_t f = make_float(0.5);
    EXPECT_EQ(value_get_float_integer(f, &d), 0);
    EXPECT_EQ(d, 0.5);
    value_t s = make_string("1");
    EXPECT_EQ(value_get_integer_float(s, &n), QEL_ERRCODE_VALUE_INVALID_TYPE);
    EXPECT_EQ(value_get_float_integer(s, &d), QEL_ERRCODE_VALUE_INVALID_TYPE);
    release({i, big, f, s});
}

// ---------------------------------------------------------------------------------------------------
// Text forms and pass stamps.

TEST_F(ValueTest, OutputForm)
{
    value_t second = make_string("a");
    value_t first = make_integer(1);
    // The chain is built from the front: once first holds second, the test gives up its own hold
    // and goes on using the pointer to attach third. After make_vector the whole chain belongs to
    // v, and first is only borrowed for the calls below.
    ASSERT_EQ(value_set_next(first, second), 0);
    EXPECT_EQ(value_free(second), 1);
    value_t third = make_float(2.5);
    ASSERT_EQ(value_set_next(second, third), 0);
    EXPECT_EQ(value_free(third), 1);
    value_t v = make_vector(first);
    EXPECT_EQ(output(v), "(1,a,2.500000)");
    EXPECT_EQ(capture([first](FILE* fp) { value_output_values(fp, first, " "); }), "1 a 2.500000");
    // A null separator means none at all, so the three texts run together.
    EXPECT_EQ(capture([first](FILE* fp) { value_output_values(fp, first, nullptr); }), "1a2.500000");

    value_t u = make();
    EXPECT_EQ(output(u), "");
    EXPECT_EQ(output(nullptr), "");
    value_t n = make();
    ASSERT_EQ(value_set_null(n), 0);
    EXPECT_EQ(output(n), "NULL");
    value_t ns = make_string(nullptr);
    EXPECT_EQ(output(ns), "NULLSTR");
    value_t nul = make_string("ab\0cd", 5);
    // The output form stops at the first NUL although the string is 5 bytes long, so it does not
    // show the full contents of such a string.
    EXPECT_EQ(output(nul), "ab");
    // Written as a difference because 2147483648 does not fit the integer type, so negating it
    // would not start from a value of that type.
    value_t neg = make_integer(-2147483647 - 1);
    EXPECT_EQ(output(neg), "-2147483648");

    // A view with offset 1 over 10, 20, 30.
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 3), 0);
    for (int k = 0; k < 3; ++k) {
        value_t e = nullptr;
        // array_get_value lends the element without adding a hold, so e is written and then
        // forgotten. The elements receive 10, 20 and 30.
        ASSERT_EQ(array_get_value(a, k, &e), 0);
        ASSERT_EQ(value_set_integer(e, 10 * (k + 1)), 0);
    }
    value_t view = make();
    ASSERT_EQ(value_set_array(view, a, 1), 0);
    EXPECT_EQ(output(view), "[20,30]");

    value_t five = make_integer(5);
    value_t p = make();
    ASSERT_EQ(value_set_pointer(p, five, 0), 0);
    EXPECT_EQ(output(p), "&5");
    value_t np = make();
    ASSERT_EQ(value_set_pointer(np, nullptr, 0), 0);
    EXPECT_EQ(output(np), "NULLPTR");

    // A vector whose second element points at the vector itself.
    value_t self = make_vector(integer_chain({1, 0}));
    // The pointer in the second element takes a hold on self. While printing, self is already
    // marked for the current pass when the pointer leads back to it, so three dots appear in place
    // of an endless repetition.
    ASSERT_EQ(value_set_pointer(self->val.value->next, self, 0), 0);
    EXPECT_EQ(output(self), "(1,&...)");
    EXPECT_EQ(dump(self), "(1,&...[0])");
    ASSERT_EQ(value_set_integer(self->val.value->next, 0), 0);  // break the cycle

    // Areas print their bytes.
    area_t ar = nullptr;
    ASSERT_EQ(area_alloc(&ar, 4), 0);
    // Of the four bytes A and ~ are printable. The control bytes 1 and 127 come out as dots, which
    // keeps one character per byte.
    ASSERT_EQ(area_write(ar, 0, "A\001~\x7f", 4), 0);
    value_t m = make();
    ASSERT_EQ(value_set_area(m, ar), 0);
    EXPECT_EQ(output(m), "A.~.");
    value_t nm = make();
    ASSERT_EQ(value_set_area(nm, nullptr), 0);
    EXPECT_EQ(output(nm), "NULLMEM");

    function_t f = nullptr;
    // Looked up as RND, the function prints as RAND: the text comes from the name the function
    // itself carries, not from the word used to find it.
    ASSERT_EQ(function_search("RND", &f), 0);
    value_t fv = make();
    ASSERT_EQ(value_set_function(fv, f), 0);
    EXPECT_EQ(output(fv), "RAND");
    EXPECT_EQ(dump(fv), "RAND(FUNC)");
    ASSERT_EQ(value_set_function(fv, nullptr), 0);
    EXPECT_EQ(output(fv), "NULLFUNC");
    value_t lv = make();
    ASSERT_EQ(value_set_label(lv, nullptr), 0);
    EXPECT_EQ(output(lv), "NULLLABEL");
    EXPECT_EQ(dump(lv), "NULLLABEL");

    release({v, u, n, ns, nul, neg, view, five, p, np, self, m, nm, fv, lv});
}

TEST_F(ValueTest, ArrayHoldingItselfPrintsFinitely)
{
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 2), 0);
    value_t v = make();
    ASSERT_EQ(value_set_array(v, a, 0), 0);
    value_t e0 = nullptr;
    ASSERT_EQ(array_get_value(a, 0, &e0), 0);
    // The copy shares the array, so element 0 is now a second view of the array that contains it.
    ASSERT_EQ(value_copy_value(e0, v), 0);
    // v and element 0 are different records, so the array is entered twice. Inside the second
    // time, element 0 is already marked and gives the dots, and element 1 is UNDEF and gives
    // nothing. Back outside, element 1 has been shown in this pass and also becomes dots: a
    // repeated record is shortened even where it forms no cycle.
    EXPECT_EQ(output(v), "[[...,],...]");
    EXPECT_EQ(dump(v), "ARRAY[2]([0]ARRAY[2]([0]...[1]UNDEF)[1]...)");
    ASSERT_EQ(value_set_integer(e0, 0), 0);  // break the cycle
    release({v});
}

TEST_F(ValueTest, DumpForm)
{
    value_t i = make_integer(-3);
    EXPECT_EQ(dump(i), "-3");
    value_t f = make_float(1.5);
    EXPECT_EQ(dump(f), "1.500000(FLOAT)");
    value_t tab = make_string("a\tb");
    EXPECT_EQ(dump(tab), "\"a\\tb\"");
    // The 11 bytes are six control characters with letter escapes, a quote, a backslash, the bytes
    // 1 and 255, and x. Only the first six are written as escapes. The quote and the backslash
    // pass unchanged and the other two become dots, so the dump cannot be turned back into the
    // original text.
    value_t escapes = make_string("\a\t\n\v\f\r\"\\\001\377x", 11);
    EXPECT_EQ(dump(escapes), "\"\\a\\t\\n\\v\\f\\r\"\\..x\"");
    value_t ns = make_string(nullptr);
    EXPECT_EQ(dump(ns), "NULLSTR");
    std::string seventy(70, 'x');
    for (int k = 0; k < 70; ++k)
        seventy[k] = static_cast<char>('0' + k % 10);
    value_t longs = make_string(seventy.c_str(), 70);
    // The dump shows at most 64 bytes and adds dots only if something was left out: 70 bytes are
    // cut, while exactly 64 are shown whole.
    EXPECT_EQ(dump(longs), "\"" + seventy.substr(0, 64) + "...\"");
    value_t exact = make_string(seventy.c_str(), 64);
    EXPECT_EQ(dump(exact), "\"" + seventy.substr(0, 64) + "\"");
    value_t u = make();
    EXPECT_EQ(dump(u), "UNDEF");
    value_t n = make();
    ASSERT_EQ(value_set_null(n), 0);
    EXPECT_EQ(dump(n), "NULL");

    // The record itself is dumped, not what it refers to.
    value_t r = make();
    ASSERT_EQ(value_set_value(r, i), 0);
    EXPECT_EQ(dump(r), "{-3}");
    value_t v = make_vector(integer_chain({1, 2}));
    EXPECT_EQ(dump(v), "(1,2)");
    value_t chain = integer_chain({7, 8, 9});
    EXPECT_EQ(capture([chain](FILE* fp) { value_dump(fp, chain); }), "7,8,9");
    // A pointer dumps the chain from its target on, and its offset.
    value_t p = make();
    ASSERT_EQ(value_set_pointer(p, chain->next, 4), 0);
    EXPECT_EQ(dump(p), "&8,9[4]");

    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 6), 0);
    for (int k = 0; k < 6; ++k) {
        value_t e = nullptr;
        ASSERT_EQ(array_get_value(a, k, &e), 0);
        ASSERT_EQ(value_set_integer(e, k + 1), 0);
    }
    value_t av = make();
    ASSERT_EQ(value_set_array(av, a, 0), 0);
    // At most four elements are dumped, each after its index, and the dots stand for the two left
    // over. The head still gives the full count of 6.
    EXPECT_EQ(dump(av), "ARRAY[6]([0]1[1]2[2]3[3]4...)");
    value_t na = make();
    ASSERT_EQ(value_set_array(na, nullptr, 0), 0);
    EXPECT_EQ(dump(na), "NULLARRAY");

    area_t ar = nullptr;
    ASSERT_EQ(area_alloc(&ar, 70), 0);
    // The buffer is filled directly, within the 70 bytes asked for.
    std::memset(area_get_buffer(ar), 'z', 70);
    value_t m = make();
    ASSERT_EQ(value_set_area(m, ar), 0);
    EXPECT_EQ(dump(m), "AREA(70)[" + std::string(64, 'z') + "...]");
    area_t ar0 = nullptr;
    ASSERT_EQ(area_alloc(&ar0, 0), 0);
    value_t m0 = make();
    ASSERT_EQ(value_set_area(m0, ar0), 0);
    EXPECT_EQ(dump(m0), "AREA(0)[]");
    EXPECT_EQ(output(m0), "");
    value_t nm = make();
    ASSERT_EQ(value_set_area(nm, nullptr), 0);
    EXPECT_EQ(dump(nm), "NULLMEM");

    release({i, f, tab, escapes, ns, longs, exact, u, n, r, v, chain, p, av, na, m, m0, nm});
}

TEST_F(ValueTest, PassStampsNeverReachZero)
{
    value_procid_reset(5);
    EXPECT_EQ(value_procid_set(), 6u);
    EXPECT_EQ(value_procid_set(), 7u);
    // The reset gives the stamp before the next one: after 5 comes 6. From 0xFFFFFFFE the next is
    // 0xFFFFFFFF, and the one after skips 0 and is 1. New records carry stamp 0, so a pass
    // numbered 0 would take records it has not visited for ones already shown.
    value_procid_reset(0xFFFFFFFEu);
    EXPECT_EQ(value_procid_set(), 0xFFFFFFFFu);
    EXPECT_EQ(value_procid_set(), 1u);
    EXPECT_EQ(value_procid_set(), 2u);

    // Output across the wrap still shows every record: a stamp left from an old pass does not match
    // the new one.
    value_t v = make_vector(integer_chain({1, 2}));
    value_procid_reset(0xFFFFFFFEu);
    EXPECT_EQ(output(v), "(1,2)");  // stamp 0xFFFFFFFF
    EXPECT_EQ(output(v), "(1,2)");  // stamp 1
    EXPECT_EQ(output(v), "(1,2)");  // stamp 2
    EXPECT_NE(v->procid, 0u);
    release({v});
}

// ---------------------------------------------------------------------------------------------------
// Strings.

TEST_F(ValueTest, StringLimitThroughValues)
{
    // One byte more than the longest text allowed, so the same buffer serves both the accepted
    // length 65536 and the refused 65537.
    std::string text(65537, 'q');
    value_t v = make();
    ASSERT_EQ(value_set_string(v, text.c_str(), 65536), 0);
    EXPECT_EQ(value_size(v), 65536);
    // The buffer has one byte more than the text, for the closing NUL.
    EXPECT_EQ(v->val.string->size, 65537);

    value_t w = make_integer(3);
    EXPECT_EQ(value_set_string(w, text.c_str(), 65537), QEL_ERRCODE_STRING_TOO_LONG);
    EXPECT_EQ(w->type, VALUE_TYPE_UNDEFINED);  // the INTEGER was cleared before the length was refused

    value_t s = make_string("abc");
    // The record is a STRING already and is not cleared first, so the refused text leaves "abc" in
    // place. A caller that handles this error can rely on the old text only when the type was
    // STRING before.
    EXPECT_EQ(value_set_string(s, text.c_str(), 65537), QEL_ERRCODE_STRING_TOO_LONG);
    char* kept = nullptr;
    ASSERT_EQ(value_get_string(s, &kept, nullptr), 0);
    EXPECT_STREQ(kept, "abc");

    value_t m = make();
    EXPECT_EQ(value_set_string(m, text.c_str(), -1), QEL_ERRCODE_STRING_TOO_LONG);  // measured
    release({v, w, s, m});
}

TEST_F(ValueTest, StringBufferGrowsByDoubling)
{
    EXPECT_EQ(string_buffer_size(), 65537);
    EXPECT_NE(string_buffer(), nullptr);
    string_t s = nullptr;
    ASSERT_EQ(string_alloc(&s), 0);
    EXPECT_EQ(s->size, 16);
    EXPECT_EQ(s->length, 0);
    ASSERT_NE(s->s, nullptr);
    EXPECT_EQ(s->s[0], '\0');

    std::string text(65537, 'w');
    ASSERT_EQ(string_set(s, text.c_str(), 15), 0);
    EXPECT_EQ(s->size, 16);
    // 17 characters and the NUL need 18 bytes, so 16 doubles to 32. The 15 characters before it
    // filled the first buffer exactly.
    ASSERT_EQ(string_set(s, text.c_str(), 17), 0);
    EXPECT_EQ(s->size, 32);
    EXPECT_EQ(s->length, 17);
    EXPECT_EQ(s->s[17], '\0');
    // Every power of two from 32 to 32768 is a size the buffer passes through, then 65536, then 65537.
    for (int size = 32; size <= 32768; size *= 2) {
        // A text of size - 1 characters fills the buffer together with its NUL, and one character
        // more forces the next doubling: with 32, the length 31 keeps 32 and the length 32 moves
        // to 64.
        ASSERT_EQ(string_set(s, text.c_str(), size - 1), 0);
        EXPECT_EQ(s->size, size);
        ASSERT_EQ(string_set(s, text.c_str(), size), 0);
        EXPECT_EQ(s->size, size * 2);
    }
    ASSERT_EQ(string_set(s, text.c_str(), 65535), 0);
    EXPECT_EQ(s->size, 65536);
    // 65537 bytes are needed, and doubling 65536 would give 131072. The size is capped at 65537,
    // which is just enough for the longest text and its NUL.
    ASSERT_EQ(string_set(s, text.c_str(), 65536), 0);
    EXPECT_EQ(s->size, 65537);
    EXPECT_EQ(s->length, 65536);
    EXPECT_EQ(string_set(s, text.c_str(), 65537), QEL_ERRCODE_STRING_TOO_LONG);
    EXPECT_EQ(s->length, 65536);  // unchanged
    // A shorter text keeps the larger buffer.
    ASSERT_EQ(string_set(s, "x", -1), 0);
    EXPECT_EQ(s->size, 65537);
    EXPECT_EQ(s->length, 1);
    EXPECT_STREQ(s->s, "x");
    // No value holds this string, so the test has to delete it itself.
    EXPECT_EQ(string_del(s), 0);
}

TEST_F(ValueTest, StringRecordsLiveListAndPool)
{
    string_t a = nullptr;
    string_t b = nullptr;
    string_t c = nullptr;
    ASSERT_EQ(string_alloc(&a), 0);
    ASSERT_EQ(string_alloc(&b), 0);
    ASSERT_EQ(string_alloc(&c), 0);
    ASSERT_EQ(string_set(a, "one", -1), 0);
    ASSERT_EQ(string_set(b, "t\two", -1), 0);
    ASSERT_EQ(string_set(c, "th\0ree", 6), 0);
    EXPECT_EQ(string_alloc_num(), 3);
    // The live list runs from the newest record to the oldest, so c comes first. The NUL inside it
    // shows as a dot, and the tab in b as an escape.
    EXPECT_EQ(capture([](FILE* fp) { string_dump(fp, nullptr); }),
              "\n-- String dump --\n\"th.ree\"\n\"t\\two\"\n\"one\"\n");
    // Given a record, the dump starts there and goes on to the older ones, so the newer c is left
    // out.
    EXPECT_EQ(capture([b](FILE* fp) { string_dump(fp, b); }), "\n-- String dump --\n\"t\\two\"\n\"one\"\n");
    EXPECT_EQ(capture([c](FILE* fp) { string_dump_string(fp, c); }), "\"th.ree\"");
    EXPECT_EQ(c->length, 6);
    EXPECT_EQ(string_check(), QEL_ERRCODE_STRING_NOT_EMPTY);

    // b lies between the other two in the live list, so this also takes a record out of the
    // middle.
    EXPECT_EQ(string_del(b), 0);
    EXPECT_EQ(string_alloc_num(), 2);
    EXPECT_EQ(string_pool_num(), 1);
    EXPECT_EQ(string_del(b), 0);  // not live any more: left alone
    EXPECT_EQ(string_alloc_num(), 2);
    EXPECT_EQ(string_pool_num(), 1);
    EXPECT_EQ(string_del(a), 0);
    EXPECT_EQ(string_del(c), 0);
    EXPECT_EQ(capture([](FILE* fp) { string_dump(fp, nullptr); }), "\n-- String dump --\n");
    EXPECT_EQ(string_alloc_num(), 0);
    EXPECT_EQ(string_pool_num(), 3);
}

TEST_F(ValueTest, StringPoolHoldsAtMost256Records)
{
    // One more than the pool takes, so the last record deleted does not go into it.
    std::vector<string_t> strings(257);
    for (auto& s : strings)
        ASSERT_EQ(string_alloc(&s), 0);
    for (auto s : strings)
        EXPECT_EQ(string_del(s), 0);
    EXPECT_EQ(string_pool_num(), 256);
    EXPECT_EQ(string_alloc_num(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Arrays.

TEST_F(ValueTest, ArrayOfNoElements)
{
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 0), 0);
    EXPECT_EQ(array_get_number(a), 0);
    // The count is in handles, and an array uses one more than it has elements. Even an empty
    // array therefore counts 1.
    EXPECT_EQ(array_alloc_num(), 1);
    value_t e = nullptr;
    EXPECT_EQ(array_get_value(a, 0, &e), QEL_ERRCODE_ARRAY_OUT_OF_RANGE);
    value_t v = make();
    ASSERT_EQ(value_set_array(v, a, 0), 0);
    EXPECT_EQ(value_size(v), 0);
    // An array is true when it is present, even with size 0. A vector without elements is false.
    EXPECT_EQ(value_is_true(v), 1);
    EXPECT_EQ(output(v), "[]");
    EXPECT_EQ(dump(v), "ARRAY[0]()");
    release({v});
    EXPECT_EQ(array_alloc_num(), 0);

    EXPECT_EQ(array_alloc(&a, -1), QEL_ERRCODE_ARRAY_INVALID_PARAMETER);
}

TEST_F(ValueTest, ArrayElementsAndReferenceCounts)
{
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 3), 0);
    EXPECT_EQ(array_alloc_num(), 4);  // count + 1 handles
    EXPECT_EQ(a->value->refcount, 1);
    // The three elements and the array's own handle each have a value record, so the array takes
    // up 4 of them.
    EXPECT_EQ(value_alloc_num(), 4);
    value_t e = nullptr;
    ASSERT_EQ(array_get_value(a, 2, &e), 0);
    EXPECT_EQ(e->type, VALUE_TYPE_UNDEFINED);
    EXPECT_EQ(array_get_value(a, 3, &e), QEL_ERRCODE_ARRAY_OUT_OF_RANGE);
    EXPECT_EQ(array_get_value(a, -1, &e), QEL_ERRCODE_ARRAY_OUT_OF_RANGE);
    EXPECT_EQ(array_set_value(a, 3, nullptr), QEL_ERRCODE_ARRAY_OUT_OF_RANGE);

    value_t v1 = make();
    value_t v2 = make();
    ASSERT_EQ(value_set_array(v1, a, 0), 0);
    ASSERT_EQ(value_set_array(v2, a, 0), 0);
    EXPECT_EQ(a->value->refcount, 3);
    // A reference to an element keeps it alive after the array is gone.
    ASSERT_EQ(array_get_value(a, 1, &e), 0);
    ASSERT_EQ(value_set_integer(e, 41), 0);
    value_t r = make();
    // The reference holds the element's record and not the array, so the array's count stays at 3.
    ASSERT_EQ(value_set_value(r, e), 0);

    EXPECT_EQ(value_free(v1), 0);
    EXPECT_EQ(a->value->refcount, 2);
    EXPECT_EQ(array_alloc_num(), 4);
    // The count started at 1 and two views made it 3. Releasing the first leaves 2, and releasing
    // the second ends the array: the starting hold belongs to the array itself, and the test has
    // no separate one to give up.
    EXPECT_EQ(value_free(v2), 0);
    EXPECT_EQ(array_alloc_num(), 0);
    integer_t n = 0;
    EXPECT_EQ(value_get_integer(r, &n), 0);
    EXPECT_EQ(n, 41);
    EXPECT_EQ(value_alloc_num(), 2);  // r and the element it holds
    release({r});
}

TEST_F(ValueTest, ArrayFreeLowersTheCount)
{
    array_t a = nullptr;
    ASSERT_EQ(array_alloc(&a, 2), 0);
    value_t v1 = make();
    value_t v2 = make();
    ASSERT_EQ(value_set_array(v1, a, 0), 0);
    ASSERT_EQ(value_set_array(v2, a, 1), 0);
    ASSERT_EQ(a->value->refcount, 3);
    // Lowers the count from 3 to 2 and returns 1 because the array is still held. The two views
    // are not told, so from here the count is one short of what they will give back.
    EXPECT_EQ(array_free(a, -1), 1);
    EXPECT_EQ(a->value->refcount, 2);
    // Give the dropped hold back to v1's view so that both views release cleanly.
    a->value->refcount = 3;
    release({v1, v2});
    EXPECT_EQ(array_alloc_num(), 0);
}

TEST_F(ValueTest, NestedArrays)
{
    value_t v = make();
    // The list ends with -1, so these are two dimensions: an outer array of 2 elements, each of
    // which holds an array of 3.
    const int dims[] = {2, 3, -1};
    ASSERT_EQ(array_make(v, dims), 0);
    EXPECT_EQ(output(v), "[[,,],[,,]]");
    // Each array takes its elements plus one handle: 3 for the outer array and 4 for each of the
    // two inner ones, 11 in all.
    EXPECT_EQ(array_alloc_num(), 3 + 4 + 4);
    release({v});
    EXPECT_EQ(array_alloc_num(), 0);

    value_t none = make();
    // With the end mark alone there are no dimensions. The record becomes an ARRAY without an
    // array behind it, which is not the same as an array of 0 elements.
    const int no_dims[] = {-1};
    ASSERT_EQ(array_make(none, no_dims), 0);
    EXPECT_EQ(none->type, VALUE_TYPE_ARRAY);
    EXPECT_EQ(output(none), "NULLARRAY");

    value_t w = make();
    value_t numbers = integer_chain({1, 2});
    ASSERT_EQ(array_make_values(w, numbers), 0);
    EXPECT_EQ(output(w), "[[,]]");
    value_t x = make();
    ASSERT_EQ(array_make_values(x, nullptr), 0);
    EXPECT_EQ(output(x), "NULLARRAY");
    value_t negative = integer_chain({-2});
    // Here the end of the chain ends the dimensions and no number serves as a mark, so a negative
    // size is an error. In the list for array_make a -1 would simply stop it.
    EXPECT_EQ(array_make_values(x, negative), QEL_ERRCODE_ARRAY_INVALID_PARAMETER);
    value_t text = make_string("2");
    EXPECT_EQ(array_make_values(x, text), QEL_ERRCODE_VALUE_INVALID_TYPE);
    release({none, w, numbers, x, negative, text});
    EXPECT_EQ(array_alloc_num(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Memory areas.

TEST_F(ValueTest, AreaBoundsAndSizes)
{
    area_t a = nullptr;
    ASSERT_EQ(area_alloc(&a, 10), 0);
    EXPECT_EQ(a->refcount, 0);
    EXPECT_EQ(area_get_size(a), 10);
    // Storage for 10 bytes is rounded up to 16, but the bounds are checked against the 10 asked
    // for. The 6 spare bytes stay out of reach.
    EXPECT_EQ(a->area_size, 16);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(area_get_buffer(a)[k], 0);
    char buffer[16] = {};
    EXPECT_EQ(area_read(a, 8, buffer, 4), QEL_ERRCODE_AREA_OUT_OF_RANGE);  // inside area_size, not size
    // 6 + 4 is exactly 10, the last place where 4 bytes fit.
    EXPECT_EQ(area_read(a, 6, buffer, 4), 0);
    EXPECT_EQ(area_read(a, -1, buffer, 1), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_read(a, 0, buffer, -1), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    // An offset equal to the size is allowed when no bytes are read, since 10 + 0 does not pass
    // the end.
    EXPECT_EQ(area_read(a, 10, buffer, 0), 0);
    EXPECT_EQ(area_write(a, 9, "xy", 2), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_get_buffer(a)[9], 0);  // nothing copied
    integer_t n = 0;
    EXPECT_EQ(area_read_integer(a, 8, &n, 4), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_read_integer(a, 8, &n, 2), 0);
    EXPECT_EQ(area_write_integer(a, 9, 1, 2), QEL_ERRCODE_AREA_OUT_OF_RANGE);

    area_t z = nullptr;
    ASSERT_EQ(area_alloc(&z, 0), 0);
    EXPECT_EQ(z->area_size, 0);
    EXPECT_EQ(area_read(z, 0, buffer, 1), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_read_integer(z, 0, &n, 1), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(capture([z](FILE* fp) { area_dump(fp, z); }), "(0)[]");

    area_t bad = nullptr;
    EXPECT_EQ(area_alloc(&bad, -1), QEL_ERRCODE_MEMORY_INVALID_PARAMETER);
    // a and z are still allocated although no value holds them. The failed call before added
    // nothing to clean up, as releasing just these two brings the check back to 0.
    EXPECT_EQ(area_check(), QEL_ERRCODE_AREA_NOT_EMPTY);

    // An area no value holds yet is discarded by raising its count to 1 and releasing it.
    a->refcount = 1;
    EXPECT_EQ(area_free(a), 0);
    z->refcount = 1;
    EXPECT_EQ(area_free(z), 0);
    EXPECT_EQ(area_check(), 0);
}

TEST_F(ValueTest, AreaIntegersAreLittleEndian)
{
    area_t a = nullptr;
    ASSERT_EQ(area_alloc(&a, 16), 0);
    value_t holder = make();
    ASSERT_EQ(value_set_area(holder, a), 0);
    EXPECT_EQ(a->refcount, 1);

    ASSERT_EQ(area_write_integer(a, 0, 0x11223344, 4), 0);
    // Viewed as unsigned char because plain char may be signed, and a byte above 127 would then
    // compare as a negative number. The pointer stays good for the whole test since the area is
    // not reallocated.
    const unsigned char* bytes = reinterpret_cast<unsigned char*>(area_get_buffer(a));
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[2], 0x22);
    EXPECT_EQ(bytes[3], 0x11);
    integer_t n = 0;
    // The two lowest bytes are 0x44 and 0x33. The first is the low one, which gives 0x3344.
    ASSERT_EQ(area_read_integer(a, 0, &n, 2), 0);
    EXPECT_EQ(n, 0x3344);
    ASSERT_EQ(area_read_integer(a, 3, &n, 1), 0);
    EXPECT_EQ(n, 0x11);
    ASSERT_EQ(area_read_integer(a, 0, &n, 4), 0);
    EXPECT_EQ(n, 0x11223344);

    // Widths 1 and 2 read unsigned; width 4 the full signed value.
    ASSERT_EQ(area_write_integer(a, 4, -1, 1), 0);
    ASSERT_EQ(area_read_integer(a, 4, &n, 1), 0);
    EXPECT_EQ(n, 255);
    EXPECT_EQ(bytes[5], 0);  // only one byte written
    // -2 is stored as the bytes 0xFE and 0xFF. Read back unsigned they are 0xFFFE, or 65534, so
    // narrow widths do not return a negative number that was written.
    ASSERT_EQ(area_write_integer(a, 4, -2, 2), 0);
    ASSERT_EQ(area_read_integer(a, 4, &n, 2), 0);
    EXPECT_EQ(n, 65534);
    ASSERT_EQ(area_write_integer(a, 4, -5, 4), 0);
    ASSERT_EQ(area_read_integer(a, 4, &n, 4), 0);
    EXPECT_EQ(n, -5);

    // Any other width means 4, bounds included.
    ASSERT_EQ(area_write_integer(a, 8, 0x01020304, 3), 0);
    EXPECT_EQ(bytes[11], 0x01);
    ASSERT_EQ(area_read_integer(a, 8, &n, 7), 0);
    EXPECT_EQ(n, 0x01020304);
    // Three bytes from 13 would end at 16 and fit, but the width counts as 4 and 13 + 4 is 17. The
    // bound is checked after the width has been replaced.
    EXPECT_EQ(area_read_integer(a, 13, &n, 3), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_read_integer(a, 13, &n, 0), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    release({holder});
    EXPECT_EQ(area_check(), 0);
}

TEST_F(ValueTest, AreaCopiesMayOverlap)
{
    area_t a = nullptr;
    ASSERT_EQ(area_alloc(&a, 16), 0);
    area_t b = nullptr;
    ASSERT_EQ(area_alloc(&b, 4), 0);
    value_t va = make();
    value_t vb = make();
    ASSERT_EQ(value_set_area(va, a), 0);
    ASSERT_EQ(value_set_area(vb, b), 0);
    ASSERT_EQ(area_write(a, 0, "ABCDEFGHIJKLMNOP", 16), 0);
    // Source 0 to 7 and destination 4 to 11 share four bytes. A plain copy from front to back
    // would read bytes it had already overwritten and give ABCD three times. The expected text has
    // ABCDEFGH intact from offset 4.
    ASSERT_EQ(area_copy_area(a, 4, a, 0, 8), 0);
    EXPECT_EQ(std::string(area_get_buffer(a), 16), "ABCDABCDEFGHMNOP");
    // The same overlap in the other direction, where a copy from back to front would do the
    // damage. Both directions have to work.
    ASSERT_EQ(area_copy_area(a, 0, a, 4, 8), 0);
    EXPECT_EQ(std::string(area_get_buffer(a), 16), "ABCDEFGHEFGHMNOP");
    ASSERT_EQ(area_copy_area(b, 0, a, 12, 4), 0);
    EXPECT_EQ(std::string(area_get_buffer(b), 4), "MNOP");
    // Each side has its own bounds check: here the destination ends at 5 in an area of 4, and in
    // the next call the source ends at 17 in an area of 16. Neither call changes b.
    EXPECT_EQ(area_copy_area(b, 1, a, 0, 4), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(area_copy_area(b, 0, a, 13, 4), QEL_ERRCODE_AREA_OUT_OF_RANGE);
    EXPECT_EQ(std::string(area_get_buffer(b), 4), "MNOP");
    EXPECT_EQ(output(vb), "MNOP");
    EXPECT_EQ(dump(vb), "AREA(4)[MNOP]");

    value_t vc = make();
    ASSERT_EQ(value_copy_value(vc, va), 0);
    EXPECT_EQ(a->refcount, 2);
    // Drops one of the two holds without telling va or vc, each of which will still give one back.
    // The count is therefore restored before they are released.
    EXPECT_EQ(area_free(a), 1);  // another holder remains
    a->refcount = 2;             // give the hold back for the values
    release({va, vb, vc});
    EXPECT_EQ(area_check(), 0);
}

}  // namespace
