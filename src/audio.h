// The software synthesizer: unit sets, players, play strings and playbacks, and the recordings its
// A_DATA waveform plays (kept as sound objects, sound.h).
//
// Units are built on the interpreter thread and read by the thread that renders a playback (SDL's
// audio callback, or the interpreter itself when rendering into a file).  Every change of a unit is
// made under the unit lock, which the renderer holds for one block of frames, so a block sees each
// unit either before or after a change.  Only one playback sounds at a time.
#pragma once

#include <cstdint>

#include "qeltypes.h"

// Flags of the unit and play functions, as scripts see them.
enum : integer_t {
    A_FIXED = 0x1,
    A_ENVCLEAR = 0x2,
    A_ENVFDOUT = 0x4,
    A_ENVFDIN = 0x8,
    A_ENVFIXED = 0x10,
    A_FILCLEAR = 0x20,
    A_FILFIXED = 0x40,
    A_FILINC = 0x80,
    A_FILDEC = 0x100,
    A_SAVE = 0x200,
    A_NEW = 0x400,
    A_REMAIN = 0x800,
    A_STEREO = 0x1000,
    A_TEXT = 0x2000,
};

// The highest sampling frequency: a whole note at tempo 1 must count its samples in 32 bits.
constexpr integer_t AUDIO_SAMPLEFREQ_MAX = 2147483647 / 240;

// v * m / d without forming v * m: (v / d) * m + ((v % d) * m) / d in wrapping 32-bit arithmetic,
// division rounding toward zero.  A zero divisor gives 0, so that no input can trap.
constexpr integer_t muldiv(integer_t v, integer_t m, integer_t d)
{
    if (d == 0)
        return 0;
    if (d == -1)  // the one quotient that leaves 32 bits
        return integer_neg_wrap(integer_mul_wrap(v, m));
    return integer_add_wrap(integer_mul_wrap(v / d, m), integer_mul_wrap(v % d, m) / d);
}

// Start-up hook: the module itself starts on the first audio call.  Returns 0.
int audio_init();
// Stops and releases every playback, clears every unit set, drops saved notes and frees the pools.
int audio_done();
// The leak check: MEMORY_NOT_EMPTY while units, playbacks or saved notes remain, else 0.
int audio_check();

// The value of a waveform (kind in the high 8 bits of `type`, parameter in the low 24) at phase
// `deg` (1024 steps a cycle), full scale 32767.  Recordings for A_DATA are read at sampling
// frequency `samplefreq`.
integer_t audio_waveform(integer_t type, integer_t deg, integer_t samplefreq);

// Unit sets.  A set argument of -1 means the default set; a set outside 0..63 answers -1, as do an
// unknown unit, a point number above 15, a filter type other than 0 and 1, a full route table and a
// failed allocation.  Each answers 0 on success (audio_unit the new unit's number).
int audio_unitset(int aunitset_index);  // makes the set the default; -1 selects set 0
int audio_unit(int output, int amp, int flags, int aunitset_index);
int audio_osc(int index, int amp, int freq, int phase, int type, int mod, int flags, int aunitset_index);
int audio_addout(int index, int output, int amp, int flags, int aunitset_index);
int audio_envpoint(int index, int n, int step, int amp, int flags, int aunitset_index);
int audio_envcopy(int index, int source, int flags, int aunitset_index);
int audio_filpoint(int index, int type, int n, int amp, int flags, int aunitset_index);
int audio_filcopy(int index, int source, int flags, int aunitset_index);
// Stops all playback, drops the saved notes and empties the set (every set when negative).
int audio_clear(int aunitset_index);

// Stops every playback and waits until each has ended; 0.
int audio_stop();
// Waits until nothing plays, or the user interrupts (which stops the playback); 0.
int audio_wait();
// The number of playbacks still playing.
int audio_playnum();
// The sampling frequency of later playbacks; setting 0 or below restores 44100, and a rate above
// AUDIO_SAMPLEFREQ_MAX answers -1 and changes nothing.
int audio_getsamplefreq();
int audio_setsamplefreq(int samplefreq);
// Parses a play string (`length` bytes) and plays the notes: on the device, or rendered into the file
// `filename` (WAV, or text with A_TEXT) before returning.  0, or -1 for a bad set or play string.
int audio_play(const char* mml, int length, int flags, int aunitset_index, const char* filename);
// Frames from the start of the saved notes to the end of the last one; 0 when none are saved.
std::int64_t audio_saved_length();
// Stops all playback (a note may be reading a recording) and loads a recording for A_DATA, a text
// sound with A_TEXT in `flags`, else WAV: answers its index with its length in milliseconds in
// *lengthp, or -1 with 0 when it cannot be loaded.
int audio_open(const char* filename, integer_t* lengthp, integer_t flags);
// Stops all playback and frees the recording `index`; answers the index, or -1 when no sound has it.
int audio_close(int index);

// Built-in functions; none fails with an error code except APLAY with a file name while system
// functions are off (FORMULA_UNSUPPORTED_FUNCTION).
int function_astop(value_t* valuep, value_t args);
int function_aclear(value_t* valuep, value_t args);
int function_asound(value_t* valuep, value_t args);
int function_asndstat(value_t* valuep, value_t args);
int function_aplaynum(value_t* valuep, value_t args);
int function_await(value_t* valuep, value_t args);
int function_aunitset(value_t* valuep, value_t args);
int function_aunit(value_t* valuep, value_t args);
int function_aosc(value_t* valuep, value_t args);
int function_aaddout(value_t* valuep, value_t args);
int function_aenvpoint(value_t* valuep, value_t args);
int function_aenvcopy(value_t* valuep, value_t args);
int function_afilpoint(value_t* valuep, value_t args);
int function_afilcopy(value_t* valuep, value_t args);
int function_aplay(value_t* valuep, value_t args);
// AOPEN(file name, flags): loads a recording (a text sound with A_TEXT, else WAV); two INTEGERs, the
// index and the length in milliseconds, or -1 and 0.  FORMULA_UNSUPPORTED_FUNCTION while system
// functions are off, FORMULA_LESS_PARAMETER without a name, VALUE_INVALID_TYPE for another type or the
// null string.
[[nodiscard]] int function_aopen(value_t* valuep, value_t args);
// ACLOSE(index): frees a loaded recording; the index, or -1 when no sound has it.
// FORMULA_LESS_PARAMETER without an index, VALUE_INVALID_TYPE for another type.
[[nodiscard]] int function_aclose(value_t* valuep, value_t args);
