// The play-string language: note letters, lengths, dots, and octave, tempo, volume, unit-set and chord
// commands, read into notes that are handed to a receiver.  The parser keeps only the settings that
// last from one string to the next (in the state it is given); where the notes go and how long they
// last in samples is the receiver's business.
#include <climits>
#include <cstring>

#include "audio_impl.h"

namespace {

// The semitone of each note letter C D E F G A B.
constexpr int code2scale[7] = {0, 2, 4, 5, 7, 9, 11};
// The semitones of octave 9 in 1/1000 Hz: 1000 * 28160 * 2^((i - 9) / 12), rounded.
constexpr integer_t scale2freq[12] = {16744036, 17739688, 18794545, 19912127, 21096164, 22350607,
                                      23679643, 25087708, 26579501, 28160000, 29834481, 31608531};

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

}  // namespace

int audio_playstring_parse(const char* s, int length, int aunitset_index, audio_playstring_state_t& play,
                           audio_note_receiver_t& receiver)
{
    int shift = 0;
    bool chord = false;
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
                if (n >= AUNITSET_NUM)
                    return -1;
                aunitset_index = n;
            }
            continue;
        case '(':
            if (chord)
                return -1;
            chord = true;
            receiver.chord_open();
            continue;
        case ')':
            if (!chord)
                return -1;
            chord = false;
            receiver.chord_close();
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

        integer_t freq = 0;
        if (!rest) {
            std::int64_t f = scale2freq[semitone];
            if (octave < 9)
                f = 9 - octave < 32 ? f >> (9 - octave) : 0;
            freq = static_cast<integer_t>(f / 1000);
        }
        if (receiver.note(audio_note_t{freq, d, play.tempo, play.volume, aunitset_index}) < 0)
            return -1;
    }
    return chord ? -1 : 0;
}

