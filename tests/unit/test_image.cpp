// Tests of the image store through its C++ interface: the table of 1024 slots, creation limits, the
// pixel codes of the seven formats as stored in the bitmap, combine modes, read-only and shared copy
// bitmaps, snapshots and the draw tables.

#include "image.h"
#include "qellib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Fixture around the global image table: a test starts from image_init, and teardown insists that
// image_done empties the table again. That is why many tests below leave their images undestroyed.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { image_init(); }
    void TearDown() override
    {
        // image_done has to come before the check, because image_check reports
        // QEL_ERRCODE_MEMORY_NOT_EMPTY while images are still in the table.
        image_done();
        EXPECT_EQ(image_check(), 0);
    }
};

// The index counts 4-byte units from the start of the bitmap, not pixels or rows, so callers work
// out the row offset themselves: pixel (0, 1) of a full-colour image 4 wide is word 4. memcpy
// keeps the read valid when the bitmap is not aligned.
std::uint32_t word_at(image_t image, int index)
{
    std::uint32_t v;
    std::memcpy(&v, image->bitmap + 4 * index, 4);
    return v;
}

// Same as word_at for 2-byte units; the index is again a flat offset into the bitmap.
std::uint16_t half_at(image_t image, int index)
{
    std::uint16_t v;
    std::memcpy(&v, image->bitmap + 2 * index, 2);
    return v;
}

TEST_F(ImageTest, TableFillsAt1024AndReclaimsFreedSlots)
{
    std::vector<image_t> all;
    for (int i = 0; i < IMAGE_MAX; ++i) {
        image_t image = image_get(1, 1, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
        ASSERT_NE(image, nullptr);
        // On a fresh table the slots are handed out in ascending order from 0, which the later use
        // of all[500] as slot 500 depends on.
        EXPECT_EQ(image_get_index(image), i);
        all.push_back(image);
    }
    EXPECT_EQ(image_get_image(-1), nullptr);
    EXPECT_EQ(image_get_num(), IMAGE_MAX);
    // A slot marked free is destroyed and taken by the next allocation.
    all[500]->status.store(IMAGE_STATUS_FREE);
    // The table is full at this point, so this call can succeed only by reclaiming slot 500, not
    // by finding an unused one.
    image_t again = image_get(2, 2, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 500);
    // Valid indices run from 0 to IMAGE_MAX - 1; the limit itself and -1 both give nullptr.
    EXPECT_EQ(image_get_image(IMAGE_MAX), nullptr);
    EXPECT_EQ(image_get_index(nullptr), -1);
    // The images are still live, so the check must complain here; the fixture's image_done then
    // empties the table before the same check runs again and expects 0.
    EXPECT_EQ(image_check(), QEL_ERRCODE_MEMORY_NOT_EMPTY);
}

TEST_F(ImageTest, ConstImagesSurviveDestroyUntilShutdown)
{
    image_t image = image_get(4, 4, nullptr, IMAGE_TYPE_NONE, G_CONST);
    ASSERT_NE(image, nullptr);
    image_destroy(image);
    // Reading image->index after the destroy call is valid only because G_CONST keeps the image
    // alive until image_done.
    EXPECT_EQ(image_get_image(image->index), image);
    EXPECT_TRUE(image_is_active(image));
}

TEST_F(ImageTest, BadSizesFailAndReleaseTheSlot)
{
    // Covers zero and negative sides, one side just over the limit, and a pair in which either
    // side alone is within the limit but the two together are refused.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 5}, {IMAGE_SIZE_MAX + 1, 1},
                                                                {IMAGE_SIZE_MAX, IMAGE_SIZE_MAX}}) {
        EXPECT_EQ(image_get(w, h, nullptr, IMAGE_TYPE_FULLCOLOR, 0), nullptr) << w << " x " << h;
        // A refused creation must give its slot back, otherwise repeated failures would fill the
        // table with dead entries.
        EXPECT_EQ(image_get_num(), 0) << w << " x " << h;
        EXPECT_EQ(image_get_image(0), nullptr);
    }
}

TEST_F(ImageTest, FormatComesFromTheFlagsWhenNoTypeIsGiven)
{
    // IMAGE_TYPE_NONE hands the choice to the flags, and G_AUTOCOLOR resolves to the full-colour
    // format.
    const std::pair<std::uint32_t, image_type_t> cases[] = {
        {G_AUTOCOLOR, IMAGE_TYPE_FULLCOLOR},   {G_FULLCOLOR, IMAGE_TYPE_FULLCOLOR}, {G_MONOCOLOR, IMAGE_TYPE_MONOCOLOR},
        {G_MONOBCOLOR, IMAGE_TYPE_MONOBCOLOR}, {G_BASICCOLOR, IMAGE_TYPE_BASICCOLOR}, {G_ROUGHCOLOR, IMAGE_TYPE_ROUGHCOLOR},
        {G_GRAYCOLOR, IMAGE_TYPE_GRAYCOLOR},   {G_HALFCOLOR, IMAGE_TYPE_HALFCOLOR},
    };
    for (const auto& [flags, type] : cases) {
        image_t image = image_get(33, 3, nullptr, IMAGE_TYPE_NONE, flags);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->type, type);
        image_destroy(image);
    }
}

// Bitmap sizes: stride in units times unit size times rows.
TEST_F(ImageTest, BitmapSizeFollowsTheFormatsStride)
{
    // A width of 33 is one past a multiple of 32, 8 and 2, so packed rows must round up: 33 bits
    // take 2 words or 5 bytes, and 33 nibbles take 17 bytes. Rounding down would give 1, 4 and 16.
    const std::pair<image_type_t, int> cases[] = {
        {IMAGE_TYPE_FULLCOLOR, 33 * 4 * 3}, {IMAGE_TYPE_MONOCOLOR, 2 * 4 * 3}, {IMAGE_TYPE_MONOBCOLOR, 5 * 3},
        {IMAGE_TYPE_BASICCOLOR, 17 * 3},    {IMAGE_TYPE_ROUGHCOLOR, 33 * 3},   {IMAGE_TYPE_GRAYCOLOR, 33 * 3},
        {IMAGE_TYPE_HALFCOLOR, 33 * 2 * 3},
    };
    for (const auto& [type, size] : cases) {
        image_t image = image_get(33, 3, nullptr, type, 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size, size) << type;
        image_destroy(image);
    }
}

// What lands in the bitmap, and what reads back.
TEST_F(ImageTest, PixelCodesOfEachFormat)
{
    // One round trip: write is the colour handed in, code the raw bits expected in the bitmap,
    // read the colour that comes back. The reduced formats lose detail, so read often differs from
    // write, and a negative colour stands for transparent.
    struct pixel_case {
        image_type_t type;
        integer_t write;
        std::uint32_t code;
        integer_t read;
    };
    // Worked rows: half colour keeps 5 bits a channel, so 0xFF8008 becomes 31, 16, 1 and reads
    // back as 31*8+7, 16*8+7, 1*8+7, which is 0xFF870F. Rough colour keeps 2 bits, so 0x123456
    // becomes 0, 0, 1 and reads back as 0x00007F. Basic colour keeps the top bit of a channel, so
    // 0x80FF7F becomes binary 110. In both mono formats the cleared bit reads back as -1.
    const pixel_case cases[] = {
        {IMAGE_TYPE_FULLCOLOR, 0x123456, 0x123456, 0x123456},
        {IMAGE_TYPE_FULLCOLOR, -5, 0xFFFFFFFF, -1},
        {IMAGE_TYPE_ROUGHCOLOR, 0x123456, 0x01, 0x00007F},
        {IMAGE_TYPE_ROUGHCOLOR, -2, 0x80, -1},
        {IMAGE_TYPE_ROUGHCOLOR, 0xFFFFFF, 0x3F, 0xFFFFFF},
        {IMAGE_TYPE_HALFCOLOR, -5, 0x8000, -1},
        {IMAGE_TYPE_HALFCOLOR, 0, 0, 0},
        {IMAGE_TYPE_HALFCOLOR, 0xFF8008, (31u << 10) | (16u << 5) | 1u, 0xFF870F},
        {IMAGE_TYPE_GRAYCOLOR, 0xFFFFFF, 127, 0xFFFFFF},
        {IMAGE_TYPE_GRAYCOLOR, 0x010101, 0, 0},
        {IMAGE_TYPE_GRAYCOLOR, -1, 0x80, -1},
        {IMAGE_TYPE_BASICCOLOR, 0x80FF7F, 0x6, 0xFFFF00},
        {IMAGE_TYPE_BASICCOLOR, -1, 0x8, -1},
        {IMAGE_TYPE_MONOBCOLOR, 0x000001, 1, 0xFFFFFF},
        {IMAGE_TYPE_MONOBCOLOR, 0, 0, -1},
        {IMAGE_TYPE_MONOCOLOR, -1, 0, -1},
    };
    for (const pixel_case& c : cases) {
        image_t image = image_get(4, 2, nullptr, c.type, 0);
        ASSERT_NE(image, nullptr);
        // Writing to (0, 1) rather than (0, 0) makes the check depend on the row stride as well as
        // on the code.
        ASSERT_EQ(image_set_color(image, 0, 1, c.write, 0), 0);
        std::uint32_t code = 0;
        // Finds the start of row 1 in an image 4 wide: word 4 in full colour, word 1 for mono
        // words, half-word 4 for half colour, byte 1 for mono bytes, byte 2 for basic colour with
        // two pixels a byte, and byte 4 for the one-byte formats. The 4-byte unit size is shared
        // by two formats, hence the extra test on the type.
        switch (image->procs->bytesize) {
        case 4: code = c.type == IMAGE_TYPE_MONOCOLOR ? word_at(image, 1) & 1u : word_at(image, 4); break;
        case 2: code = half_at(image, 4); break;
        default:
            code = c.type == IMAGE_TYPE_MONOBCOLOR  ? image->bitmap[1] & 1u
                   : c.type == IMAGE_TYPE_BASICCOLOR ? image->bitmap[2] & 15u
                                                     : image->bitmap[4];
            break;
        }
        EXPECT_EQ(code, c.code) << "type " << c.type << " colour " << c.write;
        EXPECT_EQ(image_get_color(image, 0, 1), c.read) << "type " << c.type << " colour " << c.write;
        image_destroy(image);
    }
}

TEST_F(ImageTest, BitAndNibblePositionsLeaveNeighboursAlone)
{
    // 33 pixels need two words a row, so row 1 starts at word 2 and its pixel 31 is the top bit of
    // that word.
    image_t mono = image_get(33, 2, nullptr, IMAGE_TYPE_MONOCOLOR, 0);
    ASSERT_NE(mono, nullptr);
    image_set_color(mono, 32, 0, 0x7FFFFFFF, 0);
    image_set_color(mono, 31, 1, 1, 0);
    EXPECT_EQ(word_at(mono, 0), 0u);
    EXPECT_EQ(word_at(mono, 1), 1u);  // pixel 32 is bit 0 of the row's second word
    EXPECT_EQ(word_at(mono, 2), 0x80000000u);
    // Colour 0 clears the bit again, while the other colours written here set it.
    image_set_color(mono, 32, 0, 0, 0);
    EXPECT_EQ(word_at(mono, 1), 0u);

    image_t basic = image_get(3, 1, nullptr, IMAGE_TYPE_BASICCOLOR, 0);
    ASSERT_NE(basic, nullptr);
    image_set_color(basic, 0, 0, 0xFF0000, 0);
    image_set_color(basic, 1, 0, -1, 0);
    image_set_color(basic, 2, 0, 0x0000FF, 0);
    // Pixel 0 (red, code 4) sits in the low nibble and pixel 1 (transparent, code 8) in the high
    // one, giving 0x84; pixel 2 opens the next byte with blue, code 1.
    EXPECT_EQ(basic->bitmap[0], 0x84);
    EXPECT_EQ(basic->bitmap[1], 0x01);
    // An odd pixel reads the high nibble (a read once took the shift before the offset was known).
    EXPECT_EQ(image_get_color(basic, 0, 0), 0xFF0000);
    EXPECT_EQ(image_get_color(basic, 1, 0), -1);
    EXPECT_EQ(image_get_color(basic, 2, 0), 0x0000FF);
    image_set_color(basic, 0, 0, 0x00FF00, 0);
    // Green is code 2: only the low nibble changes, 0x84 to 0x82, so pixel 1 stays transparent.
    EXPECT_EQ(basic->bitmap[0], 0x82);
}

TEST_F(ImageTest, CombineModesWorkOnColourValues)
{
    image_t image = image_get(2, 1, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    ASSERT_NE(image, nullptr);
    image_set_color(image, 0, 0, 0x00FF00, 0);
    // The steps on pixel 0 build on each other, so their order matters: 0x00FF00 xor 0xFFFFFF is
    // 0xFF00FF, and with 0x0F0F0F gives 0x0F000F, or 0x00F000 gives 0x0FF00F.
    image_set_color(image, 0, 0, 0xFFFFFF, G_XOR);
    EXPECT_EQ(image_get_color(image, 0, 0), 0xFF00FF);
    image_set_color(image, 1, 0, -1, 0);
    image_set_color(image, 1, 0, 0xFFFFFF, G_XOR);  // 0xFF000000 is negative: transparent
    EXPECT_EQ(image_get_color(image, 1, 0), -1);
    image_set_color(image, 0, 0, 0x0F0F0F, G_AND);
    EXPECT_EQ(image_get_color(image, 0, 0), 0x0F000F);
    image_set_color(image, 0, 0, 0x00F000, G_OR);
    EXPECT_EQ(image_get_color(image, 0, 0), 0x0FF00F);
    EXPECT_EQ(image_set_color(image, 2, 0, 1, 0), -1);
    EXPECT_EQ(image_set_color(image, 0, -1, 1, 0), -1);
    // A read outside the image returns the same -1 as a transparent pixel, so the value alone
    // cannot tell the two apart.
    EXPECT_EQ(image_get_color(image, -1, 0), -1);
}

TEST_F(ImageTest, ReadOnlyImagesIgnoreWritesAndHaveNoTables)
{
    // The bytes are the first pixel in little-endian order, so 56 34 12 reads as 0x123456. The
    // array is gone when TearDown calls image_done, which is why the image carries G_STATIC.
    std::uint8_t pixels[2 * 2 * 4] = {};
    pixels[0] = 0x56;
    pixels[1] = 0x34;
    pixels[2] = 0x12;
    image_t image = image_get(2, 2, pixels, IMAGE_TYPE_FULLCOLOR, G_RDONLY | G_STATIC);
    ASSERT_NE(image, nullptr);
    // The ignored write still returns 0; -1 is kept for coordinates outside the image.
    EXPECT_EQ(image_set_color(image, 0, 0, 0xFFFFFF, 0), 0);
    EXPECT_EQ(image_get_color(image, 0, 0), 0x123456);
    // Nothing can change in a read-only image, so its snapshot is the bitmap itself.
    EXPECT_EQ(image->copy.bitmap, image->bitmap);
    EXPECT_EQ(image->draw.line, nullptr);
    // Missing tables mean "unchanged" here, the opposite of the answer an image made with
    // G_NDRAWALL gives.
    EXPECT_FALSE(image_is_draw_line(image, 0, 0));
    EXPECT_FALSE(image_is_draw_pixel(image, 0, 0, 0));
}

// A font strip is a byte array without alignment: word formats read it through memcpy.
TEST_F(ImageTest, StaticBitmapsMayBeUnalignedAndAreNotFreed)
{
    // The extra leading byte shifts the bitmap off the start of the buffer: pixel 1 begins at
    // data[1 + 4], so data[5] holds its lowest byte, 0xEF.
    std::vector<std::uint8_t> data(1 + 2 * 4, 0);
    image_t image = image_get(2, 1, data.data() + 1, IMAGE_TYPE_FULLCOLOR, G_STATIC);
    ASSERT_NE(image, nullptr);
    image_set_color(image, 1, 0, 0xABCDEF, 0);
    EXPECT_EQ(data[5], 0xEF);
    EXPECT_EQ(image_get_color(image, 1, 0), 0xABCDEF);
    image_destroy(image);
    // The vector still owns the memory after the destroy call; a store that freed it would break
    // this read and the vector's own destructor.
    EXPECT_EQ(data[5], 0xEF);
}

TEST_F(ImageTest, SnapshotsCopyOnlyTheClippedRectangle)
{
    image_t image = image_get(4, 4, nullptr, IMAGE_TYPE_GRAYCOLOR, 0);
    ASSERT_NE(image, nullptr);
    // The test needs a separate snapshot buffer; with a shared one the writes below would show up
    // without any save.
    ASSERT_NE(image->copy.bitmap, image->bitmap);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image_set_color(image, x, y, 0xFFFFFF, 0);
    // A negative size extends left and up: (3, 3) with -2 x -2 covers (1..2, 1..2).
    image_copy_save(image, 3, 3, -2, -2);
    EXPECT_EQ(image_copy_get_color(image, 1, 1), 0xFFFFFF);
    EXPECT_EQ(image_copy_get_color(image, 2, 2), 0xFFFFFF);
    EXPECT_EQ(image_copy_get_color(image, 3, 3), 0);
    EXPECT_EQ(image_copy_get_color(image, 0, 0), 0);
    // Clipping leaves columns 0 to 3 of rows 2 and 3. Pixel (0, 0) is still outside, so the
    // single-pixel save further down has something to prove.
    image_copy_save(image, -100, 2, 1000, 1000);
    EXPECT_EQ(image_copy_get_color(image, 0, 3), 0xFFFFFF);
    EXPECT_EQ(image_copy_get_color(image, 5, 0), -1);
    image_copy_save_color(image, 0, 0);
    EXPECT_EQ(image_copy_get_color(image, 0, 0), 0xFFFFFF);
    EXPECT_EQ(image_copy_save_color(image, 4, 0), -1);

    // With G_NCOPY the snapshot is the bitmap, so a write is visible through the copy without a
    // save.
    image_t shared = image_get(2, 2, nullptr, IMAGE_TYPE_FULLCOLOR, G_NCOPY);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->copy.bitmap, shared->bitmap);
    image_set_color(shared, 1, 1, 0x123456, 0);
    EXPECT_EQ(image_copy_get_color(shared, 1, 1), 0x123456);
}

TEST_F(ImageTest, DrawTablesAnswerChangedSinceACount)
{
    image_t image = image_get(70, 3, nullptr, IMAGE_TYPE_FULLCOLOR, 0);
    ASSERT_NE(image, nullptr);
    // Columns are tracked in blocks of 32 pixels, and 70 pixels round up to 3 blocks.
    EXPECT_EQ(image->draw.column_num, 3);
    image_set_draw_span(image, 5, 30, 40, 1);
    // The question is whether a place was drawn at the given count or later: a mark of 5 answers
    // yes to 5 and no to 6.
    EXPECT_TRUE(image_is_draw_line(image, 5, 1));
    EXPECT_FALSE(image_is_draw_line(image, 6, 1));
    EXPECT_FALSE(image_is_draw_line(image, 1, 0));
    EXPECT_TRUE(image_is_draw_column(image, 5, 0, 1));   // block 0 holds pixel 30
    EXPECT_TRUE(image_is_draw_column(image, 5, 63, 1));  // block 1 holds 32..40
    EXPECT_FALSE(image_is_draw_column(image, 5, 64, 1));
    EXPECT_TRUE(image_is_draw_pixel(image, 5, 30, 1));
    EXPECT_FALSE(image_is_draw_pixel(image, 5, 29, 1));
    EXPECT_TRUE(image_is_draw_pixel(image, 0, 0, 0));  // everything is at or after count 0
    // The comparison is unsigned: a count past 2^31 still compares as later.
    image_set_draw_pixel(image, 0x90000000u, 2, 2);
    EXPECT_TRUE(image_is_draw_pixel(image, 0x80000000u, 2, 2));
    // After the reset the marks are back below 1, so a query with count 1 finds nothing changed.
    image_reset_draw(image);
    EXPECT_FALSE(image_is_draw_pixel(image, 1, 30, 1));
    EXPECT_FALSE(image_is_draw_line(image, 1, 1));

    // Without a table, the flag that removed it says "changed".
    image_t none = image_get(8, 2, nullptr, IMAGE_TYPE_FULLCOLOR, G_NDRAWALL);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->draw.pixel, nullptr);
    EXPECT_TRUE(image_is_draw_line(none, 100, 0));
    EXPECT_TRUE(image_is_draw_column(none, 100, 0, 0));
    EXPECT_TRUE(image_is_draw_pixel(none, 100, 0, 0));
    // Marking a span must also be tolerated when the image has no table to mark.
    image_set_draw_span(none, 3, 0, 7, 1);
}

}  // namespace
