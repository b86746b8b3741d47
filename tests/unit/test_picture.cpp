// The BMP reader and writer where scripts cannot reach: files built here byte by byte with header
// variants no script writes (longer information headers, masks of other widths, plain 16 and 32 bits,
// a file that starts inside a stream), the memory a lying header can make the reader take, a device
// that refuses writes, round trips of random pictures, and image comparison after random copies.

#include "graphic.h"
#include "image.h"
#include "memory.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A BMP file: headers (an information header of `info` bytes, masks inside it when it is long enough
// and masks are given, after it otherwise), then `pixels` at the offset.
struct bmp_fields {
    int width = 1, height = 1, bits = 24;
    std::uint32_t compress = 0;
    std::uint32_t info = 40;
    std::vector<std::uint32_t> masks;    // written when not empty
    std::vector<std::uint32_t> palette;  // 0xRRGGBB entries
    std::vector<std::uint8_t> pixels;    // rows bottom-up, padded by the caller
};

std::vector<std::uint8_t> make_bmp(const bmp_fields& s)
{
    std::vector<std::uint8_t> info;
    put32(info, s.info);
    put32(info, static_cast<std::uint32_t>(s.width));
    put32(info, static_cast<std::uint32_t>(s.height));
    put16(info, 1);
    put16(info, static_cast<std::uint32_t>(s.bits));
    put32(info, s.compress);
    put32(info, static_cast<std::uint32_t>(s.pixels.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, static_cast<std::uint32_t>(s.palette.size()));
    put32(info, 0);
    std::vector<std::uint8_t> after;
    if (!s.masks.empty()) {
        std::vector<std::uint8_t>& into = s.info >= 52 ? info : after;
        for (const std::uint32_t m : s.masks)
            put32(into, m);
    }
    info.resize(s.info, 0);
    for (const std::uint32_t c : s.palette)
        put32(after, c & 0xFFFFFF);
    const std::uint32_t offset = 14 + static_cast<std::uint32_t>(info.size() + after.size());
    std::vector<std::uint8_t> file = {'B', 'M'};
    put32(file, offset + static_cast<std::uint32_t>(s.pixels.size()));
    put32(file, 0);
    put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), after.begin(), after.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_init();
        image_init();
    }
    void TearDown() override
    {
        image_done();
        EXPECT_EQ(image_check(), 0);
        memory_limit_set(0);
        EXPECT_EQ(memory_check(), 0);
    }

    // Reads a file held in memory, from `skip` bytes into the stream.
    static image_t read(const std::vector<std::uint8_t>& file, std::uint32_t flags = 0, std::size_t skip = 0)
    {
        std::vector<std::uint8_t> data(skip, 0xAA);
        data.insert(data.end(), file.begin(), file.end());
        std::FILE* fp = fmemopen(data.data(), data.size(), "rb");
        EXPECT_NE(fp, nullptr);
        EXPECT_EQ(std::fseek(fp, static_cast<long>(skip), SEEK_SET), 0);
        image_t image = picture_read(fp, flags);
        std::fclose(fp);
        return image;
    }

    static std::vector<integer_t> pixels(image_t image)
    {
        std::vector<integer_t> v;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                v.push_back(image_get_color(image, x, y));
        return v;
    }

    std::string path_ = ::testing::TempDir() + "qel_picture_test.bmp";
};

// 16 and 32 bits: the masks that apply (from a long header, after a short one, or the plain ones)
// and how fields of other widths reach 8 bits: narrower ones widened with ones below a non-zero
// value, wider ones cut to their top 8 bits, a missing one 0.
TEST_F(PictureTest, BitFieldsOfEveryOrigin)
{
    struct field_case {
        const char* what;
        int bits;
        std::uint32_t compress, info;
        std::vector<std::uint32_t> masks;
        std::uint32_t value;
        integer_t color;
    };
    const field_case cases[] = {
        {"16 plain: 5-5-5", 16, 0, 40, {}, 0x7C00 | 0x0140 | 0x001F, 0xFF57FF},
        {"16 plain: zero stays zero", 16, 0, 40, {}, 0x0001, 0x00000F},
        {"16 with masks after the header: 5-6-5", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, 0x0820 | 0x0001, 0x0F070F},
        {"16 with masks inside a 108-byte header", 16, 3, 108, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 0xFFFFFF},
        {"16 with masks inside a 124-byte header: 4-4-4", 16, 3, 124, {0x0F00, 0x00F0, 0x000F}, 0x0A5F, 0xAF5FFF},
        {"32 plain", 32, 0, 40, {}, 0x00123456, 0x123456},
        {"32 with masks: 10-10-10, the top 8 bits", 32, 3, 40, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF003FC, 0xFF00FF},
        {"32 with masks: blue missing", 32, 3, 56, {0xFF0000, 0xFF00, 0}, 0xFFFFFF, 0xFFFF00},
        {"32 with masks: 1 bit each", 32, 3, 40, {4, 2, 1}, 5, 0xFF00FF},
    };
    for (const field_case& c : cases) {
        bmp_fields s;
        s.bits = c.bits;
        s.compress = c.compress;
        s.info = c.info;
        s.masks = c.masks;
        if (c.bits == 16) {
            put16(s.pixels, c.value);
            put16(s.pixels, 0);
        } else {
            put32(s.pixels, c.value);
        }
        image_t image = read(make_bmp(s));
        ASSERT_NE(image, nullptr) << c.what;
        EXPECT_EQ(image_get_color(image, 0, 0), c.color) << c.what;
        image_destroy(image);
    }
}

// A file read from the middle of a stream: offsets count from where the file starts.
TEST_F(PictureTest, OffsetsCountFromTheStartOfTheFile)
{
    bmp_fields s;
    s.width = 2;
    s.bits = 8;
    s.palette = {0x112233, 0x445566};
    s.pixels = {1, 0, 0, 0};
    image_t image = read(make_bmp(s), 0, 37);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixels(image), (std::vector<integer_t>{0x445566, 0x112233}));
    image_destroy(image);
}

// Headers that claim a large picture over a small file make nothing; the one that the file really
// holds is made, and reading it takes memory in proportion to the picture, not to the claim.
TEST_F(PictureTest, MemoryFollowsWhatTheFileHolds)
{
    const long before = memory_bytes();
    for (const int side : {4096, 65536, 2147483647}) {
        bmp_fields s;
        s.width = side;
        s.height = side;
        s.bits = 32;
        s.pixels.assign(64, 0xFF);
        EXPECT_EQ(read(make_bmp(s)), nullptr) << side;
        EXPECT_EQ(memory_bytes(), before);
        EXPECT_EQ(image_get_num(), 0);
    }
    bmp_fields s;
    s.width = 16;
    s.height = 4;
    s.bits = 1;
    s.palette = {0, 0xFFFFFF};
    s.pixels.assign(16, 0x81);
    image_t image = read(make_bmp(s));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image_get_color(image, 0, 0), 0xFFFFFF);
    EXPECT_EQ(image_get_color(image, 1, 0), 0);
    EXPECT_LT(memory_bytes() - before, 16 * 4 * 16 + 4096);
    image_destroy(image);
}

TEST_F(PictureTest, AFullDeviceFailsTheSave)
{
    std::FILE* probe = std::fopen("/dev/full", "wb");
    if (probe == nullptr)
        GTEST_SKIP() << "no /dev/full";
    std::fclose(probe);
    image_t image = image_get(64, 64, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    EXPECT_EQ(picture_save("/dev/full", image, 0, 0, 0, 0, G_FULLCOLOR), -1);
    EXPECT_EQ(picture_save("/dev/full", image, 0, 0, 1, 1, 0), -1);
    image_destroy(image);
}

// Regions the size fields cannot describe are refused before any file is made.
TEST_F(PictureTest, RegionsBeyondTheSizeFieldsAreRefused)
{
    image_t image = image_get(4, 4, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    std::remove(path_.c_str());
    EXPECT_EQ(picture_save(path_.c_str(), image, 0, 0, 40000, 40000, G_FULLCOLOR), -1);
    EXPECT_EQ(picture_save(path_.c_str(), image, -2147483647, 0, 2147483647, 20, 0), -1);
    EXPECT_EQ(std::fopen(path_.c_str(), "rb"), nullptr);
    image_destroy(image);
}

// Random pictures of 1 to 400 colours in every pixel format and region come back as they were saved,
// in every layout (transparent and outside pixels as black); the half-colour layout comes back as a
// half-colour image holds them.
TEST_F(PictureTest, RandomPicturesComeBack)
{
    std::mt19937 random(20261215);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + static_cast<int>(random() % 40);
        const int h = 1 + static_cast<int>(random() % 12);
        const int colors = 1 + static_cast<int>(random() % 400);
        const auto type = static_cast<image_type_t>(random() % 7);
        image_t image = image_get(w, h, nullptr, type, 0);
        ASSERT_NE(image, nullptr);
        std::vector<integer_t> palette;
        for (int i = 0; i < colors; ++i)
            palette.push_back(random() % 9 == 0 ? -1 : static_cast<integer_t>(random() & 0xFFFFFF));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image_set_color(image, x, y, palette[random() % palette.size()], 0);
        const int rx = static_cast<int>(random() % 5) - 2;
        const int ry = static_cast<int>(random() % 5) - 2;
        const int rw = static_cast<int>(random() % (w + 3));
        const int rh = static_cast<int>(random() % (h + 3));
        const int bw = rw != 0 ? rw : w - rx;
        const int bh = rh != 0 ? rh : h - ry;
        for (const std::uint32_t format : {G_AUTOCOLOR, G_FULLCOLOR, G_HALFCOLOR}) {
            // A region that reaches no further than the image's edge from beyond it is empty.
            ASSERT_EQ(picture_save(path_.c_str(), image, rx, ry, rw, rh, format), bw > 0 && bh > 0 ? 0 : -1);
            if (bw <= 0 || bh <= 0)
                continue;
            image_t back = picture_load(path_.c_str(), 0);
            ASSERT_NE(back, nullptr);
            ASSERT_EQ(back->width, bw);
            ASSERT_EQ(back->height, bh);
            image_t half = image_get(1, 1, nullptr, IMAGE_TYPE_HALFCOLOR, 0);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    integer_t c = image_get_color(image, rx + x, ry + y);
                    if (c < 0)
                        c = 0;
                    if (format == G_HALFCOLOR) {
                        image_set_color(half, 0, 0, c, 0);
                        c = image_get_color(half, 0, 0);
                    }
                    ASSERT_EQ(image_get_color(back, x, y), c) << "round " << round << " format " << format;
                }
            image_destroy(half);
            image_destroy(back);
        }
        image_destroy(image);
    }
    std::remove(path_.c_str());
}

// A copy and a comparison with the same arguments agree, for random positions, sizes (mirrored and
// edge-relative ones included), scales and offsets, whenever the source rectangle lies inside the
// source (which has no transparent pixels) and the destination is large enough to hold any rectangle
// drawn here; one changed pixel of those the copy wrote is then found.
TEST_F(PictureTest, CopiesCompareEqualWithTheSameArguments)
{
    std::mt19937 random(7);
    const auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    // The extent a copy reads along one side: sizes of 0 or less count from the far edge first.
    const auto extent = [](int size, int pos, int side) {
        long long s = size;
        if (s <= 0) {
            s += side - pos;
            if (s == 0)
                s = side;
        }
        return s < 0 ? -s : s;
    };
    int equal = 0;
    for (int round = 0; round < 400; ++round) {
        image_t src = image_get(pick(1, 12), pick(1, 12), nullptr, IMAGE_TYPE_FULLCOLOR, 0);
        image_t dst = image_get(80, 80, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
        for (int y = 0; y < src->height; ++y)
            for (int x = 0; x < src->width; ++x)
                image_set_color(src, x, y, static_cast<integer_t>(random() & 0xFFFFFF), 0);
        graphic_clear(dst->index, 0x010203, 0);
        const int mul = pick(1, 3);
        graphic_setscale(dst->index, mul, mul, pick(0, 1), 0);
        graphic_setoffset(dst->index, pick(0, 3), pick(0, 3));
        const int sx = pick(0, src->width - 1);
        const int sy = pick(0, src->height - 1);
        const int sw = pick(-src->width, src->width);
        const int sh = pick(-src->height, src->height);
        const int dx = pick(0, 6);
        const int dy = pick(0, 6);
        const int dw = pick(-8, 8);
        const int dh = pick(-8, 8);
        graphic_copy(dst->index, dx, dy, dw, dh, src->index, sx, sy, sw, sh, 0);
        if (sx + extent(sw, sx, src->width) <= src->width && sy + extent(sh, sy, src->height) <= src->height) {
            ASSERT_EQ(graphic_cmpimage(dst->index, dx, dy, dw, dh, src->index, sx, sy, sw, sh, 0), 0)
                << "round " << round;
            ++equal;
            std::vector<std::pair<int, int>> written;
            for (int y = 0; y < dst->height; ++y)
                for (int x = 0; x < dst->width; ++x)
                    if (image_get_color(dst, x, y) != 0x010203)
                        written.emplace_back(x, y);
            ASSERT_FALSE(written.empty());
            const auto [x, y] = written[random() % written.size()];
            image_set_color(dst, x, y, 0x010203, 0);
            EXPECT_EQ(graphic_cmpimage(dst->index, dx, dy, dw, dh, src->index, sx, sy, sw, sh, 0), 1)
                << "round " << round;
        }
        image_destroy(src);
        image_destroy(dst);
    }
    EXPECT_GT(equal, 100);
}

}  // namespace
