// Coverage-guided fuzz target for the WAV reader (see fuzz_sound_reader.h).
#include "fuzz_sound_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_sound_reader(SOUND_TYPE_WAV, data, size);
}
