#pragma once

#include <cstddef>

// Where the line editor gets its key bytes and sends its output.  The
// defaults read the standard input descriptor and write the standard output
// descriptor unbuffered with write(2); tests install scripted replacements.
struct lineedit_io {
    // Returns the next key byte (0..255), or -1 at end of input or on error.
    int (*read_byte)(void *ctx);
    // Writes len bytes of data.
    void (*write_bytes)(void *ctx, const char *data, std::size_t len);
    // Passed unchanged to both callbacks; owned by whoever installed the hooks.
    void *ctx;
    // Terminal put in raw mode for the duration of each readline call, or -1
    // for none; a descriptor that is not a terminal is left alone.
    int terminal_fd;
};

// Installs a copy of *io as the editor's key source and output sink, or
// restores the standard descriptors when io is nullptr.
void lineedit_set_io(const lineedit_io *io);
