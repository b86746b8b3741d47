// The counted allocator: every record of the program is allocated here, so that the leak check at
// shutdown can find anything a module forgot to release.
#pragma once

#include <cstddef>

// Empties the block list and reads the failure-injection setting (QEL_FAIL_ALLOC=N makes the N-th
// allocation fail, for robustness tests).
void memory_init();
// Nothing to release: blocks belong to their modules.  In the failure-injection mode it reports on
// standard error when the chosen allocation was never reached.  Returns 0.
int memory_done();
// MEMORY_NOT_EMPTY while any block is live.
int memory_check();

// A block of `size` bytes (uninitialised), or nullptr when the system allocator fails or the size is
// negative.
void* memory_alloc(int size);
// Releases a block from memory_alloc; MEMORY_INVALID_TYPE (and nothing done) for a block without the
// header magic.  Releasing nullptr does nothing.
int memory_free(void* p);

// Number of live blocks, and the number of allocations attempted since memory_init.
int memory_alloc_num();
long memory_alloc_count();
