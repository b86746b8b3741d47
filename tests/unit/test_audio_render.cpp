// The renderer against a model of the synthesis written straight from its definition: every unit of
// every note advanced one sample at a time, all scalings through muldiv.  The renderer takes short
// cuts (units run over spans of frames, scalings by 1024 as one wide product, positions as runs); the
// rendered files must hold exactly the model's samples for unit graphs of every shape: chains, fan-in,
// loops and self-routes (which the renderer runs sample by sample), A_EXTIN sources, sets larger than
// the span renderer takes, every waveform and combination, envelopes and ramped filters, gains large
// enough to wrap, and sampling rates and note lengths at the edges of the short cuts.

#include "audio.h"
#include "memory.h"
#include "qellib.h"
#include "sound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr integer_t K_SIN = 0x00000000, K_TRIANGLE = 0x01000000, K_SQUARE = 0x02000000, K_PULSE = 0x03000000,
                    K_SAWUP = 0x04000000, K_SAWDOWN = 0x05000000, K_RANDOM = 0x06000000, K_NOISE = 0x07000000,
                    K_ZERO = 0x08000000, K_HIGH = 0x09000000, K_INPULSE = 0x0A000000, K_EXTIN = 0x0B000000;
constexpr integer_t M_PHASE = 0x00000000, M_FREQ = 0x01000000;
constexpr std::uint32_t KIND = 0xFF000000u;

integer_t add(integer_t a, integer_t b)
{
    return integer_add_wrap(a, b);
}

integer_t mul(integer_t a, integer_t b)
{
    return integer_mul_wrap(a, b);
}

// --- The model ---------------------------------------------------------------------------------------

struct model_route {
    integer_t amp;
    int target;  // a unit number, 0 for the final mix
};

struct model_point {
    integer_t step_or_amp;  // an envelope point's position, a filter point's coefficient
    integer_t amp_or_flags;  // an envelope point's level, a filter point's flags
};

struct model_unit {
    integer_t flags = 0;
    integer_t amp = 0, freq = 0, phase = 0, type = K_ZERO, mod = 0x02000000, osc_flags = 0;
    int source = 0;  // the A_EXTIN source's number, 0 for none
    std::vector<model_route> routes;
    std::vector<model_point> envelope, backward, forward;
};

// The combination of the scaled waveform a with the input m.
integer_t combine(integer_t a, integer_t m, integer_t mod)
{
    switch (static_cast<std::uint32_t>(mod) & KIND) {
    case 0x00000000u:
    case 0x01000000u:
        return a;
    case 0x02000000u:
        return m;
    case 0x03000000u:
        return integer_sub_wrap(a, m);
    case 0x04000000u:
        return a < m ? m : integer_sub_wrap(mul(2, a), m);
    case 0x05000000u:
        if (a < m)
            return integer_sub_wrap(mul(2, a), m);
        if (integer_neg_wrap(a) > m)
            return integer_sub_wrap(mul(-2, a), m);
        return m;
    case 0x06000000u:
        return m > 0 ? a : m < 0 ? integer_neg_wrap(a) : 0;
    case 0x07000000u:
        if (a < m)
            return a;
        return integer_neg_wrap(a) > m ? integer_neg_wrap(a) : m;
    case 0x08000000u:
        return add(a, m);
    case 0x09000000u:
        return integer_sub_wrap(m, a);
    case 0x0A000000u:
        return mul(a, m);
    case 0x0B000000u:
        return a & m;
    case 0x0C000000u:
        return a | m;
    case 0x0D000000u:
        return a ^ m;
    case 0x0E000000u:
        return static_cast<integer_t>((static_cast<std::int64_t>(a) + m) / 2);
    case 0x0F000000u:
        return muldiv(m, a, 32767);
    case 0x10000000u:
        return a < m ? a : m;
    case 0x11000000u:
        return a > m ? a : m;
    case 0x12000000u:
        return a > m ? 32767 : -32767;
    case 0x13000000u:
        return a < m ? 32767 : -32767;
    default:
        return a;
    }
}

integer_t coefficient(const model_point& point, integer_t base, integer_t fpos)
{
    const integer_t c = point.step_or_amp;
    if ((point.amp_or_flags & A_FILINC) != 0)
        return fpos < 1024 ? add(base, muldiv(integer_sub_wrap(c, base), fpos, 1024)) : c;
    if ((point.amp_or_flags & A_FILDEC) != 0)
        return fpos < 1024 ? integer_sub_wrap(c, muldiv(integer_sub_wrap(c, base), fpos, 1024)) : base;
    return c;
}

// One note of `steplen` samples through the units (numbered from 1), sample by sample.
std::vector<integer_t> model_note(const std::vector<model_unit>& units, integer_t freq, integer_t amp,
                                  integer_t steplen, integer_t stepbase, integer_t sf)
{
    const std::size_t n = units.size();
    std::vector<integer_t> out(n + 1, 0), in(n + 1, 0), next(n + 1, 0);
    std::vector<int> env_index(n + 1, 0), ring_index(n + 1, 0);
    std::vector<std::vector<integer_t>> ring(n + 1, std::vector<integer_t>(16, 0));
    std::vector<integer_t> samples;
    for (integer_t t = 0; t < steplen; ++t) {
        std::fill(in.begin(), in.end(), 0);
        integer_t sum = 0;
        for (std::size_t u = 1; u <= n; ++u)
            for (const model_route& route : units[u - 1].routes) {
                const integer_t v = muldiv(out[u], route.amp, 1024);
                if (route.target == 0)
                    sum = add(sum, v);
                else
                    in[static_cast<std::size_t>(route.target)] = add(in[static_cast<std::size_t>(route.target)], v);
            }
        const integer_t pos_note = steplen > 0 ? muldiv(t, 1024, steplen) : 0;
        const integer_t pos_beat = stepbase > 0 ? muldiv(t, 1024, stepbase) : 0;
        for (std::size_t u = 1; u <= n; ++u) {
            const model_unit& unit = units[u - 1];
            const std::uint32_t mod = static_cast<std::uint32_t>(unit.mod) & KIND;
            integer_t w;
            if ((static_cast<std::uint32_t>(unit.type) & KIND) == static_cast<std::uint32_t>(K_EXTIN)) {
                w = unit.source != 0 ? out[static_cast<std::size_t>(unit.source)] : 0;
            } else {
                integer_t f = unit.freq;
                if (mod == static_cast<std::uint32_t>(M_FREQ))
                    f = add(f, muldiv(in[u], f, 32767));
                integer_t deg = (unit.osc_flags & A_FIXED) != 0 ? muldiv(mul(f, t), 1024, sf)
                                                                 : muldiv(muldiv(mul(freq, t), 1024, sf), f, 1024);
                deg = add(deg, muldiv(unit.phase, 1024, 1024));
                if (mod == static_cast<std::uint32_t>(M_PHASE))
                    deg = add(deg, muldiv(in[u], 512, 32767));
                w = audio_waveform(unit.type, deg, sf);
            }
            const integer_t a = combine(muldiv(w, unit.amp, 1024), in[u], unit.mod);

            const integer_t pos = (unit.flags & A_ENVFIXED) != 0 ? pos_beat : pos_note;
            const int num = static_cast<int>(unit.envelope.size());
            integer_t level = 1024;
            if (num > 0) {
                int i = env_index[u];
                while (i + 1 < num && unit.envelope[static_cast<std::size_t>(i + 1)].step_or_amp <= pos)
                    ++i;
                env_index[u] = i;
                const model_point& p0 = unit.envelope[static_cast<std::size_t>(i)];
                if (i + 1 >= num || p0.step_or_amp >= unit.envelope[static_cast<std::size_t>(i + 1)].step_or_amp) {
                    level = p0.amp_or_flags;
                } else {
                    const model_point& p1 = unit.envelope[static_cast<std::size_t>(i + 1)];
                    level = add(p0.amp_or_flags, muldiv(integer_sub_wrap(p1.amp_or_flags, p0.amp_or_flags),
                                                        integer_sub_wrap(pos, p0.step_or_amp),
                                                        integer_sub_wrap(p1.step_or_amp, p0.step_or_amp)));
                }
            }
            const integer_t o = muldiv(a, level, 1024);

            const integer_t fpos = (unit.flags & A_FILFIXED) != 0 ? pos_beat : pos_note;
            std::vector<integer_t>& r = ring[u];
            const int k = ring_index[u];
            r[static_cast<std::size_t>(k)] = o;
            integer_t y = o;
            for (std::size_t j = 0; j < unit.backward.size(); ++j)
                y = add(y, muldiv(r[static_cast<std::size_t>((k - static_cast<int>(j)) & 15)],
                                  coefficient(unit.backward[j], 0, fpos), 1024));
            r[static_cast<std::size_t>(k)] = y;
            integer_t z = y;
            if (!unit.forward.empty()) {
                z = 0;
                for (std::size_t j = 0; j < unit.forward.size(); ++j)
                    z = add(z, muldiv(r[static_cast<std::size_t>((k - static_cast<int>(j)) & 15)],
                                      coefficient(unit.forward[j], j == 0 ? 1024 : 0, fpos), 1024));
            }
            ring_index[u] = (k + 1) & 15;
            next[u] = z;
        }
        out = next;
        samples.push_back(muldiv(sum, amp, 1024));
    }
    return samples;
}

// A note of the play string and where it sounds.
struct scheduled_note {
    std::int64_t start;
    integer_t steplen, stepbase, freq, amp;
    bool plain;  // rendered by a set without units: a sine wave
};

// Builds play strings, one per voice, and the schedule they give: lengths from tempo, length and dots
// with the carry of the remainder, chords lasting as long as their longest note, every voice from 0.
class score {
public:
    score(integer_t sf, integer_t tempo) : sf_(sf), tempo_(tempo) { voice(); }

    // Starts the next voice from the beginning.
    void voice()
    {
        texts_.push_back("T" + std::to_string(tempo_) + " ");
        length_ = std::max(length_, position_);
        position_ = 0;
        stepmod_ = 0;
    }

    // A note (letter, or 'R' for a rest) of length `len` with `dots`, at volume `amp`, by the units or
    // (plain) by the empty set 1.
    void note(char letter, int octave, int len, int dots, integer_t amp, bool plain)
    {
        texts_.back() += (plain ? "@1 O" : "@0 O") + std::to_string(octave) + " V" + std::to_string(amp) + " " + letter +
                 std::to_string(len) + std::string(static_cast<std::size_t>(dots), '.') + " ";
        const integer_t steplen = length(len, dots);
        notes_.push_back({position_, steplen, stepbase(), frequency(letter, octave), amp, plain});
        if (chord_)
            chord_len_ = std::max(chord_len_, steplen);
        else
            position_ += steplen;
    }

    void chord_open()
    {
        texts_.back() += "(";
        chord_ = true;
        chord_len_ = 0;
    }

    void chord_close()
    {
        texts_.back() += ")";
        chord_ = false;
        position_ += chord_len_;
    }

    const std::vector<std::string>& texts() const { return texts_; }
    integer_t rate() const { return sf_; }

    // The mix of every note, clipped.
    std::vector<std::int16_t> render(const std::vector<model_unit>& units) const
    {
        std::vector<integer_t> acc(static_cast<std::size_t>(std::max(length_, position_)), 0);
        for (const scheduled_note& n : notes_) {
            if (n.freq == 0)
                continue;
            std::vector<integer_t> samples;
            if (n.plain) {
                for (integer_t t = 0; t < n.steplen; ++t)
                    samples.push_back(muldiv(audio_waveform(K_SIN, muldiv(mul(n.freq, t), 1024, sf_), sf_), n.amp, 1024));
            } else {
                samples = model_note(units, n.freq, n.amp, n.steplen, n.stepbase, sf_);
            }
            for (std::size_t t = 0; t < samples.size(); ++t)
                acc[static_cast<std::size_t>(n.start) + t] = add(acc[static_cast<std::size_t>(n.start) + t], samples[t]);
        }
        std::vector<std::int16_t> clipped;
        for (integer_t v : acc)
            clipped.push_back(static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v));
        return clipped;
    }

private:
    integer_t length(int len, int dots)
    {
        const std::int64_t d = 64 / len + dots * ((64 / len) / 2);
        const std::int64_t total = d * 60 * sf_ / 16 + stepmod_;
        stepmod_ = static_cast<integer_t>(total % tempo_);
        return static_cast<integer_t>(total / tempo_);
    }

    integer_t stepbase() const { return muldiv(sf_, 60, tempo_); }

    static integer_t frequency(char letter, int octave)
    {
        static const integer_t octave9[7] = {16744036, 18794545, 21096164, 22350607, 25087708, 28160000, 31608531};
        const std::string letters = "CDEFGAB";
        const std::size_t i = letters.find(letter);
        if (i == std::string::npos)
            return 0;
        return (octave9[i] >> (9 - octave)) / 1000;
    }

    integer_t sf_, tempo_;
    std::vector<std::string> texts_;
    std::int64_t length_ = 0;
    std::vector<scheduled_note> notes_;
    std::int64_t position_ = 0;
    integer_t stepmod_ = 0;
    bool chord_ = false;
    integer_t chord_len_ = 0;
};

// --- Building the same units through the audio functions -----------------------------------------

// Creates the units in set 0; their routes, sources and points as the model holds them.
void build(const std::vector<model_unit>& units)
{
    ASSERT_EQ(audio_clear(-1), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The first route is made with the unit; one to a unit not yet made comes later.
        ASSERT_EQ(audio_unit(-1, 1024, units[i].flags | A_ENVCLEAR | A_FILCLEAR, 0), static_cast<int>(i + 1));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        const model_unit& u = units[i];
        const int index = static_cast<int>(i + 1);
        const integer_t type = (static_cast<std::uint32_t>(u.type) & KIND) == static_cast<std::uint32_t>(K_EXTIN)
                                   ? K_EXTIN + u.source
                                   : u.type;
        ASSERT_EQ(audio_osc(index, u.amp, u.freq, u.phase, type, u.mod, u.osc_flags, 0), 0);
        for (const model_route& route : u.routes)
            ASSERT_EQ(audio_addout(index, route.target, route.amp, 0, 0), 0);
        for (const model_point& p : u.envelope)
            ASSERT_EQ(audio_envpoint(index, -1, p.step_or_amp, p.amp_or_flags, 0, 0), 0);
        for (const model_point& p : u.backward)
            ASSERT_EQ(audio_filpoint(index, 1, -1, p.step_or_amp, p.amp_or_flags, 0), 0);
        for (const model_point& p : u.forward)
            ASSERT_EQ(audio_filpoint(index, 0, -1, p.step_or_amp, p.amp_or_flags, 0), 0);
    }
}

// Random unit graphs: every waveform and combination, routes forward, backward and to the unit itself.
std::vector<model_unit> random_units(std::mt19937& rng, int num, bool loops)
{
    const auto pick = [&rng](std::initializer_list<integer_t> values) {
        return *(values.begin() + std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng));
    };
    const auto chance = [&rng](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    const auto gain = [&]() {
        return pick({1024, 1024, 1024, 512, 300, 0, -700, 2048, 5000, 2097151, 2097152, 100000000, INT32_MIN});
    };
    std::vector<model_unit> units(static_cast<std::size_t>(num));
    for (int i = 0; i < num; ++i) {
        model_unit& u = units[static_cast<std::size_t>(i)];
        u.flags = pick({0, 0, A_ENVFIXED, A_FILFIXED, A_ENVFIXED | A_FILFIXED});
        u.amp = gain();
        u.osc_flags = chance(15) ? A_FIXED : 0;
        u.freq = u.osc_flags != 0 ? pick({440, 1000, 20000, -300}) : pick({1024, 1024, 3072, 1030, 512, 0, -1024, 3000000});
        u.phase = pick({0, 0, 256, -300, 5000000});
        const integer_t kind = pick({K_SIN, K_TRIANGLE, K_SQUARE, K_PULSE, K_SAWUP, K_SAWDOWN, K_RANDOM, K_NOISE,
                                     K_ZERO, K_HIGH, K_INPULSE, K_EXTIN, 0x7F000000});
        u.type = kind;
        if (kind == K_TRIANGLE || kind == K_SAWUP || kind == K_SAWDOWN || kind == K_PULSE)
            u.type += pick({0, 0, 1, 300, 512, 700, 1023, 1024, 5000});
        else if (kind == K_RANDOM)
            u.type += pick({0, 1, 3});
        else if (kind == K_NOISE || kind == K_HIGH)
            u.type += pick({0, 7, 512, 100000});
        if (kind == K_EXTIN)
            u.source = std::uniform_int_distribution<int>(loops ? 1 : 0, num)(rng);
        u.mod = chance(50) ? pick({M_PHASE, M_FREQ}) : std::uniform_int_distribution<integer_t>(0, 0x14)(rng) << 24;
        const int routes = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int r = 0; r < routes; ++r) {
            // Without loops a unit sends only to the mix or to a unit made before it.
            const int target = loops ? std::uniform_int_distribution<int>(0, num)(rng)
                                     : std::uniform_int_distribution<int>(0, i)(rng);
            u.routes.push_back({gain(), r == 0 && !loops ? 0 : target});
        }
        if (chance(70)) {
            const int points = std::uniform_int_distribution<int>(1, 5)(rng);
            for (int p = 0; p < points; ++p)
                u.envelope.push_back({pick({0, 40, 64, 256, 512, 1000, 1024, 2000, -100}),
                                      pick({0, 1024, 300, 2048, -500, 1 << 20, 3000000})});
        }
        for (std::vector<model_point>* f : {&u.backward, &u.forward}) {
            if (!chance(40))
                continue;
            const int points = chance(90) ? std::uniform_int_distribution<int>(1, 4)(rng) : 16;
            for (int p = 0; p < points; ++p)
                f->push_back({pick({512, -768, 768, 256, 1024, -1024, 100, 4000, 3000000}),
                              pick({0, 0, A_FILINC, A_FILDEC, A_FILINC | A_FILDEC})});
        }
    }
    return units;
}

class AudioRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        ASSERT_EQ(sound_init(), 0);
        ASSERT_EQ(audio_init(), 0);
        char pattern[] = "/tmp/qel_render_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        EXPECT_EQ(audio_done(), 0);
        EXPECT_EQ(sound_done(), 0);
        EXPECT_EQ(audio_check(), 0);
        EXPECT_EQ(sound_check(), 0);
        EXPECT_EQ(memory_check(), 0);
        const std::string command = "rm -rf " + dir_;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Renders the score into a WAV file with the units built, and compares it with the model's mix.
    void expect_model(const std::vector<model_unit>& units, const score& s, const std::string& what)
    {
        ASSERT_EQ(audio_setsamplefreq(s.rate()), 0);
        build(units);
        for (std::size_t i = 0; i < s.texts().size(); ++i) {
            const std::string& text = s.texts()[i];
            ASSERT_EQ(audio_play(text.c_str(), static_cast<int>(text.size()), A_SAVE | (i > 0 ? A_NEW : 0), -1, nullptr), 0)
                << what;
        }
        const std::string file = dir_ + "/render.wav";
        ASSERT_EQ(audio_play("", 0, 0, -1, file.c_str()), 0) << what;
        sound_t w = sound_create(SOUND_TYPE_WAV, 0);
        ASSERT_EQ(sound_ropen(w, file.c_str()), 0) << what;
        std::vector<std::int16_t> rendered(static_cast<std::size_t>(sound_get_samplenum(w)));
        ASSERT_EQ(sound_read(w, rendered.data(), sound_get_samplenum(w)), 0);
        ASSERT_EQ(sound_destroy(w), 0);
        const std::vector<std::int16_t> expected = s.render(units);
        ASSERT_EQ(rendered.size(), expected.size()) << what;
        for (std::size_t t = 0; t < expected.size(); ++t)
            ASSERT_EQ(rendered[t], expected[t]) << what << ", " << s.texts()[0] << ", frame " << t;
    }

    std::string dir_;
};

TEST_F(AudioRenderTest, RandomUnitGraphsRenderAsTheModel)
{
    std::mt19937 rng(20240611);
    for (int c = 0; c < 48; ++c) {
        const bool loops = c % 3 == 2;
        const int num = std::uniform_int_distribution<int>(1, 6)(rng);
        const std::vector<model_unit> units = random_units(rng, num, loops);
        // Notes of several lengths, a chord, a rest and a plain note, so that spans end inside blocks.
        const integer_t sf = c % 8 == 7 ? 8000 : 44100;
        score s(sf, c % 4 == 3 ? 13 * 23 : 240);
        s.note('A', 4, 8, 0, 1024, false);
        s.chord_open();
        s.note('C', 5, 16, 1, 700, false);
        s.note('E', 9, 32, 0, 1024, false);
        s.chord_close();
        s.note('R', 3, 32, 0, 1024, false);
        s.note('G', 3, 16, 0, 1024, true);
        s.note('D', 2, 64, 2, 3000, false);
        // A second voice whose notes start and end inside the first one's.
        s.voice();
        s.note('R', 3, 64, 1, 1024, false);
        s.note('F', 4, 16, 0, 1024, c % 2 == 0);
        s.note('B', 2, 8, 1, 512, false);
        expect_model(units, s, "case " + std::to_string(c) + (loops ? " with loops" : ""));
    }
}

// Shapes that the random graphs reach only by chance.
TEST_F(AudioRenderTest, ChosenGraphsRenderAsTheModel)
{
    const auto unit = [](integer_t type, integer_t mod, std::vector<model_route> routes) {
        model_unit u;
        u.amp = 1024;
        u.freq = 1024;
        u.type = type;
        u.mod = mod;
        u.routes = std::move(routes);
        return u;
    };
    struct row {
        const char* what;
        std::vector<model_unit> units;
    };
    std::vector<row> rows;
    // Frequency modulation by the unit made after the carrier, and by itself.
    rows.push_back({"modulator made later", {unit(K_SIN, M_PHASE, {{450, 0}}), unit(K_SIN, M_PHASE, {{300, 1}})}});
    rows.push_back({"feedback", {unit(K_SIN, M_PHASE, {{700, 0}, {900, 1}})}});
    rows.push_back({"frequency feedback loop",
                    {unit(K_TRIANGLE, M_FREQ, {{1024, 0}, {200, 2}}), unit(K_SAWUP, M_FREQ, {{500, 1}})}});
    // A_EXTIN of itself, of a unit made later, and of none.
    model_unit self = unit(K_EXTIN, 0x08000000, {{1024, 0}});
    self.source = 1;
    rows.push_back({"A_EXTIN of itself", {self, unit(K_HIGH + 512, 0, {{1024, 1}})}});
    model_unit later = unit(K_EXTIN, M_PHASE, {{1024, 0}});
    later.source = 2;
    rows.push_back({"A_EXTIN of a later unit", {later, unit(K_SQUARE, M_PHASE, {{1024, 0}})}});
    model_unit none = unit(K_EXTIN, M_PHASE, {{1024, 0}});
    rows.push_back({"A_EXTIN of no unit", {none}});
    // A chain of forty units, more than the span renderer plans at once.
    std::vector<model_unit> chain;
    for (int i = 0; i < 40; ++i) {
        model_unit u = unit(i == 39 ? K_SAWDOWN : K_ZERO, i == 39 ? M_PHASE : 0x08000000, {{i == 0 ? 1024 : 1000, i}});
        u.envelope = {{0, 1024}, {1024, 0}};
        chain.push_back(u);
    }
    rows.push_back({"chain of forty units", chain});
    // Filters of sixteen points with ramps, on the position of the note and of the beat.
    model_unit filtered = unit(K_NOISE + 3, M_PHASE, {{1024, 0}});
    filtered.flags = A_FILFIXED;
    for (int j = 0; j < 16; ++j) {
        filtered.backward.push_back({j % 2 == 0 ? -60 : 50, j % 3 == 0 ? A_FILINC : A_FILDEC});
        filtered.forward.push_back({64, j == 0 ? A_FILDEC : 0});
    }
    rows.push_back({"sixteen-point ramped filters", {filtered}});

    for (const row& r : rows) {
        score s(44100, 120);
        s.note('A', 3, 8, 0, 1024, false);
        s.note('E', 5, 16, 1, 512, false);
        expect_model(r.units, s, r.what);
    }
}

// The short cuts hold only within limits: the phase as one wide division while the sampling rate is
// below 2^21, positions as runs while a note is shorter than 2^21 frames.
TEST_F(AudioRenderTest, RatesAndLengthsAtTheEdgesOfTheShortCuts)
{
    model_unit u;
    u.amp = 1024;
    u.freq = 3072;
    u.type = K_TRIANGLE + 300;
    u.mod = M_PHASE;
    u.routes = {{1024, 0}};
    u.envelope = {{0, 0}, {100, 1024}, {1023, 200}};
    u.forward = {{256, A_FILINC}, {512, 0}};
    struct row {
        integer_t sf;
        integer_t tempo;
        int len;
        int dots;
    };
    const row rows[] = {
        {500, 120, 4, 0},        // fewer samples a second than phase steps a cycle
        {1, 1, 1, 0},            // one sample a second
        {3000000, 300, 64, 0},   // above 2^21 samples a second
        {2097151, 300, 64, 0},
        {5000, 1, 1, 2},         // a note of 2400000 frames: the position wraps after 2^21 of them
    };
    for (const row& r : rows) {
        score s(r.sf, r.tempo);
        // A short note first, so that the long one's frames do not line up with the blocks.
        s.note('B', 9, 64, 1, 1024, true);
        s.note('B', 9, r.len, r.dots, 1024, false);
        expect_model({u}, s, "rate " + std::to_string(r.sf));
    }
}

}  // namespace
