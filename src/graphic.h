// The graphics context: the window, its render thread, the request ring and the graphics functions.
#pragma once

// Start-up hook, run by qel_init in the documented module order; returns 0.
int graphic_init();
// Releases everything the module holds (run by qel_done before the interpreter's state is freed).
int graphic_done();
// The leak check: MEMORY_NOT_EMPTY while the module still holds anything, else 0.
int graphic_check();
