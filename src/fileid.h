// File ids: the table of buffered streams that scripts name by small integers, and the file, descriptor and socket functions.
#pragma once

// Start-up hook, run by qel_init in the documented module order; returns 0.
int fileid_init();
// Releases everything the module holds (run by qel_done before the interpreter's state is freed).
int fileid_done();
// The leak check: MEMORY_NOT_EMPTY while the module still holds anything, else 0.
int fileid_check();
