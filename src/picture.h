// Image files and the image functions of scripts: BMP files read and written, images allocated, freed,
// loaded, saved and compared (GALLOCIMAGE to GCMPIMAGE).
//
// Reading accepts uncompressed BMP files of 1, 4, 8 and 24 bits, and 16 and 32 bits plain or with bit
// fields; every header field is checked against the file before anything is allocated, so a file
// cannot make the reader allocate more than the pixels it really holds.  Writing makes 32 or 16 bits
// with bit fields when the flags ask for full or half colour, otherwise the smallest palette that
// holds the region's colours (1, 4 or 8 bits), or 24 bits beyond 256 colours.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image.h"
#include "qeltypes.h"

// Reads a BMP file from `fp` (from its current position to its end) into a new image whose pixel
// format comes from the flags (full colour by default); the image, or null for a file that is not
// one of the readable variants, is damaged or cut short, or when no image can be made.
image_t picture_read(std::FILE* fp, std::uint32_t flags);
// picture_read of the named file; null when it cannot be opened.
image_t picture_load(const char* filename, std::uint32_t flags);
// Writes the region (x, y, width, height) of the image as a BMP file, the layout chosen by the pixel
// format field of the flags; a width or height of 0 reaches the image's edge.  Pixels outside the image
// and transparent ones are written black.  0, or -1 when the region is empty or too large for the
// format, or the file cannot be created or written (a failed write may leave part of a file).
int picture_save(const char* filename, image_t image, int x, int y, int width, int height, std::uint32_t flags);

// A new image of the size (the screen's, or 640 x 480, for a side of 0 or less; at most 4096) and the
// flags' pixel format: its index, or -1.
int graphic_allocimage(int width, int height, int flags);
// Frees an image (a negative index: the main image, which is never freed while a screen shows it):
// the index, or -1 when there is no such image.
int graphic_freeimage(int index);
// picture_load into a new image: its index with its size, or -1 (the size left alone).
int graphic_loadimage(const char* filename, int* width, int* height, int flags);
// picture_save of the image an index selects once pending drawing is done: 0 also when there is no
// such image, -1 on failure.
int graphic_saveimage(const char* filename, int index, int x, int y, int width, int height, int flags);

// GALLOCIMAGE(width, height, flags): the new image's index or -1.
[[nodiscard]] int function_gallocimage(value_t* valuep, value_t args);
// GFREEIMAGE(index): the index, or -1.
[[nodiscard]] int function_gfreeimage(value_t* valuep, value_t args);
// GLOADIMAGE(filename, flags): index, width, height (-1, 0, 0 on failure).  FORMULA_UNSUPPORTED_FUNCTION
// while system functions are off, FORMULA_LESS_PARAMETER without arguments, the getter's error for a
// name that is not a STRING and VALUE_INVALID_TYPE for a null string.
[[nodiscard]] int function_gloadimage(value_t* valuep, value_t args);
// GSAVEIMAGE(filename, index, x, y, width, height, flags): 0 or -1; errors as GLOADIMAGE.
[[nodiscard]] int function_gsaveimage(value_t* valuep, value_t args);
// GCMPIMAGE(x0, y0, width0, height0, source, x, y, width, height, flags, index): 1 when the regions
// differ, else 0.
[[nodiscard]] int function_gcmpimage(value_t* valuep, value_t args);
