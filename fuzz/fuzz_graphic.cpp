// Coverage-guided fuzz target for the drawing primitives: the input is a program of drawing
// operations, decoded byte by byte, on a few small images of random formats and sizes, with random
// scale, offset, dot, range and colour settings and coordinates anywhere in 32 bits.  No screen is
// opened: the primitives run on this thread as they do headless.  Every input must end without a
// crash, a sanitizer report or a hang, and must leave no image behind.
//
// Dot sizes are held to a few cells: a dot of a billion cells drawn along a long line is honest work
// the size of the picture times the dot, not a fault, and would only slow the fuzzer down.
#include <cstdint>
#include <cstdlib>

#include "graphic.h"
#include "image.h"

namespace {

class reader {
public:
    reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A coordinate: usually near the images, sometimes anywhere in 32 bits.
    int coordinate()
    {
        const std::uint8_t kind = byte();
        if (kind < 200)
            return static_cast<int>(byte()) - 64;
        if (kind < 230)
            return static_cast<int>(static_cast<std::int16_t>(byte() << 8 | byte()));
        return static_cast<int>(static_cast<std::uint32_t>(byte()) << 24 | static_cast<std::uint32_t>(byte()) << 16 |
                                static_cast<std::uint32_t>(byte()) << 8 | byte());
    }
    integer_t color()
    {
        const std::uint8_t kind = byte();
        if (kind < 32)
            return G_DEFAULT;
        if (kind < 48)
            return -1;
        return static_cast<integer_t>(static_cast<std::uint32_t>(byte()) << 16 | static_cast<std::uint32_t>(byte()) << 8 |
                                      byte());
    }
    int flags()
    {
        constexpr std::uint32_t bits[] = {G_FILL, G_ODDPOS, G_EVENPOS, G_NUPDATE, G_ROUGH, G_HROUGH, G_AND, G_OR};
        const std::uint8_t b = byte();
        std::uint32_t f = 0;
        for (int i = 0; i < 8; ++i)
            if ((b >> i) & 1)
                f |= bits[i];
        return static_cast<int>(f);
    }
    int small() { return static_cast<int>(byte() % 9) - 4; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::uint32_t formats[] = {G_FULLCOLOR, G_MONOCOLOR, G_MONOBCOLOR, G_BASICCOLOR,
                                     G_ROUGHCOLOR, G_GRAYCOLOR, G_HALFCOLOR};
constexpr std::uint32_t image_flags[] = {0, G_NCOPY, G_NDRAWALL, G_RDONLY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    image_init();
    reader in(data, size);
    int index[3];
    for (int& i : index) {
        const int w = 1 + in.byte() % 48;
        const int h = 1 + in.byte() % 48;
        const std::uint8_t f = in.byte();
        image_t image = image_get(w, h, nullptr, IMAGE_TYPE_NONE, formats[f % 7] | image_flags[(f >> 3) % 4]);
        if (image == nullptr)
            std::abort();
        i = image->index;
    }
    for (int steps = 0; in.more() && steps < 64; ++steps) {
        const int op = in.byte() % 16;
        const int i = index[in.byte() % 3];
        switch (op) {
        case 0: graphic_setscale(i, in.small(), in.small(), in.small(), in.small()); break;
        case 1: graphic_setoffset(i, in.coordinate(), in.coordinate()); break;
        case 2: graphic_setdotoffset(i, in.small(), in.small()); break;
        case 3: graphic_setdotsize(i, in.small(), in.small()); break;
        case 4: graphic_setrange(i, in.small() * 3, in.small() * 3, in.small() * 4, in.small() * 4, in.small(), in.small()); break;
        case 5: graphic_setcolor(i, in.color(), in.color(), in.color(), in.color(), in.color()); break;
        case 6: graphic_clear(i, in.color(), in.flags()); break;
        case 7: graphic_scroll(i, in.coordinate(), in.coordinate(), in.color(), in.flags()); break;
        case 8: graphic_dot(i, in.coordinate(), in.coordinate(), in.color(), in.flags()); break;
        case 9: graphic_line(i, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.color(), in.flags()); break;
        case 10: graphic_box(i, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.color(), in.flags()); break;
        case 11: graphic_circle(i, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.color(), in.flags()); break;
        case 12: graphic_paint(i, in.coordinate(), in.coordinate(), in.color(), in.color(), in.flags()); break;
        case 13:
            graphic_copy(i, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), index[in.byte() % 3],
                         in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.flags());
            break;
        case 14:
            graphic_rotate(i, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(),
                           in.coordinate(), in.coordinate(), in.color(), in.flags());
            break;
        default: (void)graphic_getpixel(i, in.coordinate(), in.coordinate()); break;
        }
    }
    image_done();
    if (image_check() != 0)
        std::abort();
    return 0;
}
