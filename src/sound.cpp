#include "sound.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "memory.h"
#include "qellib.h"

struct sound {
    int index;
    sound_type_t type;
    int samplefreq;
    int channels;
    int bits;
    int samplenum;
    unsigned flags;
    FILE* fp;
    int offset;
    // Loaded samples, channels interleaved, each of `bits` width in host order (8-bit samples signed,
    // already moved from the WAV's unsigned form); nullptr for an object being written.
    unsigned char* frames;
};

namespace {

sound_t sounds[SOUND_NUM];
int sound_num = 0;

// Size of the WAV header as this module writes it, and of its format chunk.
constexpr int wav_header_size = 44;
constexpr int wav_format_size = 16;
// Longest text line read at once, newline included.
constexpr int text_line_size = 256;

bool sound_bits_valid(int bits)
{
    return bits == 8 || bits == 16 || bits == 32;
}

std::uint32_t get_le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t get_le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put_le32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Bytes of an open file from the current position to its end, or -1 when the stream cannot seek.
long long remaining_bytes(FILE* fp)
{
    struct stat st {};
    const long here = std::ftell(fp);
    if (here < 0 || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size) - here;
}

// Allocates the zeroed sample buffer of an object; false when the size leaves the allocator's range.
bool sound_alloc_frames(sound_t s, long long bytes)
{
    if (bytes < 0 || bytes > INT_MAX)
        return false;
    // One byte at least, so that an empty recording still owns a buffer and reads stay uniform.
    const int size = bytes > 0 ? static_cast<int>(bytes) : 1;
    s->frames = static_cast<unsigned char*>(memory_alloc(size));
    if (s->frames == nullptr)
        return false;
    std::memset(s->frames, 0, static_cast<std::size_t>(size));
    return true;
}

void sound_free_frames(sound_t s)
{
    memory_free(s->frames);
    s->frames = nullptr;
}

void sound_close_file(sound_t s)
{
    if (s->fp != nullptr)
        std::fclose(s->fp);
    s->fp = nullptr;
}

// A failed open leaves nothing behind: no file, no frames, no counts.
int sound_fail(sound_t s)
{
    sound_close_file(s);
    sound_free_frames(s);
    s->samplefreq = s->channels = s->bits = s->samplenum = s->offset = 0;
    return -1;
}

// Stored sample `i` (channels interleaved) of a loaded recording, as a 16-bit value.
std::int16_t stored_sample(const sound* s, long long i)
{
    switch (s->bits) {
    case 8:
        return static_cast<std::int16_t>(static_cast<std::int8_t>(s->frames[i]) * 256);
    case 16: {
        std::int16_t v;
        std::memcpy(&v, s->frames + 2 * i, sizeof v);
        return v;
    }
    default: {
        std::int32_t v;
        std::memcpy(&v, s->frames + 4 * i, sizeof v);
        return static_cast<std::int16_t>(v >> 16);
    }
    }
}

// Stores `value` truncated to the sample width at sample `i`.
void store_sample(sound_t s, long long i, long value)
{
    switch (s->bits) {
    case 8:
        s->frames[i] = static_cast<unsigned char>(value);
        break;
    case 16: {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
        std::memcpy(s->frames + 2 * i, &v, sizeof v);
        break;
    }
    default: {
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        std::memcpy(s->frames + 4 * i, &v, sizeof v);
        break;
    }
    }
}

int common_read(sound_t s, std::int16_t* frames, int num)
{
    if (s->frames == nullptr || num < 0)
        return -1;
    for (int f = 0; f < num; ++f) {
        const long long frame = static_cast<long long>(s->offset) + f;
        for (int c = 0; c < s->channels; ++c) {
            const bool inside = frame >= 0 && frame < s->samplenum;
            *frames++ = inside ? stored_sample(s, frame * s->channels + c) : 0;
        }
    }
    s->offset += num;
    return 0;
}

int common_rclose(sound_t s)
{
    sound_close_file(s);
    sound_free_frames(s);
    return 0;
}

// Checks and stores what both writers need; false for values the formats cannot carry.
bool common_wopen(sound_t s, int samplefreq, int channels, int bits, int samplenum)
{
    if (samplenum < 0 || samplefreq <= 0 || channels <= 0 || !sound_bits_valid(bits))
        return false;
    s->samplefreq = samplefreq;
    s->channels = channels;
    s->bits = bits;
    s->samplenum = samplenum;
    s->offset = 0;
    return true;
}

// --- WAV -------------------------------------------------------------------------------------------

int wav_ropen(sound_t s, const char* filename)
{
    s->fp = std::fopen(filename, "rb");
    if (s->fp == nullptr)
        return -1;
    unsigned char riff[12];
    if (std::fread(riff, 1, sizeof riff, s->fp) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return sound_fail(s);
    const std::uint32_t riff_size = get_le32(riff + 4);

    unsigned char fmt[24];
    if (std::fread(fmt, 1, sizeof fmt, s->fp) != sizeof fmt || std::memcmp(fmt, "fmt ", 4) != 0)
        return sound_fail(s);
    const std::uint32_t fmt_size = get_le32(fmt + 4);
    const int channels = get_le16(fmt + 10);
    const auto samplefreq = static_cast<std::int32_t>(get_le32(fmt + 12));
    const int bits = get_le16(fmt + 22);
    if (fmt_size < wav_format_size || get_le16(fmt + 8) != 1 || (channels != 1 && channels != 2) ||
        samplefreq <= 0 || !sound_bits_valid(bits))
        return sound_fail(s);
    // A format chunk larger than the file fails at the next read.
    if (std::fseek(s->fp, static_cast<long>(fmt_size - wav_format_size), SEEK_CUR) != 0)
        return sound_fail(s);

    unsigned char data[8];
    if (std::fread(data, 1, sizeof data, s->fp) != sizeof data || std::memcmp(data, "data", 4) != 0)
        return sound_fail(s);
    const std::uint32_t data_size = get_le32(data + 4);
    // The header's sizes are 32-bit fields; added in 64 bits a huge data size cannot pass by wrapping.
    if (static_cast<std::uint64_t>(riff_size) + 8 <
        static_cast<std::uint64_t>(fmt_size) + data_size + 28)
        return sound_fail(s);

    const int width = bits / 8;
    const std::uint64_t samplenum = data_size / static_cast<std::uint32_t>(channels) / static_cast<std::uint32_t>(width);
    const auto bytes = static_cast<long long>(samplenum * static_cast<std::uint64_t>(channels * width));
    // Every byte announced must be in the file before anything is allocated for it: a header that
    // claims gigabytes fails here, not in the allocator.
    const long long available = remaining_bytes(s->fp);
    if (available >= 0 && bytes > available)
        return sound_fail(s);
    if (!sound_alloc_frames(s, bytes))
        return sound_fail(s);
    s->channels = channels;
    s->samplefreq = samplefreq;
    s->bits = bits;
    s->samplenum = static_cast<int>(samplenum);

    // Samples are converted from the file's little-endian form in pieces.
    unsigned char buffer[4096];
    long long done = 0;
    while (done < bytes) {
        const auto piece = static_cast<std::size_t>(bytes - done < 4096 ? bytes - done : 4096);
        if (std::fread(buffer, 1, piece, s->fp) != piece)
            return sound_fail(s);
        for (std::size_t i = 0; i < piece; i += static_cast<std::size_t>(width)) {
            const long long sample = (done + static_cast<long long>(i)) / width;
            if (width == 1)
                store_sample(s, sample, static_cast<long>(buffer[i]) - 128);
            else if (width == 2)
                store_sample(s, sample, static_cast<std::int16_t>(get_le16(buffer + i)));
            else
                store_sample(s, sample, static_cast<std::int32_t>(get_le32(buffer + i)));
        }
        done += static_cast<long long>(piece);
    }
    sound_close_file(s);
    s->offset = 0;
    return 0;
}

int wav_wopen(sound_t s, const char* filename, int samplefreq, int channels, int bits, int samplenum)
{
    if (!common_wopen(s, samplefreq, channels, bits, samplenum) || channels > 2)
        return sound_fail(s);
    const std::uint64_t data_size = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8) *
                                    static_cast<std::uint64_t>(samplenum);
    const std::uint64_t byte_rate = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8) *
                                    static_cast<std::uint64_t>(samplefreq);
    // The RIFF sizes are 32-bit fields: a longer recording cannot be described.
    if (data_size + 36 + 1 > UINT32_MAX || byte_rate > UINT32_MAX)
        return sound_fail(s);
    s->fp = std::fopen(filename, "wb");
    if (s->fp == nullptr)
        return sound_fail(s);
    unsigned char header[wav_header_size];
    std::memcpy(header, "RIFF", 4);
    put_le32(header + 4, static_cast<std::uint32_t>(data_size + 36));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le32(header + 16, wav_format_size);
    put_le16(header + 20, 1);
    put_le16(header + 22, static_cast<std::uint16_t>(channels));
    put_le32(header + 24, static_cast<std::uint32_t>(samplefreq));
    put_le32(header + 28, static_cast<std::uint32_t>(byte_rate));
    put_le16(header + 32, static_cast<std::uint16_t>(bits / 8 * channels));
    put_le16(header + 34, static_cast<std::uint16_t>(bits));
    std::memcpy(header + 36, "data", 4);
    put_le32(header + 40, static_cast<std::uint32_t>(data_size));
    if (std::fwrite(header, 1, sizeof header, s->fp) != sizeof header)
        return sound_fail(s);
    return 0;
}

int wav_write(sound_t s, const std::int16_t* frames, int num)
{
    if (s->fp == nullptr || num < 0)
        return -1;
    // Frames past the announced length are written as silence.
    const long long room = static_cast<long long>(s->samplenum) - s->offset;
    const long long inside_frames = room < num ? room : num;
    const long long inside = (inside_frames > 0 ? inside_frames : 0) * s->channels;
    const long long total = static_cast<long long>(num) * s->channels;
    const auto width = static_cast<std::size_t>(s->bits / 8);
    unsigned char buffer[4096];
    const auto per_buffer = static_cast<long long>(sizeof buffer / width);
    for (long long done = 0; done < total;) {
        const long long n = total - done < per_buffer ? total - done : per_buffer;
        // The sample format is chosen once per buffer rather than once per sample.
        const auto fill = [&](auto put) {
            for (long long i = 0; i < n; ++i)
                put(buffer + i * static_cast<long long>(width), done + i < inside ? frames[done + i] : std::int16_t{0});
        };
        if (width == 1)
            fill([](unsigned char* p, std::int16_t v) { *p = static_cast<unsigned char>((v >> 8) + 128); });
        else if (width == 2)
            fill([](unsigned char* p, std::int16_t v) { put_le16(p, static_cast<std::uint16_t>(v)); });
        else
            fill([](unsigned char* p, std::int16_t v) { put_le32(p, static_cast<std::uint32_t>(v) << 16); });
        std::fwrite(buffer, width, static_cast<std::size_t>(n), s->fp);
        done += n;
    }
    s->offset += num;
    return 0;
}

int wav_wclose(sound_t s)
{
    if (s->fp == nullptr)
        return -1;
    // The data chunk must hold every announced frame, and an odd-sized one a pad byte.
    long long target = s->samplenum;
    if (s->bits == 8 && s->channels == 1 && (s->samplenum & 1) != 0)
        ++target;
    const std::int16_t silence[2] = {0, 0};
    while (s->offset < target)
        (void)wav_write(s, silence, 1);
    sound_close_file(s);
    return 0;
}

// --- Text ------------------------------------------------------------------------------------------

// A number with base detection (decimal, 0x hexadecimal, leading 0 octal); false when no digit
// follows.
bool text_number(const char* p, long* value)
{
    char* end = nullptr;
    const long v = std::strtol(p, &end, 0);
    if (end == p)
        return false;
    *value = v;
    return true;
}

// One header line: "#", optional blanks, the exact keyword, blanks, a number.  Negative numbers count
// as 0; a line that does not match gives -1.
int text_header_field(const char* line, const char* keyword)
{
    const char* p = line;
    if (*p++ != '#')
        return -1;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* word = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (static_cast<std::size_t>(p - word) != std::strlen(keyword) || std::strncmp(word, keyword, std::strlen(keyword)) != 0)
        return -1;
    long v = 0;
    if (!text_number(p, &v))
        return -1;
    if (v < 0)
        return 0;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

int text_ropen(sound_t s, const char* filename)
{
    s->fp = std::fopen(filename, "r");
    if (s->fp == nullptr)
        return -1;
    char line[text_line_size];
    if (std::fgets(line, sizeof line, s->fp) == nullptr)
        return sound_fail(s);
    constexpr const char* keywords[4] = {"Freq:", "Channels:", "Bits:", "Length:"};
    int fields[4];
    for (int i = 0; i < 4; ++i) {
        if (std::fgets(line, sizeof line, s->fp) == nullptr)
            return sound_fail(s);
        fields[i] = text_header_field(line, keywords[i]);
    }
    const int samplefreq = fields[0], channels = fields[1], bits = fields[2], length = fields[3];
    // A recording without channels has no samples to play; the synthesizer would divide by the
    // count.
    if (length < 0 || samplefreq <= 0 || channels <= 0 || !sound_bits_valid(bits))
        return sound_fail(s);
    // Every frame needs a line of at least a frame number and one blank and digit per channel, so a
    // header claiming more frames than its file can hold fails before anything is allocated.
    const long long per_line = 1 + 2 * static_cast<long long>(channels);
    const long long available = remaining_bytes(s->fp);
    if (available >= 0 && static_cast<long long>(length) > available / per_line)
        return sound_fail(s);
    const long long samples = static_cast<long long>(length) * channels;
    if (!sound_alloc_frames(s, samples * (bits / 8)))
        return sound_fail(s);
    s->samplefreq = samplefreq;
    s->channels = channels;
    s->bits = bits;
    s->samplenum = length;

    for (long long frame = 0; frame < length; ++frame) {
        if (std::fgets(line, sizeof line, s->fp) == nullptr)
            return sound_fail(s);
        const char* p = line;
        for (int c = 0; c < channels; ++c) {
            // Skip the field before this one (the frame number first), then the blanks after it.
            while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            while (std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            if (*p == '\0')
                return sound_fail(s);
            long v = 0;
            (void)text_number(p, &v);
            store_sample(s, frame * channels + c, v);
        }
    }
    sound_close_file(s);
    s->offset = 0;
    return 0;
}

int text_wopen(sound_t s, const char* filename, int samplefreq, int channels, int bits, int samplenum)
{
    if (!common_wopen(s, samplefreq, channels, bits, samplenum))
        return sound_fail(s);
    s->fp = std::fopen(filename, "w");
    if (s->fp == nullptr)
        return sound_fail(s);
    std::fprintf(s->fp, "# %s\n# Freq: %d\n# Channels: %d\n# Bits: %d\n# Length: %d\n", filename, samplefreq,
                 channels, bits, samplenum);
    return 0;
}

int text_write(sound_t s, const std::int16_t* frames, int num)
{
    if (s->fp == nullptr || num < 0)
        return -1;
    for (int f = 0; f < num; ++f, ++s->offset) {
        const bool inside = s->offset < s->samplenum;
        std::fprintf(s->fp, "%d", s->offset);
        for (int c = 0; c < s->channels; ++c, ++frames)
            std::fprintf(s->fp, " %d", inside ? *frames : 0);
        std::fputc('\n', s->fp);
    }
    return 0;
}

int text_wclose(sound_t s)
{
    if (s->fp == nullptr)
        return -1;
    sound_close_file(s);
    return 0;
}

// --- The format table ------------------------------------------------------------------------------

int unknown_ropen(sound_t, const char*) { return -1; }
int unknown_wopen(sound_t, const char*, int, int, int, int) { return -1; }
int unknown_read(sound_t, std::int16_t*, int) { return -1; }
int unknown_write(sound_t, const std::int16_t*, int) { return -1; }
int unknown_close(sound_t) { return -1; }

struct sound_functions {
    int (*ropen)(sound_t, const char*);
    int (*wopen)(sound_t, const char*, int, int, int, int);
    int (*read)(sound_t, std::int16_t*, int);
    int (*write)(sound_t, const std::int16_t*, int);
    int (*rclose)(sound_t);
    int (*wclose)(sound_t);
};

constexpr sound_functions functions[] = {
    {unknown_ropen, unknown_wopen, unknown_read, unknown_write, unknown_close, unknown_close},
    {wav_ropen, wav_wopen, common_read, wav_write, common_rclose, wav_wclose},
    {text_ropen, text_wopen, common_read, text_write, common_rclose, text_wclose},
};
static_assert(std::size(functions) == SOUND_TYPE_TEXT + 1);

const sound_functions& row(sound_t s)
{
    return functions[s->type];
}

}  // namespace

int sound_init()
{
    for (sound_t& s : sounds)
        s = nullptr;
    sound_num = 0;
    return 0;
}

int sound_done()
{
    for (sound_t s : sounds)
        if (s != nullptr)
            (void)sound_destroy(s);
    return 0;
}

int sound_check()
{
    return sound_num != 0 ? QEL_ERRCODE_MEMORY_NOT_EMPTY : 0;
}

sound_t sound_create(sound_type_t type, unsigned flags)
{
    if (type < SOUND_TYPE_UNKNOWN || type > SOUND_TYPE_TEXT)
        return nullptr;
    int index = 0;
    while (index < SOUND_NUM && sounds[index] != nullptr)
        ++index;
    if (index == SOUND_NUM)
        return nullptr;
    auto* s = static_cast<sound_t>(memory_alloc(sizeof(sound)));
    if (s == nullptr)
        return nullptr;
    *s = sound{};
    s->index = index;
    s->type = type;
    s->flags = flags;
    sounds[index] = s;
    ++sound_num;
    return s;
}

int sound_destroy(sound_t s)
{
    if (s == nullptr)
        return -1;
    sounds[s->index] = nullptr;
    --sound_num;
    sound_close_file(s);
    sound_free_frames(s);
    memory_free(s);
    return 0;
}

int sound_get_index(sound_t s)
{
    return s != nullptr ? s->index : -1;
}

sound_t sound_get_sound(int index)
{
    return index >= 0 && index < SOUND_NUM ? sounds[index] : nullptr;
}

int sound_get_samplefreq(sound_t s)
{
    return s != nullptr ? s->samplefreq : 0;
}

int sound_get_channels(sound_t s)
{
    return s != nullptr ? s->channels : 0;
}

int sound_get_samplenum(sound_t s)
{
    return s != nullptr ? s->samplenum : 0;
}

int sound_ropen(sound_t s, const char* filename)
{
    return s != nullptr ? row(s).ropen(s, filename) : -1;
}

int sound_wopen(sound_t s, const char* filename, int samplefreq, int channels, int bits, int samplenum)
{
    return s != nullptr ? row(s).wopen(s, filename, samplefreq, channels, bits, samplenum) : -1;
}

int sound_read(sound_t s, std::int16_t* frames, int num)
{
    return s != nullptr ? row(s).read(s, frames, num) : -1;
}

int sound_write(sound_t s, const std::int16_t* frames, int num)
{
    return s != nullptr ? row(s).write(s, frames, num) : -1;
}

int sound_rclose(sound_t s)
{
    return s != nullptr ? row(s).rclose(s) : -1;
}

int sound_wclose(sound_t s)
{
    return s != nullptr ? row(s).wclose(s) : -1;
}

int sound_peek(sound_t s, int frame, std::int16_t* samples, int max)
{
    if (s == nullptr || s->frames == nullptr || frame < 0 || frame >= s->samplenum)
        return 0;
    const int n = s->channels < max ? s->channels : max;
    for (int c = 0; c < n; ++c)
        samples[c] = stored_sample(s, static_cast<long long>(frame) * s->channels + c);
    return n;
}
