// Images: the table of images, their pixel formats, draw tables and copy bitmaps.
#pragma once

// Start-up hook, run by qel_init in the documented module order; returns 0.
int image_init();
// Releases everything the module holds (run by qel_done before the interpreter's state is freed).
int image_done();
// The leak check: MEMORY_NOT_EMPTY while the module still holds anything, else 0.
int image_check();
