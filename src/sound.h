// Sound objects: recordings held in memory and files being rendered, in the WAV and text formats.
//
// Objects live in a table of 128 slots whose index is the number scripts use.  They are created, read
// and closed on the interpreter thread; while a playback sounds, its callback thread may read the
// frames of loaded recordings through sound_peek, so a loaded object never changes while anything
// plays (AOPEN and ACLOSE stop all playback first).
#pragma once

#include <cstdint>

enum sound_type_t : int {
    SOUND_TYPE_UNKNOWN = 0,
    SOUND_TYPE_WAV = 1,
    SOUND_TYPE_TEXT = 2,
};

constexpr int SOUND_NUM = 128;

struct sound;
using sound_t = sound*;

// Start-up hook: empties the table; returns 0.
int sound_init();
// Destroys every object.  Returns 0.
int sound_done();
// The leak check: MEMORY_NOT_EMPTY while any slot is occupied, else 0.
int sound_check();

// A zeroed object of `type` in the lowest empty slot; nullptr for an unknown type, a full table or no
// memory (nothing changes then).
sound_t sound_create(sound_type_t type, unsigned flags);
// Empties the object's slot, frees its frames, closes its file and frees it; -1 for nullptr.
int sound_destroy(sound_t sound);
// The object's slot, -1 for nullptr.
int sound_get_index(sound_t sound);
// The object in slot `index`, nullptr when empty or outside 0..127.
sound_t sound_get_sound(int index);
// Frames per second, samples per frame, and the number of frames of an object; 0 for nullptr.
int sound_get_samplefreq(sound_t sound);
int sound_get_channels(sound_t sound);
int sound_get_samplenum(sound_t sound);

// The six format operations, dispatched by the object's type; each answers 0, or -1 for nullptr, an
// object of the unknown type or a failure.  ropen loads a whole file and closes it again (a failure
// leaves the object empty); wopen creates a file and writes its header for `samplenum` frames; read
// copies `num` frames from the current frame on as 16-bit samples (frames outside the recording are
// zeros); write stores `num` frames of 16-bit samples; rclose drops the loaded frames; wclose pads the
// file to its announced length and closes it.
int sound_ropen(sound_t sound, const char* filename);
int sound_wopen(sound_t sound, const char* filename, int samplefreq, int channels, int bits, int samplenum);
int sound_read(sound_t sound, std::int16_t* frames, int num);
int sound_write(sound_t sound, const std::int16_t* frames, int num);
int sound_rclose(sound_t sound);
int sound_wclose(sound_t sound);

// Reads frame `frame` of a loaded recording into `samples` (at most `max` channels, as 16-bit values)
// without moving the current frame, so that the audio callback can read while nothing else changes
// the object.  Answers the number of channels stored, 0 outside the recording.
int sound_peek(sound_t sound, int frame, std::int16_t* samples, int max);
