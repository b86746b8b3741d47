// Rendering: the notes of a playback through the units of their sets into 16-bit samples.  This is
// the code the device's callback runs (the interpreter runs it too when it renders into a file): it
// allocates nothing, takes no lock but unit_lock (held by the interpreter only for a few field writes,
// audio_impl.h), and knows no device, so any outlet that asks for blocks of samples can drive it.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "audio_impl.h"
#include "imath.h"
#include "sound.h"

namespace {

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

// muldiv(v, m, d) for a positive divisor held in an audio_divider; one division when v * m fits 32
// bits, for the same reason as in muldiv_unity.
inline integer_t muldiv_by(integer_t v, integer_t m, const audio_divider& d)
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
void phases_of(integer_t v, integer_t step, const audio_divider& sf, integer_t* phase, int len)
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
inline integer_t coefficient(const aunit_filpoint& point, integer_t base, integer_t fpos)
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
void filter_coefficients(const aunit_filter& f, integer_t first_base, integer_t fpos, integer_t* c)
{
    for (int j = 0; j < f.num; ++j)
        c[j] = coefficient(f.points[j], j == 0 ? first_base : 0, fpos);
}

// The time of one sample of a note: t samples from its start, with the divisors of its sampling
// frequency, length and beat; `block` counts the rendered blocks (see aunit_regs::level_block).
struct note_time {
    integer_t t;
    const audio_divider* sf;
    const audio_divider* steplen;
    const audio_divider* stepbase;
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
    const audio_divider* sf;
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
void positions_fill(position_runs& runs, integer_t t0, int len, const audio_divider& length)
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
    const aunit_filter& backward = u.filter.backward;
    const aunit_filter& forward = u.filter.forward;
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
    for (const aunit_filter* f : {&backward, &forward})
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

// --- Rendering a playback ---------------------------------------------------------------------------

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
void sine_span(const player* p, integer_t t, int len, const audio_divider& sf, integer_t* acc)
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

}  // namespace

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

integer_t audio_waveform(integer_t type, integer_t deg, integer_t samplefreq)
{
    return int_amp(type, deg, samplefreq);
}
