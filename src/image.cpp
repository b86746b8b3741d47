/*
 * Keeps the program's images in a fixed table of slots and reads, writes and saves their pixels in
 * seven storage formats. image_get reserves a slot and lets image_create choose a format, attach
 * or allocate the buffers and mark the image active. Pixel access then checks bounds and goes
 * through the image's procs row, which templates build from a colour format, a storage kind and an
 * index function. Beside its bitmap an image may hold a second bitmap for saved pixels and arrays
 * of draw stamps per line, column block and pixel. Either may be left out by flags, and the code
 * must then cope with shared or null pointers.
 */
#include "image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "memory.h"
#include "qellib.h"

namespace {

// A slot is null or points to an image whose index field equals the slot number; release relies on
// that to clear the right entry. image_num counts the occupied slots and changes only together
// with them.
image_t images[IMAGE_MAX];
int image_num = 0;

// Bitmaps may be program data without any alignment (a font strip is a byte array): units wider
// than a byte are read and written through memcpy, which compiles to one plain load or store.
inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline std::uint16_t load16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(std::uint8_t* p, std::uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// ---- unit indexes ----

void index_unit(image_t, int width, int x, int y, int* indexp, int* offsetp)
{
    // Both outputs are optional, so a caller that needs only the unit number passes null for the
    // offset. The offset is 0 because a pixel fills its whole unit.
    if (indexp != nullptr)
        *indexp = x + width * y;
    if (offsetp != nullptr)
        *offsetp = 0;
}

// Each row starts on a fresh unit, so its width is rounded up. With 32 bits and width 33 a row
// takes 64 / 32 = 2 units, and pixel (32, 1) lies in unit 1 * 2 + 1 = 3 at bit 0. The leftmost
// pixel of a unit is its lowest bit.
template <int Bits>
void index_bit(image_t, int width, int x, int y, int* indexp, int* offsetp)
{
    if (indexp != nullptr)
        *indexp = y * ((width + Bits - 1) / Bits) + x / Bits;
    if (offsetp != nullptr)
        *offsetp = x % Bits;
}

void index_nibble(image_t, int width, int x, int y, int* indexp, int* offsetp)
{
    // An odd width leaves half a byte unused at the row's end. Width 5 takes 3 bytes, so pixel (3,
    // 1) is in byte 3 + 1 = 4 at bit offset 4.
    if (indexp != nullptr)
        *indexp = y * ((width + 1) / 2) + x / 2;
    if (offsetp != nullptr)
        *offsetp = 4 * (x % 2);
}

// ---- colour codes of each format ----

struct format_full {
    // Every negative colour is folded into the one code 0xFFFFFFFF, so transparency has a single
    // stored form.
    static std::uint32_t code(integer_t c) { return static_cast<std::uint32_t>(c < 0 ? -1 : c); }
    static integer_t color(image_t, std::uint32_t v) { return static_cast<integer_t>(v); }
};

// Both one-bit formats: a set bit shows the image's foreground colour, a clear one its background.
struct format_mono {
    // Black and transparent both store 0, and any positive colour stores 1. The colour itself is
    // lost: with the initial settings 0x0000FF reads back as the foreground 0xFFFFFF, and black
    // reads back as the background -1.
    static std::uint32_t code(integer_t c) { return c > 0 ? 1 : 0; }
    static integer_t color(image_t image, std::uint32_t v) { return v != 0 ? image->color.fg : image->color.bg; }
};

// Bit 3 transparent, then the top bit of red, green and blue.
struct format_basic {
    static std::uint32_t code(integer_t c)
    {
        if (c < 0)
            return 8;
        const auto u = static_cast<std::uint32_t>(c);
        // The shifts bring bits 23, 15 and 7 down to bits 2, 1 and 0. For 0xFF8000 that gives 4 +
        // 2 + 0 = 6, which reads back as 0xFFFF00.
        return ((u >> 21) & 4) | ((u >> 14) & 2) | ((u >> 7) & 1);
    }
    static integer_t color(image_t, std::uint32_t v)
    {
        if ((v & 8) != 0)
            return -1;
        return ((v & 4) != 0 ? 0xFF0000 : 0) | ((v & 2) != 0 ? 0xFF00 : 0) | ((v & 1) != 0 ? 0xFF : 0);
    }
};

// Two bits per component; a level v reads back as 64v + 63 so that the top level is full intensity.
struct format_rough {
    static std::uint32_t code(integer_t c)
    {
        if (c < 0)
            return 0x80;
        const auto u = static_cast<std::uint32_t>(c);
        // For 0x4080C0 the component levels are 1, 2 and 3, so the code is 16 + 8 + 3 = 27, and it
        // reads back as 0x7FBFFF. The code needs six bits, which keeps 0x80 free to mean
        // transparent.
        return (((u >> 22) & 3) << 4) | (((u >> 14) & 3) << 2) | ((u >> 6) & 3);
    }
    static integer_t level(std::uint32_t v) { return v == 0 ? 0 : static_cast<integer_t>(64 * v + 63); }
    static integer_t color(image_t, std::uint32_t v)
    {
        if ((v & 0x80) != 0)
            return -1;
        return (level((v >> 4) & 3) << 16) | (level((v >> 2) & 3) << 8) | level(v & 3);
    }
};

// Seven bits of grey: the sum of the components over six.
struct format_gray {
    static std::uint32_t code(integer_t c)
    {
        if (c < 0)
            return 0x80;
        const auto u = static_cast<std::uint32_t>(c);
        // Dividing by six caps the result at 765 / 6 = 127, which leaves bit 7 for transparency.
        // For 0x804020 the sum is 224 and the level 37, which reads back as 2 * 37 + 1 = 75 in
        // each component.
        return (((u >> 16) & 0xFF) + ((u >> 8) & 0xFF) + (u & 0xFF)) / 6;
    }
    static integer_t color(image_t, std::uint32_t v)
    {
        if ((v & 0x80) != 0)
            return -1;
        const integer_t g = v == 0 ? 0 : static_cast<integer_t>(2 * v + 1);
        return (g << 16) | (g << 8) | g;
    }
};

// Five bits per component; a level v reads back as 8v + 7.
struct format_half {
    static std::uint32_t code(integer_t c)
    {
        if (c < 0)
            return 0x8000;
        const auto u = static_cast<std::uint32_t>(c);
        // The top five bits of each component are kept and bit 15 stays free for transparency. A
        // component of 0x80 becomes level 16 and reads back as 135; level 31 reads back as 255.
        return (((u >> 19) & 31) << 10) | (((u >> 11) & 31) << 5) | ((u >> 3) & 31);
    }
    static integer_t level(std::uint32_t v) { return v == 0 ? 0 : static_cast<integer_t>(8 * v + 7); }
    static integer_t color(image_t, std::uint32_t v)
    {
        if ((v & 0x8000) != 0)
            return -1;
        return (level((v >> 10) & 31) << 16) | (level((v >> 5) & 31) << 8) | level(v & 31);
    }
};

// ---- pixel access by storage kind ----

// One pixel per unit of 1, 2 or 4 bytes.
template <typename Format, int Bytes>
struct store_unit {
    static std::uint32_t load(const std::uint8_t* p)
    {
        if constexpr (Bytes == 4)
            return load32(p);
        else if constexpr (Bytes == 2)
            return load16(p);
        else
            return *p;
    }
    static std::uint8_t* at(image_t image, std::uint8_t* bitmap, int x, int y)
    {
        // The int arithmetic cannot overflow for a pixel inside the image, because image_create
        // refuses bitmaps larger than an int can count.
        return bitmap + static_cast<std::size_t>(x + image->width * y) * Bytes;
    }
    // The bitmap is a parameter so that the same code reads both the live picture and the saved
    // copy.
    static integer_t get(image_t image, std::uint8_t* bitmap, int x, int y)
    {
        return Format::color(image, load(at(image, bitmap, x, y)));
    }
    static void set(image_t image, int x, int y, integer_t color)
    {
        std::uint8_t* p = at(image, image->bitmap, x, y);
        const std::uint32_t v = Format::code(color);
        if constexpr (Bytes == 4)
            store32(p, v);
        else if constexpr (Bytes == 2)
            store16(p, static_cast<std::uint16_t>(v));
        else
            *p = static_cast<std::uint8_t>(v);
    }
    static void save(image_t image, int x, int y)
    {
        std::memcpy(at(image, image->copy.bitmap, x, y), at(image, image->bitmap, x, y), Bytes);
    }
    // Fills x0 to x1, both included, on one row. Nothing is clipped here, so the caller must pass
    // a run that lies inside the image.
    static void span(image_t image, int x0, int x1, int y, integer_t color)
    {
        const std::uint32_t v = Format::code(color);
        std::uint8_t* p = at(image, image->bitmap, x0, y);
        if constexpr (Bytes == 1) {
            std::memset(p, static_cast<int>(v), static_cast<std::size_t>(x1 - x0 + 1));
        } else if (Bytes == 4 && reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint32_t) == 0) {
            // Bitmaps of our own are aligned (only program data may not be): a plain fill.
            std::fill_n(reinterpret_cast<std::uint32_t*>(p), x1 - x0 + 1, v);
        } else {
            for (int x = x0; x <= x1; ++x, p += Bytes) {
                if constexpr (Bytes == 4)
                    store32(p, v);
                else
                    store16(p, static_cast<std::uint16_t>(v));
            }
        }
    }
};

// `Bits` bits per unit (32-bit words or bytes), one bit per pixel.
template <typename Format, int Bits>
struct store_bit {
    static constexpr int Bytes = Bits / 8;
    static std::uint8_t* unit(image_t image, std::uint8_t* bitmap, int x, int y, int* offsetp)
    {
        int index = 0;
        index_bit<Bits>(image, image->width, x, y, &index, offsetp);
        // The index counts units, so it is scaled to a byte address: by 4 for 32-bit words and by
        // 1 for bytes.
        return bitmap + static_cast<std::size_t>(index) * Bytes;
    }
    static std::uint32_t load(const std::uint8_t* p) { return Bytes == 4 ? load32(p) : *p; }
    static void store(std::uint8_t* p, std::uint32_t v)
    {
        if constexpr (Bytes == 4)
            store32(p, v);
        else
            *p = static_cast<std::uint8_t>(v);
    }
    static integer_t get(image_t image, std::uint8_t* bitmap, int x, int y)
    {
        int offset = 0;
        const std::uint8_t* p = unit(image, bitmap, x, y, &offset);
        return Format::color(image, (load(p) >> offset) & 1u);
    }
    static void set(image_t image, int x, int y, integer_t color)
    {
        int offset = 0;
        std::uint8_t* p = unit(image, image->bitmap, x, y, &offset);
        // The pixel's old bit is cleared before the new one is merged in. The mono code is only 0
        // or 1, so the shifted value cannot touch the other pixels of the unit.
        store(p, (load(p) & ~(1u << offset)) | (Format::code(color) << offset));
    }
    static void save(image_t image, int x, int y)
    {
        int offset = 0;
        std::uint8_t* src = unit(image, image->bitmap, x, y, &offset);
        // The whole unit is copied, so up to 31 neighbouring pixels are saved along with this one.
        std::memcpy(unit(image, image->copy.bitmap, x, y, &offset), src, Bytes);
    }
    // Whole units in the middle of the run are filled at once.
    static void span(image_t image, int x0, int x1, int y, integer_t color)
    {
        // The run is split into single pixels up to a unit boundary, whole units, and a rest. With
        // 8 bits and a run from 5 to 26, pixels 5 to 7 are set singly, (27 - 8) / 8 = 2 bytes
        // cover 8 to 23, and 24 to 26 are set singly.
        int x = x0;
        for (; x <= x1 && x % Bits != 0; ++x)
            set(image, x, y, color);
        if (x + Bits - 1 <= x1) {
            int offset = 0;
            std::uint8_t* p = unit(image, image->bitmap, x, y, &offset);
            const int units = (x1 + 1 - x) / Bits;
            std::memset(p, Format::code(color) != 0 ? 0xFF : 0, static_cast<std::size_t>(units) * Bytes);
            x += units * Bits;
        }
        for (; x <= x1; ++x)
            set(image, x, y, color);
    }
};

// Two pixels per byte, the even one in the low nibble.
template <typename Format>
struct store_nibble {
    static std::uint8_t* unit(image_t image, std::uint8_t* bitmap, int x, int y, int* offsetp)
    {
        int index = 0;
        index_nibble(image, image->width, x, y, &index, offsetp);
        return bitmap + index;
    }
    static integer_t get(image_t image, std::uint8_t* bitmap, int x, int y)
    {
        int offset = 0;
        const std::uint8_t* p = unit(image, bitmap, x, y, &offset);
        return Format::color(image, (*p >> offset) & 15u);
    }
    // Two pixels share a byte, so this is a read, change and write that must keep the other
    // nibble.
    static void set(image_t image, int x, int y, integer_t color)
    {
        int offset = 0;
        std::uint8_t* p = unit(image, image->bitmap, x, y, &offset);
        *p = static_cast<std::uint8_t>((*p & ~(15u << offset)) | (Format::code(color) << offset));
    }
    static void save(image_t image, int x, int y)
    {
        int offset = 0;
        std::uint8_t* src = unit(image, image->bitmap, x, y, &offset);
        *unit(image, image->copy.bitmap, x, y, &offset) = *src;
    }
    static void span(image_t image, int x0, int x1, int y, integer_t color)
    {
        for (int x = x0; x <= x1; ++x)
            set(image, x, y, color);
    }
};

// The seven operations of a row, from a storage kind and its index function.
template <typename Store, int Bytes, void (*Index)(image_t, int, int, int, int*, int*)>
struct procs_of {
    static integer_t get_color(image_t image, int x, int y) { return Store::get(image, image->bitmap, x, y); }
    // The flags are ignored here because image_set_color has already combined the colours when it
    // calls this.
    static int set_color(image_t image, int x, int y, integer_t color, std::uint32_t)
    {
        Store::set(image, x, y, color);
        return 0;
    }
    static integer_t copy_get_color(image_t image, int x, int y) { return Store::get(image, image->copy.bitmap, x, y); }
    static void copy_save(image_t image, int x, int y, int width, int height)
    {
        // Copies each row from the unit of its first pixel to the unit of its last, so packed
        // formats also save neighbours that share those units. With 32-bit units, columns 30 to 33
        // touch units 0 and 1 and copy 8 bytes per row. The rectangle must be clipped and not
        // empty, which image_copy_save ensures.
        for (int r = y; r < y + height; ++r) {
            int first = 0;
            int last = 0;
            Index(image, image->width, x, r, &first, nullptr);
            Index(image, image->width, x + width - 1, r, &last, nullptr);
            const std::size_t from = static_cast<std::size_t>(first) * Bytes;
            std::memcpy(image->copy.bitmap + from, image->bitmap + from, static_cast<std::size_t>(last - first + 1) * Bytes);
        }
    }
    static void copy_save_color(image_t image, int x, int y) { Store::save(image, x, y); }
    static void set_span(image_t image, int x0, int x1, int y, integer_t color) { Store::span(image, x0, x1, y, color); }
    static constexpr image_procs row{Bytes,          Index,     get_color,       set_color,
                                     copy_get_color, copy_save, copy_save_color, set_span};
};

using procs_full = procs_of<store_unit<format_full, 4>, 4, index_unit>;
using procs_mono = procs_of<store_bit<format_mono, 32>, 4, index_bit<32>>;
using procs_monob = procs_of<store_bit<format_mono, 8>, 1, index_bit<8>>;
using procs_basic = procs_of<store_nibble<format_basic>, 1, index_nibble>;
using procs_rough = procs_of<store_unit<format_rough, 1>, 1, index_unit>;
using procs_gray = procs_of<store_unit<format_gray, 1>, 1, index_unit>;
using procs_half = procs_of<store_unit<format_half, 2>, 2, index_unit>;

// In type order, closed by a row of zeros.
constexpr image_procs image_procs_table[] = {
    procs_full::row, procs_mono::row, procs_monob::row, procs_basic::row,
    procs_rough::row, procs_gray::row, procs_half::row, {},
};
// The image type is used directly as the row number, so table and enumeration must agree. This
// catches a row added or dropped before the half-colour one at compile time.
static_assert(image_procs_table[IMAGE_TYPE_HALFCOLOR].bytesize == 2 && image_procs_table[7].bytesize == 0);

image_type_t type_from_flags(std::uint32_t flags)
{
    switch (flags & G_FORMAT_MASK) {
    case G_MONOCOLOR: return IMAGE_TYPE_MONOCOLOR;
    case G_MONOBCOLOR: return IMAGE_TYPE_MONOBCOLOR;
    case G_BASICCOLOR: return IMAGE_TYPE_BASICCOLOR;
    case G_ROUGHCOLOR: return IMAGE_TYPE_ROUGHCOLOR;
    case G_GRAYCOLOR: return IMAGE_TYPE_GRAYCOLOR;
    case G_HALFCOLOR: return IMAGE_TYPE_HALFCOLOR;
    default: return IMAGE_TYPE_FULLCOLOR;
    }
}

// A zeroed block of `bytes` from the counted allocator; null when it does not fit an int or memory
// runs out.
void* alloc_zeroed(long long bytes)
{
    // The size arrives as long long so that a product too large for the allocator's int is refused
    // instead of wrapping.
    if (bytes <= 0 || bytes > std::numeric_limits<int>::max())
        return nullptr;
    void* p = memory_alloc(static_cast<int>(bytes));
    if (p != nullptr)
        std::memset(p, 0, static_cast<std::size_t>(bytes));
    return p;
}

void release(image_t image)
{
    images[image->index] = nullptr;
    // The saved copy may be the bitmap itself, for read-only images and those with G_NCOPY;
    // freeing it only when distinct avoids a double free.
    if (image->copy.bitmap != nullptr && image->copy.bitmap != image->bitmap)
        memory_free(image->copy.bitmap);
    memory_free(image->draw.line);
    memory_free(image->draw.column);
    memory_free(image->draw.pixel);
    // A G_STATIC bitmap belongs to the caller and is left alone.
    if ((image->flags & G_STATIC) == 0)
        memory_free(image->bitmap);
    // The object was built by placement new in counted memory, so its destructor is called by hand
    // before the block is given back.
    image->~image();
    memory_free(image);
    --image_num;
}

inline bool inside(image_t image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image->width && y < image->height;
}

}  // namespace

int image_init()
{
    for (image_t& slot : images)
        slot = nullptr;
    image_num = 0;
    return 0;
}

int image_done()
{
    for (image_t image : images) {
        if (image != nullptr) {
            // image_destroy refuses images marked G_CONST, so the mark is removed first for the
            // shutdown to reach them.
            image->flags &= ~G_CONST;
            image_destroy(image);
        }
    }
    return 0;
}

int image_check()
{
    if (image_num != 0)
        return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    for (image_t image : images)
        if (image != nullptr)
            return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    return 0;
}

image_t image_get_image(int index)
{
    // A valid index only looks up its slot, which may be null. A negative index instead reserves
    // the first usable slot and returns a new, not yet active image.
    if (index >= IMAGE_MAX)
        return nullptr;
    if (index >= 0)
        return images[index];
    int slot = -1;
    for (int i = 0; i < IMAGE_MAX && slot < 0; ++i) {
        // Images marked free are destroyed only when this search passes them. One that also
        // carries G_CONST survives the call, so its slot stays taken and the search moves on.
        if (images[i] != nullptr && images[i]->status.load() == IMAGE_STATUS_FREE)
            image_destroy(images[i]);
        if (images[i] == nullptr)
            slot = i;
    }
    if (slot < 0)
        return nullptr;
    void* p = memory_alloc(static_cast<int>(sizeof(image)));
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, sizeof(image));
    // The word struct is needed because the variable being declared already hides the type name.
    image_t image = new (p) struct image();
    image->index = slot;
    image->status.store(IMAGE_STATUS_NONE);
    images[slot] = image;
    ++image_num;
    return image;
}

int image_create(image_t image, int width, int height, void* bitmap, image_type_t type, std::uint32_t flags)
{
    // Expects an image fresh from image_get_image, since buffer pointers are set without freeing
    // earlier ones. Failures after this check pass the image to image_destroy, so the caller must
    // not use the pointer after a -1.
    if (image == nullptr)
        return -1;
    if (type == IMAGE_TYPE_NONE)
        type = type_from_flags(flags);
    if (width < 1 || height < 1 || width > IMAGE_SIZE_MAX || height > IMAGE_SIZE_MAX || type < IMAGE_TYPE_FULLCOLOR ||
        type > IMAGE_TYPE_HALFCOLOR) {
        image_destroy(image);
        return -1;
    }
    image->width = width;
    image->height = height;
    image->type = type;
    image->procs = &image_procs_table[type];
    int last = 0;
    // The unit number of the first row's last pixel, plus one, is the row length including
    // padding. A 32-bit mono image 33 wide and 10 high gives last = 1 and 2 * 4 * 10 = 80 bytes.
    image->procs->index(image, width, width - 1, 0, &last, nullptr);
    const long long size = static_cast<long long>(last + 1) * image->procs->bytesize * height;
    image->flags = flags;
    image->color.fg = 0xFFFFFF;
    image->color.bg = -1;
    image->color.from = -1;
    image->color.to = -1;
    image->draw.column_per = 32;
    // Each stamp covers 32 columns, rounded up: width 100 gives 131 / 32 = 4 blocks, the last
    // covering columns 96 to 99.
    image->draw.column_num = (width + 31) / 32;
    const long long pixels = static_cast<long long>(width) * height;
    bool failed = size > std::numeric_limits<int>::max();
    if (!failed) {
        image->size = static_cast<int>(size);
        // A caller's bitmap is used in place and must hold at least size bytes. Without G_STATIC
        // it becomes the image's own, and release passes it to memory_free.
        image->bitmap = static_cast<std::uint8_t*>(bitmap != nullptr ? bitmap : alloc_zeroed(size));
        failed = image->bitmap == nullptr;
    }
    if (bitmap == nullptr)
        image->flags &= ~G_STATIC;  // a buffer of our own is ours to free
    if (!failed && (flags & G_RDONLY) != 0) {
        // A read-only image has no stamps and no separate copy, as its pixels never change through
        // image_set_color.
        image->copy.bitmap = image->bitmap;
    } else if (!failed) {
        constexpr long long entry = sizeof(std::uint32_t);
        if ((flags & G_NDRAWLINE) == 0)
            failed = (image->draw.line = static_cast<std::uint32_t*>(alloc_zeroed(entry * height))) == nullptr;
        if (!failed && (flags & G_NDRAWCOL) == 0)
            failed = (image->draw.column = static_cast<std::uint32_t*>(
                          alloc_zeroed(entry * image->draw.column_num * height))) == nullptr;
        if (!failed && (flags & G_NDRAWPIXEL) == 0)
            failed = (image->draw.pixel = static_cast<std::uint32_t*>(alloc_zeroed(entry * pixels))) == nullptr;
        if (!failed) {
            image->copy.bitmap = (flags & G_NCOPY) != 0 ? image->bitmap
                                                        : static_cast<std::uint8_t*>(alloc_zeroed(size));
            failed = image->copy.bitmap == nullptr;
        }
    }
    if (failed) {
        // The caller's flags are already stored, so G_CONST would make image_destroy return early
        // and leak the buffers allocated so far.
        image->flags &= ~G_CONST;
        image_destroy(image);
        return -1;
    }
    image->draw.count = 0;
    // Activation comes last: a thread that sees this status through the acquire load in
    // image_is_active also sees the finished fields.
    image->status.store(IMAGE_STATUS_ACTIVE);
    return 0;
}

image_t image_get(int width, int height, void* bitmap, image_type_t type, std::uint32_t flags)
{
    image_t image = image_get_image(-1);
    // No cleanup is needed on failure, because image_create has already destroyed the image.
    if (image == nullptr || image_create(image, width, height, bitmap, type, flags) < 0)
        return nullptr;
    return image;
}

void image_destroy(image_t image)
{
    if (image == nullptr || (image->flags & G_CONST) != 0)
        return;
    image->status.store(IMAGE_STATUS_NONE);
    release(image);
}

int image_get_index(image_t image)
{
    return image == nullptr ? -1 : image->index;
}

bool image_is_active(image_t image)
{
    return image != nullptr && image->status.load(std::memory_order_acquire) == IMAGE_STATUS_ACTIVE;
}

int image_get_num()
{
    return image_num;
}

integer_t image_get_color(image_t image, int x, int y)
{
    if (!inside(image, x, y))
        return -1;
    return image->procs->get_color(image, x, y);
}

int image_set_color(image_t image, int x, int y, integer_t color, std::uint32_t flags)
{
    if (!inside(image, x, y))
        return -1;
    if ((image->flags & G_RDONLY) != 0)
        return 0;
    // Combining works on colour values, so a transparent pixel takes part as all ones.
    switch (flags & G_COMBINE_MASK) {
    // Where the stored pixel reads back as -1, AND yields the new colour and OR stays -1. XOR with
    // 0xFF yields -256, which the final call folds to -1.
    case G_AND: color &= image->procs->get_color(image, x, y); break;
    case G_OR: color |= image->procs->get_color(image, x, y); break;
    case G_XOR: color ^= image->procs->get_color(image, x, y); break;
    default: break;
    }
    return image->procs->set_color(image, x, y, color < 0 ? -1 : color, flags);
}

integer_t image_copy_get_color(image_t image, int x, int y)
{
    if (!inside(image, x, y))
        return -1;
    return image->procs->copy_get_color(image, x, y);
}

int image_copy_save_color(image_t image, int x, int y)
{
    if (!inside(image, x, y))
        return -1;
    // When both pointers are the same there is nothing to save, and memcpy must not be given
    // overlapping blocks.
    if (image->copy.bitmap != image->bitmap)
        image->procs->copy_save_color(image, x, y);
    return 0;
}

int image_copy_save(image_t image, int x, int y, int width, int height)
{
    long long x0 = x;
    long long y0 = y;
    long long w = width;
    long long h = height;
    // A negative size extends left or up from the start point: x = 10 with width -4 becomes
    // columns 6 to 9. The wider type keeps the sums and the negation from overflowing.
    if (w < 0) {
        x0 += w;
        w = -w;
    }
    if (h < 0) {
        y0 += h;
        h = -h;
    }
    long long x1 = x0 + w;
    long long y1 = y0 + h;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > image->width ? image->width : x1;
    y1 = y1 > image->height ? image->height : y1;
    // A rectangle wholly outside the image is empty after clipping and is skipped, still returning
    // 0.
    if (x0 < x1 && y0 < y1 && image->copy.bitmap != image->bitmap)
        image->procs->copy_save(image, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                static_cast<int>(y1 - y0));
    return 0;
}

bool image_is_draw_line(image_t image, std::uint32_t count, int y)
{
    // Without stamps the answer comes from the flag: an image created with G_NDRAWLINE reports
    // every line as drawn, while one lacking the array for another reason reports none.
    if (image->draw.line == nullptr)
        return (image->flags & G_NDRAWLINE) != 0;
    return image->draw.line[y] >= count;
}

bool image_is_draw_column(image_t image, std::uint32_t count, int x, int y)
{
    if (image->draw.column == nullptr)
        return (image->flags & G_NDRAWCOL) != 0;
    // With 4 blocks per row, pixel (70, 3) uses entry 3 * 4 + 70 / 32 = 14. The answer therefore
    // holds for the whole block, not for the single pixel.
    return image->draw.column[y * image->draw.column_num + x / image->draw.column_per] >= count;
}

bool image_is_draw_pixel(image_t image, std::uint32_t count, int x, int y)
{
    if (image->draw.pixel == nullptr)
        return (image->flags & G_NDRAWPIXEL) != 0;
    return image->draw.pixel[static_cast<std::size_t>(y) * image->width + x] >= count;
}

void image_set_draw_line(image_t image, std::uint32_t count, int y)
{
    if (image->draw.line != nullptr)
        image->draw.line[y] = count;
}

void image_set_draw_column(image_t image, std::uint32_t count, int x, int y)
{
    if (image->draw.column != nullptr)
        image->draw.column[y * image->draw.column_num + x / image->draw.column_per] = count;
}

void image_set_draw_pixel(image_t image, std::uint32_t count, int x, int y)
{
    if (image->draw.pixel != nullptr)
        image->draw.pixel[static_cast<std::size_t>(y) * image->width + x] = count;
}

void image_set_draw_span(image_t image, std::uint32_t count, int x0, int x1, int y)
{
    image_set_draw_line(image, count, y);
    if (image->draw.column != nullptr) {
        std::uint32_t* row = image->draw.column + y * image->draw.column_num;
        // Every block the run touches is stamped, even partly: columns 30 to 65 mark blocks 0, 1
        // and 2. Both ends are included, and the caller must keep them inside the image.
        for (int b = x0 / image->draw.column_per; b <= x1 / image->draw.column_per; ++b)
            row[b] = count;
    }
    if (image->draw.pixel != nullptr) {
        std::uint32_t* row = image->draw.pixel + static_cast<std::size_t>(y) * image->width;
        std::fill(row + x0, row + x1 + 1, count);
    }
}

void image_reset_draw(image_t image)
{
    // Stamps of 0 make every count from 1 up test as not drawn. The image's own draw.count is left
    // unchanged.
    if (image->draw.line != nullptr)
        std::memset(image->draw.line, 0, sizeof(std::uint32_t) * image->height);
    if (image->draw.column != nullptr)
        std::memset(image->draw.column, 0, sizeof(std::uint32_t) * image->draw.column_num * image->height);
    if (image->draw.pixel != nullptr)
        std::memset(image->draw.pixel, 0, sizeof(std::uint32_t) * image->width * image->height);
}
