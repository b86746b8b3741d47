// The text screen: direct escape-sequence output or a buffered, cursor-addressed frame of cells.
#pragma once

[[nodiscard]] int framebuf_init();
int framebuf_done();
// 0 suspends the terminal mode of the current screen, non-zero resumes it (around program runs).
int framebuf_enable(int enable);
// Writes a NUL-terminated text at the cursor (directly to qel_stdout when no frame buffer is open).
int framebuf_puts(const char* str);
