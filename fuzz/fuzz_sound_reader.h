// Shared body of the sound-file reader fuzz targets: the input becomes a file that is opened as a
// recording of the given type; a recording that loads is read frame by frame and peeked at, then
// freed.  Nothing may crash, hang, leak or allocate more than the file can justify.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory.h"
#include "sound.h"

inline int fuzz_sound_reader(sound_type_t type, const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/qel_fuzz_sound_" + std::to_string(getpid());
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr || std::fwrite(data, 1, size, fp) != size || std::fclose(fp) != 0)
        std::abort();

    memory_init();
    // A file of at most a few kilobytes justifies far less than this.
    memory_limit_set(64L << 20);
    if (sound_init() < 0)
        std::abort();
    sound_t s = sound_create(type, 0);
    if (s == nullptr)
        std::abort();
    if (sound_ropen(s, path.c_str()) == 0) {
        std::int16_t frame[8];
        const int channels = sound_get_channels(s);
        for (int i = 0; i < sound_get_samplenum(s) + 2 && i < 4096; ++i) {
            if (channels <= 8 && sound_read(s, frame, 1) != 0)
                std::abort();
            (void)sound_peek(s, i, frame, 2);
        }
    }
    (void)sound_destroy(s);
    memory_limit_set(0);
    if (sound_done() < 0 || sound_check() < 0 || memory_check() < 0)
        std::abort();
    return 0;
}
