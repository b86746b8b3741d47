// Sound objects: recordings held in memory and files being rendered, in the WAV and text formats.
#pragma once

// Start-up hook, run by qel_init in the documented module order; returns 0.
int sound_init();
// Releases everything the module holds (run by qel_done before the interpreter's state is freed).
int sound_done();
// The leak check: MEMORY_NOT_EMPTY while the module still holds anything, else 0.
int sound_check();
