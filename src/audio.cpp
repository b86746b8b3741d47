#include "audio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "function.h"
#include "imath.h"
#include "memory.h"
#include "qellib.h"
#include "sdl.h"
#include "sound.h"
#include "value.h"

namespace {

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

struct filpoint {
    integer_t amp;
    integer_t flags;
};

struct filter {
    int num;
    filpoint points[AUNIT_POINT_NUM];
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
        filter forward;
        filter backward;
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

// Unit sets and the unit records in them change only on the interpreter thread, and only under
// unit_lock; the renderer holds the lock for a whole block, during which it also writes the units'
// scratch fields.  Reading a unit without the lock is safe on the interpreter thread except for the
// scratch fields, which it never reads.
aunitset aunitsets[AUNITSET_NUM];
int aunitset_default = 0;
aunit* aunit_pool = nullptr;
std::mutex unit_lock;

// --- Players and playbacks --------------------------------------------------------------------------

// Division by a divisor that stays the same over many samples (the sampling frequency, a note's
// length), done as a multiplication: q = high 64 bits of magic * |v|, with magic = 2^64 / d rounded
// up, is exact for every 32-bit |v| and every divisor from 2 on.  It gives C's quotient, rounded
// toward zero, so muldiv_by gives exactly what muldiv does.
class divider {
public:
    divider() = default;
    explicit divider(integer_t d) : d_(d), magic_(d > 1 ? UINT64_MAX / static_cast<std::uint64_t>(d) + 1 : 0) {}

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
    divider stepbase_div;
    divider steplen_div;
};

// A playback.  `finished` is the one field shared by the interpreter, the audio thread and the
// callback; the lists and `step` belong to the renderer while the playback plays and to the
// interpreter once its thread has been waited for.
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
    SDL_Thread* thread;
    divider samplefreq_div;
    std::uint32_t block;  // blocks rendered so far
};

constexpr int AUDIO_SAMPLES = 256;
constexpr integer_t SAMPLEFREQ_DEFAULT = 44100;
// A chain reserving more register records than this is treated as an allocation failure: its notes
// sound as plain sines instead of the interpreter allocating without bound.
constexpr std::int64_t REGS_PER_CHAIN_MAX = 65536;

integer_t sampling_freq = SAMPLEFREQ_DEFAULT;
player* playeres = nullptr;
audio_data* audiodata_list = nullptr;
player* player_pool = nullptr;
aunit_regs* aunit_regs_pool = nullptr;

// Play-string state that lasts across calls.
struct play_state {
    int octave = 3;
    integer_t length = 4;
    integer_t volume = 1024;
    integer_t tempo = 120;
    // While notes are saved: the next note's position, the rounding carry, the latest end seen, where
    // the next note is appended, and the first note of the chain being written.
    std::int64_t step = 0;
    integer_t stepmod = 0;
    std::int64_t max = 0;
    player** pp = &playeres;
    player* head = nullptr;
};
play_state play;

// The semitone of each note letter C D E F G A B.
constexpr int code2scale[7] = {0, 2, 4, 5, 7, 9, 11};
// The semitones of octave 9 in 1/1000 Hz: 1000 * 28160 * 2^((i - 9) / 12), rounded.
constexpr integer_t scale2freq[12] = {16744036, 17739688, 18794545, 19912127, 21096164, 22350607,
                                      23679643, 25087708, 26579501, 28160000, 29834481, 31608531};

// --- Arithmetic -------------------------------------------------------------------------------------

constexpr integer_t add(integer_t a, integer_t b)
{
    return integer_add_wrap(a, b);
}

constexpr integer_t sub(integer_t a, integer_t b)
{
    return integer_sub_wrap(a, b);
}

constexpr integer_t mul(integer_t a, integer_t b)
{
    return integer_mul_wrap(a, b);
}

// muldiv(v, m, 1024), the hot scaling.  While |m| < 2^21 the remainder's product (v % 1024) * m cannot
// wrap, and since both parts round toward zero and share the sign of v * m, they add up to v * m / 1024
// rounded toward zero, taken modulo 2^32: one 64-bit product and a shift, without a branch on v.
constexpr bool unity_near(integer_t m)
{
    return m > -(1 << 21) && m < (1 << 21);
}

constexpr integer_t muldiv_unity_near(integer_t v, integer_t m)
{
    const std::int64_t p = static_cast<std::int64_t>(v) * m;
    return static_cast<integer_t>((p + (p < 0 ? UNITY - 1 : 0)) >> 10);
}

constexpr integer_t muldiv_unity(integer_t v, integer_t m)
{
    if (unity_near(m))
        return muldiv_unity_near(v, m);
    return add(mul(v / UNITY, m), mul(v % UNITY, m) / UNITY);
}

// to[i] = muldiv(from[i], m, 1024), or to[i] += that when accumulating, over len values with one m:
// the way to scale is chosen once.  to may be from.
template <bool accumulate>
void scale_span(integer_t* to, const integer_t* from, integer_t m, int len)
{
    const auto apply = [to, from, len](auto scale) {
#pragma GCC unroll 4
        for (int i = 0; i < len; ++i)
            to[i] = accumulate ? add(to[i], scale(from[i])) : scale(from[i]);
    };
    if (m == UNITY) {
        if (accumulate || to != from)
            apply([](integer_t v) { return v; });
    } else if (unity_near(m)) {
        apply([m](integer_t v) { return muldiv_unity_near(v, m); });
    } else {
        apply([m](integer_t v) { return muldiv_unity(v, m); });
    }
}
static_assert(muldiv_unity(-1, 1) == 0 && muldiv_unity(-1025, 1) == -1 && muldiv_unity(1 << 30, 4096) == muldiv(1 << 30, 4096, 1024));
static_assert(muldiv(INT32_MIN, 512, FULL_SCALE) == static_cast<std::int64_t>(INT32_MIN) * 512 / FULL_SCALE &&
              muldiv(INT32_MAX, 512, FULL_SCALE) == static_cast<std::int64_t>(INT32_MAX) * 512 / FULL_SCALE);
static_assert(muldiv_unity(INT32_MIN, (1 << 21) - 1) == muldiv(INT32_MIN, (1 << 21) - 1, 1024) &&
              muldiv_unity(INT32_MAX, -(1 << 21) + 1) == muldiv(INT32_MAX, -(1 << 21) + 1, 1024) &&
              muldiv_unity(-1048575, 1 << 21) == muldiv(-1048575, 1 << 21, 1024));

// muldiv(v, m, d) for a positive divisor held in a divider; one division when v * m fits 32 bits, for
// the same reason as in muldiv_unity.
inline integer_t muldiv_by(integer_t v, integer_t m, const divider& d)
{
    const std::int64_t p = static_cast<std::int64_t>(v) * m;
    if (p >= INT32_MIN && p <= INT32_MAX)
        return d.quot(static_cast<integer_t>(p));
    const integer_t q = d.quot(v);
    const integer_t r = sub(v, mul(q, d.divisor()));
    return add(mul(q, m), d.quot(mul(r, m)));
}

// muldiv(v, 1024, sf), the phase after v / sf cycles, for v = v0, v0 + step, ... (wrapping as the
// products freq * t do) into phase[0..len).  While sf < 2^21 the remainder's product (v % sf) * 1024
// cannot wrap, so the result is v * 1024 / sf rounded toward zero, modulo 2^32.
void phases_of(integer_t v, integer_t step, const divider& sf, integer_t* phase, int len)
{
    if (sf.divisor() > 1 && sf.divisor() < (1 << 21)) {
        for (int i = 0; i < len; ++i, v = add(v, step))
            phase[i] = static_cast<integer_t>(sf.quot_wide(static_cast<std::int64_t>(v) * UNITY));
    } else {
        for (int i = 0; i < len; ++i, v = add(v, step))
            phase[i] = muldiv_by(v, UNITY, sf);
    }
}

std::uint32_t hash(std::uint32_t s)
{
    const std::uint32_t t = s ^ (s << 1);
    const std::uint32_t u = t ^ (t << 10);
    std::uint32_t x = s ^ (t << 10) ^ (u >> 3);
    x ^= x << 13;
    x ^= x >> 17;
    return (s >> 3) ^ x ^ (x << 5);
}

// The table sine over a whole cycle, indexed by a phase reduced to its cycle.
const std::array<integer_t, UNITY> sine_cycle = [] {
    std::array<integer_t, UNITY> table{};
    for (integer_t d = 0; d < UNITY; ++d)
        table[static_cast<std::size_t>(d)] = imath_isin(d);
    return table;
}();

// The phase within its cycle, 0..1023.  In two's complement the low ten bits are that remainder for
// negative phases too.
constexpr integer_t cycle_phase(integer_t deg)
{
    return deg & (UNITY - 1);
}

// The first half cycle of triangle(d, p), d from 0 to 511.
inline integer_t triangle_half(integer_t d, integer_t p)
{
    const integer_t w = p != 0 ? p : 512;
    // The symmetric triangle (peak at 256) and the plain saws (peak at 512) need no division: for
    // 0 <= v <= 256 every scaling below is exact.
    if (w == 512)
        return ((d <= 256 ? d : 512 - d) * FULL_SCALE) >> 8;
    if (w == 1024)
        return ((d >> 1) * FULL_SCALE) >> 8;
    const integer_t h = muldiv(w, 512, 1024);
    integer_t v;
    if (h >= d)
        // A peak at phase 0 is reached at once: the value there is the peak itself.
        v = h != 0 ? muldiv(d, 256, h) : 256;
    else
        v = muldiv(512 - d, 256, 512 - h);
    return muldiv(v, FULL_SCALE, 256);
}

// d is a phase within its cycle; the second half cycle mirrors the first.
inline integer_t triangle(integer_t d, integer_t p)
{
    return d > 511 ? -triangle_half(d - 512, p) : triangle_half(d, p);
}

inline integer_t sawup(integer_t d, integer_t p)
{
    return d > 512 ? -triangle(1024 - d, 1024 - p) : triangle(d, 1024 - p);
}

// A_RANDOM: the mean of p + 1 hashed values from the unreduced phase on.
inline integer_t random_value(integer_t deg, integer_t p)
{
    const integer_t n = p + 1;
    integer_t sum = 0;
    for (integer_t k = 0; k < n; ++k) {
        const auto s = static_cast<std::uint32_t>(deg) + 1u + 7u * static_cast<std::uint32_t>(k);
        sum = add(sum, static_cast<integer_t>(hash(s) % 65535u) - FULL_SCALE);
    }
    return sum / n;
}

// A_NOISE: one hashed value for every `p` steps of the unreduced phase (a whole cycle when p is 0).
inline integer_t noise_value(integer_t deg, integer_t p)
{
    const integer_t w = p != 0 ? p : 1024;
    const auto s = static_cast<std::uint32_t>(deg / w) + 1u;
    return static_cast<integer_t>(hash(s) % 65535u) - FULL_SCALE;
}

// The level of A_HIGH and A_INPULSE.
constexpr integer_t high_level(integer_t p)
{
    return muldiv(p != 0 ? p : 1024, FULL_SCALE, 1024);
}

integer_t data_sample(integer_t p, integer_t deg, integer_t sf)
{
    sound_t s = sound_get_sound(p);
    if (s == nullptr)
        return 0;
    // Phase to the recording's frame: an oscillator at 440 Hz replays it at its own speed.  Each step
    // rounds toward zero as a 32-bit scaling would, but in 64 bits: the step by 64000 / 28160000
    // (1 / 440) would otherwise wrap after the first few dozen samples of a note.
    const std::int64_t cycles = static_cast<std::int64_t>(deg) * sf / 1024;
    const std::int64_t frame = cycles * 64000 / 28160000 * sound_get_samplefreq(s) / sf;
    if (frame < 0 || frame > INT_MAX)
        return 0;
    std::int16_t samples[2] = {0, 0};
    const int n = sound_peek(s, static_cast<int>(frame), samples, 2);
    if (n == 0)
        return 0;
    // Recordings of more than two channels are heard through their first two.
    return n == 1 ? samples[0] : (samples[0] + samples[1]) / 2;
}

integer_t int_amp(integer_t type, integer_t deg, integer_t sf)
{
    const std::uint32_t kind = static_cast<std::uint32_t>(type) & KIND_MASK;
    const integer_t p = static_cast<integer_t>(static_cast<std::uint32_t>(type) & PARAM_MASK);
    const integer_t d = cycle_phase(deg);
    switch (kind) {
    case A_SIN:
        return sine_cycle[static_cast<std::size_t>(d)];
    case A_TRIANGLE:
        return triangle(d, p);
    case A_SQUARE:
        return d < 512 ? FULL_SCALE : -FULL_SCALE;
    case A_PULSE:
        return d < p ? FULL_SCALE : -FULL_SCALE;
    case A_SAWUP:
        return sawup(d, p);
    case A_SAWDOWN:
        return -sawup(d, p);
    case A_RANDOM:
        return random_value(deg, p);
    case A_NOISE:
        return noise_value(deg, p);
    case A_HIGH:
        return high_level(p);
    case A_INPULSE:
        return deg == 0 ? high_level(p) : 0;
    case A_DATA:
        return data_sample(p, deg, sf);
    default:  // A_ZERO, A_EXTIN (handled by the caller) and unknown kinds
        return 0;
    }
}

// int_amp over a span: w[i] is the waveform's value at phase deg[i], the kind chosen once for the span
// rather than for every sample.  w may be deg.
void waveform_span(integer_t type, const integer_t* deg, integer_t* w, int len, integer_t sf)
{
    const std::uint32_t kind = static_cast<std::uint32_t>(type) & KIND_MASK;
    const integer_t p = static_cast<integer_t>(static_cast<std::uint32_t>(type) & PARAM_MASK);
    const auto each = [deg, w, len](auto value) {
#pragma GCC unroll 4
        for (int i = 0; i < len; ++i)
            w[i] = value(deg[i]);
    };
    switch (kind) {
    case A_SIN:
        each([](integer_t x) { return sine_cycle[static_cast<std::size_t>(cycle_phase(x))]; });
        break;
    case A_TRIANGLE:
        each([p](integer_t x) { return triangle(cycle_phase(x), p); });
        break;
    case A_SQUARE:
        each([](integer_t x) { return cycle_phase(x) < 512 ? FULL_SCALE : -FULL_SCALE; });
        break;
    case A_PULSE:
        each([p](integer_t x) { return cycle_phase(x) < p ? FULL_SCALE : -FULL_SCALE; });
        break;
    case A_SAWUP:
        each([p](integer_t x) { return sawup(cycle_phase(x), p); });
        break;
    case A_SAWDOWN:
        each([p](integer_t x) { return -sawup(cycle_phase(x), p); });
        break;
    case A_RANDOM:
        each([p](integer_t x) { return random_value(x, p); });
        break;
    default:
        each([type, sf](integer_t x) { return int_amp(type, x, sf); });
        break;
    }
}

integer_t combine(integer_t a, integer_t m, integer_t mod)
{
    switch (static_cast<std::uint32_t>(mod) & KIND_MASK) {
    case A_PHASE:
    case A_FREQ:
        return a;
    case A_NULL:
        return m;
    case A_REV:
        return sub(a, m);
    case A_ABS:
        return a < m ? m : sub(mul(2, a), m);
    case A_INV:
        if (a < m)
            return sub(mul(2, a), m);
        if (integer_neg_wrap(a) > m)
            return sub(mul(-2, a), m);
        return m;
    case A_SIGN:
        return m > 0 ? a : m < 0 ? integer_neg_wrap(a) : 0;
    case A_CLIP:
        if (a < m)
            return a;
        return integer_neg_wrap(a) > m ? integer_neg_wrap(a) : m;
    case A_ADD:
        return add(a, m);
    case A_SUB:
        return sub(m, a);
    case A_MUL:
        return mul(a, m);
    case A_AND:
        return a & m;
    case A_OR:
        return a | m;
    case A_XOR:
        return a ^ m;
    case A_AVE:
        return static_cast<integer_t>((static_cast<std::int64_t>(a) + m) / 2);
    case A_PER:
        return muldiv(m, a, FULL_SCALE);
    case A_MIN:
        return a < m ? a : m;
    case A_MAX:
        return a > m ? a : m;
    case A_LT:
        return a > m ? FULL_SCALE : -FULL_SCALE;
    case A_GT:
        return a < m ? FULL_SCALE : -FULL_SCALE;
    default:
        return a;
    }
}

// A filter coefficient as it stands at `fpos` (1024 = the end of the ramp), with `base` the value a
// ramp starts from or returns to.
inline integer_t coefficient(const filpoint& point, integer_t base, integer_t fpos)
{
    const integer_t c = point.amp;
    if ((point.flags & A_FILINC) != 0)
        return fpos < UNITY ? add(base, muldiv_unity(sub(c, base), fpos)) : c;
    if ((point.flags & A_FILDEC) != 0)
        return fpos < UNITY ? sub(c, muldiv_unity(sub(c, base), fpos)) : base;
    return c;
}

// The envelope level of a unit at position `pos`.  The point reached so far only moves forward within
// a note, so at a position already seen the level is the same again.
integer_t envelope_level(aunit_regs& r, const aunit& u, integer_t pos)
{
    const int num = u.envelope.num;
    if (num == 0)
        return UNITY;
    int i = r.envelope_index;
    while (i + 1 < num && u.envelope.points[i + 1].step <= pos)
        ++i;
    r.envelope_index = i;
    const envpoint& p0 = u.envelope.points[i];
    if (i + 1 >= num || p0.step >= u.envelope.points[i + 1].step)
        return p0.amp;
    const envpoint& p1 = u.envelope.points[i + 1];
    return add(p0.amp, muldiv(sub(p1.amp, p0.amp), sub(pos, p0.step), sub(p1.step, p0.step)));
}

// The coefficients of a filter's points at `fpos`; `first_base` is the base of point 0.
void filter_coefficients(const filter& f, integer_t first_base, integer_t fpos, integer_t* c)
{
    for (int j = 0; j < f.num; ++j)
        c[j] = coefficient(f.points[j], j == 0 ? first_base : 0, fpos);
}

// The time of one sample of a note: t samples from its start, with the divisors of its sampling
// frequency, length and beat; `block` counts the rendered blocks (see aunit_regs::level_block).
struct note_time {
    integer_t t;
    const divider* sf;
    const divider* steplen;
    const divider* stepbase;
    std::uint32_t block;
};

// One sample of one note: the units of `regs` (oldest first) advance by one sample.  This is the
// renderer of notes whose units feed each other in a loop; note_units_span renders the others a span
// at a time with the same arithmetic.
integer_t aunit_regs_calc(aunit_regs* regs, integer_t amp, integer_t freq, const note_time& time)
{
    const integer_t t = time.t;
    const integer_t sf = time.sf->divisor();
    for (aunit_regs* r = regs; r != nullptr; r = r->next) {
        r->unit->in.num = 0;
        r->unit->in.amp = 0;
        r->unit->out.amp = 0;
    }
    integer_t sum = 0;
    for (aunit_regs* r = regs; r != nullptr; r = r->next) {
        aunit* u = r->unit;
        u->out.amp = r->out_amp;
        for (int i = 0; i < u->outnum; ++i) {
            const integer_t v = muldiv_unity(r->out_amp, u->outs[i].amp);
            if (aunit* target = u->outs[i].aunit; target != nullptr) {
                ++target->in.num;
                target->in.amp = add(target->in.amp, v);
            } else {
                sum = add(sum, v);
            }
        }
    }
    // Positions within the note and the beat, computed when a unit first needs one.
    integer_t pos_note = -1;
    integer_t pos_beat = -1;
    auto position = [&](bool beat) {
        if (beat) {
            if (pos_beat < 0)
                pos_beat = time.stepbase->divisor() > 0 ? muldiv_by(t, UNITY, *time.stepbase) : 0;
            return pos_beat;
        }
        if (pos_note < 0)
            pos_note = time.steplen->divisor() > 0 ? muldiv_by(t, UNITY, *time.steplen) : 0;
        return pos_note;
    };
    const integer_t note_phase = muldiv_by(mul(freq, t), UNITY, *time.sf);

    for (aunit_regs* r = regs; r != nullptr; r = r->next) {
        aunit* u = r->unit;
        const std::uint32_t kind = static_cast<std::uint32_t>(u->osc.type) & KIND_MASK;
        const std::uint32_t mod = static_cast<std::uint32_t>(u->osc.mod) & KIND_MASK;
        integer_t w;
        if (kind == A_EXTIN) {
            w = u->in.aunit != nullptr ? u->in.aunit->out.amp : 0;
        } else {
            integer_t f = u->osc.freq;
            if (mod == A_FREQ)
                f = add(f, muldiv(u->in.amp, f, FULL_SCALE));
            integer_t deg = (u->osc.flags & A_FIXED) != 0 ? muldiv_by(mul(f, t), UNITY, *time.sf) : muldiv_unity(note_phase, f);
            deg = add(deg, u->osc.phase);  // muldiv(phase, 1024, 1024) is the phase itself
            if (mod == A_PHASE && u->in.amp != 0)
                deg = add(deg, muldiv(u->in.amp, 512, FULL_SCALE));
            w = int_amp(u->osc.type, deg, sf);
        }
        const integer_t scaled = muldiv_unity(w, u->osc.amp);
        // The input has already acted on the phase or the frequency.
        const integer_t a = mod <= A_FREQ ? scaled : combine(scaled, u->in.amp, u->osc.mod);

        // The level changes only when the position does (every steplen / 1024 samples), and the unit
        // only between blocks.
        const integer_t pos = u->envelope.num > 0 ? position((u->flags & A_ENVFIXED) != 0) : 0;
        integer_t level = UNITY;
        if (u->envelope.num > 0 && r->level_block == time.block && r->level_pos == pos) {
            level = r->level;
        } else if (u->envelope.num > 0) {
            level = envelope_level(*r, *u, pos);
            r->level_block = time.block;
            r->level_pos = pos;
            r->level = level;
        }
        const integer_t o = muldiv_unity(a, level);

        // Filters over the ring of the unit's recent values after the backward filter.
        const bool filtered = u->filter.backward.num > 0 || u->filter.forward.num > 0;
        const integer_t fpos = filtered ? position((u->flags & A_FILFIXED) != 0) : 0;
        const int k = r->buffer_index;
        integer_t* ring = r->buffer_out;
        ring[k] = o;
        integer_t y = o;
        for (int j = 0; j < u->filter.backward.num; ++j)
            y = add(y, muldiv_unity(ring[(k - j) & (AUNIT_POINT_NUM - 1)],
                                    coefficient(u->filter.backward.points[j], 0, fpos)));
        ring[k] = y;
        integer_t z = y;
        if (u->filter.forward.num > 0) {
            z = 0;
            for (int j = 0; j < u->filter.forward.num; ++j)
                z = add(z, muldiv_unity(ring[(k - j) & (AUNIT_POINT_NUM - 1)],
                                        coefficient(u->filter.forward.points[j], j == 0 ? UNITY : 0, fpos)));
        }
        r->buffer_index = (k + 1) & (AUNIT_POINT_NUM - 1);
        r->out_amp = z;
    }
    return muldiv_unity(sum, amp);
}

// --- Rendering a note a span at a time --------------------------------------------------------------
//
// A span is a stretch of frames within one block over which the sounding notes do not change.  Every
// route carries the value its unit produced one sample earlier, so a unit needs from the units it
// reads (through routes or as its A_EXTIN source) only their outputs up to the previous sample.  When
// no unit of a note reads itself, directly or through others, the units can therefore run one after
// the other, each over the whole span, its sources first: per unit, the state stays in registers
// and the choices made by its settings are made once per span instead of once per sample.

constexpr int SPAN_MAX = AUDIO_SAMPLES;
// Notes of larger sets are rendered sample by sample, which needs no scratch per unit.
constexpr int SPAN_UNITS_MAX = 32;
constexpr int ROUTE_TO_MIX = -1;
constexpr int ROUTE_NOWHERE = -2;  // a unit that does not sound in this note

// A note's position (within the note, or within the beat) over a span, as runs of frames at one
// position: run k covers frames start[k] to start[k + 1] - 1 at position pos[k].  A position changes
// only every length / 1024 frames, and envelopes and filter ramps change only with it.
struct position_runs {
    int num;
    int start[SPAN_MAX + 1];
    integer_t pos[SPAN_MAX];
};

// One unit of the note being rendered, for one span.
struct unit_plan {
    aunit_regs* regs;
    const aunit* unit;
    int source;                     // plan index of the A_EXTIN source; -1 for none in this note
    int targets[AUNIT_OUT_NUM];     // plan index of each route's target, or ROUTE_TO_MIX, ROUTE_NOWHERE
    int inputs;                     // routes arriving from units of the note
    const integer_t* in;            // in[i]: the sum of the routes arriving at frame i of the span
    integer_t* out;                 // out[0]: the output before the span, out[1 + i] the one at frame i
};

// The renderer's scratch.  Only calc_frames uses it, with unit_lock held, so one serves every playback.
struct span_scratch {
    unit_plan plan[SPAN_UNITS_MAX];
    int order[SPAN_UNITS_MAX];  // plan indices, every unit after the units it reads
    integer_t in[SPAN_UNITS_MAX][SPAN_MAX];
    integer_t out[SPAN_UNITS_MAX][SPAN_MAX + 1];
    integer_t sum[SPAN_MAX];
    integer_t phase[SPAN_MAX];
    position_runs pos_note;
    position_runs pos_beat;
};
span_scratch scratch;
constexpr integer_t no_input[SPAN_MAX] = {};

// The time of one note over a span; what its units share is computed when the first unit needs it.
struct note_span {
    const player* p;
    integer_t t0;  // samples since the note began, at the span's first frame
    int len;
    const divider* sf;
    const integer_t* phase;  // the note's own phase, muldiv(freq * t, 1024, sf)
    const position_runs* pos_note;  // positions within the note and within the beat, 1024 = the whole
    const position_runs* pos_beat;
};

const integer_t* note_phase(note_span& ns)
{
    if (ns.phase == nullptr) {
        phases_of(mul(ns.p->freq, ns.t0), ns.p->freq, *ns.sf, scratch.phase, ns.len);
        ns.phase = scratch.phase;
    }
    return ns.phase;
}

// The runs of position muldiv(t, 1024, length) for t from t0 over len frames; 0 throughout when the
// length is 0.
void positions_fill(position_runs& runs, integer_t t0, int len, const divider& length)
{
    const integer_t d = length.divisor();
    runs.num = 0;
    for (int i = 0; i < len;) {
        const integer_t t = t0 + i;
        const integer_t pos = d > 0 ? muldiv_by(t, UNITY, length) : 0;
        int next = i + 1;
        if (d <= 0) {
            next = len;
        } else if (t < (1 << 21)) {
            // Below 2^21 frames t * 1024 does not wrap: the position is t * 1024 / d rounded down and
            // changes at the first frame with t * 1024 >= (pos + 1) * d.  From 2^21 frames on, every
            // frame is computed by itself.
            const std::int64_t change = ((static_cast<std::int64_t>(pos) + 1) * d + UNITY - 1) / UNITY;
            const std::int64_t until = change < (1 << 21) ? change : (1 << 21);
            next = until - t0 < len ? static_cast<int>(until - t0) : len;
        }
        if (runs.num == 0 || runs.pos[runs.num - 1] != pos) {
            runs.start[runs.num] = i;
            runs.pos[runs.num++] = pos;
        }
        i = next;
    }
    runs.start[runs.num] = len;
}

const position_runs& note_position(note_span& ns, bool beat)
{
    const position_runs*& runs = beat ? ns.pos_beat : ns.pos_note;
    if (runs == nullptr) {
        position_runs& to = beat ? scratch.pos_beat : scratch.pos_note;
        positions_fill(to, ns.t0, ns.len, beat ? ns.p->stepbase_div : ns.p->steplen_div);
        runs = &to;
    }
    return *runs;
}

// Plans the units of note p for one span: their routes and sources as plan indices and an order in
// which each unit comes after the units it reads.  False when the note has more units than the
// scratch holds or its units read each other in a loop.
bool plan_note(const player* p, int* nump)
{
    unit_plan* plan = scratch.plan;
    int n = 0;
    for (aunit_regs* r = p->regs; r != nullptr; r = r->next) {
        if (n == SPAN_UNITS_MAX)
            return false;
        plan[n++] = unit_plan{r, r->unit, -1, {}, 0, nullptr, nullptr};
    }
    const auto index_of = [plan, n](const aunit* u) {
        for (int i = 0; i < n; ++i)
            if (plan[i].unit == u)
                return i;
        return -1;
    };
    int waiting[SPAN_UNITS_MAX] = {};  // the sources of each unit not yet placed in the order
    for (int i = 0; i < n; ++i) {
        const aunit& u = *plan[i].unit;
        for (int j = 0; j < u.outnum; ++j) {
            int target = ROUTE_TO_MIX;
            if (u.outs[j].aunit != nullptr) {
                target = index_of(u.outs[j].aunit);
                if (target < 0) {
                    target = ROUTE_NOWHERE;
                } else {
                    ++plan[target].inputs;
                    ++waiting[target];
                }
            }
            plan[i].targets[j] = target;
        }
        if ((static_cast<std::uint32_t>(u.osc.type) & KIND_MASK) == A_EXTIN && u.in.aunit != nullptr) {
            plan[i].source = index_of(u.in.aunit);
            if (plan[i].source >= 0)
                ++waiting[i];
        }
    }
    // Units whose sources are all placed are placed next; with a loop some never are.
    bool placed[SPAN_UNITS_MAX] = {};
    int num = 0;
    for (bool progress = true; progress && num < n;) {
        progress = false;
        for (int i = 0; i < n; ++i) {
            if (placed[i] || waiting[i] > 0)
                continue;
            placed[i] = true;
            scratch.order[num++] = i;
            progress = true;
            for (int j = 0; j < plan[i].unit->outnum; ++j)
                if (plan[i].targets[j] >= 0)
                    --waiting[plan[i].targets[j]];
            for (int k = 0; k < n; ++k)
                if (plan[k].source == i)
                    --waiting[k];
        }
    }
    *nump = n;
    return num == n;
}

// The oscillator's phase at each frame of the span, before its reduction to a cycle: in deg, or the
// note's own phase when the unit runs at the note's frequency without offset or modulation.
const integer_t* unit_phases(const unit_plan& up, note_span& ns, integer_t* deg)
{
    const aunit& u = *up.unit;
    const std::uint32_t mod = static_cast<std::uint32_t>(u.osc.mod) & KIND_MASK;
    const integer_t f = u.osc.freq;
    const bool fixed = (u.osc.flags & A_FIXED) != 0;
    // Without input the modulations change nothing: in.amp is 0.
    const bool fm = mod == A_FREQ && up.inputs > 0;
    const int len = ns.len;
    const bool pm = mod == A_PHASE && up.inputs > 0;
    if (!fixed && !fm && !pm && f == UNITY && u.osc.phase == 0)
        return note_phase(ns);
    if (fixed && !fm) {
        // f * t grows by f a frame, wrapping as the product does.
        phases_of(mul(f, ns.t0), f, *ns.sf, deg, len);
    } else if (fixed || fm) {
        const integer_t* phase = fixed ? nullptr : note_phase(ns);
        for (int i = 0; i < len; ++i) {
            const integer_t fi = fm ? add(f, muldiv(up.in[i], f, FULL_SCALE)) : f;
            if (fixed)
                phases_of(mul(fi, ns.t0 + i), 0, *ns.sf, &deg[i], 1);
            else
                deg[i] = muldiv_unity(phase[i], fi);
        }
    } else {
        scale_span<false>(deg, note_phase(ns), f, len);
    }
    // muldiv(phase, 1024, 1024) is the phase itself.
    if (u.osc.phase != 0)
        for (int i = 0; i < len; ++i)
            deg[i] = add(deg[i], u.osc.phase);
    // muldiv(in, 512, 32767): neither of its parts can wrap (the remainder's product stays below
    // 2^24), so it is in * 512 / 32767 rounded toward zero.
    if (pm)
        for (int i = 0; i < len; ++i)
            deg[i] = add(deg[i], static_cast<integer_t>(static_cast<std::int64_t>(up.in[i]) * 512 / FULL_SCALE));
    return deg;
}

// The filters over the ring of the unit's recent values after the backward filter.  Over a span the
// ring is unrolled into a history, y[-15..-1] the ring's values and y[i] the value of frame i after the
// backward filter, so that each term reads y[i - j].
void filter_span(aunit_regs& r, const aunit& u, note_span& ns, integer_t* v)
{
    const filter& backward = u.filter.backward;
    const filter& forward = u.filter.forward;
    const int len = ns.len;
    const int k = r.buffer_index;
    integer_t* ring = r.buffer_out;
    constexpr int RING_MASK = AUNIT_POINT_NUM - 1;
    if (backward.num == 0 && forward.num == 0) {
        // The ring keeps the outputs all the same: filters added while the note sounds start from them.
        for (int i = len > AUNIT_POINT_NUM ? len - AUNIT_POINT_NUM : 0; i < len; ++i)
            ring[(k + i) & RING_MASK] = v[i];
        r.buffer_index = (k + len) & RING_MASK;
        return;
    }
    integer_t history[RING_MASK + SPAN_MAX];
    integer_t* y = history + RING_MASK;
    for (int j = 1; j <= RING_MASK; ++j)
        y[-j] = ring[(k - j) & RING_MASK];

    bool ramps = false;
    for (const filter* f : {&backward, &forward})
        for (int j = 0; j < f->num; ++j)
            ramps = ramps || (f->points[j].flags & (A_FILINC | A_FILDEC)) != 0;
    const position_runs& fpos = note_position(ns, (u.flags & A_FILFIXED) != 0);
    // Coefficients without a ramp are the same over the whole span.
    const int runs = ramps ? fpos.num : 1;
    for (int run = 0; run < runs; ++run) {
        integer_t cb[AUNIT_POINT_NUM];
        integer_t cf[AUNIT_POINT_NUM];
        filter_coefficients(backward, 0, fpos.pos[run], cb);
        filter_coefficients(forward, UNITY, fpos.pos[run], cf);
        const int from = ramps ? fpos.start[run] : 0;
        const int to = ramps ? fpos.start[run + 1] : len;
        const auto apply = [&](auto scale) {
            // The backward filter feeds back: frame by frame.  Its first term is the value itself.
            if (backward.num == 0) {
                std::copy(v + from, v + to, y + from);
            } else {
                for (int i = from; i < to; ++i) {
                    integer_t sum = add(v[i], scale(v[i], cb[0]));
                    for (int j = 1; j < backward.num; ++j)
                        sum = add(sum, scale(y[i - j], cb[j]));
                    y[i] = sum;
                }
            }
            // The forward filter reads finished values only: term by term over the run.
            if (forward.num == 0) {
                std::copy(y + from, y + to, v + from);
                return;
            }
            for (int i = from; i < to; ++i)
                v[i] = scale(y[i], cf[0]);
            for (int j = 1; j < forward.num; ++j)
                for (int i = from; i < to; ++i)
                    v[i] = add(v[i], scale(y[i - j], cf[j]));
        };
        bool near = true;
        for (int j = 0; j < backward.num; ++j)
            near = near && unity_near(cb[j]);
        for (int j = 0; j < forward.num; ++j)
            near = near && unity_near(cf[j]);
        if (near)
            apply(muldiv_unity_near);
        else
            apply(muldiv_unity);
    }
    for (int i = len > AUNIT_POINT_NUM ? len - AUNIT_POINT_NUM : 0; i < len; ++i)
        ring[(k + i) & RING_MASK] = y[i];
    r.buffer_index = (k + len) & RING_MASK;
}

// One unit over the span: out[1..len] from its sources' outputs and its own state.
void unit_span(const unit_plan& up, note_span& ns)
{
    const aunit& u = *up.unit;
    aunit_regs& r = *up.regs;
    const int len = ns.len;
    integer_t* v = up.out + 1;
    const std::uint32_t kind = static_cast<std::uint32_t>(u.osc.type) & KIND_MASK;
    const std::uint32_t mod = static_cast<std::uint32_t>(u.osc.mod) & KIND_MASK;
    if (kind == A_EXTIN) {
        // The source's previous output: out[i] of the source is its output one frame before frame i.
        if (up.source >= 0)
            std::copy(scratch.plan[up.source].out, scratch.plan[up.source].out + len, v);
        else
            std::fill(v, v + len, 0);
    } else {
        waveform_span(u.osc.type, unit_phases(up, ns, v), v, len, ns.sf->divisor());
    }
    scale_span<false>(v, v, u.osc.amp, len);
    // A_PHASE and A_FREQ have already acted on the phase or the frequency.
    if (mod > A_FREQ)
        for (int i = 0; i < len; ++i)
            v[i] = combine(v[i], up.in[i], u.osc.mod);
    if (u.envelope.num > 0) {
        const position_runs& pos = note_position(ns, (u.flags & A_ENVFIXED) != 0);
        for (int run = 0; run < pos.num; ++run) {
            integer_t* at = v + pos.start[run];
            scale_span<false>(at, at, envelope_level(r, u, pos.pos[run]), pos.start[run + 1] - pos.start[run]);
        }
    }
    filter_span(r, u, ns, v);
}

// Adds a span of note p, rendered through its units, to acc; false, with nothing done, when its
// units have to be run sample by sample.
bool note_units_span(const player* p, note_span& ns, integer_t* acc)
{
    int n = 0;
    if (!plan_note(p, &n))
        return false;
    const int len = ns.len;
    for (int i = 0; i < n; ++i) {
        unit_plan& up = scratch.plan[i];
        up.out = scratch.out[i];
        if (up.inputs > 0) {
            std::fill(scratch.in[i], scratch.in[i] + len, 0);
            up.in = scratch.in[i];
        } else {
            up.in = no_input;
        }
    }
    // At full volume the note's sample is the sum itself, and the routes to the mix can add straight
    // into acc: wrapping additions give the same total in any order.
    integer_t* mix = acc;
    if (p->amp != UNITY) {
        mix = scratch.sum;
        std::fill(mix, mix + len, 0);
    }
    for (int k = 0; k < n; ++k) {
        const unit_plan& up = scratch.plan[scratch.order[k]];
        up.out[0] = up.regs->out_amp;
        unit_span(up, ns);
        // A route delivers the output one frame late: out[i] arrives at frame i.
        for (int j = 0; j < up.unit->outnum; ++j) {
            const int target = up.targets[j];
            if (target == ROUTE_TO_MIX)
                scale_span<true>(mix, up.out, up.unit->outs[j].amp, len);
            else if (target >= 0)
                scale_span<true>(scratch.in[target], up.out, up.unit->outs[j].amp, len);
        }
        up.regs->out_amp = up.out[len];
    }
    if (mix != acc)
        scale_span<true>(acc, mix, p->amp, len);
    return true;
}

// --- Unit sets (interpreter thread) -----------------------------------------------------------------

bool set_valid(int index)
{
    return index >= 0 && index < AUNITSET_NUM;
}

// The set an argument names: -1 is the default set; nullptr outside 0..63.
aunitset* set_of(int index)
{
    if (index == -1)
        index = aunitset_default;
    return set_valid(index) ? &aunitsets[index] : nullptr;
}

aunit* unit_find(aunitset* set, int index)
{
    for (aunit* u = set->aunits; u != nullptr; u = u->next)
        if (u->index == index)
            return u;
    return nullptr;
}

// Returns every unit of a set to the pool.  No playback may be running.
void set_clear(aunitset* set)
{
    std::lock_guard guard(unit_lock);
    while (aunit* u = set->aunits) {
        set->aunits = u->next;
        u->next = aunit_pool;
        aunit_pool = u;
    }
    set->num = 0;
}

// --- Players (interpreter thread) -------------------------------------------------------------------

player* player_take()
{
    player* p = player_pool;
    if (p != nullptr)
        player_pool = p->next;
    else
        p = static_cast<player*>(memory_alloc(sizeof(player)));
    if (p != nullptr)
        *p = player{};
    return p;
}

void regs_release(aunit_regs* r)
{
    while (r != nullptr) {
        aunit_regs* next = r->next;
        r->next = aunit_regs_pool;
        aunit_regs_pool = r;
        r = next;
    }
}

void player_release(player* p)
{
    regs_release(p->regs);
    regs_release(p->pool);
    p->regs = p->pool = nullptr;
    p->next = player_pool;
    player_pool = p;
}

// Releases chains linked through `nextplayer`, each a list through `next`.
void chains_release(player* chain)
{
    while (chain != nullptr) {
        player* following = chain->nextplayer;
        for (player* p = chain; p != nullptr;) {
            player* next = p->next;
            player_release(p);
            p = next;
        }
        chain = following;
    }
}

void saved_drop()
{
    chains_release(playeres);
    playeres = nullptr;
    play.pp = &playeres;
    play.head = nullptr;
}

// A copy of the saved chains, each note with its own chain's first note as head; nullptr with
// everything released again when memory runs out.
bool chains_copy(player** copyp)
{
    player* copies = nullptr;
    player** chain_tail = &copies;
    for (player* chain = playeres; chain != nullptr; chain = chain->nextplayer) {
        player* head = nullptr;
        player** pp = &head;
        for (player* p = chain; p != nullptr; p = p->next) {
            player* c = player_take();
            if (c == nullptr) {
                *chain_tail = head;
                chains_release(copies);
                return false;
            }
            *c = *p;
            c->next = c->nextplayer = nullptr;
            c->head = head != nullptr ? head : c;
            *pp = c;
            pp = &c->next;
        }
        *chain_tail = head;
        chain_tail = &head->nextplayer;
    }
    *copyp = copies;
    return true;
}

// Reserves the register records a chain needs for its notes to sound through their units.
void chain_reserve(player* chain)
{
    int num = 0;
    for (player* p = chain; p != nullptr; p = p->next)
        if (p->freq > 0 && aunitsets[p->aunitset_index].num > num)
            num = aunitsets[p->aunitset_index].num;
    const std::int64_t n = static_cast<std::int64_t>(num) * (chain->duplicate + 1);
    if (n > REGS_PER_CHAIN_MAX)
        return;
    for (std::int64_t i = 0; i < n; ++i) {
        aunit_regs* r = aunit_regs_pool;
        if (r != nullptr)
            aunit_regs_pool = r->next;
        else
            r = static_cast<aunit_regs*>(memory_alloc(sizeof(aunit_regs)));
        if (r == nullptr) {
            regs_release(chain->pool);
            chain->pool = nullptr;
            return;
        }
        *r = aunit_regs{};
        r->next = chain->pool;
        chain->pool = r;
    }
}

// --- Rendering (the callback thread, or the interpreter for files) ---------------------------------

// Gives a sounding note one zeroed register record per unit of its set, oldest unit first; leaves it
// without any when its chain's pool cannot cover them all.
void regs_take(player* p)
{
    aunit_regs* taken = nullptr;
    player* head = p->head;
    for (aunit* u = aunitsets[p->aunitset_index].aunits; u != nullptr; u = u->next) {
        aunit_regs* r = head->pool;
        if (r == nullptr) {
            while (taken != nullptr) {
                aunit_regs* next = taken->next;
                taken->next = head->pool;
                head->pool = taken;
                taken = next;
            }
            return;
        }
        head->pool = r->next;
        *r = aunit_regs{};
        r->unit = u;
        // The set lists its newest unit first; pushing each in front leaves the oldest first.
        r->next = taken;
        taken = r;
    }
    p->regs = taken;
}

void regs_give_back(player* p)
{
    player* head = p->head;
    while (aunit_regs* r = p->regs) {
        p->regs = r->next;
        r->next = head->pool;
        head->pool = r;
    }
}

// Adds a span of a note without units, a plain sine at full scale times its volume, to acc.
void sine_span(const player* p, integer_t t, int len, const divider& sf, integer_t* acc)
{
    integer_t phase[SPAN_MAX];
    phases_of(mul(p->freq, t), p->freq, sf, phase, len);
    for (int i = 0; i < len; ++i)
        acc[i] = add(acc[i], muldiv_unity(sine_cycle[static_cast<std::size_t>(cycle_phase(phase[i]))], p->amp));
}

// Renders the next `len` frames (at most SPAN_MAX) of the sounding notes into acc.  The frames go in
// spans that end where a note starts or ends, so that within a span the sounding notes and their
// register records stay as they are.
void render_frames(audio_data* ad, integer_t* acc, int len)
{
    std::fill(acc, acc + len, 0);
    for (int done = 0; done < len;) {
        // Notes that are over go first, so that a note starting on this frame finds their register
        // records back in the pool.
        for (player** bp = &ad->busy; *bp != nullptr;) {
            player* p = *bp;
            if (ad->step >= p->step + p->steplen) {
                *bp = p->next;
                regs_give_back(p);
                p->next = ad->complete;
                ad->complete = p;
            } else {
                bp = &p->next;
            }
        }
        std::int64_t stop = ad->step + (len - done);
        for (const player* p = ad->busy; p != nullptr; p = p->next) {
            const std::int64_t edge = p->step > ad->step ? p->step : p->step + p->steplen;
            if (edge < stop)
                stop = edge;
        }
        const auto span = static_cast<int>(stop - ad->step);
        for (player* p = ad->busy; p != nullptr; p = p->next) {
            const std::int64_t t64 = ad->step - p->step;
            if (t64 < 0 || p->freq == 0)
                continue;
            const auto t = static_cast<integer_t>(t64);
            // A note whose chain's pool was short tries again on every span: a note that ended may
            // have given records back.
            if (p->regs == nullptr && aunitsets[p->aunitset_index].aunits != nullptr)
                regs_take(p);
            integer_t* to = acc + done;
            if (p->regs == nullptr) {
                sine_span(p, t, span, ad->samplefreq_div, to);
                continue;
            }
            note_span ns{p, t, span, &ad->samplefreq_div, nullptr, nullptr, nullptr};
            if (note_units_span(p, ns, to))
                continue;
            note_time time{t, &ad->samplefreq_div, &p->steplen_div, &p->stepbase_div, ad->block};
            for (int i = 0; i < span; ++i, ++time.t)
                to[i] = add(to[i], aunit_regs_calc(p->regs, p->amp, p->freq, time));
        }
        ad->step += span;
        done += span;
    }
}

int calc_frames(audio_data* ad, std::int16_t* frames, int n)
{
    const int channels = ad->channels;
    const int frame_num = (n + channels - 1) / channels;
    if (ad->finished.load(std::memory_order_acquire) != 0) {
        std::memset(frames, 0, sizeof(std::int16_t) * static_cast<std::size_t>(n));
        ad->step += frame_num;
        return n;
    }
    std::lock_guard guard(unit_lock);

    // Chains whose next note starts within this block hand that note over to the sounding list.
    const std::int64_t end = ad->step + frame_num;
    for (player** rp = &ad->ready; *rp != nullptr;) {
        player* p = *rp;
        if (p->step > end) {
            rp = &p->nextplayer;
            continue;
        }
        player* following = p->next;
        player* rest = p->nextplayer;
        p->next = ad->busy;
        ad->busy = p;
        if (following != nullptr) {
            following->nextplayer = rest;
            *rp = following;
        } else {
            *rp = rest;
        }
    }

    ++ad->block;
    int written = 0;
    integer_t acc[SPAN_MAX];
    for (int done = 0; done < frame_num;) {
        const int len = frame_num - done < SPAN_MAX ? frame_num - done : SPAN_MAX;
        render_frames(ad, acc, len);
        for (int i = 0; i < len; ++i)
            acc[i] = acc[i] > FULL_SCALE ? FULL_SCALE : acc[i] < -FULL_SCALE ? -FULL_SCALE : acc[i];
        if (channels == 1) {
            for (int i = 0; i < len; ++i)
                frames[written + i] = static_cast<std::int16_t>(acc[i]);
            written += len;
        } else {
            for (int i = 0; i < len; ++i)
                for (int c = 0; c < channels && written < n; ++c)
                    frames[written++] = static_cast<std::int16_t>(acc[i]);
        }
        done += len;
    }
    if (ad->ready == nullptr && ad->busy == nullptr)
        ad->finished.store(1, std::memory_order_release);
    return written;
}

void sdl_callback(void* userdata, Uint8* stream, int len)
{
    (void)calc_frames(static_cast<audio_data*>(userdata), reinterpret_cast<std::int16_t*>(stream), len / 2);
}

// Opens the device for one playback and holds it until the playback ends or the user interrupts.
int sdl_thread_main(void* data)
{
    auto* ad = static_cast<audio_data*>(data);
    SDL_AudioSpec want{};
    want.freq = ad->samplefreq;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(ad->channels);
    want.samples = AUDIO_SAMPLES;
    want.callback = sdl_callback;
    want.userdata = ad;
    (void)sdl_api.SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    if (sdl_api.OpenAudio(&want, nullptr) == 0) {
        sdl_api.PauseAudio(0);
        while (ad->finished.load(std::memory_order_acquire) == 0 && !qel_is_finished())
            sdl_api.Delay(10);
        sdl_api.PauseAudio(1);
        // Closing waits for a callback in progress; after it the callback no longer runs.
        sdl_api.CloseAudio();
    }
    ad->finished.store(1, std::memory_order_release);
    return 0;
}

// --- Playbacks (interpreter thread) -----------------------------------------------------------------

void audiodata_release(audio_data* ad)
{
    if (ad->thread != nullptr)
        sdl_api.WaitThread(ad->thread, nullptr);
    for (player* p = ad->busy; p != nullptr;) {
        player* next = p->next;
        player_release(p);
        p = next;
    }
    chains_release(ad->ready);
    for (player* p = ad->complete; p != nullptr;) {
        player* next = p->next;
        player_release(p);
        p = next;
    }
    ad->~audio_data();
    memory_free(ad);
}

// Releases every finished playback; answers the number still playing.
int audiodata_list_clean()
{
    int playing = 0;
    for (audio_data** ap = &audiodata_list; *ap != nullptr;) {
        audio_data* ad = *ap;
        if (ad->finished.load(std::memory_order_acquire) != 0) {
            *ap = ad->next;
            audiodata_release(ad);
        } else {
            ++playing;
            ap = &ad->next;
        }
    }
    return playing;
}

void audiodata_list_stop()
{
    for (audio_data* ad = audiodata_list; ad != nullptr; ad = ad->next)
        ad->finished.store(1, std::memory_order_release);
    while (audiodata_list != nullptr)
        (void)audiodata_list_clean();
}

void render_to_file(audio_data* ad, const char* filename, int flags)
{
    sound_t s = sound_create((flags & A_TEXT) != 0 ? SOUND_TYPE_TEXT : SOUND_TYPE_WAV, 0);
    if (s != nullptr && ad->length <= INT_MAX &&
        sound_wopen(s, filename, ad->samplefreq, ad->channels, 16, static_cast<int>(ad->length)) == 0) {
        std::int16_t frames[AUDIO_SAMPLES];
        const int block = AUDIO_SAMPLES / ad->channels;
        std::int64_t written = 0;
        // An interrupt ends the rendering like any other playback; the file is still completed.
        while (written < ad->length && ad->finished.load(std::memory_order_relaxed) == 0 && !qel_is_finished()) {
            const int num = ad->length - written < block ? static_cast<int>(ad->length - written) : block;
            (void)calc_frames(ad, frames, num * ad->channels);
            (void)sound_write(s, frames, num);
            written += num;
        }
        (void)sound_wclose(s);
    }
    (void)sound_destroy(s);
    ad->finished.store(1, std::memory_order_release);
}

// --- Play strings -----------------------------------------------------------------------------------

// Saturates at INT_MAX: every number of a play string is a count that cannot usefully be larger.
bool read_number(const char* s, int length, int* ip, integer_t* valuep)
{
    int i = *ip;
    if (i >= length || s[i] < '0' || s[i] > '9')
        return false;
    std::int64_t v = 0;
    while (i < length && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > INT_MAX)
            v = INT_MAX;
        ++i;
    }
    *ip = i;
    *valuep = static_cast<integer_t>(v);
    return true;
}

void append_note(player* p)
{
    if (play.pp == &playeres) {
        p->nextplayer = playeres;
        playeres = p;
        play.head = p;
    } else {
        *play.pp = p;
    }
    p->head = play.head;
    play.pp = &p->next;
}

// Parses a play string into the saved chain; -1 at the first error, with what came before it saved.
int parse(const char* s, int length, int* setp)
{
    int shift = 0;
    bool chord = false;
    integer_t chord_len = 0;
    int place = 0;
    for (int i = 0; i < length;) {
        const char c = s[i++];
        integer_t n = 0;
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            continue;
        case 'O':
            if (i < length && s[i] >= '0' && s[i] <= '9')
                play.octave = s[i++] - '0';
            continue;
        case '<':
            --shift;
            continue;
        case '>':
            ++shift;
            continue;
        case 'L':
            if (read_number(s, length, &i, &n))
                play.length = n != 0 ? n : 4;
            continue;
        case 'T':
            if (read_number(s, length, &i, &n))
                play.tempo = n != 0 ? n : 120;
            continue;
        case 'V':
            if (read_number(s, length, &i, &n))
                play.volume = n;
            continue;
        case '@':
            if (read_number(s, length, &i, &n)) {
                if (!set_valid(n))
                    return -1;
                *setp = n;
            }
            continue;
        case '(':
            if (chord)
                return -1;
            chord = true;
            chord_len = 0;
            place = 0;
            continue;
        case ')':
            if (!chord)
                return -1;
            chord = false;
            play.step += chord_len;
            place = 0;
            continue;
        default:
            break;
        }

        const char* letters = "CDEFGAB";
        const char* found = c != '\0' ? std::strchr(letters, c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : nullptr;
        const bool rest = c == 'R' || c == 'r';
        if (found == nullptr && !rest)
            return -1;

        int semitone = 0;
        int octave = play.octave + shift;
        if (!rest) {
            semitone = code2scale[found - letters];
            if (i < length && (s[i] == '#' || s[i] == '+')) {
                ++semitone;
                ++i;
            }
            if (i < length && s[i] == '-') {
                --semitone;
                ++i;
            }
            while (semitone < 0) {
                semitone += 12;
                --octave;
            }
            while (semitone > 11) {
                semitone -= 12;
                ++octave;
            }
        }
        integer_t len = play.length;
        if (read_number(s, length, &i, &n))
            len = n;
        if (len <= 0)
            return -1;
        std::int64_t d = 64 / len;
        const std::int64_t dot = (64 / len) / 2;
        while (i < length && s[i] == '.') {
            d += dot;
            ++i;
        }

        // Samples of the note; the remainder of the division by the tempo carries to the next note so
        // that rounding does not accumulate.  A note whose count leaves 32 bits is out of range.
        const std::int64_t total = d * 60 * sampling_freq / 16 + play.stepmod;
        if (total > INT_MAX)
            return -1;
        const auto steplen = static_cast<integer_t>(total / play.tempo);
        play.stepmod = static_cast<integer_t>(total % play.tempo);
        const integer_t stepbase = muldiv(sampling_freq, 60, play.tempo);

        integer_t freq = 0;
        if (!rest) {
            std::int64_t f = scale2freq[semitone];
            if (octave < 9)
                f = 9 - octave < 32 ? f >> (9 - octave) : 0;
            freq = static_cast<integer_t>(f / 1000);
        }

        player* p = player_take();
        if (p == nullptr)
            return -1;
        p->amp = play.volume;
        p->freq = freq;
        p->step = play.step;
        p->stepbase = stepbase;
        p->steplen = steplen;
        p->stepbase_div = divider(stepbase);
        p->steplen_div = divider(steplen);
        p->aunitset_index = *setp;
        append_note(p);
        if (!chord) {
            play.step += steplen;
        } else {
            if (steplen > chord_len)
                chord_len = steplen;
            if (place > play.head->duplicate)
                play.head->duplicate = place;
            ++place;
        }
    }
    return chord ? -1 : 0;
}

// --- Module -----------------------------------------------------------------------------------------

bool device_started = false;

// Starts SDL for the device on the first playback that needs it.
bool device_start()
{
    if (!device_started)
        device_started = sdl_start() == 0;
    return device_started;
}

// Reads up to `num` INTEGER arguments over the defaults in `values`; an argument of another type keeps
// its default.
void read_integers(value_t args, integer_t* values, int num)
{
    for (int i = 0; i < num && args != nullptr; ++i, args = args->next) {
        if (value_get_type(args) == VALUE_TYPE_INTEGER)
            (void)value_get_integer(args, &values[i]);
    }
}

[[nodiscard]] int answer(value_t* valuep, integer_t n)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

}  // namespace

// --- Unit operations --------------------------------------------------------------------------------

namespace {

// The set of a unit function's last argument, after cleaning up finished playbacks.
aunitset* unit_set(integer_t index)
{
    (void)audiodata_list_clean();
    return set_of(index);
}

int addout(int index, int output, int amp, aunitset* set)
{
    aunit* u = unit_find(set, index);
    if (u == nullptr || u->outnum >= AUNIT_OUT_NUM)
        return -1;
    if (output < 0)
        return 0;
    aunit* target = nullptr;
    if (output > 0 && (target = unit_find(set, output)) == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    u->outs[u->outnum].amp = amp;
    u->outs[u->outnum].aunit = target;
    ++u->outnum;
    return 0;
}

// Copies the points below the source's count and zeroes the rest.
template <typename Points>
void points_copy(Points& to, const Points& from, int num)
{
    for (int i = 0; i < AUNIT_POINT_NUM; ++i)
        to.points[i] = i < num ? from.points[i] : decltype(from.points[i]){};
    to.num = num;
}

}  // namespace

int audio_unitset(int index)
{
    (void)audiodata_list_clean();
    if (index == -1)
        index = 0;
    if (!set_valid(index))
        return -1;
    aunitset_default = index;
    return 0;
}

int audio_addout(int index, int output, int amp, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    return set != nullptr ? addout(index, output, amp, set) : -1;
}

int audio_unit(int output, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    if (set == nullptr)
        return -1;
    aunit* u = aunit_pool;
    if (u != nullptr)
        aunit_pool = u->next;
    else
        u = static_cast<aunit*>(memory_alloc(sizeof(aunit)));
    if (u == nullptr)
        return -1;
    *u = aunit{};
    u->flags = flags;
    u->osc.type = static_cast<integer_t>(A_ZERO);
    u->osc.mod = static_cast<integer_t>(A_NULL);
    if ((flags & A_ENVCLEAR) != 0) {
    } else if ((flags & A_ENVFDOUT) != 0) {
        u->envelope.points[0] = {0, UNITY, 0};
        u->envelope.points[1] = {UNITY, 0, 0};
        u->envelope.num = 2;
    } else if ((flags & A_ENVFDIN) != 0) {
        u->envelope.points[0] = {0, 0, 0};
        u->envelope.points[1] = {UNITY, UNITY, 0};
        u->envelope.num = 2;
    }
    {
        std::lock_guard guard(unit_lock);
        u->index = ++set->num;
        u->next = set->aunits;
        set->aunits = u;
    }
    if (addout(u->index, output, amp, set) < 0) {
        // The index stays used: the next unit is numbered one higher.
        std::lock_guard guard(unit_lock);
        set->aunits = u->next;
        u->next = aunit_pool;
        aunit_pool = u;
        return -1;
    }
    return u->index;
}

int audio_osc(int index, int amp, int freq, int phase, int type, int mod, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr)
        return -1;
    aunit* source = nullptr;
    const bool extin = (static_cast<std::uint32_t>(type) & KIND_MASK) == A_EXTIN;
    if (extin)
        source = unit_find(set, static_cast<integer_t>(static_cast<std::uint32_t>(type) & PARAM_MASK));
    std::lock_guard guard(unit_lock);
    u->osc.amp = amp;
    u->osc.freq = freq;
    u->osc.phase = phase;
    u->osc.type = type;
    u->osc.mod = mod;
    u->osc.flags = flags;
    if (extin)
        u->in.aunit = source;
    return 0;
}

int audio_envpoint(int index, int n, int step, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    if ((flags & A_ENVCLEAR) != 0) {
        u->envelope.num = 0;
        std::memset(u->envelope.points, 0, sizeof u->envelope.points);
    }
    if (n < 0)
        n = u->envelope.num;
    if (n >= AUNIT_POINT_NUM)
        return -1;
    u->envelope.points[n] = {step, amp, flags};
    if (n + 1 > u->envelope.num)
        u->envelope.num = n + 1;
    return 0;
}

int audio_filpoint(int index, int type, int n, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr || (type != 0 && type != 1))
        return -1;
    std::lock_guard guard(unit_lock);
    filter& f = type == 0 ? u->filter.forward : u->filter.backward;
    if ((flags & A_FILCLEAR) != 0)
        f = filter{};
    if (n < 0)
        n = f.num;
    if (n >= AUNIT_POINT_NUM)
        return -1;
    f.points[n] = {amp, flags};
    if (n + 1 > f.num)
        f.num = n + 1;
    return 0;
}

int audio_envcopy(int index, int source, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    aunit* from = set != nullptr ? unit_find(set, source) : nullptr;
    if (u == nullptr || from == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    points_copy(u->envelope, from->envelope, from->envelope.num);
    return 0;
}

int audio_filcopy(int index, int source, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    aunit* from = set != nullptr ? unit_find(set, source) : nullptr;
    if (u == nullptr || from == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    points_copy(u->filter.forward, from->filter.forward, from->filter.forward.num);
    points_copy(u->filter.backward, from->filter.backward, from->filter.backward.num);
    return 0;
}

int audio_clear(int index)
{
    if (index >= AUNITSET_NUM)
        return -1;
    audiodata_list_stop();
    saved_drop();
    if (index < 0) {
        for (aunitset& set : aunitsets)
            set_clear(&set);
    } else {
        set_clear(&aunitsets[index]);
    }
    return 0;
}

int audio_wait()
{
    while (audiodata_list_clean() > 0) {
        // An interrupt ends the music as well as the wait, and so does a run's time limit.
        if (qel_is_finished() || qel_deadline_passed()) {
            audiodata_list_stop();
            break;
        }
        qel_sleep(1);
    }
    return 0;
}

int audio_playnum()
{
    return audiodata_list_clean();
}

int audio_getsamplefreq()
{
    (void)audiodata_list_clean();
    return sampling_freq;
}

int audio_setsamplefreq(int samplefreq)
{
    (void)audiodata_list_clean();
    // Above the limit note lengths would no longer fit their counters: the rate stays as it was.
    if (samplefreq > AUDIO_SAMPLEFREQ_MAX)
        return -1;
    sampling_freq = samplefreq > 0 ? samplefreq : SAMPLEFREQ_DEFAULT;
    return 0;
}

// --- Public operations ------------------------------------------------------------------------------

int audio_init()
{
    return 0;
}

int audio_done()
{
    audiodata_list_stop();
    saved_drop();
    for (aunitset& set : aunitsets)
        set_clear(&set);
    aunitset_default = 0;
    while (aunit* u = aunit_pool) {
        aunit_pool = u->next;
        memory_free(u);
    }
    while (player* p = player_pool) {
        player_pool = p->next;
        memory_free(p);
    }
    while (aunit_regs* r = aunit_regs_pool) {
        aunit_regs_pool = r->next;
        memory_free(r);
    }
    play = play_state{};
    sampling_freq = SAMPLEFREQ_DEFAULT;
    device_started = false;
    return 0;
}

int audio_check()
{
    if (audiodata_list != nullptr || playeres != nullptr)
        return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    for (const aunitset& set : aunitsets)
        if (set.aunits != nullptr)
            return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    return 0;
}

integer_t audio_waveform(integer_t type, integer_t deg, integer_t samplefreq)
{
    return int_amp(type, deg, samplefreq);
}

int audio_stop()
{
    audiodata_list_stop();
    return 0;
}

std::int64_t audio_saved_length()
{
    if (playeres == nullptr)
        return 0;
    return play.max > play.step ? play.max : play.step;
}

int audio_play(const char* mml, int length, int flags, int set_index, const char* filename)
{
    audiodata_list_stop();
    if (set_index == -1)
        set_index = aunitset_default;
    if (!set_valid(set_index))
        return -1;
    if (playeres == nullptr) {
        play.max = 0;
        play.pp = &playeres;
        play.head = nullptr;
        play.step = 0;
        play.stepmod = 0;
    } else if ((flags & A_NEW) != 0) {
        play.pp = &playeres;
        play.step = 0;
        play.stepmod = 0;
    }
    int rc = 0;
    if (mml != nullptr)
        rc = parse(mml, length, &set_index);
    // The notes kept after an error count towards the length too, so that playing them later does
    // not cut them short.
    if (play.step > play.max)
        play.max = play.step;
    if (rc < 0)
        return -1;
    if ((flags & A_SAVE) != 0)
        return 0;

    void* block = memory_alloc(sizeof(audio_data));
    if (block == nullptr)
        return 0;
    player* chains = nullptr;
    if ((flags & A_REMAIN) != 0) {
        if (!chains_copy(&chains)) {
            memory_free(block);
            return 0;
        }
    } else {
        chains = playeres;
        playeres = nullptr;
        play.pp = &playeres;
        play.head = nullptr;
    }
    auto* ad = new (block) audio_data{};
    for (player* chain = chains; chain != nullptr; chain = chain->nextplayer) {
        chain_reserve(chain);
        ++ad->num;
    }
    ad->samplefreq = sampling_freq;
    ad->samplefreq_div = divider(sampling_freq);
    ad->channels = (flags & A_STEREO) != 0 ? 2 : 1;
    ad->samples = AUDIO_SAMPLES;
    ad->length = play.max;
    ad->ready = chains;
    ad->next = audiodata_list;
    audiodata_list = ad;

    if (filename != nullptr) {
        render_to_file(ad, filename, flags);
    } else if (!device_start() ||
               (ad->thread = sdl_api.CreateThread(sdl_thread_main, "SDL AUDIO thread", ad)) == nullptr) {
        // Without a device the playback ends at once, so that waiting for it returns.
        ad->finished.store(1, std::memory_order_release);
    }
    (void)audiodata_list_clean();
    return 0;
}

int audio_open(const char* filename, integer_t* lengthp, integer_t flags)
{
    // A playing note may be reading a recording: nothing plays while the table changes.
    audiodata_list_stop();
    integer_t index = -1;
    *lengthp = 0;
    sound_t s = sound_create((flags & A_TEXT) != 0 ? SOUND_TYPE_TEXT : SOUND_TYPE_WAV, static_cast<unsigned>(flags));
    if (s != nullptr) {
        if (sound_ropen(s, filename) == 0) {
            index = sound_get_index(s);
            *lengthp = muldiv(sound_get_samplenum(s), 1000, sound_get_samplefreq(s));
        } else {
            (void)sound_destroy(s);
        }
    }
    return index;
}

int audio_close(int index)
{
    audiodata_list_stop();
    sound_t s = sound_get_sound(index);
    if (s == nullptr)
        return -1;
    (void)sound_destroy(s);
    return index;
}

// --- Built-in functions -----------------------------------------------------------------------------

int function_astop(value_t* valuep, value_t)
{
    (void)audio_stop();
    return answer(valuep, 0);
}

int function_aclear(value_t* valuep, value_t args)
{
    integer_t a[1] = {-1};
    read_integers(args, a, 1);
    return answer(valuep, audio_clear(a[0]));
}

int function_asound(value_t* valuep, value_t args)
{
    integer_t a[1] = {0};
    read_integers(args, a, 1);
    return answer(valuep, audio_setsamplefreq(a[0]));
}

int function_asndstat(value_t* valuep, value_t)
{
    return answer(valuep, audio_getsamplefreq());
}

int function_aplaynum(value_t* valuep, value_t)
{
    return answer(valuep, audio_playnum());
}

int function_await(value_t* valuep, value_t)
{
    (void)audio_wait();
    return answer(valuep, 0);
}

int function_aunitset(value_t* valuep, value_t args)
{
    integer_t a[1] = {-1};
    read_integers(args, a, 1);
    return answer(valuep, audio_unitset(a[0]));
}

int function_aunit(value_t* valuep, value_t args)
{
    integer_t a[4] = {0, 1024, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_unit(a[0], a[1], a[2], a[3]));
}

int function_aosc(value_t* valuep, value_t args)
{
    integer_t a[8] = {1, 1024, 1024, 0, 0, 0, 0, -1};
    read_integers(args, a, 8);
    return answer(valuep, audio_osc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

int function_aaddout(value_t* valuep, value_t args)
{
    integer_t a[5] = {1, 0, 1024, 0, -1};
    read_integers(args, a, 5);
    return answer(valuep, audio_addout(a[0], a[1], a[2], a[3], a[4]));
}

int function_aenvpoint(value_t* valuep, value_t args)
{
    integer_t a[6] = {1, -1, 0, 1024, 0, -1};
    read_integers(args, a, 6);
    return answer(valuep, audio_envpoint(a[0], a[1], a[2], a[3], a[4], a[5]));
}

int function_aenvcopy(value_t* valuep, value_t args)
{
    integer_t a[4] = {1, 1, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_envcopy(a[0], a[1], a[2], a[3]));
}

int function_afilpoint(value_t* valuep, value_t args)
{
    integer_t a[6] = {1, 0, -1, 1024, 0, -1};
    read_integers(args, a, 6);
    return answer(valuep, audio_filpoint(a[0], a[1], a[2], a[3], a[4], a[5]));
}

int function_afilcopy(value_t* valuep, value_t args)
{
    integer_t a[4] = {1, 1, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_filcopy(a[0], a[1], a[2], a[3]));
}

int function_aplay(value_t* valuep, value_t args)
{
    const char* mml = nullptr;
    int length = 0;
    integer_t a[2] = {0, -1};
    const char* filename = nullptr;
    value_t arg = args;
    if (arg != nullptr) {
        char* s = nullptr;
        if (value_get_type(arg) == VALUE_TYPE_STRING && value_get_string(arg, &s, &length) == 0 && s != nullptr)
            mml = s;
        arg = arg->next;
    }
    read_integers(arg, a, 2);
    for (int i = 0; i < 2 && arg != nullptr; ++i)
        arg = arg->next;
    if (arg != nullptr && value_get_type(arg) == VALUE_TYPE_STRING) {
        char* s = nullptr;
        if (value_get_string(arg, &s, nullptr) == 0)
            filename = s;
    }
    if (filename != nullptr && qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    return answer(valuep, audio_play(mml, mml != nullptr ? length : 0, a[0], a[1], filename));
}

int function_aopen(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* filename = nullptr;
    QEL_TRY(value_get_string(args, &filename, nullptr));
    if (filename == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t flags = 0;
    if (value_t arg = args->next; arg != nullptr && value_get_type(arg) == VALUE_TYPE_INTEGER)
        QEL_TRY(value_get_integer(arg, &flags));

    integer_t length = 0;
    const integer_t index = audio_open(filename, &length, flags);
    result_chain result(valuep);
    QEL_TRY(result.append_integer(index));
    QEL_TRY(result.append_integer(length));
    return result.finish();
}

int function_aclose(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t index = 0;
    QEL_TRY(value_get_integer(args, &index));
    return answer(valuep, audio_close(index));
}
