// Images: the table of 1024 images, their seven pixel formats, the draw tables that tell a window
// update what changed, and the copy bitmaps that drawing uses as snapshots.
//
// Images are created and destroyed on the interpreter thread only (their memory comes from the
// counted allocator).  Pixels and draw tables are written by whichever thread draws; graphic.cpp
// says which thread that is and how the two are kept apart.
#pragma once

#include <atomic>
#include <cstdint>

#include "qeltypes.h"

// Image bits of the flag word that screens, images and drawing calls share (the screen and drawing
// bits live in graphic.h).
enum : std::uint32_t {
    G_CONST = 0x100,         // never destroyed, except at shutdown
    G_STATIC = 0x200,        // the bitmap belongs to the caller and is not freed
    G_RDONLY = 0x400,        // pixel writes are ignored; no draw tables, no separate copy bitmap
    G_NDRAWPIXEL = 0x800,    // no pixel draw table: every pixel counts as changed
    G_NDRAWCOL = 0x1000,     // no column draw table: every column block counts as changed
    G_NDRAWLINE = 0x2000,    // no line draw table: every row counts as changed
    G_NDRAWLNCL = 0x3000,
    G_NDRAWALL = 0x3800,
    G_NCOPY = 0x4000,        // the copy bitmap is the bitmap itself
    G_FORMAT_MASK = 0xE0000,  // pixel format of an image created without an explicit type
    G_AUTOCOLOR = 0,
    G_FULLCOLOR = 0x20000,
    G_MONOCOLOR = 0x40000,
    G_MONOBCOLOR = 0x60000,
    G_BASICCOLOR = 0x80000,
    G_ROUGHCOLOR = 0xA0000,
    G_GRAYCOLOR = 0xC0000,
    G_HALFCOLOR = 0xE0000,
    G_COMBINE_MASK = 0x300000,  // how a pixel write combines with the pixel
    G_SET = 0,
    G_AND = 0x100000,
    G_OR = 0x200000,
    G_XOR = 0x300000,
};

// Colours are 0xRRGGBB; every negative value is transparent, -1 being its canonical form.
constexpr integer_t G_TRANSPARENT = -1;

enum image_type_t : int {
    IMAGE_TYPE_NONE = -1,  // take the format from the flags
    IMAGE_TYPE_FULLCOLOR = 0,
    IMAGE_TYPE_MONOCOLOR = 1,
    IMAGE_TYPE_MONOBCOLOR = 2,
    IMAGE_TYPE_BASICCOLOR = 3,
    IMAGE_TYPE_ROUGHCOLOR = 4,
    IMAGE_TYPE_GRAYCOLOR = 5,
    IMAGE_TYPE_HALFCOLOR = 6,
};

enum image_status_t : int {
    IMAGE_STATUS_NONE = 0,    // slot taken, image not yet created
    IMAGE_STATUS_ACTIVE = 1,  // usable
    IMAGE_STATUS_FREE = 2,    // to be reclaimed by the next allocation that meets it
};

constexpr int IMAGE_MAX = 1024;
// The largest width or height an image may have.  Scripts are held to 4096 before they get here; the
// store itself refuses anything whose tables would not fit the allocator's int sizes.
constexpr int IMAGE_SIZE_MAX = 32768;

struct image;
using image_t = image*;

// Per-format operations, one constant row per pixel format.
struct image_procs {
    int bytesize;  // unit size in bytes
    // Unit index of pixel (x, y) for rows `width` pixels wide, and the bit offset inside the unit.
    void (*index)(image_t image, int width, int x, int y, int* indexp, int* offsetp);
    integer_t (*get_color)(image_t image, int x, int y);
    int (*set_color)(image_t image, int x, int y, integer_t color, std::uint32_t flags);
    integer_t (*copy_get_color)(image_t image, int x, int y);
    // Copies the units holding pixels x..x+width-1 of `height` rows from the bitmap to the copy bitmap.
    void (*copy_save)(image_t image, int x, int y, int width, int height);
    void (*copy_save_color)(image_t image, int x, int y);
    // Writes pixels x0..x1 of row y (inside the image) with one colour: set_color over a run, with the
    // colour converted once.
    void (*set_span)(image_t image, int x0, int x1, int y, integer_t color);
};

struct image_draw {
    std::uint32_t count;        // window updates requested for this image (its frame number)
    std::uint32_t* line;        // per row: the count when it was last drawn, or null
    int column_per;             // pixels per column block (32)
    int column_num;             // column blocks per row
    std::uint32_t* column;      // per row and column block, or null
    std::uint32_t* pixel;       // per pixel, or null
};

struct image {
    int index;
    int width, height;
    int size;  // bitmap bytes
    image_type_t type;
    std::uint32_t flags;
    struct {
        integer_t fg, bg;    // shown for set and clear bits of the one-bit formats
        integer_t from, to;  // drawing replaces the colour `from` by `to`
    } color;
    struct {
        int x, y, width, height, mulx, muly;
    } range;
    struct {
        int x, y;
    } offset;
    struct {
        struct {
            int x, y;
        } mul, div;
    } scale;
    struct {
        int x, y, width, height;
    } dot;
    struct {
        int x, y;
        integer_t color;
    } current;
    std::uint8_t* bitmap;
    std::atomic<int> status;  // written by the interpreter thread, read by both
    image_draw draw;
    struct {
        std::uint8_t* bitmap;  // same layout as `bitmap`, or the very same buffer
    } copy;
    const image_procs* procs;
};

// Empties the table; start-up, before the graphics context.  Returns 0.
int image_init();
// Destroys every image, G_CONST ones included.  Returns 0.
int image_done();
// MEMORY_NOT_EMPTY while any image is allocated, else 0.
int image_check();

// For 0..1023 the record in that slot (possibly null or not active); null above.  A negative index
// allocates a zeroed record in the first free slot (reclaiming IMAGE_STATUS_FREE ones on the way);
// null when the table is full or memory runs out.
image_t image_get_image(int index);
// Gives an allocated record its size, format and pixels (`bitmap`, or a zeroed buffer of its own);
// 0, or -1 with the record destroyed (bad size, no memory).
int image_create(image_t image, int width, int height, void* bitmap, image_type_t type, std::uint32_t flags);
// image_get_image(-1) then image_create: the new image or null.
image_t image_get(int width, int height, void* bitmap, image_type_t type, std::uint32_t flags);
// Frees the image and its slot; a G_CONST image stays.
void image_destroy(image_t image);
// The slot index, -1 for null.
int image_get_index(image_t image);
// Whether the image exists and can be drawn into and read.
bool image_is_active(image_t image);
// Number of images allocated.
int image_get_num();

// Pixel access; -1 outside the image.  image_set_color combines with the pixel as the flags' combine
// field says and writes nothing into a G_RDONLY image (result 0).
integer_t image_get_color(image_t image, int x, int y);
int image_set_color(image_t image, int x, int y, integer_t color, std::uint32_t flags);
integer_t image_copy_get_color(image_t image, int x, int y);
int image_copy_save_color(image_t image, int x, int y);
// Snapshots a rectangle (negative sizes extend left or up) into the copy bitmap, clipped.
int image_copy_save(image_t image, int x, int y, int width, int height);

// Draw tables: whether a row, a 32-pixel column block or a pixel was drawn at `count` or later (a
// missing table answers as its G_NDRAW* flag says), and stamping them with a count.
bool image_is_draw_line(image_t image, std::uint32_t count, int y);
bool image_is_draw_column(image_t image, std::uint32_t count, int x, int y);
bool image_is_draw_pixel(image_t image, std::uint32_t count, int x, int y);
void image_set_draw_line(image_t image, std::uint32_t count, int y);
void image_set_draw_column(image_t image, std::uint32_t count, int x, int y);
void image_set_draw_pixel(image_t image, std::uint32_t count, int x, int y);
// Stamps pixels x0..x1 of row y, their column blocks and the row itself (drawing's common case).
void image_set_draw_span(image_t image, std::uint32_t count, int x0, int x1, int y);
// Zeroes all three tables.
void image_reset_draw(image_t image);
