// The software synthesizer: unit sets, players, play strings and playbacks.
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

// Stops every playback and waits until each has ended; 0.
int audio_stop();
// Parses a play string (`length` bytes) and plays the notes: on the device, or rendered into the file
// `filename` (WAV, or text with A_TEXT) before returning.  0, or -1 for a bad set or play string.
int audio_play(const char* mml, int length, int flags, int aunitset_index, const char* filename);
// Frames from the start of the saved notes to the end of the last one; 0 when none are saved.
std::int64_t audio_saved_length();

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
