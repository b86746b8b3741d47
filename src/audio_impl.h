// What the parts of the synthesizer share: the unit, register, note and playback records, the rules by
// which the interpreter thread and the renderer share them, and the calls between the parts.
//
//   audio_synth.cpp       rendering: a playback's notes through their units into 16-bit samples; run
//                         by the device's callback, or by the interpreter when it renders into a
//                         file; it allocates nothing and knows no device
//   audio_device.cpp      the SDL audio device: one thread per playback that holds the device open
//                         while the device's callback renders the playback block by block
//   audio_playstring.cpp  the play-string language: text into notes, handed to a receiver
//   audio_units.cpp       the unit sets and the functions that build units
//   audio_player.cpp      players, saved notes and playbacks, rendering into files, the module's start
//                         and stop
//   audio_lib.cpp         the built-in functions, over the operations of audio.h alone
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio.h"

// --- Units ------------------------------------------------------------------------------------------

// Waveform kinds (osc.type) and input combinations (osc.mod): the high 8 bits.
enum : std::uint32_t {
    KIND_MASK = 0xFF000000u,
    PARAM_MASK = 0x00FFFFFFu,
    A_SIN = 0x00000000u,
    A_TRIANGLE = 0x01000000u,
    A_SQUARE = 0x02000000u,
    A_PULSE = 0x03000000u,
    A_SAWUP = 0x04000000u,
    A_SAWDOWN = 0x05000000u,
    A_RANDOM = 0x06000000u,
    A_NOISE = 0x07000000u,
    A_ZERO = 0x08000000u,
    A_HIGH = 0x09000000u,
    A_INPULSE = 0x0A000000u,
    A_EXTIN = 0x0B000000u,
    A_DATA = 0x0C000000u,
};
enum : std::uint32_t {
    A_PHASE = 0x00000000u,
    A_FREQ = 0x01000000u,
    A_NULL = 0x02000000u,
    A_REV = 0x03000000u,
    A_ABS = 0x04000000u,
    A_INV = 0x05000000u,
    A_SIGN = 0x06000000u,
    A_CLIP = 0x07000000u,
    A_ADD = 0x08000000u,
    A_SUB = 0x09000000u,
    A_MUL = 0x0A000000u,
    A_AND = 0x0B000000u,
    A_OR = 0x0C000000u,
    A_XOR = 0x0D000000u,
    A_AVE = 0x0E000000u,
    A_PER = 0x0F000000u,
    A_MIN = 0x10000000u,
    A_MAX = 0x11000000u,
    A_LT = 0x12000000u,
    A_GT = 0x13000000u,
};

constexpr int AUNITSET_NUM = 64;
constexpr int AUNIT_OUT_NUM = 8;
constexpr int AUNIT_POINT_NUM = 16;  // envelope and filter points; also the filter ring's length
constexpr integer_t FULL_SCALE = 32767;
constexpr integer_t UNITY = 1024;

struct envpoint {
    integer_t step;
    integer_t amp;
    integer_t flags;
};

struct aunit_filpoint {
    integer_t amp;
    integer_t flags;
};

struct aunit_filter {
    int num;
    aunit_filpoint points[AUNIT_POINT_NUM];
};

struct aunit {
    aunit* next;
    int index;
    integer_t flags;
    struct {
        integer_t amp;
        integer_t freq;
        integer_t phase;
        integer_t type;
        integer_t mod;
        integer_t flags;
    } osc;
    int outnum;
    struct {
        integer_t amp;
        struct aunit* aunit;  // nullptr: the final mix
    } outs[AUNIT_OUT_NUM];
    // Scratch fields of the renderer, filled anew for each sample of each note.
    struct {
        int num;
        integer_t amp;
        struct aunit* aunit;  // the source of an A_EXTIN waveform (set by AOSC, not scratch)
    } in;
    struct {
        integer_t amp;
    } out;
    struct {
        int num;
        envpoint points[AUNIT_POINT_NUM];
    } envelope;
    struct {
        aunit_filter forward;
        aunit_filter backward;
    } filter;
};

// The per-note state of one unit.  A new record is all zeros.
struct aunit_regs {
    aunit_regs* next;
    aunit* unit;
    integer_t out_amp;
    int envelope_index;
    int buffer_index;
    integer_t buffer_out[AUNIT_POINT_NUM];
    // The envelope level last computed, for the position and the block it was computed in: the level
    // changes only when the position does (every steplen / 1024 samples), and the unit only between
    // blocks.
    std::uint32_t level_block;
    integer_t level_pos;
    integer_t level;
};

struct aunitset {
    int num;  // the last index issued
    aunit* aunits;  // newest first
};

// --- Notes and playbacks ----------------------------------------------------------------------------

// Division by a divisor that stays the same over many samples (the sampling frequency, a note's
// length), done as a multiplication: q = high 64 bits of magic * |v|, with magic = 2^64 / d rounded
// up, is exact for every 32-bit |v| and every divisor from 2 on.  It gives C's quotient, rounded
// toward zero, so muldiv_by gives exactly what muldiv does.
class audio_divider {
public:
    audio_divider() = default;
    explicit audio_divider(integer_t d) : d_(d), magic_(d > 1 ? UINT64_MAX / static_cast<std::uint64_t>(d) + 1 : 0) {}

    integer_t divisor() const { return d_; }

    integer_t quot(integer_t v) const
    {
        if (magic_ == 0)
            return v / d_;
        const std::uint32_t n = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        const auto q = static_cast<std::uint32_t>((static_cast<unsigned __int128>(magic_) * n) >> 64);
        return v < 0 ? integer_neg_wrap(static_cast<integer_t>(q)) : static_cast<integer_t>(q);
    }

    // The same for a 64-bit dividend and a divisor from 2 on, exact while |n| * d < 2^64.
    std::int64_t quot_wide(std::int64_t n) const
    {
        const std::uint64_t a = n < 0 ? 0u - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        const auto q = static_cast<std::int64_t>((static_cast<unsigned __int128>(magic_) * a) >> 64);
        return n < 0 ? -q : q;
    }

private:
    integer_t d_ = 1;
    std::uint64_t magic_ = 0;
};

struct player {
    player* next;
    player* nextplayer;
    aunit_regs* pool;
    int duplicate;
    player* head;
    int aunitset_index;
    aunit_regs* regs;
    integer_t amp;
    integer_t freq;
    std::int64_t step;  // start, in frames from the start of the playback
    integer_t stepbase;
    integer_t steplen;
    audio_divider stepbase_div;
    audio_divider steplen_div;
};

// A playback.  Which side owns which field is set out below.
struct audio_data {
    audio_data* next;
    std::atomic<int> finished;
    int num;
    int samplefreq;
    int channels;
    int samples;
    std::int64_t length;
    std::int64_t step;
    player* ready;
    player* busy;
    player* complete;
    void* device;  // what the device holds for this playback; nullptr when it never reached one
    audio_divider samplefreq_div;
    std::uint32_t block;  // blocks rendered so far
};

constexpr int AUDIO_SAMPLES = 256;

// --- What the renderer shares with the interpreter thread -------------------------------------------
//
// The renderer is the device's callback while a playback sounds on the device, or the interpreter
// thread itself while it renders into a file.  Every field the two threads share is one of these, with its rule:
//
// - The unit sets and their units (audio_units.cpp), every field of a set and of a unit but the
//   scratch fields: the interpreter is their only writer and changes them only under unit_lock, a few
//   field writes at a time; the renderer holds unit_lock over each block (calc_frames), so a block sees
//   every unit either before or after a change.  The interpreter reads them without the lock.  Units
//   go back to their pool only while nothing plays.
// - The units' scratch fields (aunit::in.num, in.amp, out): the renderer's, under unit_lock; the
//   interpreter never reads them.  The renderer's own scratch (audio_synth.cpp) follows the same rule,
//   so one serves every playback.
// - audio_data::finished: atomic.  0 while the playback plays; set to 1 by whichever side ends it (the
//   renderer after the last note, the device when it lets go, the interpreter to stop it) and polled
//   by the others, with release stores and acquire loads.
// - audio_data's lists (ready, busy, complete) with the links of their notes (player::next and
//   nextplayer), step and block, and the notes' register records (player::regs and the pool of each
//   chain's first note): the renderer's alone while the playback plays; the interpreter's before it
//   starts and again once audio_device_release has returned.
// - Every other field of a playback and of its notes: written by the interpreter before the playback
//   starts and only read afterwards, except audio_data::next and device, which the renderer never
//   touches.
// - Loaded recordings (sound.h), read by the renderer for A_DATA: the interpreter changes the sound
//   table only after stopping every playback (audio_open, audio_close).
extern aunitset aunitsets[AUNITSET_NUM];
extern std::mutex unit_lock;

// --- Rendering (audio_synth.cpp) --------------------------------------------------------------------

// Renders the next `n` samples of a playback into `frames` (frames of `channels` equal samples), marks
// the playback finished after its last note, and answers the number of samples written.  A finished
// playback renders silence.  Takes unit_lock for the block; allocates nothing.
int calc_frames(audio_data* ad, std::int16_t* frames, int n);

// --- The device (audio_device.cpp) ------------------------------------------------------------------

// Starts sounding a playback on the device, which renders it through calc_frames from a thread of its
// own and sets `finished` when it lets go (at the playback's end, or when the interpreter stops).
// False when there is no device or no thread: the caller then ends the playback itself.
bool audio_device_start(audio_data* ad);
// Waits until the device has let go of a finished playback: after it no callback renders it.
void audio_device_release(audio_data* ad);
// At shutdown: the next playback starts the device anew.
void audio_device_done();

// --- Play strings (audio_playstring.cpp) ------------------------------------------------------------

// The settings of the play-string language that last from one string to the next.
struct audio_playstring_state_t {
    int octave = 3;
    integer_t length = 4;   // the default length, as the divisor of a whole note
    integer_t volume = 1024;
    integer_t tempo = 120;  // quarter notes per minute
};

// One note or rest of a play string.
struct audio_note_t {
    integer_t freq;         // whole Hz; 0 for a rest
    std::int64_t duration;  // in 64ths of a whole note, dots included
    integer_t tempo;
    integer_t volume;       // 1024 = 1.0
    int aunitset_index;
};

// Where the parser hands what it reads.  `note` answers 0, or -1 when the note cannot be kept, which
// ends the parse with -1.  A chord's notes come between chord_open and chord_close.
class audio_note_receiver_t {
public:
    virtual int note(const audio_note_t& n) = 0;
    virtual void chord_open() = 0;
    virtual void chord_close() = 0;

protected:
    ~audio_note_receiver_t() = default;
};

// Reads `length` bytes of a play string, starting with unit set `aunitset_index`, handing every note
// to `receiver` and keeping octave, length, volume and tempo in `play`.  Answers 0, or -1 at the
// first error (an unknown character, a set above 63, a length of 0, a nested or unmatched parenthesis,
// a chord left open, or a note the receiver refuses); the notes before it have been handed over.
int audio_playstring_parse(const char* s, int length, int aunitset_index, audio_playstring_state_t& play,
                           audio_note_receiver_t& receiver);

// --- Unit sets (audio_units.cpp) --------------------------------------------------------------------

// The set an argument names (-1 the default set), or -1 outside 0..63.
int audio_set_index(int aunitset_index);
// Returns every unit of set `index` to the pool.  Nothing may play.
void audio_set_clear(int index);
// At shutdown, after every set is cleared: the default set is 0 again and the pool is freed.
void audio_units_done();
// MEMORY_NOT_EMPTY while a set holds units, else 0.
int audio_units_check();

// --- Playbacks (audio_player.cpp) -------------------------------------------------------------------

// Releases every finished playback; answers the number still playing.
int audiodata_list_clean();
// Marks every playback finished and waits until each is released.
void audiodata_list_stop();
