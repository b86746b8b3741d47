// The character sets against their data sources: the rows of every glyph file are read here again,
// at run time and independently of the compile-time packing, and compared with the packed bitmaps and
// with what text and glyph drawing put into an image.  Also what no script can see: the set's image
// lies over a writable copy, which a new image table starts afresh.

#include "charset.h"
#include "graphic.h"
#include "image.h"
#include "memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <int H>
struct glyph_file_row {
    char code;
    const char* rows[H];
};

template <int H>
struct sprite_file_row {
    const char* name;
    const char* rows[H];
};

const glyph_file_row<8> font8x8[] = {
#include "charset_font8x8.inc"
};
const glyph_file_row<16> font16x16[] = {
#include "charset_font16x16.inc"
};
const glyph_file_row<5> font5x5[] = {
#include "charset_font5x5.inc"
};
const sprite_file_row<64> chara[] = {
#include "charset_chara.inc"
};
const sprite_file_row<32> chara2[] = {
#include "charset_chara2.inc"
};
const sprite_file_row<32> chara3[] = {
#include "charset_chara3.inc"
};

// The colours of the sprite files' letters, written out again: levels 0..3 of red, green, blue.
integer_t sprite_color(char letter)
{
    static const struct {
        char letter;
        int r, g, b;
    } key[] = {
        {'k', 0, 0, 0}, {'d', 1, 1, 1}, {'g', 2, 2, 2}, {'w', 3, 3, 3}, {'r', 3, 0, 0}, {'R', 2, 0, 0},
        {'m', 1, 0, 0}, {'o', 3, 1, 0}, {'a', 3, 2, 0}, {'y', 3, 3, 0}, {'Y', 2, 2, 0}, {'h', 3, 3, 2},
        {'b', 2, 1, 0}, {'B', 1, 1, 0}, {'s', 3, 2, 1}, {'S', 2, 1, 1}, {'e', 0, 3, 0}, {'G', 0, 2, 0},
        {'f', 0, 1, 0}, {'l', 2, 3, 1}, {'z', 1, 2, 1}, {'c', 0, 3, 3}, {'C', 0, 2, 2}, {'i', 2, 3, 3},
        {'L', 1, 2, 3}, {'u', 0, 0, 3}, {'U', 0, 0, 2}, {'n', 0, 0, 1}, {'N', 1, 1, 3}, {'x', 1, 1, 2},
        {'p', 2, 0, 2}, {'P', 3, 1, 3}, {'v', 1, 0, 2}, {'q', 3, 2, 2},
    };
    static const int level[] = {0, 127, 191, 255};
    if (letter == '.')
        return -1;
    for (const auto& k : key)
        if (k.letter == letter)
            return level[k.r] << 16 | level[k.g] << 8 | level[k.b];
    ADD_FAILURE() << "letter " << letter << " has no colour";
    return -2;
}

struct font_case {
    int type;
    int width, height;
    int unit;  // bytes per glyph row in the set's bitmap
};

const font_case fonts[] = {{CHARSET_FONT8X8, 8, 8, 1}, {CHARSET_FONT16X16, 16, 16, 4}, {CHARSET_FONT5X5, 5, 5, 1}};

// The '#' and '.' cells of glyph `code` of a font file; null when the file has no entry.
const char* const* font_rows(int type, int code)
{
    const auto find = [code](const auto& table) -> const char* const* {
        for (const auto& g : table)
            if (static_cast<unsigned char>(g.code) == code)
                return g.rows;
        return nullptr;
    };
    switch (type) {
    case CHARSET_FONT8X8: return find(font8x8);
    case CHARSET_FONT16X16: return find(font16x16);
    default: return find(font5x5);
    }
}

class CharsetTest : public ::testing::Test {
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
};

TEST_F(CharsetTest, PackedFontsHoldTheRowsOfTheirFiles)
{
    for (const font_case& f : fonts) {
        int size = 0;
        const std::uint8_t* bits = charset_glyphs(f.type, &size);
        ASSERT_NE(bits, nullptr);
        ASSERT_EQ(size, 256 * f.height * f.unit);
        for (int code = 0; code < 256; ++code) {
            const char* const* rows = font_rows(f.type, code);
            EXPECT_EQ(rows != nullptr, code >= '!' && code <= '~') << code;
            for (int r = 0; r < f.height; ++r)
                for (int x = 0; x < 8 * f.unit; ++x) {
                    const bool ink = rows != nullptr && x < f.width && rows[r][x] == '#';
                    const std::uint8_t byte = bits[(code * f.height + r) * f.unit + x / 8];
                    ASSERT_EQ((byte >> (x % 8)) & 1, ink ? 1 : 0) << "type " << f.type << " code " << code << " row " << r;
                }
        }
    }
}

// Every printable character drawn by GPRINT, one per cell of a grid, shows exactly its file rows: set
// cells in the ink colour, clear ones leaving the paper untouched.
TEST_F(CharsetTest, TextShowsEveryGlyphOfEachFont)
{
    for (const font_case& f : fonts) {
        image_t image = image_get(16 * f.width, 6 * f.height, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
        ASSERT_NE(image, nullptr);
        graphic_clear(image->index, 0x000080, 0);
        for (int line = 0; line < 6; ++line) {
            std::string text;
            for (int c = 32 + 16 * line; c < 48 + 16 * line; ++c)
                text += static_cast<char>(c);
            EXPECT_EQ(graphic_print(image->index, 0, line * f.height, 0, 0, text.data(), static_cast<int>(text.size()),
                                    f.type, G_DEFAULT, G_DEFAULT, 0),
                      0);
        }
        for (int code = 32; code < 128; ++code) {
            const char* const* rows = font_rows(f.type, code);
            const int ox = (code % 16) * f.width;
            const int oy = (code / 16 - 2) * f.height;
            for (int y = 0; y < f.height; ++y)
                for (int x = 0; x < f.width; ++x) {
                    const bool ink = rows != nullptr && rows[y][x] == '#';
                    ASSERT_EQ(image_get_color(image, ox + x, oy + y), ink ? 0xFFFFFF : 0x000080)
                        << "type " << f.type << " code " << code << " at " << x << ", " << y;
                }
        }
        image_destroy(image);
    }
}

template <int W, int H, std::size_t N>
void expect_sprites(int type, const sprite_file_row<H> (&sprites)[N])
{
    int w = 0;
    int h = 0;
    int n = 0;
    ASSERT_GE(graphic_charset(type, &w, &h, &n, 0), 0);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    ASSERT_EQ(n, static_cast<int>(N));
    image_t image = image_get(W, H, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    ASSERT_NE(image, nullptr);
    for (int s = 0; s < n; ++s) {
        graphic_clear(image->index, -1, 0);
        EXPECT_EQ(graphic_char(image->index, 0, 0, 0, 0, s, type, 0), 0);
        for (int y = 0; y < H; ++y) {
            ASSERT_EQ(std::strlen(sprites[s].rows[y]), static_cast<std::size_t>(W));
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(image_get_color(image, x, y), sprite_color(sprites[s].rows[y][x]))
                    << sprites[s].name << " at " << x << ", " << y;
        }
    }
    // Glyph numbers the set does not have draw nothing.
    graphic_clear(image->index, 0x123456, 0);
    graphic_char(image->index, 0, 0, 0, 0, n, type, 0);
    graphic_char(image->index, 0, 0, 0, 0, -1, type, 0);
    graphic_char(image->index, 0, 0, 0, 0, 2147483647, type, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(image_get_color(image, x, y), 0x123456);
    image_destroy(image);
}

TEST_F(CharsetTest, SpritesDrawTheColoursOfTheirFiles)
{
    expect_sprites<64, 64>(CHARSET_CHARA, chara);
    expect_sprites<32, 32>(CHARSET_CHARA2, chara2);
    expect_sprites<32, 32>(CHARSET_CHARA3, chara3);
}

TEST_F(CharsetTest, OnlySixSetsExist)
{
    int w = 7, h = 7, n = 7;
    for (const int type : {-1, static_cast<int>(CHARSET_NUM), 1 << 30}) {
        EXPECT_EQ(graphic_charset(type, &w, &h, &n, 0), -1);
        int size = 0;
        EXPECT_EQ(charset_glyphs(type, &size), nullptr);
    }
    EXPECT_EQ(w * 100 + h * 10 + n, 777);
    image_t image = image_get(8, 8, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    graphic_print(image->index, 0, 0, 0, 0, "AB", 2, CHARSET_NUM, G_DEFAULT, G_DEFAULT, 0);
    graphic_char(image->index, 0, 0, 0, 0, 'A', -1, 0);
    EXPECT_EQ(image_get_num(), 1);
    image_destroy(image);
}

// Drawing into a set's image writes its own copy of the glyphs; the constant glyphs stay, and the set's
// image made anew for a new image table shows them again.
TEST_F(CharsetTest, SetImagesAreWritableCopies)
{
    int w = 0, h = 0, n = 0;
    const int set = graphic_charset(CHARSET_FONT5X5, &w, &h, &n, 0);
    ASSERT_GE(set, 0);
    int size = 0;
    const std::uint8_t* glyphs = charset_glyphs(CHARSET_FONT5X5, &size);
    const std::vector<std::uint8_t> before(glyphs, glyphs + size);
    graphic_clear(set, 0xFFFFFF, 0);
    image_t image = image_get(5, 5, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    graphic_char(image->index, 0, 0, 0, 0, ' ', CHARSET_FONT5X5, 0);
    EXPECT_EQ(image_get_color(image, 4, 4), 0xFFFFFF);
    EXPECT_EQ(std::vector<std::uint8_t>(glyphs, glyphs + size), before);
    // A set's image stays when freed.
    image_destroy(image_get_image(set));
    EXPECT_EQ(graphic_charset(CHARSET_FONT5X5, &w, &h, &n, 0), set);

    image_done();
    image_init();
    const int again = graphic_charset(CHARSET_FONT5X5, &w, &h, &n, 0);
    ASSERT_GE(again, 0);
    image = image_get(5, 5, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    graphic_char(image->index, 0, 0, 0, 0, ' ', CHARSET_FONT5X5, 0);
    EXPECT_EQ(image_get_color(image, 4, 4), 0);
    image_destroy(image);
}

// Without memory for the image the set answers -1, draws nothing, and a later call makes it.
TEST_F(CharsetTest, ASetWithoutMemoryAnswersMinusOne)
{
    image_t image = image_get(64, 64, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    memory_limit_set(memory_bytes() + 1000);
    int w = 0, h = 0, n = 0;
    EXPECT_EQ(graphic_charset(CHARSET_CHARA, &w, &h, &n, 0), -1);
    EXPECT_EQ(graphic_char(image->index, 0, 0, 0, 0, 0, CHARSET_CHARA, 0), 0);
    EXPECT_EQ(image_get_color(image, 32, 32), 0);
    EXPECT_EQ(image_get_num(), 1);
    memory_limit_set(0);
    EXPECT_GE(graphic_charset(CHARSET_CHARA, &w, &h, &n, 0), 0);
    image_destroy(image);
}

}  // namespace
