// Coverage-guided fuzz target for play strings: the input's first byte picks the play flags, the rest
// is the play string.  The parser reads it alone first, handing its notes to a receiver that checks
// them; then its notes are saved, and rendered through two unit sets (one with an envelope and
// filters, one with routes between units) into a WAV file that nobody keeps, when they are short
// enough to render quickly.  Every input must end without a crash, a sanitizer report, a hang, a leak
// found by the modules' own checks, or a note the language cannot give.
#include <cstdint>
#include <cstdlib>

#include "audio.h"
#include "audio_impl.h"
#include "memory.h"
#include "sound.h"

namespace {

// Takes what the parser hands over and aborts on anything a play string cannot give: a pitch outside
// the table's range (0 to the B of octave 9), a negative length or volume, a tempo of 0, a set outside
// 0..63, a chord opened inside a chord or closed outside one.  It refuses the note after `keep` notes
// when `keep` is not negative, as a receiver out of memory would.
class checking_receiver final : public audio_note_receiver_t {
public:
    explicit checking_receiver(int keep) : keep_(keep) {}

    int note(const audio_note_t& n) override
    {
        if (n.freq < 0 || n.freq > 31608 || n.duration < 0 || n.tempo <= 0 || n.volume < 0 || n.aunitset_index < 0 ||
            n.aunitset_index >= AUNITSET_NUM)
            std::abort();
        if (keep_ >= 0 && notes_ == keep_) {
            refused_ = true;
            return -1;
        }
        ++notes_;
        return 0;
    }

    void chord_open() override
    {
        if (chord_)
            std::abort();
        chord_ = true;
    }

    void chord_close() override
    {
        if (!chord_)
            std::abort();
        chord_ = false;
    }

    // A parse that succeeded leaves no chord open and took every note; a refused note fails the parse.
    void check_end(int rc) const
    {
        if ((rc == 0 && (chord_ || refused_)) || (refused_ && rc != -1) || (rc != 0 && rc != -1))
            std::abort();
    }

private:
    int keep_;
    int notes_ = 0;
    bool chord_ = false;
    bool refused_ = false;
};

constexpr long memory_budget = 64L << 20;
// Frames rendered at most per input: a quarter of a second at the rate set below.
constexpr std::int64_t frames_max = 2000;

void build_units()
{
    // Set 0: a square through a fade-out and a two-point forward filter with a rising coefficient.
    (void)audio_unit(0, 1024, A_ENVFDOUT, 0);
    (void)audio_osc(1, 1024, 1024, 0, 0x02000000, 0, 0, 0);
    (void)audio_filpoint(1, 0, -1, 512, A_FILINC, 0);
    (void)audio_filpoint(1, 1, -1, 256, 0, 0);
    // Set 1: noise modulating the frequency of a sine, and a recording slot that is empty.
    (void)audio_unit(0, 1024, 0, 1);
    (void)audio_unit(1, 512, A_ENVFDIN | A_ENVFIXED, 1);
    (void)audio_osc(2, 1024, 1024, 0, 0x07000000 + 7, 0, 0, 1);
    (void)audio_osc(1, 1024, 1024, 0, 0, 0x01000000, 0, 1);
    (void)audio_unit(0, 1024, 0, 1);
    (void)audio_osc(3, 1024, 1024, 0, 0x0C000000 + 3, 0x0F000000, A_FIXED, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    memory_init();
    memory_limit_set(memory_budget);
    if (sound_init() < 0 || audio_init() < 0)
        std::abort();
    (void)audio_setsamplefreq(8000);
    build_units();

    const int flags = (data[0] & 1 ? A_NEW : 0) | (data[0] & 2 ? A_REMAIN : 0) | (data[0] & 4 ? A_STEREO : 0);
    const char* mml = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);

    audio_playstring_state_t settings;
    checking_receiver receiver(data[0] & 16 ? data[0] >> 5 : -1);
    receiver.check_end(audio_playstring_parse(mml, length, data[0] & 8 ? 1 : 0, settings, receiver));

    // A first string is saved, so that A_NEW and A_REMAIN meet saved notes.
    (void)audio_play(mml, length / 2, A_SAVE, data[0] & 8 ? 1 : -1, nullptr);
    (void)audio_play(mml + length / 2, length - length / 2, flags | A_SAVE, -1, nullptr);
    if (audio_saved_length() <= frames_max)
        (void)audio_play(nullptr, 0, flags, -1, "/dev/null");
    (void)audio_clear(-1);

    memory_limit_set(0);
    if (audio_done() < 0 || sound_done() < 0 || audio_check() < 0 || sound_check() < 0 || memory_check() < 0)
        std::abort();
    return 0;
}
