// The play-string parser on its own, through the receiver it hands notes to: the pitch, length, tempo,
// volume and unit set of each note, the chords around them, what it answers at an error and when the
// receiver refuses a note, and the settings that last from one string to the next.

#include "audio_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes down what it is handed: "freq/duration" per note, with ",T", ",V" and ",@" for a tempo,
// volume or set other than the defaults, and "(" and ")" around chords.  Refuses the note after
// `keep` notes when `keep` is not negative.
class recording_receiver final : public audio_note_receiver_t {
public:
    explicit recording_receiver(int keep = -1) : keep_(keep) {}

    int note(const audio_note_t& n) override
    {
        if (keep_ >= 0 && notes_ == keep_) {
            add("refused");
            return -1;
        }
        ++notes_;
        std::string text = std::to_string(n.freq) + "/" + std::to_string(n.duration);
        if (n.tempo != 120)
            text += ",T" + std::to_string(n.tempo);
        if (n.volume != 1024)
            text += ",V" + std::to_string(n.volume);
        if (n.aunitset_index != 0)
            text += ",@" + std::to_string(n.aunitset_index);
        add(text);
        return 0;
    }

    void chord_open() override { add("("); }
    void chord_close() override { add(")"); }

    const std::string& log() const { return log_; }

private:
    void add(const std::string& text) { log_ += log_.empty() ? text : " " + text; }

    int keep_;
    int notes_ = 0;
    std::string log_;
};

int parse(const char* mml, audio_playstring_state_t& state, recording_receiver& receiver, int set = 0)
{
    return audio_playstring_parse(mml, static_cast<int>(std::strlen(mml)), set, state, receiver);
}

TEST(AudioPlayStringTest, NotesAsTheReceiverGetsThem)
{
    struct row {
        const char* mml;
        int set;
        int keep;
        int answer;
        const char* log;
    };
    const row rows[] = {
        // Octave 3 holds A at 440 Hz; pitches are whole Hz, rounded down.
        {"A", 0, -1, 0, "440/16"},
        {"O4A O2A >A <<A", 0, -1, 0, "880/16 220/16 440/16 110/16"},
        {"O9B O0C", 0, -1, 0, "31608/16 32/16"},
        {"cdefgab", 0, -1, 0, "261/16 293/16 329/16 349/16 391/16 440/16 493/16"},
        // Accidentals: C# and D- are one pitch, C- is the B below, B# the C above.
        {"C# D- C+ C- B# C#-", 0, -1, 0, "277/16 277/16 277/16 246/16 523/16 261/16"},
        // Lengths in 64ths: each dot adds half the plain length, rounded down; L sets the default.
        {"C4. C4.. C8 C1 C3. C128 C128. L2C L0C", 0, -1, 0,
         "261/24 261/32 261/8 261/64 261/31 261/0 261/0 261/32 261/16"},
        {"R R2 r8.", 0, -1, 0, "0/16 0/32 0/12"},
        {"T60C T0C V0C V2048C @5C @63C", 0, -1, 0,
         "261/16,T60 261/16 261/16,V0 261/16,V2048 261/16,V2048,@5 261/16,V2048,@63"},
        {"C", 7, -1, 0, "261/16,@7"},
        // Commands without a number change nothing.
        {"O L T V @ C", 0, -1, 0, "261/16"},
        {"(CEG)D", 0, -1, 0, "( 261/16 329/16 391/16 ) 293/16"},
        // Errors: what came before is handed over, nothing after.
        {"CXD", 0, -1, -1, "261/16"},
        {"C((D", 0, -1, -1, "261/16 ("},
        {"C)D", 0, -1, -1, "261/16"},
        {"(CE", 0, -1, -1, "( 261/16 329/16"},
        {"C0", 0, -1, -1, ""},
        {"L0C0", 0, -1, -1, ""},
        {"@64C", 0, -1, -1, ""},
        {"o4C", 0, -1, -1, ""},
        // A refused note ends the parse at once.
        {"CDE", 0, 1, -1, "261/16 refused"},
        {"(CE)", 0, 0, -1, "( refused"},
    };
    for (const row& r : rows) {
        audio_playstring_state_t state;
        recording_receiver receiver(r.keep);
        EXPECT_EQ(parse(r.mml, state, receiver, r.set), r.answer) << r.mml;
        EXPECT_EQ(receiver.log(), r.log) << r.mml;
    }
}

TEST(AudioPlayStringTest, OctaveLengthTempoAndVolumeLastTheOctaveShiftAndSetDoNot)
{
    audio_playstring_state_t state;
    recording_receiver first;
    EXPECT_EQ(parse("O4 L8 T90 V512 @3 >A", state, first), 0);
    EXPECT_EQ(first.log(), "1760/8,T90,V512,@3");
    recording_receiver second;
    EXPECT_EQ(parse("A", state, second), 0);
    EXPECT_EQ(second.log(), "880/8,T90,V512");
    // Settings read before an error stay too.
    recording_receiver third;
    EXPECT_EQ(parse("O2 X", state, third), -1);
    recording_receiver fourth;
    EXPECT_EQ(parse("A", state, fourth), 0);
    EXPECT_EQ(fourth.log(), "220/8,T90,V512");
}

}  // namespace
