// Tests of the synthesizer through files it renders: exact sample values worked out from the integer
// arithmetic (a plain note's sine, an envelope's ramp, a filter's step response, the one-sample delay
// of every route, recordings played as waveforms), note lengths from tempo, length and dots, voices
// and chords mixed, the hand-over of unit records between consecutive notes, and the answers of the
// play-string parser and the unit functions.

#include "audio.h"
#include "memory.h"
#include "qellib.h"
#include "sound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Waveform kinds as scripts write them (A_HIGH + 512 is a constant half-scale level).
constexpr integer_t K_SIN = 0x00000000, K_TRIANGLE = 0x01000000, K_SQUARE = 0x02000000, K_PULSE = 0x03000000,
                    K_SAWUP = 0x04000000, K_SAWDOWN = 0x05000000, K_RANDOM = 0x06000000, K_NOISE = 0x07000000,
                    K_ZERO = 0x08000000, K_HIGH = 0x09000000, K_INPULSE = 0x0A000000, K_DATA = 0x0C000000;
constexpr integer_t M_PHASE = 0, M_NULL = 0x02000000;

constexpr int rate = 44100;

// The table sine as defined: 32767 sin(k pi / 512), rounded, for any k.
int table_sine(std::int64_t k)
{
    k %= 1024;
    if (k < 0)
        k += 1024;
    return static_cast<int>(std::lround(32767.0 * std::sin(static_cast<double>(k) * M_PI / 512.0)));
}

// A note without units: the table sine at freq * t * 1024 / rate steps, scaled by the volume.
int plain_note(int freq, int t, int volume = 1024)
{
    const int v = table_sine(static_cast<std::int64_t>(freq) * t * 1024 / rate);
    return v * volume / 1024;
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        ASSERT_EQ(sound_init(), 0);
        ASSERT_EQ(audio_init(), 0);
        char pattern[] = "/tmp/qel_audio_XXXXXX";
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

    // Forgets the play-string state (octave, length, tempo, volume) and every unit.
    static void reset()
    {
        EXPECT_EQ(audio_done(), 0);
        EXPECT_EQ(audio_init(), 0);
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Renders a play string into a WAV file and reads its samples back.
    std::vector<std::int16_t> render(const char* mml, int flags = 0, int set = -1, int* channelsp = nullptr)
    {
        const std::string file = path("render.wav");
        EXPECT_EQ(audio_play(mml, static_cast<int>(std::strlen(mml)), flags, set, file.c_str()), 0) << mml;
        sound_t s = sound_create(SOUND_TYPE_WAV, 0);
        EXPECT_EQ(sound_ropen(s, file.c_str()), 0) << mml;
        if (channelsp != nullptr)
            *channelsp = sound_get_channels(s);
        std::vector<std::int16_t> samples(static_cast<std::size_t>(sound_get_samplenum(s)) *
                                          static_cast<std::size_t>(sound_get_channels(s)));
        EXPECT_EQ(sound_read(s, samples.data(), sound_get_samplenum(s)), 0);
        EXPECT_EQ(sound_destroy(s), 0);
        return samples;
    }

    std::string dir_;
};

TEST(MuldivTest, ScalesWithoutFormingTheProduct)
{
    struct row {
        integer_t v, m, d, expected;
    };
    const row rows[] = {
        {7, 3, 2, 10},
        {-7, 3, 2, -10},  // both parts round toward zero
        {7, -3, 2, -10},
        {INT_MAX, 1024, 1024, INT_MAX},  // v * m would need 41 bits
        {1000000, 1000000, 1000, 1000000000},
        {44100, 60, 13, 203538},
        {-1, 512, 32767, 0},
        {5, 7, 0, 0},  // no divisor: 0 rather than a trap
        {INT_MIN, 1, -1, INT_MIN},  // the one quotient outside 32 bits wraps
    };
    for (const row& r : rows)
        EXPECT_EQ(muldiv(r.v, r.m, r.d), r.expected) << r.v << " " << r.m << " " << r.d;
}

TEST(WaveformTest, ValuesAtTheQuarterPhases)
{
    struct row {
        const char* name;
        integer_t type;
        integer_t at[4];  // phases 0, 256, 512, 768
    };
    const row rows[] = {
        {"sine", K_SIN, {0, 32767, 0, -32767}},
        {"triangle", K_TRIANGLE, {0, 32767, 0, -32767}},
        {"square", K_SQUARE, {32767, 32767, -32767, -32767}},
        {"saw up", K_SAWUP, {0, 16383, 0, -16383}},
        {"saw down", K_SAWDOWN, {0, -16383, 0, 16383}},
        {"pulse 256", K_PULSE + 256, {32767, -32767, -32767, -32767}},
        {"pulse 0", K_PULSE, {-32767, -32767, -32767, -32767}},
        {"high 512", K_HIGH + 512, {16383, 16383, 16383, 16383}},
        {"high", K_HIGH, {32767, 32767, 32767, 32767}},
        {"in-pulse", K_INPULSE, {32767, 0, 0, 0}},
        {"zero", K_ZERO, {0, 0, 0, 0}},
        {"unknown kind", 0x7F000000, {0, 0, 0, 0}},
        // Peak at 0: the value there is the peak, and nothing divides by zero.
        {"triangle peaking at 0", K_TRIANGLE + 1, {32767, 16383, -32767, -16383}},
    };
    for (const row& r : rows)
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(audio_waveform(r.type, 256 * q, rate), r.at[q]) << r.name << " at " << 256 * q;

    // Phases reduce to one cycle, negative ones too; the in-pulse sounds only at phase exactly 0.
    EXPECT_EQ(audio_waveform(K_SIN, -256, rate), -32767);
    EXPECT_EQ(audio_waveform(K_SIN, 1024 + 256, rate), 32767);
    EXPECT_EQ(audio_waveform(K_INPULSE, 1024, rate), 0);
    EXPECT_EQ(audio_waveform(K_SIN, 128, rate), table_sine(128));
    EXPECT_EQ(audio_waveform(K_SAWUP, 511, rate), 32639);
}

TEST(WaveformTest, NoiseFollowsTheHash)
{
    // hash(1), hash(2), hash(3) as the definition gives them.
    const std::uint32_t hashes[] = {934643321u, 1869286642u, 1490979467u};
    for (int i = 0; i < 3; ++i) {
        const integer_t expected = static_cast<integer_t>(hashes[i] % 65535u) - 32767;
        EXPECT_EQ(audio_waveform(K_NOISE + 1, i, rate), expected) << i;  // one value per phase step
        EXPECT_EQ(audio_waveform(K_RANDOM, i, rate), expected) << i;   // one term at deg + 1
    }
    // The default noise holds each value for a whole cycle.
    EXPECT_EQ(audio_waveform(K_NOISE, 1023, rate), static_cast<integer_t>(hashes[0] % 65535u) - 32767);
    EXPECT_EQ(audio_waveform(K_NOISE, -1, rate), audio_waveform(K_NOISE, 0, rate));
}

TEST_F(AudioTest, PlainNoteIsTheTableSineAtItsPitch)
{
    struct row {
        const char* mml;
        int freq;
        int volume;
    };
    const row rows[] = {
        {"A", 440, 1024},
        {"O4A", 880, 1024},
        {"V512A", 440, 512},
        {"V0A", 440, 0},
        {"C", 261, 1024},    // 16744036 / 2^6 / 1000
        {"C#", 277, 1024},   // 17739688 / 2^6 / 1000
        {"D-", 277, 1024},
        {"C-", 246, 1024},   // B of octave 2
        {"B#", 523, 1024},   // C of octave 4
        {"c+", 277, 1024},
        {"O9A", 28160, 1024},
        {"O0C", 32, 1024},
    };
    for (const row& r : rows) {
        reset();
        const std::vector<std::int16_t> s = render(r.mml);
        ASSERT_EQ(s.size(), 22050u) << r.mml;
        for (int t = 0; t < 22050; ++t)
            ASSERT_EQ(s[t], plain_note(r.freq, t, r.volume)) << r.mml << " at " << t;
    }
}

TEST_F(AudioTest, OctaveShiftsLastOneStringOctavesLastForEver)
{
    EXPECT_EQ(render(">A")[1], plain_note(880, 1));
    EXPECT_EQ(render("A")[1], plain_note(440, 1));
    EXPECT_TRUE(render("O4").empty());  // no notes: an empty file
    EXPECT_EQ(render("A")[1], plain_note(880, 1));
}

TEST_F(AudioTest, LengthsFromTempoLengthAndDots)
{
    struct row {
        const char* mml;
        std::size_t frames;
    };
    const row rows[] = {
        {"A", 22050},
        {"C4.", 33075},       // 24 64ths
        {"C4..", 44100},      // 32 64ths: each dot adds half the undotted length
        {"C1", 88200},
        {"C64", 1378},        // 60 * 44100 / 16 / 120 = 1378.125
        {"C65", 0},           // shorter than a 64th: no time at all
        {"L8CD", 22050},
        {"L0C", 22050},       // L0 restores 4
        {"T0C", 22050},       // T0 restores 120
        {"T60C", 44100},
        {"R", 22050},
        {"(CEG)D", 44100},    // the chord lasts as long as its longest note
        {"(C2EG)D", 66150},
        {"T13CCC", 610615},   // 203538 + 203538 + 203539: the carry keeps the sum exact
        {"C\t D\n E\r", 66150},
    };
    for (const row& r : rows) {
        reset();
        EXPECT_EQ(render(r.mml).size(), r.frames) << r.mml;
    }
}

TEST_F(AudioTest, SavedNotesContinueOrStartANewVoice)
{
    const std::string cde = "CDE";
    EXPECT_EQ(audio_play("CDE", 3, A_SAVE, -1, nullptr), 0);
    EXPECT_EQ(audio_saved_length(), 66150);
    EXPECT_EQ(render("FG").size(), 5u * 22050);
    EXPECT_EQ(audio_saved_length(), 0);

    // Two voices from time 0: A and its octave sound together.
    EXPECT_EQ(audio_play("A", 1, A_SAVE, -1, nullptr), 0);
    const std::vector<std::int16_t> s = render("O4A", A_NEW);
    ASSERT_EQ(s.size(), 22050u);
    for (int t = 0; t < 22050; ++t) {
        const int sum = plain_note(440, t) + plain_note(880, t);
        ASSERT_EQ(s[t], sum > 32767 ? 32767 : sum < -32767 ? -32767 : sum) << t;
    }
}

TEST_F(AudioTest, RemainPlaysACopyAndKeepsTheNotes)
{
    const std::vector<std::int16_t> first = render("CDE", A_REMAIN);
    EXPECT_EQ(audio_saved_length(), 66150);
    const std::vector<std::int16_t> second = render("", A_REMAIN);
    EXPECT_EQ(first.size(), 66150u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(audio_clear(-1), 0);
    EXPECT_EQ(audio_saved_length(), 0);
}

TEST_F(AudioTest, StereoFramesHoldTwoEqualSamples)
{
    int channels = 0;
    const std::vector<std::int16_t> s = render("A", A_STEREO, -1, &channels);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(s.size(), 2u * 22050);
    for (int t = 0; t < 22050; ++t) {
        ASSERT_EQ(s[2 * t], plain_note(440, t)) << t;
        ASSERT_EQ(s[2 * t + 1], s[2 * t]) << t;
    }
}

TEST_F(AudioTest, TextRenderingHoldsTheSameSamples)
{
    const std::vector<std::int16_t> wav = render("L16CE");
    const std::string file = path("render.txt");
    ASSERT_EQ(audio_play("L16CE", 5, A_TEXT, -1, file.c_str()), 0);
    sound_t s = sound_create(SOUND_TYPE_TEXT, 0);
    ASSERT_EQ(sound_ropen(s, file.c_str()), 0);
    std::vector<std::int16_t> text(static_cast<std::size_t>(sound_get_samplenum(s)));
    ASSERT_EQ(sound_read(s, text.data(), sound_get_samplenum(s)), 0);
    EXPECT_EQ(sound_destroy(s), 0);
    EXPECT_EQ(text, wav);
}

// A unit with a constant level makes the envelope's and filters' arithmetic visible.
TEST_F(AudioTest, EnvelopeFadesOverTheNoteOrOverOneBeat)
{
    ASSERT_EQ(audio_unit(0, 1024, A_ENVFDOUT, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    std::vector<std::int16_t> s = render("A");
    ASSERT_EQ(s.size(), 22050u);
    EXPECT_EQ(s[0], 0);  // a unit reaches the mix one sample late
    for (int t = 1; t < 22050; ++t) {
        const int pos = (t - 1) * 1024 / 22050;
        ASSERT_EQ(s[t], 32767 * (1024 - pos) / 1024) << t;
    }

    // Fixed to the beat, a half note fades over its first quarter and stays silent.
    ASSERT_EQ(audio_clear(0), 0);
    ASSERT_EQ(audio_unit(0, 1024, A_ENVFDOUT | A_ENVFIXED, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    s = render("L2A");
    ASSERT_EQ(s.size(), 44100u);
    for (int t = 1; t < 44100; ++t) {
        const int pos = (t - 1) * 1024 / 22050;
        ASSERT_EQ(s[t], pos < 1024 ? 32767 * (1024 - pos) / 1024 : 0) << t;
    }
}

TEST_F(AudioTest, EnvelopePointsInterpolateAndHold)
{
    // Rise to full level at a quarter of the note, hold, then drop to half at the end.
    ASSERT_EQ(audio_unit(0, 1024, A_ENVCLEAR, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    ASSERT_EQ(audio_envpoint(1, -1, 0, 0, 0, -1), 0);
    ASSERT_EQ(audio_envpoint(1, -1, 256, 1024, 0, -1), 0);
    ASSERT_EQ(audio_envpoint(1, -1, 768, 1024, 0, -1), 0);
    ASSERT_EQ(audio_envpoint(1, -1, 1024, 512, 0, -1), 0);
    const std::vector<std::int16_t> s = render("A");
    for (int t = 1; t < 22050; ++t) {
        const int pos = (t - 1) * 1024 / 22050;
        int level;
        if (pos < 256)
            level = pos * 1024 / 256;
        else if (pos < 768)
            level = 1024;
        else
            level = 1024 - (pos - 768) * 512 / 256;
        ASSERT_EQ(s[t], 32767 * level / 1024) << t;
    }
}

TEST_F(AudioTest, BackwardFilterIsAOnePoleLowPass)
{
    // y = x - x/2 + y'/2 on a constant 16383: 8192, 12288, 14336, ... towards 16383.
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH + 512, M_PHASE, 0, -1), 0);
    ASSERT_EQ(audio_filpoint(1, 1, -1, -512, 0, -1), 0);
    ASSERT_EQ(audio_filpoint(1, 1, -1, 512, 0, -1), 0);
    const std::vector<std::int16_t> s = render("L16A");
    int y = 0;
    EXPECT_EQ(s[0], 0);
    for (int t = 1; t < 64; ++t) {
        // muldiv(16383, -512, 1024) is -8191 (each part rounds toward zero).
        y = 16383 - 8191 + y / 2;
        ASSERT_EQ(s[t], y) << t;
    }
    EXPECT_EQ(s[63], 16383);  // 8192 + 16383 / 2 is 16383 again: the rounding holds it there
}

TEST_F(AudioTest, ForwardFilterAveragesTheRing)
{
    // A two-point moving average of an impulse.
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_INPULSE, M_PHASE, 0, -1), 0);
    ASSERT_EQ(audio_filpoint(1, 0, -1, 512, 0, -1), 0);
    ASSERT_EQ(audio_filpoint(1, 0, -1, 512, 0, -1), 0);
    const std::vector<std::int16_t> s = render("L16A");
    // The impulse at t = 0 leaves the filter as two halves, one sample late.
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 16383);
    EXPECT_EQ(s[2], 16383);
    EXPECT_EQ(s[3], 0);

    // A backward point of 1024 alone doubles the value.
    ASSERT_EQ(audio_clear(-1), 0);
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH + 256, M_PHASE, 0, -1), 0);
    ASSERT_EQ(audio_filpoint(1, 1, 0, 1024, 0, -1), 0);
    EXPECT_EQ(render("L16A")[5], 2 * 8191);
}

TEST_F(AudioTest, EveryRouteDelaysByOneSample)
{
    // Unit 1 mixes what unit 2 sends it; unit 2 holds a constant half level.
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_unit(1, 1024, 0, -1), 2);
    ASSERT_EQ(audio_osc(2, 1024, 1024, 0, K_HIGH + 512, M_PHASE, 0, -1), 0);
    const std::vector<std::int16_t> s = render("L16A");
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 16383);

    // A second route to the mix at half gain adds half again.
    ASSERT_EQ(audio_addout(2, 0, 512, 0, -1), 0);
    const std::vector<std::int16_t> both = render("L16A");
    EXPECT_EQ(both[1], 8191);
    EXPECT_EQ(both[2], 16383 + 8191);
}

TEST_F(AudioTest, ConsecutiveNotesHandOverTheirUnitsOnTheBoundary)
{
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    const std::vector<std::int16_t> s = render("AAA");
    ASSERT_EQ(s.size(), 66150u);
    // Each note restarts its units on its first frame: silent there, full level from the next one.
    for (int start : {0, 22050, 44100}) {
        EXPECT_EQ(s[start], 0) << start;
        EXPECT_EQ(s[start + 1], 32767) << start;
        EXPECT_EQ(s[start + 22049], 32767) << start;
    }
}

TEST_F(AudioTest, ChordNotesEachGetTheirUnits)
{
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 512, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    const std::vector<std::int16_t> s = render("(CEG)(CE)");
    ASSERT_EQ(s.size(), 44100u);
    EXPECT_EQ(s[1], 32767);  // three times 16383, clipped
    EXPECT_EQ(s[22051], 2 * 16383);
}

TEST_F(AudioTest, SetsSelectedPerNoteAndWithoutUnitsSoundAsSines)
{
    ASSERT_EQ(audio_unit(0, 1024, 0, 5), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH + 512, M_PHASE, 0, 5), 0);
    const std::vector<std::int16_t> s = render("A@5A@6A", 0, 0);
    ASSERT_EQ(s.size(), 66150u);
    EXPECT_EQ(s[101], plain_note(440, 101));       // set 0 has no units
    EXPECT_EQ(s[22050 + 101], 16383);              // set 5
    EXPECT_EQ(s[44100 + 101], plain_note(440, 101));  // set 6 has none either
    EXPECT_EQ(render("A", 0, 5)[101], 16383);
}

TEST_F(AudioTest, RecordingsPlayAsWaveforms)
{
    struct row {
        int channels;
        std::int16_t left, right;
        int expected;
    };
    const row rows[] = {{1, 1000, 0, 1000}, {2, 1000, 3000, 2000}};
    for (const row& r : rows) {
        const std::string file = path("rec.wav");
        sound_t w = sound_create(SOUND_TYPE_WAV, 0);
        ASSERT_EQ(sound_wopen(w, file.c_str(), rate, r.channels, 16, rate), 0);
        for (int i = 0; i < rate; ++i) {
            const std::int16_t frame[2] = {r.left, r.right};
            ASSERT_EQ(sound_write(w, frame, 1), 0);
        }
        ASSERT_EQ(sound_wclose(w), 0);
        ASSERT_EQ(sound_destroy(w), 0);
        sound_t rec = sound_create(SOUND_TYPE_WAV, 0);
        ASSERT_EQ(sound_ropen(rec, file.c_str()), 0);

        ASSERT_EQ(audio_clear(-1), 0);
        ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
        ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_DATA + sound_get_index(rec), M_PHASE, 0, -1), 0);
        const std::vector<std::int16_t> s = render("A");
        for (int t = 1; t < 22050; ++t)
            ASSERT_EQ(s[t], r.expected) << r.channels << " at " << t;
        ASSERT_EQ(sound_destroy(rec), 0);

        // Once the recording is gone the waveform is silence.
        EXPECT_EQ(render("A")[100], 0);
    }
}

TEST_F(AudioTest, PlayStringAnswers)
{
    struct row {
        const char* mml;
        int set;
        int expected;
    };
    const row rows[] = {
        {"", -1, 0},       {"O", -1, 0},     {"L", -1, 0},      {"T", -1, 0},     {"V", -1, 0},
        {"@", -1, 0},      {"@63C", -1, 0},  {"cdefgabr", -1, 0}, {"C#-", -1, 0}, {"O9B#", -1, 0},
        {"((C))", -1, -1}, {")", -1, -1},    {"(C", -1, -1},    {"X", -1, -1},    {"C0", -1, -1},
        {"L0C0", -1, -1},  {"@64C", -1, -1}, {"o4", -1, -1},    {"l4", -1, -1},   {"C", 64, -1},
        {"C", -2, -1},     {"H", -1, -1},
        // A whole note with a thousand dots at tempo 1 counts more samples than 32 bits hold.
        {"T1L1C....................................................................................................",
         -1, 0},
    };
    for (const row& r : rows) {
        reset();
        EXPECT_EQ(audio_play(r.mml, static_cast<int>(std::strlen(r.mml)), A_SAVE, r.set, nullptr), r.expected)
            << r.mml;
    }
    reset();
    const std::string dots = "T1L1C" + std::string(1000, '.');
    EXPECT_EQ(audio_play(dots.c_str(), static_cast<int>(dots.size()), A_SAVE, -1, nullptr), -1);
    // A NUL inside the string is an unknown character, not its end.
    EXPECT_EQ(audio_play("C\0D", 3, A_SAVE, -1, nullptr), -1);
}

TEST_F(AudioTest, NotesBeforeAnErrorStaySavedAndContinue)
{
    EXPECT_EQ(audio_play("CDX", 3, 0, -1, nullptr), -1);
    EXPECT_EQ(audio_saved_length(), 44100);
    EXPECT_EQ(render("E").size(), 66150u);
    EXPECT_EQ(audio_saved_length(), 0);
}

TEST_F(AudioTest, SamplingFrequency)
{
    EXPECT_EQ(audio_getsamplefreq(), 44100);
    EXPECT_EQ(audio_setsamplefreq(8000), 0);
    EXPECT_EQ(render("A").size(), 4000u);
    EXPECT_EQ(audio_setsamplefreq(-5), 0);
    EXPECT_EQ(audio_getsamplefreq(), 44100);
    // Above the limit a whole note at tempo 1 would wrap: refused, the rate stays.
    EXPECT_EQ(audio_setsamplefreq(AUDIO_SAMPLEFREQ_MAX + 1), -1);
    EXPECT_EQ(audio_getsamplefreq(), 44100);
    EXPECT_EQ(audio_setsamplefreq(AUDIO_SAMPLEFREQ_MAX), 0);
    EXPECT_EQ(audio_play("T1L1C", 5, A_SAVE, -1, nullptr), 0);
    EXPECT_EQ(audio_saved_length(), 240LL * AUDIO_SAMPLEFREQ_MAX);
}

TEST_F(AudioTest, UnitFunctionAnswers)
{
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 1);
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 2);
    EXPECT_EQ(audio_unit(5, 1024, 0, -1), -1);  // no unit 5 to route to
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 4);   // the failed unit used up number 3
    EXPECT_EQ(audio_unit(-1, 1024, 0, -1), 5);  // no route at all
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(audio_addout(5, 0, 1024, 0, -1), 0) << i;
    EXPECT_EQ(audio_addout(5, 0, 1024, 0, -1), -1);
    EXPECT_EQ(audio_addout(1, -1, 1024, 0, -1), 0);
    EXPECT_EQ(audio_addout(1, 9, 1024, 0, -1), -1);
    EXPECT_EQ(audio_addout(9, 0, 1024, 0, -1), -1);
    EXPECT_EQ(audio_osc(9, 1024, 1024, 0, 0, 0, 0, -1), -1);

    EXPECT_EQ(audio_envpoint(1, 16, 0, 0, 0, -1), -1);
    EXPECT_EQ(audio_envpoint(1, 15, 0, 0, 0, -1), 0);
    EXPECT_EQ(audio_envpoint(1, -1, 0, 0, 0, -1), -1);  // the next free point would be 16
    EXPECT_EQ(audio_envpoint(1, -1, 0, 0, A_ENVCLEAR, -1), 0);
    EXPECT_EQ(audio_envcopy(2, 1, 0, -1), 0);
    EXPECT_EQ(audio_envcopy(2, 9, 0, -1), -1);
    EXPECT_EQ(audio_filpoint(1, 2, -1, 0, 0, -1), -1);
    EXPECT_EQ(audio_filpoint(1, -1, -1, 0, 0, -1), -1);
    EXPECT_EQ(audio_filpoint(1, 0, 16, 0, 0, -1), -1);
    EXPECT_EQ(audio_filpoint(1, 1, -1, 0, 0, -1), 0);
    EXPECT_EQ(audio_filcopy(2, 1, 0, -1), 0);
    EXPECT_EQ(audio_filcopy(9, 1, 0, -1), -1);

    EXPECT_EQ(audio_unit(0, 1024, 0, 64), -1);
    EXPECT_EQ(audio_unit(0, 1024, 0, 63), 1);
    EXPECT_EQ(audio_unitset(63), 0);
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 2);
    EXPECT_EQ(audio_unitset(64), -1);
    EXPECT_EQ(audio_unitset(-1), 0);
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 6);
    EXPECT_EQ(audio_clear(64), -1);
    EXPECT_EQ(audio_clear(0), 0);
    EXPECT_EQ(audio_unit(0, 1024, 0, -1), 1);
    EXPECT_EQ(audio_unit(0, 1024, 0, 63), 3);
    EXPECT_EQ(audio_clear(-1), 0);
    EXPECT_EQ(audio_unit(0, 1024, 0, 63), 1);
}

TEST_F(AudioTest, EnvelopeCopyTakesOnlyTheUsedPoints)
{
    // Unit 2 fades in; unit 1 gets a copy of its two points and loses its own sixteen.
    ASSERT_EQ(audio_unit(0, 1024, A_ENVCLEAR, -1), 1);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(audio_envpoint(1, -1, 64 * i, 1024, 0, -1), 0);
    ASSERT_EQ(audio_unit(-1, 1024, A_ENVFDIN, -1), 2);
    ASSERT_EQ(audio_envcopy(1, 2, 0, -1), 0);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_HIGH, M_PHASE, 0, -1), 0);
    const std::vector<std::int16_t> s = render("A");
    for (int t = 1; t < 22050; t += 97)
        ASSERT_EQ(s[t], 32767 * ((t - 1) * 1024 / 22050) / 1024) << t;
}

TEST_F(AudioTest, PassThroughUnitsIgnoreTheirOscillator)
{
    // A fresh unit is a mixing node: A_NULL passes its input, whatever its waveform.
    ASSERT_EQ(audio_unit(0, 1024, 0, -1), 1);
    ASSERT_EQ(audio_osc(1, 1024, 1024, 0, K_SQUARE, M_NULL, 0, -1), 0);
    EXPECT_EQ(render("L16A")[10], 0);
}

}  // namespace
