// Coverage-guided fuzz target for the BMP reader: the input is a file, read from memory; a file that
// loads is read pixel by pixel and written again in the three kinds of layout (palette or 24 bits,
// 16 and 32 bits with masks), to a sink that discards it.  Nothing may crash, hang, leak an image or
// allocate more than the file can justify (the allocator's budget is 64 MiB, far beyond what an input
// of a few kilobytes may claim).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image.h"
#include "memory.h"
#include "picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    memory_init();
    memory_limit_set(64L << 20);
    image_init();
    // fmemopen refuses an empty buffer; an empty file is simply not a BMP file.
    static std::uint8_t empty = 0;
    std::FILE* fp = fmemopen(size != 0 ? const_cast<std::uint8_t*>(data) : &empty, size != 0 ? size : 1, "rb");
    if (fp == nullptr)
        std::abort();
    image_t image = picture_read(fp, static_cast<std::uint32_t>(size != 0 ? (data[0] & 7) << 17 : 0));
    std::fclose(fp);
    if (image != nullptr) {
        long long sum = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                sum += image_get_color(image, x, y);
        (void)sum;
        for (const std::uint32_t format : {G_AUTOCOLOR, G_HALFCOLOR, G_FULLCOLOR})
            if (picture_save("/dev/null", image, -1, -1, image->width + 2, image->height + 2, format) != 0)
                std::abort();
    }
    image_done();
    memory_limit_set(0);
    if (image_check() < 0 || memory_check() < 0)
        std::abort();
    return 0;
}
