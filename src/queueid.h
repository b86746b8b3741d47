// Queues: the double-ended queues of values that scripts name by queue ids, and their functions.
#pragma once

// Start-up hook, run by qel_init in the documented module order; returns 0.
int queueid_init();
// Releases everything the module holds (run by qel_done before the interpreter's state is freed).
int queueid_done();
// The leak check: MEMORY_NOT_EMPTY while the module still holds anything, else 0.
int queueid_check();
