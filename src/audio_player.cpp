// Players, saved notes and playbacks, on the interpreter thread: APLAY's notes are saved as chains of
// players, handed to a playback, and sounded on the device or rendered into a sound file; finished
// playbacks are released here.  Also the module's start and stop, and the recordings that A_DATA
// plays.
#include <climits>
#include <new>

#include "audio_impl.h"
#include "memory.h"
#include "qellib.h"
#include "sound.h"

namespace {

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
    audio_playstring_state_t settings;  // octave, length, volume and tempo
    // While notes are saved: the next note's position, the rounding carry, the latest end seen, where
    // the next note is appended, and the first note of the chain being written.
    std::int64_t step = 0;
    integer_t stepmod = 0;
    std::int64_t max = 0;
    player** pp = &playeres;
    player* head = nullptr;
};
play_state play;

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

// --- Saving the notes of a play string --------------------------------------------------------------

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


// Turns the notes of a play string into players at the end of the saved chain, in samples at the
// current sampling frequency.
class note_saver final : public audio_note_receiver_t {
public:
    int note(const audio_note_t& n) override
    {
        // Samples of the note; the remainder of the division by the tempo carries to the next note so
        // that rounding does not accumulate.  A note whose count leaves 32 bits is out of range.
        const std::int64_t total = n.duration * 60 * sampling_freq / 16 + play.stepmod;
        if (total > INT_MAX)
            return -1;
        const auto steplen = static_cast<integer_t>(total / n.tempo);
        play.stepmod = static_cast<integer_t>(total % n.tempo);
        const integer_t stepbase = muldiv(sampling_freq, 60, n.tempo);

        player* p = player_take();
        if (p == nullptr)
            return -1;
        p->amp = n.volume;
        p->freq = n.freq;
        p->step = play.step;
        p->stepbase = stepbase;
        p->steplen = steplen;
        p->stepbase_div = audio_divider(stepbase);
        p->steplen_div = audio_divider(steplen);
        p->aunitset_index = n.aunitset_index;
        append_note(p);
        if (!chord_) {
            play.step += steplen;
        } else {
            if (steplen > chord_len_)
                chord_len_ = steplen;
            if (place_ > play.head->duplicate)
                play.head->duplicate = place_;
            ++place_;
        }
        return 0;
    }

    void chord_open() override
    {
        chord_ = true;
        chord_len_ = 0;
        place_ = 0;
    }

    void chord_close() override
    {
        chord_ = false;
        play.step += chord_len_;
        place_ = 0;
    }

private:
    bool chord_ = false;
    integer_t chord_len_ = 0;
    int place_ = 0;  // the next note's place within the chord
};

// --- Playbacks (interpreter thread) -----------------------------------------------------------------

void audiodata_release(audio_data* ad)
{
    audio_device_release(ad);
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

}  // namespace

// --- Within the module ------------------------------------------------------------------------------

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

// --- Public operations ------------------------------------------------------------------------------

int audio_clear(int index)
{
    if (index >= AUNITSET_NUM)
        return -1;
    audiodata_list_stop();
    saved_drop();
    if (index < 0) {
        for (int i = 0; i < AUNITSET_NUM; ++i)
            audio_set_clear(i);
    } else {
        audio_set_clear(index);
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

int audio_init()
{
    return 0;
}

int audio_done()
{
    audiodata_list_stop();
    saved_drop();
    for (int i = 0; i < AUNITSET_NUM; ++i)
        audio_set_clear(i);
    audio_units_done();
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
    audio_device_done();
    return 0;
}

int audio_check()
{
    if (audiodata_list != nullptr || playeres != nullptr)
        return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    return audio_units_check();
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
    set_index = audio_set_index(set_index);
    if (set_index < 0)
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
    if (mml != nullptr) {
        note_saver saver;
        rc = audio_playstring_parse(mml, length, set_index, play.settings, saver);
    }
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
    ad->samplefreq_div = audio_divider(sampling_freq);
    ad->channels = (flags & A_STEREO) != 0 ? 2 : 1;
    ad->samples = AUDIO_SAMPLES;
    ad->length = play.max;
    ad->ready = chains;
    ad->next = audiodata_list;
    audiodata_list = ad;

    if (filename != nullptr) {
        render_to_file(ad, filename, flags);
    } else if (!audio_device_start(ad)) {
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
