// Tests of the sound objects: the WAV and text formats written and read back byte for byte, the
// sample encodings, padding on close, the slot table, and hostile files (truncated, absurd or
// overflowing sizes, unsupported encodings), each of which must fail cleanly before allocating what
// its header claims.

#include "memory.h"
#include "qellib.h"
#include "sound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test has its own temporary directory and a fresh slot table. Several tests leave objects
// open on purpose: sound_done in TearDown releases them, and the checks after it must find
// nothing.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        ASSERT_EQ(sound_init(), 0);
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qel_sound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        EXPECT_EQ(sound_done(), 0);
        EXPECT_EQ(sound_check(), 0);
        EXPECT_EQ(memory_check(), 0);
        std::string command = "rm -rf " + dir_;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Binary mode keeps the bytes exactly as given. The stream is flushed and closed when the
    // method returns, so the file is complete before a test opens it.
    void write_file(const char* name, const std::string& bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }

    // Answers the whole file, zero bytes included. A file that is missing or empty gives an empty
    // string, so a comparison with the expected bytes fails instead of crashing.
    std::string read_file(const char* name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Opens a file for reading; the object, or nullptr (and nothing left in the table) on failure.
    sound_t open(sound_type_t type, const char* name)
    {
        // The caller owns the object that comes back and may destroy it or leave it to TearDown;
        // after a failure there is nothing to release.
        sound_t s = sound_create(type, 0);
        EXPECT_NE(s, nullptr);
        if (sound_ropen(s, path(name).c_str()) == 0)
            return s;
        EXPECT_EQ(sound_destroy(s), 0);
        return nullptr;
    }

    std::vector<std::int16_t> read_all(sound_t s)
    {
        // The samples of a frame lie side by side, so the buffer needs frames times channels,
        // while sound_read is told the number of frames. Three stereo frames take six values.
        std::vector<std::int16_t> frames(
            static_cast<std::size_t>(sound_get_samplenum(s)) * static_cast<std::size_t>(sound_get_channels(s)));
        EXPECT_EQ(sound_read(s, frames.data(), sound_get_samplenum(s)), 0);
        return frames;
    }

    std::string dir_;
};

// Puts the lowest byte first whatever the byte order of the machine: 8000 is 0x1F40 and becomes 40
// 1F 00 00. The cast keeps only the low eight bits of each shift.
std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

std::string le16(std::uint16_t v)
{
    // The braces make a string of exactly two characters, so a zero byte is kept: 1 becomes 01 00.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A WAV file as the reader expects it, with every field open to change.
struct wav_fixture {
    std::uint32_t riff_size = 0;  // 0: consistent with the rest
    std::string format_chunk_id = "fmt ";
    std::uint32_t format_size = 16;
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t samplefreq = 44100;
    std::uint16_t bits = 16;
    std::string extra_chunk;  // placed between the format and data chunks
    std::uint32_t data_size = 0xFFFFFFFF;  // all ones: the size of `data`
    std::string data;

    // The bytes of a longer format chunk, for sizes the file can really hold.
    std::size_t padding() const { return format_size > 16 && format_size < 1024 ? format_size - 16 : 0; }

    // With the default fields the header takes 44 bytes and the data size stands at offset 40. The
    // fields are written as they are set, consistent or not, which lets a test spoil one and keep
    // the others valid.
    std::string bytes() const
    {
        // All ones marks "not set", because 0 is itself a size a test may want to claim.
        const std::uint32_t size = data_size != 0xFFFFFFFF ? data_size : static_cast<std::uint32_t>(data.size());
        // The byte rate and the frame size follow from channels and bits, so changing one of those
        // does not make the header contradict itself: 44100 mono 16-bit frames give 88200 and 2.
        std::string fmt = format_chunk_id + le32(format_size) + le16(format) + le16(channels) + le32(samplefreq) +
                          le32(samplefreq * channels * bits / 8) + le16(static_cast<std::uint16_t>(channels * bits / 8)) +
                          le16(bits) + std::string(padding(), '\0');
        std::string body = "WAVE" + fmt + extra_chunk + "data" + le32(size) + data;
        // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of
        // the data chunk header and the data, that is 36 plus the data when nothing is added.
        return "RIFF" + le32(riff_size != 0 ? riff_size : static_cast<std::uint32_t>(body.size())) + body;
    }
};

TEST_F(SoundTest, WavWrittenHeaderAndSamplesRoundTrip)
{
    sound_t s = sound_create(SOUND_TYPE_WAV, 0);
    ASSERT_NE(s, nullptr);
    // The number of frames, here 3, is announced at the open, before any sample is written.
    ASSERT_EQ(sound_wopen(s, path("out.wav").c_str(), 8000, 2, 16, 3), 0);
    const std::int16_t frames[] = {1, -1, 32767, -32768, 256, 0};
    ASSERT_EQ(sound_write(s, frames, 3), 0);
    ASSERT_EQ(sound_wclose(s), 0);
    ASSERT_EQ(sound_destroy(s), 0);

    // Three stereo frames of 16 bits are 3 * 2 * 2 = 12 bytes of data, and a frame is 4 bytes, so
    // 8000 frames a second make 32000 bytes. The negative samples appear as their 16-bit patterns:
    // -1 is 0xFFFF and -32768 is 0x8000.
    const std::string expected = "RIFF" + le32(12 + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(8000) +
                                 le32(32000) + le16(4) + le16(16) + "data" + le32(12) + le16(1) + le16(0xFFFF) +
                                 le16(32767) + le16(0x8000) + le16(256) + le16(0);
    EXPECT_EQ(read_file("out.wav"), expected);

    sound_t r = open(SOUND_TYPE_WAV, "out.wav");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sound_get_samplefreq(r), 8000);
    EXPECT_EQ(sound_get_channels(r), 2);
    EXPECT_EQ(sound_get_samplenum(r), 3);
    EXPECT_EQ(read_all(r), std::vector<std::int16_t>(std::begin(frames), std::end(frames)));
}

TEST_F(SoundTest, WavEncodingsReadAsSixteenBits)
{
    struct row {
        std::uint16_t bits;
        std::string data;
        std::vector<std::int16_t> samples;
    };
    // An 8-bit sample becomes (byte - 128) * 256: 0xff gives 127 * 256 = 32512 and 0x01 gives -127
    // * 256 = -32512. The string needs its length of 4 because it contains a zero byte.
    const row rows[] = {
        // 8-bit samples are unsigned around 128.
        {8, std::string("\x80\xff\x00\x01", 4), {0, 32512, -32768, -32512}},
        {16, le16(0x1234) + le16(0xFFFE), {0x1234, -2}},
        // 32-bit samples keep their high half.
        {32, le32(0x12345678) + le32(0xFFFF0000), {0x1234, -1}},
    };
    for (const row& r : rows) {
        wav_fixture w;
        w.bits = r.bits;
        w.data = r.data;
        write_file("in.wav", w.bytes());
        sound_t s = open(SOUND_TYPE_WAV, "in.wav");
        ASSERT_NE(s, nullptr) << r.bits;
        EXPECT_EQ(read_all(s), r.samples) << r.bits;
        ASSERT_EQ(sound_destroy(s), 0);
    }
}

TEST_F(SoundTest, WavWriterEncodings)
{
    struct row {
        int bits;
        std::string data;
    };
    // For 8 bits the writer keeps the high byte and adds 128, so 0x1234 becomes 0x12 + 0x80 = 0x92
    // and -32768 becomes 0. For 32 bits the sample moves to the high half and the low half is
    // zero.
    const std::int16_t frames[] = {0, 0x1234, -32768};
    const row rows[] = {
        {8, std::string("\x80\x92\x00", 3) + std::string("\x80", 1)},  // odd mono 8-bit: one pad frame
        {16, le16(0) + le16(0x1234) + le16(0x8000)},
        {32, le32(0) + le32(0x12340000) + le32(0x80000000)},
    };
    for (const row& r : rows) {
        sound_t s = sound_create(SOUND_TYPE_WAV, 0);
        ASSERT_EQ(sound_wopen(s, path("w.wav").c_str(), 44100, 1, r.bits, 3), 0);
        ASSERT_EQ(sound_write(s, frames, 3), 0);
        ASSERT_EQ(sound_wclose(s), 0);
        ASSERT_EQ(sound_destroy(s), 0);
        const std::string file = read_file("w.wav");
        // The data starts at byte 44. The 8-bit row has four bytes there for three frames, since
        // the pad brings the odd length to an even one.
        ASSERT_EQ(file.size(), 44 + r.data.size()) << r.bits;
        EXPECT_EQ(file.substr(44), r.data) << r.bits;
        // The size field leaves the pad out: the 8-bit row says 3 although four bytes follow.
        EXPECT_EQ(file.substr(40, 4), le32(static_cast<std::uint32_t>(3 * r.bits / 8))) << r.bits;
    }
}

TEST_F(SoundTest, WavCloseAddsMissingFramesAndIgnoresSurplus)
{
    sound_t s = sound_create(SOUND_TYPE_WAV, 0);
    // Three frames are announced and only one is written, so the close has to add two frames of
    // zeros to make the header true.
    ASSERT_EQ(sound_wopen(s, path("pad.wav").c_str(), 44100, 1, 16, 3), 0);
    const std::int16_t one = 1000;
    ASSERT_EQ(sound_write(s, &one, 1), 0);
    ASSERT_EQ(sound_wclose(s), 0);
    ASSERT_EQ(sound_destroy(s), 0);
    EXPECT_EQ(read_file("pad.wav").substr(44), le16(1000) + le16(0) + le16(0));

    // Frames past the announced length are written as silence and not counted by the header.
    s = sound_create(SOUND_TYPE_WAV, 0);
    ASSERT_EQ(sound_wopen(s, path("long.wav").c_str(), 44100, 1, 16, 1), 0);
    const std::int16_t two[] = {5, 6};
    ASSERT_EQ(sound_write(s, two, 2), 0);
    ASSERT_EQ(sound_wclose(s), 0);
    ASSERT_EQ(sound_destroy(s), 0);
    const std::string file = read_file("long.wav");
    // The comparison starts at the size field: one frame of two bytes is 2, then comes the 5, and
    // the 6 has turned into 0.
    EXPECT_EQ(file.substr(40), le32(2) + le16(5) + le16(0));
}

TEST_F(SoundTest, WavReaderAcceptsLongerFormatChunkAndDropsPartialFrames)
{
    wav_fixture w;
    // Two zero bytes are added to the format chunk, so the data chunk begins two bytes later than
    // usual and the reader has to go by the chunk size.
    w.format_size = 18;
    w.channels = 2;
    // A stereo frame takes 4 bytes, so these 6 bytes hold one frame, and the 9 belongs to a frame
    // that never ends.
    w.data = le16(7) + le16(8) + le16(9);  // one and a half frames
    write_file("in.wav", w.bytes());
    sound_t s = open(SOUND_TYPE_WAV, "in.wav");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sound_get_samplenum(s), 1);
    EXPECT_EQ(read_all(s), (std::vector<std::int16_t>{7, 8}));
}

TEST_F(SoundTest, HostileWavFilesFailWithoutAllocatingTheirClaims)
{
    struct row {
        const char* what;
        std::string bytes;
    };
    // Each file starts as a valid one with four bytes of data and gets a single kind of change, so
    // the named cause is the one that makes the open fail. Sizes the change does not set are
    // worked out afterwards, which keeps the RIFF size right even with an extra chunk.
    auto make = [](auto change) {
        wav_fixture w;
        w.data = le16(1) + le16(2);
        change(w);
        return w.bytes();
    };
    const std::string good = make([](wav_fixture&) {});
    const row rows[] = {
        {"empty file", ""},
        {"not RIFF", "RIFX" + good.substr(4)},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12)},
        {"truncated header", good.substr(0, 30)},
        {"truncated data", good.substr(0, good.size() - 1)},
        {"float format", make([](wav_fixture& w) { w.format = 3; })},
        {"three channels", make([](wav_fixture& w) { w.channels = 3; })},
        {"no channels", make([](wav_fixture& w) { w.channels = 0; })},
        {"24 bits", make([](wav_fixture& w) { w.bits = 24; })},
        {"sampling frequency 0", make([](wav_fixture& w) { w.samplefreq = 0; })},
        {"negative sampling frequency", make([](wav_fixture& w) { w.samplefreq = 0x80000000u; })},
        {"short format chunk", make([](wav_fixture& w) { w.format_size = 14; })},
        {"format chunk beyond the file", make([](wav_fixture& w) { w.format_size = 0xFFFFFFF0u; })},
        {"LIST chunk before data", make([](wav_fixture& w) { w.extra_chunk = "LIST" + le32(4) + "INFO"; })},
        {"RIFF size too small", make([](wav_fixture& w) { w.riff_size = 20; })},
        // 0xFFFFFFF0 + 16 + 28 wraps to 28 in 32 bits, which a RIFF size of 44 would pass.
        {"data size wrapping the size check", make([](wav_fixture& w) {
             w.riff_size = 44;
             w.data_size = 0xFFFFFFF0u;
         })},
        // Consistent sizes, but the file holds four bytes of the 1.8 GB it announces.
        {"data size beyond the file", make([](wav_fixture& w) {
             // The 36 are the bytes the RIFF size counts besides the data, so the two fields agree
             // and only the real length of the file contradicts them.
             w.riff_size = 0x70000000u + 36;
             w.data_size = 0x70000000u;
         })},
    };
    for (const row& r : rows) {
        write_file("bad.wav", r.bytes);
        sound_t s = sound_create(SOUND_TYPE_WAV, 0);
        ASSERT_NE(s, nullptr);
        // Taken after sound_create, so the object itself is not counted and the failing open may
        // not make a single allocation.
        const long before = memory_alloc_count();
        EXPECT_EQ(sound_ropen(s, path("bad.wav").c_str()), -1) << r.what;
        EXPECT_EQ(memory_alloc_count(), before) << r.what;
        // A refused file must leave the object without frames and still fit to be destroyed.
        EXPECT_EQ(sound_get_samplenum(s), 0) << r.what;
        ASSERT_EQ(sound_destroy(s), 0);
    }
    // A file that does not exist gives the same -1 as a malformed one.
    sound_t missing = sound_create(SOUND_TYPE_WAV, 0);
    EXPECT_EQ(sound_ropen(missing, path("missing.wav").c_str()), -1);
    ASSERT_EQ(sound_destroy(missing), 0);
}

TEST_F(SoundTest, TextWrittenFileIsExact)
{
    sound_t s = sound_create(SOUND_TYPE_TEXT, 0);
    // The full path is kept because the first line of the written file repeats the name given to
    // sound_wopen.
    const std::string name = path("t.txt");
    ASSERT_EQ(sound_wopen(s, name.c_str(), 44100, 1, 16, 2), 0);
    const std::int16_t frames[] = {5, -7};
    ASSERT_EQ(sound_write(s, frames, 2), 0);
    ASSERT_EQ(sound_wclose(s), 0);
    ASSERT_EQ(sound_destroy(s), 0);
    // After the five header lines each line holds the number of the frame, counted from 0, and
    // then its samples.
    EXPECT_EQ(read_file("t.txt"), "# " + name + "\n# Freq: 44100\n# Channels: 1\n# Bits: 16\n# Length: 2\n0 5\n1 -7\n");

    sound_t r = open(SOUND_TYPE_TEXT, "t.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(read_all(r), (std::vector<std::int16_t>{5, -7}));
}

TEST_F(SoundTest, TextReaderHeadersAndSamples)
{
    struct row {
        const char* what;
        const char* text;
        int samplefreq;  // 0: the open fails
        int channels;
        std::vector<std::int16_t> samples;
    };
    // The first line is free text, and the four headers must follow in this order and spelling,
    // while the blanks around them may vary. Numbers follow the C prefixes: 0x3e8 is 1000 and 010
    // is 8, so that row has 8-bit samples. These carry no offset of 128 as in WAV, and 0x40
    // becomes 64 * 256. The two rows that yield 1 differ: 65536 in 32 bits is shifted down, 65537
    // in 16 bits loses its upper part.
    const row rows[] = {
        {"plain", "# x\n# Freq: 8000\n# Channels: 2\n# Bits: 16\n# Length: 2\n0 1 2\n1 -3 4\n", 8000, 2, {1, 2, -3, 4}},
        {"hexadecimal and octal", "#\n#Freq: 0x3e8\n#  Channels:\t1\n# Bits: 010\n# Length: 1\n0 0x40\n", 1000, 1, {64 * 256}},
        {"no frames", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: 0\n", 1, 1, {}},
        {"negative length counts as 0", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: -5\n", 1, 1, {}},
        {"32-bit samples keep their high half", "#\n# Freq: 1\n# Channels: 1\n# Bits: 32\n# Length: 1\n0 65536\n", 1, 1, {1}},
        {"samples truncated to 16 bits", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: 1\n0 65537\n", 1, 1, {1}},
        {"more channels than two", "#\n# Freq: 1\n# Channels: 3\n# Bits: 16\n# Length: 1\n0 1 2 3\n", 1, 3, {1, 2, 3}},
        {"keyword case", "#\n# freq: 44100\n# Channels: 1\n# Bits: 16\n# Length: 0\n", 0, 0, {}},
        {"keyword order", "#\n# Channels: 1\n# Freq: 44100\n# Bits: 16\n# Length: 0\n", 0, 0, {}},
        {"no number", "#\n# Freq: x\n# Channels: 1\n# Bits: 16\n# Length: 0\n", 0, 0, {}},
        {"frequency 0", "#\n# Freq: 0\n# Channels: 1\n# Bits: 16\n# Length: 0\n", 0, 0, {}},
        {"24 bits", "#\n# Freq: 1\n# Channels: 1\n# Bits: 24\n# Length: 0\n", 0, 0, {}},
        // Without channels a recording has nothing to play and the synthesizer would divide by zero.
        {"no channels", "#\n# Freq: 1\n# Channels: 0\n# Bits: 16\n# Length: 0\n", 0, 0, {}},
        {"fewer lines than frames", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: 3\n0 1\n1 2\n", 0, 0, {}},
        {"blank data line", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: 2\n0 1\n\n", 0, 0, {}},
        {"missing channel", "#\n# Freq: 1\n# Channels: 2\n# Bits: 16\n# Length: 1\n0 1\n", 0, 0, {}},
        {"missing header line", "#\n# Freq: 1\n# Channels: 1\n", 0, 0, {}},
        // 0x40000000 frames of 4 channels of 4 bytes is 2^32 bytes, 0 in 32 bits.
        {"buffer size wrapping to 0", "#\n# Freq: 1\n# Channels: 4\n# Bits: 32\n# Length: 0x40000000\n0 1 2 3 4\n", 0, 0, {}},
        {"length beyond the file", "#\n# Freq: 1\n# Channels: 1\n# Bits: 8\n# Length: 100000000\n0 1\n", 0, 0, {}},
    };
    for (const row& r : rows) {
        write_file("in.txt", r.text);
        // Taken before open(), which also creates the object, hence the one allocation allowed
        // below. The number counts allocations made and not blocks in use: it stays one higher
        // although open() has already destroyed the object.
        const long before = memory_alloc_count();
        sound_t s = open(SOUND_TYPE_TEXT, "in.txt");
        if (r.samplefreq == 0) {
            EXPECT_EQ(s, nullptr) << r.what;
            // The object itself is the one allocation a failed open makes.
            EXPECT_EQ(memory_alloc_count(), before + 1) << r.what;
            // open() has destroyed the object of a failed row, so nothing is left to read or
            // release.
            continue;
        }
        ASSERT_NE(s, nullptr) << r.what;
        EXPECT_EQ(sound_get_samplefreq(s), r.samplefreq) << r.what;
        EXPECT_EQ(sound_get_channels(s), r.channels) << r.what;
        EXPECT_EQ(read_all(s), r.samples) << r.what;
        ASSERT_EQ(sound_destroy(s), 0);
    }
}

TEST_F(SoundTest, ReadsOutsideTheRecordingAreSilence)
{
    write_file("in.txt", "#\n# Freq: 1\n# Channels: 1\n# Bits: 16\n# Length: 2\n0 10\n1 20\n");
    sound_t s = open(SOUND_TYPE_TEXT, "in.txt");
    ASSERT_NE(s, nullptr);
    // Preset to -1 so that the zeros expected after the second frame must have been written by
    // sound_read, which still answers 0 when it runs past the end.
    std::int16_t frames[4] = {-1, -1, -1, -1};
    ASSERT_EQ(sound_read(s, frames, 4), 0);
    EXPECT_EQ(std::vector<std::int16_t>(frames, frames + 4), (std::vector<std::int16_t>{10, 20, 0, 0}));
    std::int16_t one[2] = {0, 0};
    // sound_peek takes its own position, so it finds frame 1 although the read above went past the
    // end. Two frames are asked for and one is left, so the answer is 1; from position 2 or from a
    // negative one it is 0.
    EXPECT_EQ(sound_peek(s, 1, one, 2), 1);
    EXPECT_EQ(one[0], 20);
    EXPECT_EQ(sound_peek(s, 2, one, 2), 0);
    EXPECT_EQ(sound_peek(s, -1, one, 2), 0);
}

TEST_F(SoundTest, WriterRefusesWhatTheFormatCannotHold)
{
    struct row {
        sound_type_t type;
        int samplefreq, channels, bits, samplenum;
    };
    // Each row has one value its format cannot take. In the overflow row 0x7FFFFFFF frames of 4
    // bytes are about 8.6 billion bytes, more than the 2^32 a 32-bit field can count. An object of
    // the unknown type can be created, but not opened for writing.
    const row rows[] = {
        {SOUND_TYPE_WAV, 0, 1, 16, 1},     {SOUND_TYPE_WAV, 44100, 3, 16, 1}, {SOUND_TYPE_WAV, 44100, 1, 12, 1},
        {SOUND_TYPE_WAV, 44100, 1, 16, -1},
        // Two gigaframes of stereo 16-bit samples overflow the RIFF size field.
        {SOUND_TYPE_WAV, 44100, 2, 16, 0x7FFFFFFF}, {SOUND_TYPE_TEXT, 44100, 0, 16, 1},
        {SOUND_TYPE_UNKNOWN, 44100, 1, 16, 1},
    };
    for (const row& r : rows) {
        sound_t s = sound_create(r.type, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sound_wopen(s, path("x").c_str(), r.samplefreq, r.channels, r.bits, r.samplenum), -1);
        ASSERT_EQ(sound_destroy(s), 0);
    }
    // All rows use the same name, so one look after the loop shows that no refused open has left a
    // file behind.
    EXPECT_EQ(access(path("x").c_str(), F_OK), -1);
}

TEST_F(SoundTest, SlotsAreTheLowestFreeAndLimitedTo128)
{
    std::vector<sound_t> all;
    // With an empty table the lowest free slot is always the next one, so the indexes come out as
    // 0, 1, 2 and so on until the table is full.
    for (int i = 0; i < SOUND_NUM; ++i) {
        all.push_back(sound_create(SOUND_TYPE_WAV, 0));
        ASSERT_NE(all.back(), nullptr);
        EXPECT_EQ(sound_get_index(all.back()), i);
    }
    EXPECT_EQ(sound_create(SOUND_TYPE_WAV, 0), nullptr);
    EXPECT_EQ(sound_create(static_cast<sound_type_t>(3), 0), nullptr);
    // Slot 5 is now the only free one, so the next object must get it, also when its type differs.
    // The old handle in all[5] is not to be used again.
    ASSERT_EQ(sound_destroy(all[5]), 0);
    sound_t again = sound_create(SOUND_TYPE_TEXT, 0);
    EXPECT_EQ(sound_get_index(again), 5);
    EXPECT_EQ(sound_get_sound(5), again);
    // 128 is the first index past the last slot, 127.
    EXPECT_EQ(sound_get_sound(128), nullptr);
    EXPECT_EQ(sound_get_sound(-1), nullptr);
    EXPECT_EQ(sound_get_index(nullptr), -1);
    EXPECT_EQ(sound_destroy(nullptr), -1);
    // The table is still full here, and the check has to report that; TearDown then releases all
    // the objects through sound_done.
    EXPECT_EQ(sound_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
}

}  // namespace
