// The drawing primitives: clear, scroll, dot, line, box, circle, paint, copy and rotate, reading a pixel
// back, and comparing two regions.  They are pure functions on images: they never call SDL and take no
// lock, so they run on whichever thread draws (graphic.cpp chooses).
//
// Coordinates are 128-bit once they leave the script: a 32-bit coordinate times a 32-bit scale factor
// plus offsets needs 64 bits, and the line and circle steps multiply two such distances.  Loops visit
// only what can land in the image, so no coordinate, however far outside, costs more than the pixels
// it draws.
#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "graphic_impl.h"

namespace {

using coord_t = __int128;

// Transformed points are held within +-2^62 so that a difference of two fits 63 bits and a product of
// a difference with a step count fits 126.  Only points that an extreme scale factor sends billions of
// pixels away are ever clamped.
constexpr coord_t coord_limit = static_cast<coord_t>(1) << 62;

coord_t clamp_coord(coord_t v)
{
    return v > coord_limit ? coord_limit : v < -coord_limit ? -coord_limit : v;
}

coord_t abs_coord(coord_t v)
{
    return v < 0 ? -v : v;
}

coord_t floor_div(coord_t a, coord_t b)
{
    coord_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

coord_t ceil_div(coord_t a, coord_t b)
{
    return -floor_div(-a, b);
}

// The first value in [lo, hi] where `pred` holds, for a predicate that turns from false to true once;
// hi + 1 when it never holds.
template <typename Pred>
coord_t first_true(coord_t lo, coord_t hi, Pred pred)
{
    coord_t end = hi + 1;
    while (lo < end) {
        const coord_t mid = lo + (end - lo) / 2;
        if (pred(mid))
            end = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

struct span_t {
    coord_t lo, hi;  // empty when lo > hi
    bool empty() const { return lo > hi; }
};

span_t intersect(span_t a, span_t b)
{
    return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

// The steps d in [0, n] where a monotone f(d) lies within `target`.
template <typename F>
span_t steps_within(F f, coord_t n, bool increasing, span_t target)
{
    if (target.empty())
        return {1, 0};
    if (increasing)
        return {first_true(0, n, [&](coord_t d) { return f(d) >= target.lo; }),
                first_true(0, n, [&](coord_t d) { return f(d) > target.hi; }) - 1};
    return {first_true(0, n, [&](coord_t d) { return f(d) <= target.hi; }),
            first_true(0, n, [&](coord_t d) { return f(d) < target.lo; }) - 1};
}

// ---- colours ----

// A pixel value on its way into an image: the image's `from` colour becomes its `to` colour, then the
// quantisation of the call's flags.
integer_t substitute(image_t image, integer_t color, std::uint32_t flags)
{
    if (color == image->color.from)
        color = image->color.to;
    return graphic_quantise(color, flags);
}

// A colour argument: G_DEFAULT is the current colour.
integer_t resolve_color(image_t image, integer_t color, std::uint32_t flags)
{
    if (color == G_DEFAULT)
        color = image->current.color;
    return substitute(image, color, flags);
}

// ---- positions and the coordinate system ----

void resolve_position(image_t image, int* x, int* y, std::uint32_t flags, bool update)
{
    if (*x == G_DEFAULT)
        *x = image->current.x;
    if (*y == G_DEFAULT)
        *y = image->current.y;
    if (update && (flags & G_NUPDATE) == 0) {
        image->current.x = *x;
        image->current.y = *y;
    }
}

coord_t scale_x(image_t image, coord_t v)
{
    if (image->scale.mul.x != 0)
        v *= image->scale.mul.x;
    if (image->scale.div.x != 0)
        v /= image->scale.div.x;
    return v;
}

coord_t scale_y(image_t image, coord_t v)
{
    if (image->scale.mul.y != 0)
        v *= image->scale.mul.y;
    if (image->scale.div.y != 0)
        v /= image->scale.div.y;
    return v;
}

struct point_t {
    coord_t x, y;
};

// Scale, then offset.
point_t transform(image_t image, int x, int y)
{
    return {clamp_coord(scale_x(image, x) + image->offset.x), clamp_coord(scale_y(image, y) + image->offset.y)};
}

// One axis of the dot and range steps: a point becomes a run of `n` cells from point + `off`; a cell
// is rejected by the range's limits, and an accepted one covers `mag` pixels from where the range maps
// it.
struct axis_t {
    coord_t off = 0, n = 1;  // the dot
    bool limit = false;      // the range's width (height) rejects cells at `limit_n` and beyond
    coord_t limit_n = 0;
    bool mapped = false;  // the range's x (y) is set: negative cells are rejected and cells are mapped
    coord_t base = 0, mul = 1;
    coord_t mag = 1;   // pixels per cell
    bool neg = false;  // negative magnification: the block ends one pixel before the mapped one
    coord_t size = 0;  // image width (height)
    span_t cells{};    // accepted cells whose block meets the image

    void setup(int dot_off, int dot_n, int r_pos, int r_len, int r_mul, int image_size)
    {
        off = dot_off;
        n = dot_n == 0 ? 1 : dot_n;
        if (n < 0) {
            off += n;
            n = -n;
        }
        limit = r_len != 0;
        limit_n = r_len < 0 ? static_cast<coord_t>(r_len) + image_size - r_pos : r_len;
        mapped = r_pos != 0;
        base = r_pos;
        mul = r_mul == 0 ? 1 : r_mul;
        mag = abs_coord(mul);
        neg = mul < 0;
        size = image_size;
        // Where the block's first mapped pixel p may stand for the block to meet [0, size).
        const coord_t plo = neg ? 1 : 1 - mag;
        const coord_t phi = neg ? size - 1 + mag : size - 1;
        if (!mapped)
            cells = {plo, phi};
        else if (mul > 0)
            cells = {ceil_div(plo - base, mul), floor_div(phi - base, mul)};
        else
            cells = {ceil_div(phi - base, mul), floor_div(plo - base, mul)};
        if (mapped)
            cells.lo = std::max<coord_t>(cells.lo, 0);
        if (limit)
            cells.hi = std::min(cells.hi, limit_n - 1);
    }

    bool rejected(coord_t c) const { return (mapped && c < 0) || (limit && c > limit_n - 1); }
    // The first of `count` cells from c0 that the range rejects, as an offset; `count` when none.
    coord_t first_rejected(coord_t c0, coord_t count) const
    {
        if (mapped && c0 < 0)
            return 0;
        if (limit && c0 + count - 1 > limit_n - 1)
            return std::max<coord_t>(0, limit_n - c0);
        return count;
    }
    coord_t mapped_pixel(coord_t c) const { return mapped ? base + c * mul : c; }
    // The block of an accepted cell within the image (may be empty).
    span_t block(coord_t c) const
    {
        const coord_t p = mapped_pixel(c);
        const span_t b = neg ? span_t{p - mag, p - 1} : span_t{p, p + mag - 1};
        return intersect(b, {0, size - 1});
    }
    // The pixel read for cell c: the block's first pixel, the one before the mapped pixel when the
    // magnification is negative.
    coord_t read_pixel(coord_t c) const { return mapped_pixel(c) - (neg ? 1 : 0); }
    // Points whose dot has a cell in `cells`.
    span_t dot_points() const { return {cells.lo - off - n + 1, cells.hi - off}; }
    // Points that read a pixel of the image (see read_pixel).
    span_t read_points() const
    {
        const coord_t adjust = neg ? 1 : 0;
        span_t c{};
        if (!mapped)
            c = {adjust, size - 1 + adjust};
        else if (mul > 0)
            c = {ceil_div(adjust - base, mul), floor_div(size - 1 + adjust - base, mul)};
        else
            c = {ceil_div(size - 1 + adjust - base, mul), floor_div(adjust - base, mul)};
        if (mapped)
            c.lo = std::max<coord_t>(c.lo, 0);
        if (limit)
            c.hi = std::min(c.hi, limit_n - 1);
        return {c.lo - off, c.hi - off};
    }
};

// An image with the settings of one drawing call.
struct plane_t {
    image_t image;
    std::uint32_t count;
    std::uint32_t flags;  // only the combine field is used
    axis_t x, y;
    bool simple;  // no range: a cell is a pixel
    bool unit;    // and a dot is one cell

    plane_t(image_t img, std::uint32_t cnt, std::uint32_t fl) : image(img), count(cnt), flags(fl & G_COMBINE_MASK)
    {
        x.setup(img->dot.x, img->dot.width, img->range.x, img->range.width, img->range.mulx, img->width);
        y.setup(img->dot.y, img->dot.height, img->range.y, img->range.height, img->range.muly, img->height);
        simple = !x.mapped && !y.mapped && !x.limit && !y.limit && x.mag == 1 && y.mag == 1 && !x.neg && !y.neg;
        unit = simple && x.n == 1 && y.n == 1;
    }
};

// Writes pixels x0..x1 of row y (all inside the image) and stamps them.
void fill_pixels(const plane_t& p, int x0, int x1, int y, integer_t color)
{
    image_t image = p.image;
    if ((image->flags & G_RDONLY) != 0 || x0 > x1)
        return;
    if (p.flags == G_SET) {
        image->procs->set_span(image, x0, x1, y, color);
    } else {
        for (int x = x0; x <= x1; ++x)
            image_set_color(image, x, y, color, p.flags);
    }
    image_set_draw_span(image, p.count, x0, x1, y);
}

// Writes the pixel block of one accepted cell.
void put_block(const plane_t& p, coord_t cx, coord_t cy, integer_t color)
{
    const span_t bx = p.x.block(cx);
    const span_t by = p.y.block(cy);
    if (bx.empty())
        return;
    for (coord_t y = by.lo; y <= by.hi; ++y)
        fill_pixels(p, static_cast<int>(bx.lo), static_cast<int>(bx.hi), static_cast<int>(y), color);
}

// A cell through the range mapping, without the dot step; a transparent colour is written.
void put_cell(const plane_t& p, coord_t cx, coord_t cy, integer_t color)
{
    if (cx < p.x.cells.lo || cx > p.x.cells.hi || cy < p.y.cells.lo || cy > p.y.cells.hi)
        return;
    put_block(p, cx, cy, color);
}

// Cells cx0..cx1 of row cy.
void put_cell_row(const plane_t& p, coord_t cx0, coord_t cx1, coord_t cy, integer_t color)
{
    if (cy < p.y.cells.lo || cy > p.y.cells.hi)
        return;
    const span_t s = intersect({cx0, cx1}, p.x.cells);
    if (s.empty())
        return;
    if (p.simple) {
        fill_pixels(p, static_cast<int>(s.lo), static_cast<int>(s.hi), static_cast<int>(cy), color);
        return;
    }
    for (coord_t cx = s.lo; cx <= s.hi; ++cx)
        put_block(p, cx, cy, color);
}

// A point drawn as a dot.  Its cells are written column by column, and the first cell the range
// rejects ends the dot; a transparent colour draws nothing.
void put_dot(const plane_t& p, coord_t x, coord_t y, integer_t color)
{
    if (color < 0)
        return;
    const coord_t cx0 = x + p.x.off;
    const coord_t cy0 = y + p.y.off;
    if (p.unit) {
        if (cx0 >= 0 && cx0 < p.x.size && cy0 >= 0 && cy0 < p.y.size)
            fill_pixels(p, static_cast<int>(cx0), static_cast<int>(cx0), static_cast<int>(cy0), color);
        return;
    }
    coord_t columns = p.x.n;
    coord_t rows = p.y.n;
    const coord_t ry = p.y.first_rejected(cy0, rows);
    const coord_t rx = p.x.first_rejected(cx0, columns);
    if (rx == 0 || ry == 0)
        return;
    if (ry < rows) {
        // A rejected row ends the dot within its first column.
        columns = 1;
        rows = ry;
    } else {
        columns = rx;
    }
    const span_t sx = intersect({cx0, cx0 + columns - 1}, p.x.cells);
    const span_t sy = intersect({cy0, cy0 + rows - 1}, p.y.cells);
    if (sx.empty() || sy.empty())
        return;
    if (p.simple) {
        // Cells are pixels and do not overlap: row order writes the same pixels.
        for (coord_t cy = sy.lo; cy <= sy.hi; ++cy)
            fill_pixels(p, static_cast<int>(sx.lo), static_cast<int>(sx.hi), static_cast<int>(cy), color);
        return;
    }
    for (coord_t cx = sx.lo; cx <= sx.hi; ++cx)
        for (coord_t cy = sy.lo; cy <= sy.hi; ++cy)
            put_block(p, cx, cy, color);
}

// Dots x0..x1 (x0 <= x1) on row y.
void put_dot_row(const plane_t& p, coord_t x0, coord_t x1, coord_t y, integer_t color)
{
    if (color < 0)
        return;
    const span_t s = intersect({x0, x1}, p.x.dot_points());
    if (s.empty())
        return;
    if (p.unit) {
        const coord_t cy = y + p.y.off;
        if (cy >= 0 && cy < p.y.size)
            fill_pixels(p, static_cast<int>(s.lo + p.x.off), static_cast<int>(s.hi + p.x.off), static_cast<int>(cy),
                        color);
        return;
    }
    const span_t sy = p.y.dot_points();
    if (y < sy.lo || y > sy.hi)
        return;
    for (coord_t x = s.lo; x <= s.hi; ++x)
        put_dot(p, x, y, color);
}

// Dots y0..y1 (y0 <= y1) on column x.
void put_dot_column(const plane_t& p, coord_t x, coord_t y0, coord_t y1, integer_t color)
{
    const span_t sx = p.x.dot_points();
    if (color < 0 || x < sx.lo || x > sx.hi)
        return;
    const span_t s = intersect({y0, y1}, p.y.dot_points());
    for (coord_t y = s.lo; y <= s.hi; ++y)
        put_dot(p, x, y, color);
}

// The pixel that reading a point as a dot sees: the dot's first cell through the range (-1 when the
// range rejects it or it lies outside the image).
integer_t read_dot(image_t image, const axis_t& ax, const axis_t& ay, coord_t x, coord_t y, bool copy)
{
    const coord_t cx = x + ax.off;
    const coord_t cy = y + ay.off;
    if (ax.rejected(cx) || ay.rejected(cy))
        return -1;
    const coord_t px = ax.read_pixel(cx);
    const coord_t py = ay.read_pixel(cy);
    if (px < 0 || py < 0 || px >= image->width || py >= image->height)
        return -1;
    return copy ? image_copy_get_color(image, static_cast<int>(px), static_cast<int>(py))
                : image_get_color(image, static_cast<int>(px), static_cast<int>(py));
}

// The same for a cell, without the dot step.
integer_t read_cell(const plane_t& p, coord_t cx, coord_t cy)
{
    axis_t ax = p.x;
    axis_t ay = p.y;
    ax.off = 0;
    ay.off = 0;
    return read_dot(p.image, ax, ay, cx, cy, false);
}

// ---- lines ----

// The points of a line: n + 1 steps along the longer axis, the shorter one advancing by
// floor(d * short / n).
struct line_path_t {
    coord_t x0, y0, sx, sy, nx, ny, n;
    bool xmajor;

    line_path_t(coord_t ax, coord_t ay, coord_t bx, coord_t by)
        : x0(ax), y0(ay), sx(ax < bx ? 1 : -1), sy(ay < by ? 1 : -1), nx(abs_coord(bx - ax)), ny(abs_coord(by - ay))
    {
        n = std::max(nx, ny);
        xmajor = nx > ny;
    }
    coord_t minor(coord_t d, coord_t len) const { return n == 0 ? 0 : d * len / n; }
    coord_t x(coord_t d) const { return x0 + sx * (xmajor ? d : minor(d, nx)); }
    coord_t y(coord_t d) const { return y0 + sy * (xmajor ? minor(d, ny) : d); }
    // The steps whose point lies within the two spans.
    span_t steps(span_t xs, span_t ys) const
    {
        const span_t a = steps_within([&](coord_t d) { return x(d); }, n, sx > 0, xs);
        const span_t b = steps_within([&](coord_t d) { return y(d); }, n, sy > 0, ys);
        return intersect(a, b);
    }
};

void draw_line(const plane_t& p, coord_t x0, coord_t y0, coord_t x1, coord_t y1, integer_t color)
{
    if (color < 0)
        return;
    if (y0 == y1) {
        // Horizontal lines visit their points in either direction; they write the same pixels unless a
        // combine mode meets overlapping dots, so the direction is kept for that case.
        if (p.unit || x0 <= x1) {
            put_dot_row(p, std::min(x0, x1), std::max(x0, x1), y0, color);
            return;
        }
    }
    const line_path_t line(x0, y0, x1, y1);
    const span_t steps = line.steps(p.x.dot_points(), p.y.dot_points());
    if (steps.empty())
        return;
    // The minor coordinate advances by a running remainder, so the loop needs no division.
    const coord_t len = line.xmajor ? line.ny : line.nx;
    coord_t q = line.n == 0 ? 0 : steps.lo * len / line.n;
    coord_t r = line.n == 0 ? 0 : steps.lo * len % line.n;
    for (coord_t d = steps.lo; d <= steps.hi; ++d) {
        if (line.xmajor)
            put_dot(p, line.x0 + line.sx * d, line.y0 + line.sy * q, color);
        else
            put_dot(p, line.x0 + line.sx * q, line.y0 + line.sy * d, color);
        r += len;
        if (r >= line.n && line.n != 0) {
            r -= line.n;
            ++q;
        }
    }
}

}  // namespace

void proc_clear(image_t image, std::uint32_t count, integer_t color, std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const plane_t p(image, count, flags);
    for (int r = 0; r < image->height; ++r)
        put_cell_row(p, 0, image->width - 1, r, color);
}

void proc_scroll(image_t image, std::uint32_t count, int x, int y, integer_t color, std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const coord_t dx = scale_x(image, x);
    const coord_t dy = scale_y(image, y);
    const plane_t p(image, count, flags);
    const int w = image->width;
    const int h = image->height;
    // Reading ahead of the writes keeps an in-place move correct: positive amounts read to the right
    // and below, so rows go top-down and columns left to right, and the reverse for negative ones.
    for (int i = 0; i < h; ++i) {
        const int r = dy >= 0 ? i : h - 1 - i;
        if (r < p.y.cells.lo || r > p.y.cells.hi)
            continue;
        for (int j = 0; j < w; ++j) {
            const int c = dx >= 0 ? j : w - 1 - j;
            const coord_t sx = c + dx;
            const coord_t sy = r + dy;
            const integer_t v = (sx >= 0 && sy >= 0 && sx < w && sy < h)
                                    ? image_get_color(image, static_cast<int>(sx), static_cast<int>(sy))
                                    : color;
            put_cell(p, c, r, v);
        }
    }
}

void proc_dot(image_t image, std::uint32_t count, int x, int y, integer_t color, std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x, &y, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const point_t pt = transform(image, x, y);
    put_dot(plane_t(image, count, flags), pt.x, pt.y, color);
}

void proc_line(image_t image, std::uint32_t count, int x0, int y0, int x1, int y1, integer_t color,
               std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x0, &y0, flags, false);
    resolve_position(image, &x1, &y1, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const point_t a = transform(image, x0, y0);
    const point_t b = transform(image, x1, y1);
    draw_line(plane_t(image, count, flags), a.x, a.y, b.x, b.y, color);
}

void proc_box(image_t image, std::uint32_t count, int x0, int y0, int x1, int y1, integer_t color,
              std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x0, &y0, flags, false);
    resolve_position(image, &x1, &y1, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    point_t a = transform(image, x0, y0);
    point_t b = transform(image, x1, y1);
    if (a.x > b.x)
        std::swap(a.x, b.x);
    if (a.y > b.y)
        std::swap(a.y, b.y);
    const plane_t p(image, count, flags);
    if ((flags & G_FILL) != 0) {
        const span_t rows = intersect({a.y, b.y}, p.y.dot_points());
        for (coord_t y = rows.lo; y <= rows.hi; ++y)
            put_dot_row(p, a.x, b.x, y, color);
        return;
    }
    put_dot_row(p, a.x, b.x, a.y, color);
    if (a.y < b.y)
        put_dot_row(p, a.x, b.x, b.y, color);
    if (a.y + 1 < b.y) {
        put_dot_column(p, a.x, a.y + 1, b.y - 1, color);
        if (a.x < b.x)
            put_dot_column(p, b.x, a.y + 1, b.y - 1, color);
    }
}

namespace {

// 10000 * sin(i * 90 / 64 degrees), rounded; the cosine is the table read backwards.
constexpr int circle_sin[65] = {
    0,    245,  491,  736,  980,  1224, 1467, 1710, 1951, 2191, 2430, 2667, 2903, 3137, 3369, 3599, 3827,
    4052, 4276, 4496, 4714, 4929, 5141, 5350, 5556, 5758, 5957, 6152, 6344, 6532, 6716, 6895, 7071, 7242,
    7410, 7572, 7730, 7883, 8032, 8176, 8315, 8449, 8577, 8701, 8819, 8932, 9040, 9142, 9239, 9330, 9415,
    9495, 9569, 9638, 9700, 9757, 9808, 9853, 9892, 9925, 9952, 9973, 9988, 9997, 10000,
};

// Steps d of a segment whose points can land: the union of two spans of one coordinate crossed with the
// union of two spans of the other, merged in order.
std::vector<span_t> merge_spans(std::initializer_list<span_t> spans)
{
    std::vector<span_t> v;
    for (const span_t s : spans)
        if (!s.empty())
            v.push_back(s);
    std::sort(v.begin(), v.end(), [](span_t a, span_t b) { return a.lo < b.lo; });
    std::vector<span_t> out;
    for (const span_t s : v) {
        if (!out.empty() && s.lo <= out.back().hi + 1)
            out.back().hi = std::max(out.back().hi, s.hi);
        else
            out.push_back(s);
    }
    return out;
}

}  // namespace

void proc_circle(image_t image, std::uint32_t count, int x, int y, int rx, int ry, integer_t color,
                 std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x, &y, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const point_t c = transform(image, x, y);
    coord_t a = abs_coord(clamp_coord(scale_x(image, rx)));
    coord_t b = abs_coord(clamp_coord(scale_y(image, ry)));
    const coord_t even = ((flags & G_EVENPOS) != 0 && (flags & G_ODDPOS) == 0) ? 1 : 0;
    if (even != 0) {
        if (a == 0 || b == 0)
            return;
        --a;
        --b;
    }
    if (color < 0)
        return;
    const int s = (a == 0 && b == 0) ? 64 : (a <= 8 && b <= 8) ? 8 : (a <= 16 && b <= 16) ? 4 : (a <= 64 && b <= 64) ? 2 : 1;
    const plane_t p(image, count, flags);
    const span_t px = p.x.dot_points();
    const span_t py = p.y.dot_points();
    const bool fill = (flags & G_FILL) != 0;
    // Offsets m (horizontal) and dy (vertical) from the centre whose dots can land, on either side.
    const span_t m_right{px.lo - c.x, px.hi - c.x};
    const span_t m_left{c.x - even - px.hi, c.x - even - px.lo};
    const span_t dy_bottom{py.lo - c.y, py.hi - c.y};
    const span_t dy_top{c.y - even - py.hi, c.y - even - py.lo};
    for (int k = 0; k < 64; k += s) {
        const line_path_t seg(a * circle_sin[64 - k] / 10000, b * circle_sin[k] / 10000,
                              a * circle_sin[64 - k - s] / 10000, b * circle_sin[k + s] / 10000);
        const auto m_of = [&](coord_t d) { return seg.x(d); };
        const auto dy_of = [&](coord_t d) { return seg.y(d); };
        // Along a quarter the horizontal offset only shrinks and the vertical one only grows.
        const span_t db = steps_within(dy_of, seg.n, true, dy_bottom);
        const span_t dt = steps_within(dy_of, seg.n, true, dy_top);
        if (fill) {
            // A span is drawn where dy first takes a new value; the first point of a segment repeats the
            // last of the one before.
            for (const span_t run : merge_spans({db, dt})) {
                coord_t d = run.lo;
                coord_t prev = d > 0 ? dy_of(d - 1) : (k == 0 ? -1 : dy_of(0));
                while (d <= run.hi) {
                    const coord_t dy = dy_of(d);
                    if (dy != prev) {
                        const coord_t m = m_of(d);
                        draw_line(p, c.x - m - even, c.y + dy, c.x + m, c.y + dy, color);
                        if (dy > 0 || even != 0)
                            draw_line(p, c.x - m - even, c.y - dy - even, c.x + m, c.y - dy - even, color);
                        prev = dy;
                    }
                    d = first_true(d + 1, seg.n, [&](coord_t e) { return dy_of(e) > dy; });
                }
            }
            continue;
        }
        const span_t mr = steps_within(m_of, seg.n, false, m_right);
        const span_t ml = steps_within(m_of, seg.n, false, m_left);
        for (const span_t run : merge_spans({intersect(mr, db), intersect(mr, dt), intersect(ml, db), intersect(ml, dt)})) {
            for (coord_t d = run.lo; d <= run.hi; ++d) {
                // Consecutive points differ; only a segment's first point repeats its predecessor's last.
                if (d == 0 && k != 0)
                    continue;
                const coord_t m = m_of(d);
                const coord_t dy = dy_of(d);
                const coord_t right = c.x + m;
                const coord_t left = c.x - m - even;
                const coord_t bottom = c.y + dy;
                const coord_t top = c.y - dy - even;
                const bool both = dy > 0 || even != 0;
                put_dot(p, right, bottom, color);
                if (both)
                    put_dot(p, right, top, color);
                if (m > 0 || even != 0) {
                    put_dot(p, left, bottom, color);
                    if (both)
                        put_dot(p, left, top, color);
                }
            }
        }
    }
}

void proc_paint(image_t image, std::uint32_t count, int x, int y, integer_t color, integer_t border,
                std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x, &y, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    // Paint always replaces.
    flags &= ~G_COMBINE_MASK;
    const plane_t p(image, count, flags);
    const point_t seed = transform(image, x, y);
    const int w = image->width;
    const int h = image->height;
    if (seed.x < 0 || seed.y < 0 || seed.x >= w || seed.y >= h)
        return;
    if (border == G_DEFAULT) {
        border = read_cell(p, seed.x, seed.y);
        flags |= G_FILL;
    } else {
        border = substitute(image, border, flags);
    }
    const bool fill = (flags & G_FILL) != 0;
    // This scratch is the render thread's in buffered mode, so it comes from the C++ heap and not from
    // the interpreter's counted allocator.
    std::vector<bool> written(static_cast<std::size_t>(w) * h, false);
    const auto stops = [&](int cx, int cy) {
        if (written[static_cast<std::size_t>(cy) * w + cx])
            return true;
        const integer_t v = read_cell(p, cx, cy);
        return v == color || v < 0 || (fill ? v != border : v == border);
    };
    // One span of a row in the depth-first walk: its cells, the next cell whose neighbours are due,
    // and whether the row above (false) or below (true) comes next.
    struct frame_t {
        int y, next, last;
        bool below;
    };
    std::vector<frame_t> stack;
    const auto seed_span = [&](int sx, int sy) {
        int left = sx;
        while (left >= 0 && !stops(left, sy))
            --left;
        int right = sx;
        while (right < w && !stops(right, sy))
            ++right;
        if (left + 1 > right - 1)
            return;
        put_cell_row(p, left + 1, right - 1, sy, color);
        for (int i = left + 1; i < right; ++i)
            written[static_cast<std::size_t>(sy) * w + i] = true;
        stack.push_back({sy, left + 1, right - 1, false});
    };
    seed_span(static_cast<int>(seed.x), static_cast<int>(seed.y));
    while (!stack.empty()) {
        frame_t& f = stack.back();
        if (f.next > f.last) {
            stack.pop_back();
            continue;
        }
        const int cx = f.next;
        const int cy = f.y;
        if (!f.below) {
            f.below = true;
            if (cy > 0)
                seed_span(cx, cy - 1);  // may grow the stack: `f` is not used after this
        } else {
            f.below = false;
            ++f.next;
            if (cy < h - 1)
                seed_span(cx, cy + 1);
        }
    }
}

namespace {

// Offset of step i within a side of `from` cells, the steps spread over `to` cells when `scaled`.  A
// mirrored side keeps its rectangle and walks it backwards: it starts `from` cells further and steps
// back from there.
coord_t copy_offset(coord_t i, coord_t from, coord_t to, bool scaled, bool mirror)
{
    const coord_t idx = scaled ? i * from / to : i;
    return mirror ? from - 1 - idx : idx;
}

// Steps of one side of a copy in drawing order: each step that reads the source alone, the others
// (which all read transparent) in runs that land on one destination offset.
struct step_group {
    coord_t first, count;
    bool outside;
};

template <typename F>
std::vector<step_group> copy_groups(span_t visible, span_t reading, F dst, bool increasing, coord_t last)
{
    std::vector<step_group> groups;
    const span_t inside = intersect(visible, reading);
    const auto runs = [&](coord_t lo, coord_t hi) {
        for (coord_t c = lo; c <= hi;) {
            const coord_t at = dst(c);
            const coord_t end =
                std::min(hi, first_true(c + 1, last, [&](coord_t e) { return increasing ? dst(e) > at : dst(e) < at; }) - 1);
            groups.push_back({c, end - c + 1, true});
            c = end + 1;
        }
    };
    if (inside.empty()) {
        runs(visible.lo, visible.hi);
        return groups;
    }
    runs(visible.lo, inside.lo - 1);
    for (coord_t c = inside.lo; c <= inside.hi; ++c)
        groups.push_back({c, 1, false});
    runs(inside.hi + 1, visible.hi);
    return groups;
}

// How a copy lays a source rectangle over a destination rectangle: the number of steps along each side
// and, per step, the point it reads on the source and the point it writes on the destination.  The
// constructor resolves both points (moving each image's current position) and the default sizes.
struct copy_map_t {
    point_t d{}, s{};
    coord_t dw = 0, dh = 0, sw = 0, sh = 0;  // sizes, made positive
    bool smirror_x = false, smirror_y = false, dmirror_x = false, dmirror_y = false;
    bool dot_x = false, dot_y = false;  // the destination has a dot size on that axis
    coord_t columns = 0, rows = 0;

    copy_map_t(image_t dst, int x0, int y0, int width0, int height0, image_t src, int x1, int y1, int width1,
               int height1, std::uint32_t flags)
    {
        resolve_position(dst, &x0, &y0, flags, true);
        resolve_position(src, &x1, &y1, flags, true);
        d = transform(dst, x0, y0);
        s = transform(src, x1, y1);
        dw = clamp_coord(scale_x(dst, width0));
        dh = clamp_coord(scale_y(dst, height0));
        sw = clamp_coord(scale_x(src, width1));
        sh = clamp_coord(scale_y(src, height1));
        if (sw <= 0) {
            sw += src->width - s.x;
            if (sw == 0)
                sw = src->width;
        }
        if (sh <= 0) {
            sh += src->height - s.y;
            if (sh == 0)
                sh = src->height;
        }
        smirror_x = sw < 0;
        smirror_y = sh < 0;
        sw = abs_coord(sw);
        sh = abs_coord(sh);
        if (dw == 0)
            dw = sw;
        if (dh == 0)
            dh = sh;
        dmirror_x = dw < 0;
        dmirror_y = dh < 0;
        dw = abs_coord(dw);
        dh = abs_coord(dh);
        dot_x = dst->dot.width != 0;
        dot_y = dst->dot.height != 0;
        columns = dot_x ? sw : dw;
        rows = dot_y ? sh : dh;
    }

    // With a dot size each source pixel is one dot, spread over the destination; without, every
    // destination point picks its nearest source pixel.
    coord_t dst_x(coord_t c) const { return d.x + copy_offset(c, dw, sw, dot_x, dmirror_x); }
    coord_t dst_y(coord_t r) const { return d.y + copy_offset(r, dh, sh, dot_y, dmirror_y); }
    coord_t src_x(coord_t c) const { return s.x + copy_offset(c, sw, dw, !dot_x, smirror_x); }
    coord_t src_y(coord_t r) const { return s.y + copy_offset(r, sh, dh, !dot_y, smirror_y); }
};

// Steps of one side of a comparison that read the same pixel of each image (or outside it, which reads
// transparent); `first` stands for the run.
struct compare_run {
    coord_t first;
    bool dst_inside, src_inside;
};

// The runs of steps 0..n-1 that read inside at least one image, given where each side's point lands
// and which steps read inside each image.  A run ends where either side moves to another point or
// enters or leaves its image, so there are about as many runs as the two images have pixels along the
// side, however many steps the side has.
template <typename D, typename S>
std::vector<compare_run> compare_runs(coord_t n, D dst, bool dst_up, span_t dst_in, S src, bool src_up, span_t src_in)
{
    std::vector<compare_run> runs;
    const coord_t none = n;
    // The first step after c where a side's point changes (within its span) or the span begins or ends.
    const auto next_change = [&](coord_t c, auto f, bool up, span_t in) -> coord_t {
        if (in.empty() || c > in.hi)
            return none;
        if (c < in.lo)
            return in.lo;
        const coord_t at = f(c);
        return first_true(c + 1, in.hi, [&](coord_t e) { return up ? f(e) > at : f(e) < at; });
    };
    const auto inside = [](coord_t c, span_t in) { return !in.empty() && c >= in.lo && c <= in.hi; };
    coord_t c = 0;
    if (!dst_in.empty() || !src_in.empty())
        c = std::min(dst_in.empty() ? none : dst_in.lo, src_in.empty() ? none : src_in.lo);
    else
        c = none;
    while (c < n) {
        const bool d = inside(c, dst_in);
        const bool s = inside(c, src_in);
        if (d || s)
            runs.push_back({c, d, s});
        c = std::min(next_change(c, dst, dst_up, dst_in), next_change(c, src, src_up, src_in));
    }
    return runs;
}

}  // namespace

void proc_copy(image_t dst, std::uint32_t count, int x0, int y0, int width0, int height0, int x1, int y1,
               int width1, int height1, image_t src, std::uint32_t flags)
{
    if (!image_is_active(dst) || !image_is_active(src))
        return;
    const copy_map_t m(dst, x0, y0, width0, height0, src, x1, y1, width1, height1, flags);
    const plane_t p(dst, count, flags);
    const coord_t columns = m.columns;
    const coord_t rows = m.rows;
    const bool dmirror_x = m.dmirror_x;
    const bool dmirror_y = m.dmirror_y;
    const bool smirror_x = m.smirror_x;
    const bool smirror_y = m.smirror_y;
    const auto dst_x = [&](coord_t c) { return m.dst_x(c); };
    const auto dst_y = [&](coord_t r) { return m.dst_y(r); };
    const auto src_x = [&](coord_t c) { return m.src_x(c); };
    const auto src_y = [&](coord_t r) { return m.src_y(r); };
    span_t cs = steps_within(dst_x, columns - 1, !dmirror_x, p.x.dot_points());
    span_t rs = steps_within(dst_y, rows - 1, !dmirror_y, p.y.dot_points());
    axis_t sx_axis;
    axis_t sy_axis;
    sx_axis.setup(src->dot.x, src->dot.width, src->range.x, src->range.width, src->range.mulx, src->width);
    sy_axis.setup(src->dot.y, src->dot.height, src->range.y, src->range.height, src->range.muly, src->height);
    // Steps that read outside the source read transparent.  That draws nothing unless the destination
    // substitutes a colour for it; then every such step draws the same colour, and the steps of one
    // destination offset draw the same dot, so each run of them is drawn once (an odd number of times
    // for G_XOR, where the count matters).  Either way a huge source rectangle costs no more than the
    // source and the destination hold.
    const integer_t outside = substitute(dst, -1, flags);
    const span_t read_cs = steps_within(src_x, columns - 1, !smirror_x, sx_axis.read_points());
    const span_t read_rs = steps_within(src_y, rows - 1, !smirror_y, sy_axis.read_points());
    if (outside < 0) {
        cs = intersect(cs, read_cs);
        rs = intersect(rs, read_rs);
    }
    if (cs.empty() || rs.empty())
        return;
    const std::vector<step_group> col_groups = copy_groups(cs, read_cs, dst_x, !dmirror_x, columns - 1);
    const std::vector<step_group> row_groups = copy_groups(rs, read_rs, dst_y, !dmirror_y, rows - 1);
    // The snapshot: every source pixel these steps read, so that a copy within one image reads what
    // was there before it.
    const span_t snap_cs = intersect(cs, read_cs);
    const span_t snap_rs = intersect(rs, read_rs);
    if (!snap_cs.empty() && !snap_rs.empty()) {
        const coord_t ax = sx_axis.read_pixel(src_x(snap_cs.lo) + sx_axis.off);
        const coord_t bx = sx_axis.read_pixel(src_x(snap_cs.hi) + sx_axis.off);
        const coord_t ay = sy_axis.read_pixel(src_y(snap_rs.lo) + sy_axis.off);
        const coord_t by = sy_axis.read_pixel(src_y(snap_rs.hi) + sy_axis.off);
        const span_t snap_x = intersect({std::min(ax, bx), std::max(ax, bx)}, {0, src->width - 1});
        const span_t snap_y = intersect({std::min(ay, by), std::max(ay, by)}, {0, src->height - 1});
        if (!snap_x.empty() && !snap_y.empty())
            image_copy_save(src, static_cast<int>(snap_x.lo), static_cast<int>(snap_y.lo),
                            static_cast<int>(snap_x.hi - snap_x.lo + 1), static_cast<int>(snap_y.hi - snap_y.lo + 1));
    }
    const bool counted = (flags & G_COMBINE_MASK) == G_XOR;
    for (const step_group& rg : row_groups) {
        const coord_t ty = dst_y(rg.first);
        const coord_t fy = src_y(rg.first);
        for (const step_group& cg : col_groups) {
            if (!rg.outside && !cg.outside) {
                const integer_t v = read_dot(src, sx_axis, sy_axis, src_x(cg.first), fy, true);
                put_dot(p, dst_x(cg.first), ty, substitute(dst, v, flags));
            } else if (!counted || (rg.count * cg.count) % 2 != 0) {
                put_dot(p, dst_x(cg.first), ty, outside);
            }
        }
    }
}

// Whether the source rectangle, laid over the destination rectangle as a copy would lay it, reads
// any colour (transparent included) other than the destination's: 1 or 0.  Both images are read as
// they are, without snapshots or colour substitution.
int proc_compare(image_t dst, int x0, int y0, int width0, int height0, int x1, int y1, int width1, int height1,
                 image_t src, std::uint32_t flags)
{
    if (!image_is_active(dst) || !image_is_active(src))
        return 0;
    const copy_map_t m(dst, x0, y0, width0, height0, src, x1, y1, width1, height1, flags);
    const plane_t pd(dst, 0, 0);
    const plane_t ps(src, 0, 0);
    const auto dst_x = [&](coord_t c) { return m.dst_x(c); };
    const auto dst_y = [&](coord_t r) { return m.dst_y(r); };
    const auto src_x = [&](coord_t c) { return m.src_x(c); };
    const auto src_y = [&](coord_t r) { return m.src_y(r); };
    const std::vector<compare_run> cols = compare_runs(
        m.columns, dst_x, !m.dmirror_x, steps_within(dst_x, m.columns - 1, !m.dmirror_x, pd.x.read_points()), src_x,
        !m.smirror_x, steps_within(src_x, m.columns - 1, !m.smirror_x, ps.x.read_points()));
    const std::vector<compare_run> rows = compare_runs(
        m.rows, dst_y, !m.dmirror_y, steps_within(dst_y, m.rows - 1, !m.dmirror_y, pd.y.read_points()), src_y,
        !m.smirror_y, steps_within(src_y, m.rows - 1, !m.smirror_y, ps.y.read_points()));
    for (const compare_run& r : rows) {
        for (const compare_run& c : cols) {
            const bool d = r.dst_inside && c.dst_inside;
            const bool s = r.src_inside && c.src_inside;
            if (!d && !s)
                continue;
            const integer_t dv = d ? read_dot(dst, pd.x, pd.y, dst_x(c.first), dst_y(r.first), false) : -1;
            const integer_t sv = s ? read_dot(src, ps.x, ps.y, src_x(c.first), src_y(r.first), false) : -1;
            if (dv != sv)
                return 1;
        }
    }
    return 0;
}

void proc_rotate(image_t image, std::uint32_t count, int x, int y, int width, int height, int cx, int cy, int num,
                 integer_t color, std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    resolve_position(image, &x, &y, flags, true);
    color = resolve_color(image, color, flags);
    image->current.color = color;
    const point_t o = transform(image, x, y);
    coord_t w = clamp_coord(scale_x(image, width));
    coord_t h = clamp_coord(scale_y(image, height));
    const coord_t ccx = clamp_coord(scale_x(image, cx));
    const coord_t ccy = clamp_coord(scale_y(image, cy));
    if (w <= 0)
        w += image->width - o.x;
    if (h <= 0)
        h += image->height - o.y;
    if (w <= 0 || h <= 0)
        return;
    const int q = ((num % 4) + 4) % 4;
    const coord_t e = (flags & G_ODDPOS) != 0 ? 0 : 1;
    const plane_t p(image, count, flags);
    // Snapshot the rectangle, then clear it to the colour.
    const coord_t ax = p.x.read_pixel(o.x + p.x.off);
    const coord_t bx = p.x.read_pixel(o.x + w - 1 + p.x.off);
    const coord_t ay = p.y.read_pixel(o.y + p.y.off);
    const coord_t by = p.y.read_pixel(o.y + h - 1 + p.y.off);
    const span_t snap_x = intersect({std::min(ax, bx), std::max(ax, bx)}, {0, image->width - 1});
    const span_t snap_y = intersect({std::min(ay, by), std::max(ay, by)}, {0, image->height - 1});
    if (!snap_x.empty() && !snap_y.empty())
        image_copy_save(image, static_cast<int>(snap_x.lo), static_cast<int>(snap_y.lo),
                        static_cast<int>(snap_x.hi - snap_x.lo + 1), static_cast<int>(snap_y.hi - snap_y.lo + 1));
    const span_t rows = intersect({o.y, o.y + h - 1}, p.y.dot_points());
    for (coord_t ry = rows.lo; ry <= rows.hi; ++ry)
        put_dot_row(p, o.x, o.x + w - 1, ry, color);
    // Where source cell (k, j) of the rectangle lands, relative to the corner: one coordinate of the
    // target follows k and the other j, so the cells that can land form a rectangle of (k, j).
    const auto target = [&](coord_t k, coord_t j) -> point_t {
        switch (q) {
        case 1: return {ccx + ccy - e - j, ccy - ccx + k};
        case 2: return {2 * ccx - e - k, 2 * ccy - e - j};
        case 3: return {ccx - ccy + j, ccx + ccy - e - k};
        default: return {k, j};
        }
    };
    const span_t px = p.x.dot_points();
    const span_t py = p.y.dot_points();
    span_t ks{0, w - 1};
    span_t js{0, h - 1};
    const auto narrow = [&](span_t* steps, coord_t n, bool increasing, span_t want, auto f) {
        const span_t r = steps_within(f, n - 1, increasing, want);
        *steps = intersect(*steps, r);
    };
    switch (q) {
    case 0:
        narrow(&ks, w, true, {px.lo - o.x, px.hi - o.x}, [&](coord_t k) { return target(k, 0).x; });
        narrow(&js, h, true, {py.lo - o.y, py.hi - o.y}, [&](coord_t j) { return target(0, j).y; });
        break;
    case 1:
        narrow(&js, h, false, {px.lo - o.x, px.hi - o.x}, [&](coord_t j) { return target(0, j).x; });
        narrow(&ks, w, true, {py.lo - o.y, py.hi - o.y}, [&](coord_t k) { return target(k, 0).y; });
        break;
    case 2:
        narrow(&ks, w, false, {px.lo - o.x, px.hi - o.x}, [&](coord_t k) { return target(k, 0).x; });
        narrow(&js, h, false, {py.lo - o.y, py.hi - o.y}, [&](coord_t j) { return target(0, j).y; });
        break;
    default:
        narrow(&js, h, true, {px.lo - o.x, px.hi - o.x}, [&](coord_t j) { return target(0, j).x; });
        narrow(&ks, w, false, {py.lo - o.y, py.hi - o.y}, [&](coord_t k) { return target(k, 0).y; });
        break;
    }
    for (coord_t j = js.lo; j <= js.hi; ++j) {
        for (coord_t k = ks.lo; k <= ks.hi; ++k) {
            integer_t v = read_dot(image, p.x, p.y, o.x + k, o.y + j, true);
            if (v < 0)
                v = color;
            const point_t t = target(k, j);
            put_dot(p, o.x + t.x, o.y + t.y, v);
        }
    }
}

void proc_position(image_t image, int x, int y, std::uint32_t flags)
{
    if (!image_is_active(image))
        return;
    if ((flags & G_OFFSET) != 0) {
        x = integer_add_wrap(image->current.x, x == G_DEFAULT ? 0 : x);
        y = integer_add_wrap(image->current.y, y == G_DEFAULT ? 0 : y);
    }
    resolve_position(image, &x, &y, flags, true);
}

integer_t proc_getpixel(image_t image, int x, int y)
{
    const point_t pt = transform(image, x, y);
    const plane_t p(image, 0, 0);
    return read_dot(image, p.x, p.y, pt.x, pt.y, false);
}
