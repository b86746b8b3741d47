#include "picture.h"

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "function.h"
#include "graphic.h"
#include "qellib.h"
#include "value.h"

namespace {

// ===================================================================================================
// The file layout: a 14-byte file header ("BM", size, two reserved words, pixel offset), an information
// header of at least 40 bytes, bit-field masks or a palette, then the pixel rows from the bottom row
// up, each padded to a multiple of four bytes.  All integers are little-endian.
// ===================================================================================================

constexpr long long bmp_file_header = 14;
constexpr long long bmp_info_header = 40;
constexpr long long bmp_headers = bmp_file_header + bmp_info_header;
constexpr long long bmp_masks = 12;
// An information header this long holds the three masks itself, at bytes 40 to 51.
constexpr long long bmp_info_with_masks = 52;
constexpr std::uint32_t bmp_plain = 0;
constexpr std::uint32_t bmp_bitfields = 3;
constexpr int bmp_palette_max = 256;
// 72 dots per inch, in pixels per metre.
constexpr std::uint32_t bmp_resolution = 2925;
// The side of the largest image a file loads into; pixels past it are read and dropped.
constexpr int picture_side_max = GRAPHIC_SIZE_MAX;

std::uint32_t get_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t get_u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A colour component held in a mask: where it starts and how many bits it spans (from its lowest to
// its highest set bit).  A mask of 0 holds nothing.
struct bitfield {
    std::uint32_t mask = 0;
    int shiftbits = 0;
    int maskbits = 0;

    explicit bitfield(std::uint32_t m = 0) : mask(m)
    {
        if (m != 0) {
            shiftbits = std::countr_zero(m);
            maskbits = 32 - std::countl_zero(m) - shiftbits;
        }
    }

    // The component of a pixel value as 8 bits: a wider field keeps its top 8 bits, a narrower one is
    // widened with ones below a non-zero value (so that its top level reads as 255).
    int get(std::uint32_t value) const
    {
        if (mask == 0)
            return 0;
        std::uint32_t c = (value & mask) >> shiftbits;
        if (maskbits > 8)
            return static_cast<int>(c >> (maskbits - 8));
        if (c == 0 || maskbits == 8)
            return static_cast<int>(c);
        const int k = 8 - maskbits;
        return static_cast<int>((c << k) | ((1u << k) - 1));
    }

    // The reverse, for writing: the component's top `maskbits` bits in place.
    std::uint32_t put(int component) const
    {
        if (mask == 0)
            return 0;
        auto c = static_cast<std::uint32_t>(component & 0xFF);
        if (maskbits <= 8)
            c >>= 8 - maskbits;
        else if (c != 0)
            c = (c << (maskbits - 8)) | ((1u << (maskbits - 8)) - 1);
        return (c << shiftbits) & mask;
    }
};

// ---- reading ----

// A file read at absolute positions from where the reader started, with its length known up front so
// that every header field can be checked against what the file really holds.
class bmp_source {
public:
    explicit bmp_source(std::FILE* fp) : fp_(fp)
    {
        base_ = ftello(fp);
        if (base_ < 0 || fseeko(fp, 0, SEEK_END) != 0)
            return;
        const off_t end = ftello(fp);
        if (end >= base_)
            size_ = end - base_;
    }

    long long size() const { return size_; }

    // Reads n bytes at pos; false when they are not all in the file.
    bool read(long long pos, void* buffer, std::size_t n) const
    {
        if (pos < 0 || size_ < 0 || pos > size_ || static_cast<long long>(n) > size_ - pos)
            return false;
        if (fseeko(fp_, static_cast<off_t>(base_ + pos), SEEK_SET) != 0)
            return false;
        return std::fread(buffer, 1, n, fp_) == n;
    }

private:
    std::FILE* fp_;
    off_t base_ = -1;
    long long size_ = -1;
};

// Everything the headers say about the pixels.
struct bmp_layout {
    int width = 0, height = 0;  // as the file has them
    int bits = 0;
    bitfield red, green, blue;  // 16 and 32 bits
    integer_t palette[bmp_palette_max] = {};
    int colors = 0;           // palette entries, 1 to 8 bits
    long long offset = 0;     // of the bottom row
    long long row_bytes = 0;  // with padding
};

// Reads and checks the headers: false for anything but the variants read here, and for a file whose
// pixel rows the file does not hold in full (only the padding of the last row may be missing).
bool read_headers(const bmp_source& src, bmp_layout* l)
{
    std::uint8_t head[bmp_headers];
    if (!src.read(0, head, sizeof head) || head[0] != 'B' || head[1] != 'M')
        return false;
    const std::uint32_t offset = get_u32(head + 10);
    const std::uint32_t ihdrsize = get_u32(head + 14);
    const auto width = static_cast<std::int32_t>(get_u32(head + 18));
    const auto height = static_cast<std::int32_t>(get_u32(head + 22));
    const std::uint16_t planes = get_u16(head + 26);
    const std::uint16_t bits = get_u16(head + 28);
    const std::uint32_t compress = get_u32(head + 30);
    const std::uint32_t imagesize = get_u32(head + 34);
    const std::uint32_t colors = get_u32(head + 46);
    if (ihdrsize < bmp_info_header || planes != 1)
        return false;
    long long pos = bmp_file_header + ihdrsize;  // past the information header
    switch (bits) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (compress != bmp_plain)
            return false;
        break;
    case 16:
    case 32: {
        if (compress != bmp_plain && compress != bmp_bitfields)
            return false;
        std::uint32_t m[3] = {0xFF0000, 0xFF00, 0xFF};
        if (bits == 16) {
            m[0] = 0x7C00;
            m[1] = 0x3E0;
            m[2] = 0x1F;
        }
        if (compress == bmp_bitfields) {
            // Longer information headers carry the masks inside; after a 40-byte one they follow it
            // when the pixels leave room for them.  Otherwise the plain masks apply.
            long long at = -1;
            if (ihdrsize >= bmp_info_with_masks) {
                at = bmp_headers;
            } else if (offset >= pos + bmp_masks) {
                at = pos;
                pos += bmp_masks;
            }
            std::uint8_t raw[bmp_masks];
            if (at >= 0) {
                if (!src.read(at, raw, sizeof raw))
                    return false;
                for (int i = 0; i < 3; ++i)
                    m[i] = get_u32(raw + 4 * i);
            }
        }
        l->red = bitfield(m[0]);
        l->green = bitfield(m[1]);
        l->blue = bitfield(m[2]);
        break;
    }
    default: return false;
    }
    if (bits <= 8) {
        const std::uint32_t n = colors != 0 ? colors : 1u << bits;
        if (n > bmp_palette_max)
            return false;
        std::uint8_t raw[4 * bmp_palette_max];
        if (pos + 4 * static_cast<long long>(n) > offset || !src.read(pos, raw, 4 * n))
            return false;
        for (std::uint32_t i = 0; i < n; ++i)
            l->palette[i] = raw[4 * i + 2] << 16 | raw[4 * i + 1] << 8 | raw[4 * i];
        l->colors = static_cast<int>(n);
        pos += 4 * static_cast<long long>(n);
    }
    if (pos > offset || width < 1 || height < 1)
        return false;
    // The pixel data the rows need, in 128 bits: a row of 2^31 pixels of 32 bits times 2^31 rows is
    // beyond 64.
    using wide = __int128;
    const wide row_bytes = (static_cast<wide>(bits) * width + 31) / 32 * 4;
    const wide last_row = (static_cast<wide>(bits) * width + 7) / 8;
    const wide data = row_bytes * (height - 1) + last_row;
    if ((imagesize != 0 && data > imagesize) || offset + data > src.size())
        return false;
    l->width = width;
    l->height = height;
    l->bits = bits;
    l->offset = offset;
    l->row_bytes = static_cast<long long>(row_bytes);
    return true;
}

// The colour of pixel x of a row read from the file.
integer_t pixel_of(const bmp_layout& l, const std::uint8_t* row, int x)
{
    switch (l.bits) {
    case 24: return row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x];
    case 16: {
        const std::uint32_t v = get_u16(row + 2 * x);
        return l.red.get(v) << 16 | l.green.get(v) << 8 | l.blue.get(v);
    }
    case 32: {
        const std::uint32_t v = get_u32(row + 4 * x);
        return l.red.get(v) << 16 | l.green.get(v) << 8 | l.blue.get(v);
    }
    default: {
        // Palette indexes, the leftmost pixel in the most significant bits.  An index past the
        // palette's end reads as black rather than outside the palette.
        const int bit = x * l.bits;
        const int index = (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1 << l.bits) - 1);
        return index < l.colors ? l.palette[index] : 0;
    }
    }
}

// ---- writing ----

// Buffered little-endian output that remembers a short write.
class bmp_sink {
public:
    explicit bmp_sink(std::FILE* fp) : fp_(fp) { buffer_.reserve(chunk); }

    void u8(std::uint8_t b)
    {
        buffer_.push_back(b);
        if (buffer_.size() >= chunk)
            flush();
    }
    void u16(std::uint32_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void zeros(long long n)
    {
        for (long long i = 0; i < n; ++i)
            u8(0);
    }
    void flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), fp_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t chunk = 1 << 16;
    std::FILE* fp_;
    std::vector<std::uint8_t> buffer_;
    bool failed_ = false;
};

// The region being saved: its pixels as the file shows them.
struct region_t {
    image_t image;
    long long x, y, width, height;

    // Outside the image and transparent pixels are black.
    integer_t color(long long px, long long py) const
    {
        if (px < 0 || py < 0 || px >= image->width || py >= image->height)
            return 0;
        const integer_t c = image_get_color(image, static_cast<int>(px), static_cast<int>(py));
        return c < 0 ? 0 : c;
    }
};

// The distinct colours of the region in order of first appearance, rows from the bottom up, each from
// the left; it stops once there are more than 256.  Rows and columns outside the image add black only,
// so only the image's own pixels are visited.
std::vector<integer_t> region_colors(const region_t& r, std::unordered_map<integer_t, int>* index)
{
    std::vector<integer_t> colors;
    const auto add = [&](integer_t c) {
        if (index->emplace(c, static_cast<int>(colors.size())).second)
            colors.push_back(c);
    };
    const long long iw = r.image->width;
    const long long ih = r.image->height;
    const long long x0 = std::max(r.x, 0LL);
    const long long x1 = std::min(r.x + r.width, iw);  // exclusive
    for (long long py = r.y + r.height - 1; py >= r.y && colors.size() <= bmp_palette_max; --py) {
        if (py >= ih) {
            add(0);
            py = ih;  // the loop steps to the image's bottom row
            continue;
        }
        if (py < 0) {
            add(0);
            break;
        }
        if (r.x < 0)
            add(0);
        for (long long px = x0; px < x1 && colors.size() <= bmp_palette_max; ++px)
            add(r.color(px, py));
        if (r.x + r.width > iw)
            add(0);
    }
    return colors;
}

// Pixels x0..x1 of file rows bottom-up: palette indexes packed from the most significant bits, or bit
// fields, or blue, green and red bytes; each row padded with zeros.
void write_rows(bmp_sink* out, const region_t& r, int bits, const bitfield* masks,
                const std::unordered_map<integer_t, int>& index, long long pad)
{
    integer_t last_color = -1;
    int last_index = 0;
    for (long long py = r.y + r.height - 1; py >= r.y && !out->failed(); --py) {
        unsigned acc = 0;
        int filled = 0;
        for (long long px = r.x; px < r.x + r.width; ++px) {
            const integer_t c = r.color(px, py);
            if (bits <= 8) {
                if (c != last_color) {
                    last_color = c;
                    last_index = index.at(c);
                }
                acc = (acc << bits) | static_cast<unsigned>(last_index);
                filled += bits;
                if (filled == 8) {
                    out->u8(static_cast<std::uint8_t>(acc));
                    acc = 0;
                    filled = 0;
                }
            } else if (bits == 24) {
                out->u8(static_cast<std::uint8_t>(c));
                out->u8(static_cast<std::uint8_t>(c >> 8));
                out->u8(static_cast<std::uint8_t>(c >> 16));
            } else {
                const std::uint32_t v = masks[0].put(c >> 16) | masks[1].put(c >> 8) | masks[2].put(c);
                if (bits == 16)
                    out->u16(v);
                else
                    out->u32(v);
            }
        }
        if (filled > 0)
            out->u8(static_cast<std::uint8_t>(acc << (8 - filled)));
        out->zeros(pad);
    }
}

int side(int v)
{
    return v > picture_side_max ? picture_side_max : v;
}

}  // namespace

image_t picture_read(std::FILE* fp, std::uint32_t flags)
{
    const bmp_source src(fp);
    bmp_layout l;
    if (!read_headers(src, &l))
        return nullptr;
    const int w = side(l.width);
    const int h = side(l.height);
    // The pixels go in through the format's own writer, so that a G_RDONLY image is filled as well.
    image_t image = image_get(w, h, nullptr, IMAGE_TYPE_NONE, flags);
    if (image == nullptr)
        return nullptr;
    const auto set = image->procs->set_color;
    std::vector<std::uint8_t> row(static_cast<std::size_t>((static_cast<long long>(l.bits) * w + 7) / 8));
    // File row i holds image row height - 1 - i; the rows of a file taller than the image lie below it.
    for (int i = l.height - h; i < l.height; ++i) {
        if (!src.read(l.offset + l.row_bytes * i, row.data(), row.size())) {
            // The headers vouched for every row: the file changed while it was read.
            image->flags &= ~G_CONST;
            image_destroy(image);
            return nullptr;
        }
        const int y = l.height - 1 - i;
        for (int x = 0; x < w; ++x)
            set(image, x, y, pixel_of(l, row.data(), x), 0);
    }
    return image;
}

image_t picture_load(const char* filename, std::uint32_t flags)
{
    std::FILE* fp = std::fopen(filename, "rb");
    if (fp == nullptr)
        return nullptr;
    image_t image = picture_read(fp, flags);
    std::fclose(fp);
    return image;
}

int picture_save(const char* filename, image_t image, int x, int y, int width, int height, std::uint32_t flags)
{
    if (!image_is_active(image))
        return -1;
    region_t r{image, x, y, width != 0 ? width : image->width - static_cast<long long>(x),
               height != 0 ? height : image->height - static_cast<long long>(y)};
    // A region starting beyond the image's edge with a size of 0 has a negative size: there is nothing
    // to write, and its header would hold negative sizes.
    if (r.width <= 0 || r.height <= 0)
        return -1;
    int bits = 0;
    bitfield masks[3];
    std::unordered_map<integer_t, int> index;
    std::vector<integer_t> palette;
    const std::uint32_t format = flags & G_FORMAT_MASK;
    if (format == G_FULLCOLOR) {
        bits = 32;
        masks[0] = bitfield(0xFF0000);
        masks[1] = bitfield(0xFF00);
        masks[2] = bitfield(0xFF);
    } else if (format == G_HALFCOLOR) {
        bits = 16;
        masks[0] = bitfield(0x7C00);
        masks[1] = bitfield(0x3E0);
        masks[2] = bitfield(0x1F);
    } else {
        palette = region_colors(r, &index);
        if (palette.size() > bmp_palette_max) {
            bits = 24;
            palette.clear();
        } else {
            bits = palette.size() <= 2 ? 1 : palette.size() <= 16 ? 4 : 8;
        }
    }
    const bool with_masks = bits == 16 || bits == 32;
    const long long row_size = (bits * r.width + 7) / 8;
    const long long pad = (4 - row_size % 4) % 4;
    const long long offset =
        bmp_headers + (with_masks ? bmp_masks : 0) + 4 * static_cast<long long>(palette.size());
    // The size fields hold 32 bits; a region whose file would not fit them is refused before the file
    // is touched.  (row_size + pad) * height stays within 64 bits: both are below 2^33.
    if (r.height > (std::numeric_limits<std::uint32_t>::max() - offset) / (row_size + pad))
        return -1;
    const long long imagesize = (row_size + pad) * r.height;
    std::FILE* fp = std::fopen(filename, "wb");
    if (fp == nullptr)
        return -1;
    bmp_sink out(fp);
    out.u8('B');
    out.u8('M');
    out.u32(static_cast<std::uint32_t>(offset + imagesize));
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(offset));
    out.u32(bmp_info_header);
    out.u32(static_cast<std::uint32_t>(r.width));
    out.u32(static_cast<std::uint32_t>(r.height));
    out.u16(1);
    out.u16(static_cast<std::uint32_t>(bits));
    out.u32(with_masks ? bmp_bitfields : bmp_plain);
    out.u32(static_cast<std::uint32_t>(imagesize));
    out.u32(bmp_resolution);
    out.u32(bmp_resolution);
    out.u32(static_cast<std::uint32_t>(palette.size()));
    out.u32(0);
    if (with_masks)
        for (const bitfield& m : masks)
            out.u32(m.mask);
    for (const integer_t c : palette) {
        out.u8(static_cast<std::uint8_t>(c));
        out.u8(static_cast<std::uint8_t>(c >> 8));
        out.u8(static_cast<std::uint8_t>(c >> 16));
        out.u8(0);
    }
    write_rows(&out, r, bits, masks, index, pad);
    out.flush();
    const bool closed = std::fclose(fp) == 0;
    return out.failed() || !closed ? -1 : 0;
}

int graphic_allocimage(int width, int height, int flags)
{
    const int screen_w = graphic_get_screen_width();
    const int screen_h = graphic_get_screen_height();
    if (width <= 0)
        width = screen_w > 0 ? screen_w : 640;
    if (height <= 0)
        height = screen_h > 0 ? screen_h : 480;
    image_t image = image_get(side(width), side(height), nullptr, IMAGE_TYPE_NONE, static_cast<std::uint32_t>(flags));
    return image_get_index(image);
}

int graphic_freeimage(int index)
{
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return -1;
    if (graphic_get_screen_width() >= 0) {
        // The render thread may still hold requests that draw into or copy from the image.
        graphic_sync();
        if (image->index == graphic_get_screen_image())
            return -1;
    }
    const int freed = image->index;
    image_destroy(image);
    return freed;
}

int graphic_loadimage(const char* filename, int* width, int* height, int flags)
{
    image_t image = picture_load(filename, static_cast<std::uint32_t>(flags));
    if (image == nullptr)
        return -1;
    *width = image->width;
    *height = image->height;
    return image->index;
}

int graphic_saveimage(const char* filename, int index, int x, int y, int width, int height, int flags)
{
    graphic_wait();
    image_t image = graphic_get_image(index);
    if (image == nullptr)
        return 0;
    return picture_save(filename, image, x, y, width, height, static_cast<std::uint32_t>(flags));
}

// ===================================================================================================
// Built-in functions.
// ===================================================================================================

namespace {

// The file name that GLOADIMAGE and GSAVEIMAGE take first.
int file_name_arg(value_t args, char** namep)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_string(args, namep, nullptr));
    return *namep == nullptr ? QEL_ERRCODE_VALUE_INVALID_TYPE : 0;
}

}  // namespace

int function_gallocimage(value_t* valuep, value_t args)
{
    function_args a(args);
    const int width = a.number(0);
    const int height = a.number(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_allocimage(width, height, flags)});
}

int function_gfreeimage(value_t* valuep, value_t args)
{
    function_args a(args);
    return result_chain::integers(valuep, {graphic_freeimage(a.integer(-1))});
}

int function_gloadimage(value_t* valuep, value_t args)
{
    char* name = nullptr;
    QEL_TRY(file_name_arg(args, &name));
    function_args a(args->next);
    int width = 0;
    int height = 0;
    const int index = graphic_loadimage(name, &width, &height, a.integer(0));
    return result_chain::integers(valuep, {index, width, height});
}

int function_gsaveimage(value_t* valuep, value_t args)
{
    char* name = nullptr;
    QEL_TRY(file_name_arg(args, &name));
    function_args a(args->next);
    const int index = a.integer(-1);
    const int x = a.number(0);
    const int y = a.number(0);
    const int width = a.number(0);
    const int height = a.number(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_saveimage(name, index, x, y, width, height, flags)});
}

int function_gcmpimage(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x0 = a.number(G_DEFAULT);
    const int y0 = a.number(G_DEFAULT);
    const int width0 = a.number(0);
    const int height0 = a.number(0);
    const int source = a.integer(-1);
    const int x1 = a.number(0);
    const int y1 = a.number(0);
    const int width1 = a.number(0);
    const int height1 = a.number(0);
    const int flags = a.integer(0);
    const int index = a.integer(-1);
    return result_chain::integers(valuep,
                           {graphic_cmpimage(index, x0, y0, width0, height0, source, x1, y1, width1, height1, flags)});
}
