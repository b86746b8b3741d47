// The counted allocator: every record of the program is allocated here, so that the leak check at
// shutdown can find anything a module forgot to release.
#pragma once

#include <cstddef>

// Empties the block list, sets the ceiling and reads the failure-injection setting (QEL_FAIL_ALLOC=N
// makes the N-th allocation fail, for robustness tests).  The ceiling is QEL_MEMORY_LIMIT (bytes, with
// an optional K, M or G; 0 for none), or half of the physical memory when that is not set.
void memory_init();
// Nothing to release: blocks belong to their modules.  In the failure-injection mode it reports on
// standard error when the chosen allocation was never reached.  Returns 0.
int memory_done();
// MEMORY_NOT_EMPTY while any block is live.
int memory_check();

// Kinds of block the allocator can walk: the collector looks for unreachable values and arrays.
enum memory_tag_t : int {
    MEMORY_TAG_NONE = 0,
    MEMORY_TAG_VALUE = 1,
    MEMORY_TAG_ARRAY = 2,
    MEMORY_TAG_NUM = 3,
};

// A block of `size` bytes (uninitialised), or nullptr when the system allocator fails or the size is
// negative.
void* memory_alloc(long size);
// The same, marked with a tag that memory_walk can select.
void* memory_alloc_tagged(long size, memory_tag_t tag);
// Calls `visit` for every live block carrying `tag`; the visitor must not allocate or free blocks.
template <typename Visit>
void memory_walk(memory_tag_t tag, Visit visit);
// Releases a block from memory_alloc; MEMORY_INVALID_TYPE (and nothing done) for a block without the
// header magic.  Releasing nullptr does nothing.
int memory_free(void* p);

// Number of live blocks, and the number of allocations attempted since memory_init.
int memory_alloc_num();
long memory_alloc_count();

// Bytes held by live blocks, headers included, and the ceiling on them (0: none) beyond which
// allocations fail as the system allocator's would.  memory_init sets the ceiling; runs that must
// stay within a smaller budget (fuzzing) set their own afterwards.
// Read on every allocation and by value_collect_due, so inline; only this module writes it.
extern long memory_live_bytes;
inline long memory_bytes()
{
    return memory_live_bytes;
}
// The size in the environment variable `name`: a number of bytes with an optional K, M or G (powers of
// 1024).  -1 when it is not set or not such a number.
long memory_size_from_environment(const char* name);
// The live total at which an allocation raises the executor's attention flag: the collector's mark,
// which the value module sets.  Read between statements, so inline; only this module writes it.
extern long memory_watch_bytes;
void memory_watch_set(long bytes);
inline bool memory_watch_reached()
{
    return memory_live_bytes >= memory_watch_bytes;
}
void memory_limit_set(long bytes);
long memory_limit();

// The live blocks of one tag as a list, newest first, for memory_walk: the first block's bytes, and
// the bytes of the block after the one given (nullptr at the end).
void* memory_first(memory_tag_t tag);
void* memory_next(void* p);

template <typename Visit>
void memory_walk(memory_tag_t tag, Visit visit)
{
    for (void* p = memory_first(tag); p != nullptr; p = memory_next(p))
        visit(p);
}
