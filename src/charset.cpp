#include "charset.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "function.h"
#include "graphic.h"
#include "image.h"
#include "qellib.h"
#include "value.h"

namespace {

// ===================================================================================================
// The glyph data.  Each set is written out in its own file as rows of characters, one string per row,
// and turned into the bytes of its pixel format here, at compile time: a row of the wrong length, an
// unknown character or a missing glyph stops the build.
// ===================================================================================================

template <int H>
struct glyph_rows {
    char code;
    const char* rows[H];
};

template <int H>
struct sprite_rows {
    const char* name;
    const char* rows[H];
};

constexpr glyph_rows<8> font8x8_rows[] = {
#include "charset_font8x8.inc"
};
constexpr glyph_rows<16> font16x16_rows[] = {
#include "charset_font16x16.inc"
};
constexpr glyph_rows<5> font5x5_rows[] = {
#include "charset_font5x5.inc"
};

// The colour key of the sprite files: each letter is a colour of the rough format, given as its red,
// green and blue levels 0 to 3 (which read back as 0, 127, 191 and 255); '.' is transparent.
struct rough_key {
    char letter;
    int red, green, blue;
};

constexpr rough_key rough_keys[] = {
    {'k', 0, 0, 0},  // black
    {'d', 1, 1, 1},  // dark grey
    {'g', 2, 2, 2},  // grey
    {'w', 3, 3, 3},  // white
    {'r', 3, 0, 0},  // red
    {'R', 2, 0, 0},  // dark red
    {'m', 1, 0, 0},  // maroon
    {'o', 3, 1, 0},  // orange
    {'a', 3, 2, 0},  // amber
    {'y', 3, 3, 0},  // yellow
    {'Y', 2, 2, 0},  // dark yellow
    {'h', 3, 3, 2},  // pale yellow
    {'b', 2, 1, 0},  // brown
    {'B', 1, 1, 0},  // olive
    {'s', 3, 2, 1},  // skin
    {'S', 2, 1, 1},  // shaded skin
    {'e', 0, 3, 0},  // green
    {'G', 0, 2, 0},  // mid green
    {'f', 0, 1, 0},  // dark green
    {'l', 2, 3, 1},  // light green
    {'z', 1, 2, 1},  // moss
    {'c', 0, 3, 3},  // cyan
    {'C', 0, 2, 2},  // teal
    {'i', 2, 3, 3},  // ice
    {'L', 1, 2, 3},  // light blue
    {'u', 0, 0, 3},  // blue
    {'U', 0, 0, 2},  // mid blue
    {'n', 0, 0, 1},  // navy
    {'N', 1, 1, 3},  // periwinkle
    {'x', 1, 1, 2},  // slate
    {'p', 2, 0, 2},  // purple
    {'P', 3, 1, 3},  // pink
    {'v', 1, 0, 2},  // violet
    {'q', 3, 2, 2},  // rose
};

// A rough-format pixel: bit 7 transparent, then two bits each of red, green and blue.
constexpr std::uint8_t rough_transparent = 0x80;

// The key as a table indexed by letter, -1 where a letter has no colour, so that packing a sprite set
// costs a few steps a cell (compilers bound the work of one constant evaluation).
constexpr std::array<int, 128> make_rough_table()
{
    std::array<int, 128> table{};
    for (int& code : table)
        code = -1;
    table['.'] = rough_transparent;
    for (const rough_key& k : rough_keys)
        table[static_cast<unsigned char>(k.letter)] = k.red << 4 | k.green << 2 | k.blue;
    return table;
}

constexpr auto rough_table = make_rough_table();

constexpr std::uint8_t rough_code(char letter)
{
    const int code = rough_table[static_cast<unsigned char>(letter) & 127];
    if (code < 0 || static_cast<unsigned char>(letter) > 127)
        throw "a sprite cell with a letter that is not in the colour key";
    return static_cast<std::uint8_t>(code);
}

constexpr sprite_rows<64> chara_rows[] = {
#include "charset_chara.inc"
};
constexpr sprite_rows<32> chara2_rows[] = {
#include "charset_chara2.inc"
};
constexpr sprite_rows<32> chara3_rows[] = {
#include "charset_chara3.inc"
};

constexpr int font_glyph_num = 256;
constexpr int font_first = '!';
constexpr int font_last = '~';

constexpr int row_length(const char* s)
{
    if (s == nullptr)
        throw "a glyph with too few rows";
    int n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// A font of 256 glyphs of W x H pixels, one row per `Unit` bytes (a byte for the byte-wide one-bit
// format, a 32-bit word for the word-wide one), bit x of a row being pixel x.  Codes without an entry
// stay empty.
template <int W, int H, int Unit, std::size_t N>
constexpr std::array<std::uint8_t, font_glyph_num * H * Unit> pack_font(const glyph_rows<H> (&glyphs)[N])
{
    static_assert(W <= 8 * Unit);
    std::array<std::uint8_t, font_glyph_num * H * Unit> bits{};
    bool seen[font_glyph_num] = {};
    for (const glyph_rows<H>& g : glyphs) {
        const int code = static_cast<unsigned char>(g.code);
        if (code < font_first || code > font_last || seen[code])
            throw "a glyph outside '!' to '~', or one given twice";
        seen[code] = true;
        for (int r = 0; r < H; ++r) {
            if (row_length(g.rows[r]) != W)
                throw "a glyph row of the wrong length";
            for (int x = 0; x < W; ++x) {
                const char cell = g.rows[r][x];
                if (cell == '#')
                    bits[(code * H + r) * Unit + x / 8] |= static_cast<std::uint8_t>(1u << (x % 8));
                else if (cell != '.')
                    throw "a glyph cell that is neither '#' nor '.'";
            }
        }
    }
    for (int code = font_first; code <= font_last; ++code)
        if (!seen[code])
            throw "a printable character without a glyph";
    return bits;
}

// Num sprites of W x H pixels in the rough format, one byte per pixel.
template <int W, int H, int Num, std::size_t N>
constexpr std::array<std::uint8_t, W * H * Num> pack_sprites(const sprite_rows<H> (&sprites)[N])
{
    static_assert(N == Num, "a sprite set holds a fixed number of sprites");
    std::array<std::uint8_t, W * H * Num> bytes{};
    for (int s = 0; s < Num; ++s)
        for (int r = 0; r < H; ++r) {
            if (row_length(sprites[s].rows[r]) != W)
                throw "a sprite row of the wrong length";
            for (int x = 0; x < W; ++x)
                bytes[(s * H + r) * W + x] = rough_code(sprites[s].rows[r][x]);
        }
    return bytes;
}

constexpr auto font8x8_glyphs = pack_font<8, 8, 1>(font8x8_rows);
constexpr auto font16x16_glyphs = pack_font<16, 16, 4>(font16x16_rows);
constexpr auto font5x5_glyphs = pack_font<5, 5, 1>(font5x5_rows);
constexpr auto chara_glyphs = pack_sprites<64, 64, 14>(chara_rows);
constexpr auto chara2_glyphs = pack_sprites<32, 32, 12>(chara2_rows);
constexpr auto chara3_glyphs = pack_sprites<32, 32, 3>(chara3_rows);

static_assert(font8x8_glyphs.size() == 2048 && font16x16_glyphs.size() == 16384 && font5x5_glyphs.size() == 1280);
static_assert(chara_glyphs.size() == 57344 && chara2_glyphs.size() == 12288 && chara3_glyphs.size() == 3072);

// ===================================================================================================
// The sets.  The image of a set is built over a writable bitmap of the set's own, never over the
// constant glyphs: scripts may draw into it.  G_STATIC keeps the image from freeing that bitmap.
// ===================================================================================================

template <std::size_t Size>
using bitmap_t = std::array<std::uint8_t, Size>;

alignas(4) bitmap_t<font8x8_glyphs.size()> font8x8_bitmap;
alignas(4) bitmap_t<font16x16_glyphs.size()> font16x16_bitmap;
alignas(4) bitmap_t<font5x5_glyphs.size()> font5x5_bitmap;
alignas(4) bitmap_t<chara_glyphs.size()> chara_bitmap;
alignas(4) bitmap_t<chara2_glyphs.size()> chara2_bitmap;
alignas(4) bitmap_t<chara3_glyphs.size()> chara3_bitmap;

struct charset {
    int width, height;  // of one glyph
    int num;            // glyphs, stacked from the top
    std::uint8_t* bitmap;
    image_type_t type;
    std::uint32_t flags;
};

struct charset_entry {
    int type;
    charset set;
    const std::uint8_t* glyphs;  // the designed glyphs, copied into the bitmap when the image is made
    int size;
    int image;  // index of the set's image, -1 before the first use
};

charset_entry charsets[CHARSET_NUM] = {
    {CHARSET_FONT8X8, {8, 8, 256, font8x8_bitmap.data(), IMAGE_TYPE_MONOBCOLOR, G_STATIC}, font8x8_glyphs.data(),
     static_cast<int>(font8x8_glyphs.size()), -1},
    {CHARSET_FONT16X16, {16, 16, 256, font16x16_bitmap.data(), IMAGE_TYPE_MONOCOLOR, G_STATIC}, font16x16_glyphs.data(),
     static_cast<int>(font16x16_glyphs.size()), -1},
    {CHARSET_FONT5X5, {5, 5, 256, font5x5_bitmap.data(), IMAGE_TYPE_MONOBCOLOR, G_STATIC}, font5x5_glyphs.data(),
     static_cast<int>(font5x5_glyphs.size()), -1},
    {CHARSET_CHARA, {64, 64, 14, chara_bitmap.data(), IMAGE_TYPE_ROUGHCOLOR, G_STATIC}, chara_glyphs.data(),
     static_cast<int>(chara_glyphs.size()), -1},
    {CHARSET_CHARA2, {32, 32, 12, chara2_bitmap.data(), IMAGE_TYPE_ROUGHCOLOR, G_STATIC}, chara2_glyphs.data(),
     static_cast<int>(chara2_glyphs.size()), -1},
    {CHARSET_CHARA3, {32, 32, 3, chara3_bitmap.data(), IMAGE_TYPE_ROUGHCOLOR, G_STATIC}, chara3_glyphs.data(),
     static_cast<int>(chara3_glyphs.size()), -1},
};

// The source row of glyph ch in a set's image; a glyph the set lacks is read from just below the
// strip, where every pixel reads transparent.
int glyph_top(const charset& set, int ch)
{
    return (ch >= 0 && ch < set.num ? ch : set.num) * set.height;
}

}  // namespace

const std::uint8_t* charset_glyphs(int type, int* sizep)
{
    if (type < 0 || type >= CHARSET_NUM)
        return nullptr;
    *sizep = charsets[type].size;
    return charsets[type].glyphs;
}

int graphic_charset(int type, int* width, int* height, int* num, int flags)
{
    if (type < 0 || type >= CHARSET_NUM)
        return -1;
    charset_entry& e = charsets[type];
    // The image lives until shutdown, which empties the image table; a set whose slot no longer holds
    // an image over its bitmap makes its image anew.
    image_t image = e.image >= 0 ? image_get_image(e.image) : nullptr;
    if (!image_is_active(image) || image->bitmap != e.set.bitmap) {
        std::memcpy(e.set.bitmap, e.glyphs, static_cast<std::size_t>(e.size));
        image = image_get(e.set.width, e.set.height * e.set.num, e.set.bitmap, e.set.type,
                          static_cast<std::uint32_t>(flags) | e.set.flags | G_CONST);
        if (image == nullptr)
            return -1;
        e.image = image->index;
    }
    *width = e.set.width;
    *height = e.set.height;
    *num = e.set.num;
    return e.image;
}

int graphic_char(int index, int x, int y, int width, int height, int ch, int type, int flags)
{
    int w = 0;
    int h = 0;
    int n = 0;
    const int set = graphic_charset(type, &w, &h, &n, 0);
    if (set < 0)
        return 0;
    graphic_copy(index, x, y, width, height, set, 0, glyph_top(charsets[type].set, ch), w, h, flags);
    return 0;
}

int graphic_print(int index, int x, int y, int width, int height, const char* string, int length, int type, int xgrid,
                  int ygrid, int flags)
{
    int w = 0;
    int h = 0;
    int n = 0;
    const int set = graphic_charset(type, &w, &h, &n, 0);
    if (set < 0)
        return 0;
    if (xgrid == G_DEFAULT)
        xgrid = width != 0 ? width : w;
    if (ygrid == G_DEFAULT)
        ygrid = 0;
    graphic_position(index, x, y, flags);
    for (int i = 0; i < length; ++i) {
        const int ch = static_cast<unsigned char>(string[i]);
        graphic_copy(index, G_DEFAULT, G_DEFAULT, width, height, set, 0, glyph_top(charsets[type].set, ch), w, h,
                     flags, graphic_update_t::NONE);
        graphic_position(index, xgrid, ygrid, G_OFFSET);
    }
    graphic_auto_update(index, flags);
    return 0;
}

// ===================================================================================================
// Built-in functions.
// ===================================================================================================

int function_gcharset(value_t* valuep, value_t args)
{
    function_args a(args);
    const int type = a.integer(0);
    const int flags = a.integer(0);
    int w = 0;
    int h = 0;
    int n = 0;
    const int index = graphic_charset(type, &w, &h, &n, flags);
    if (index < 0)
        w = h = n = 0;
    result_chain result(valuep);
    for (const integer_t v : {index, w, h, n})
        QEL_TRY(result.append_integer(v));
    return result.finish();
}

int function_gchar(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const int width = a.number(0);
    const int height = a.number(0);
    const int ch = a.integer(0);
    const int type = a.integer(0);
    const int flags = a.integer(0);
    const int index = a.integer(-1);
    return result_chain::one_integer(valuep, graphic_char(index, x, y, width, height, ch, type, flags));
}

int function_gprint(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const int width = a.number(0);
    const int height = a.number(0);
    // A string of another type prints nothing, as a null one does.
    char* string = nullptr;
    int length = 0;
    if (a.peek() == nullptr || value_get_string(a.peek(), &string, &length) < 0 || string == nullptr)
        length = 0;
    a.next();
    const int type = a.integer(0);
    const int xgrid = a.number(G_DEFAULT);
    const int ygrid = a.number(G_DEFAULT);
    const int flags = a.integer(0);
    const int index = a.integer(-1);
    return result_chain::one_integer(valuep, graphic_print(index, x, y, width, height, string, length, type, xgrid,
                                                           ygrid, flags));
}
