// The built-in functions of the graphics screen, its settings and its drawing: GSCREEN to GROTATE.
// Each reads its arguments, calls the module operation of graphic.cpp and gives back its result.
#include "graphic.h"

#include "function.h"
#include "value.h"

// Turns script arguments into calls on the graphics module and packs the outcome into a list of
// integers. Every argument is taken from a function_args reader in script order, and each read
// names its own fallback value. Coordinates and sizes are read with number, while flags, colours
// and image indexes are read with integer. The image index, where a function has one, is the last
// argument and falls back to -1. No state is kept here, so the order of the reads is the whole
// contract with the script.
int function_gscreen(value_t* valuep, value_t args)
{
    function_args a(args);
    const int flags = a.integer(-1);
    const int width = a.number(-1);
    const int height = a.number(-1);
    const int index = a.integer(-1);
    return result_chain::integers(valuep, {graphic_setscreen(flags, width, height, index)});
}

int function_gscrstat(value_t* valuep, value_t)
{
    // The four values come back in the order GSCREEN takes them: flags, width, height, image
    // index. A script can therefore save them and pass them straight back.
    return result_chain::integers(valuep, {graphic_get_screen_flags(), graphic_get_screen_width(),
                                    graphic_get_screen_height(), graphic_get_screen_image()});
}

int function_gcolor(value_t* valuep, value_t args)
{
    function_args a(args);
    const int red = a.integer(0);
    const int green = a.integer(0);
    const int blue = a.integer(0);
    return result_chain::integers(valuep, {graphic_color(red, green, blue)});
}

int function_grgb(value_t* valuep, value_t args)
{
    function_args a(args);
    // These start at 0 so that a component the call leaves unwritten still comes back as a defined
    // number. The getters below prepare their outputs in the same way.
    int red = 0;
    int green = 0;
    int blue = 0;
    graphic_rgb(a.integer(0), &red, &green, &blue);
    return result_chain::integers(valuep, {red, green, blue});
}

int function_gsync(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {graphic_sync()});
}

int function_gflush(value_t* valuep, value_t args)
{
    function_args a(args);
    return result_chain::integers(valuep, {graphic_flush(a.integer(0))});
}

int function_ggetmainimg(value_t* valuep, value_t)
{
    return result_chain::integers(valuep, {graphic_getmainimage()});
}

int function_gsetmainimg(value_t* valuep, value_t args)
{
    function_args a(args);
    return result_chain::integers(valuep, {graphic_setmainimage(a.integer(-1))});
}

int function_ggetsize(value_t* valuep, value_t args)
{
    function_args a(args);
    const int index = a.integer(-1);
    // A braced list is evaluated left to right, so the width always comes first. The index is held
    // in a variable because two calls need it, while reading it twice would consume two arguments.
    return result_chain::integers(valuep, {graphic_getwidth(index), graphic_getheight(index)});
}

int function_ggetrange(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[6] = {};
    graphic_getrange(a.integer(-1), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    return result_chain::integers(valuep, {v[0], v[1], v[2], v[3], v[4], v[5]});
}

int function_gsetrange(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[6];
    // The array needs no initial values because the loop fills all six elements. It also fixes the
    // order of the reads, which separate reads inside one call's argument list would not have, as
    // C++ leaves that order open.
    for (int& n : v)
        n = a.number(0);
    const int index = a.integer(-1);
    return result_chain::integers(valuep, {graphic_setrange(index, v[0], v[1], v[2], v[3], v[4], v[5])});
}

int function_ggetoffset(value_t* valuep, value_t args)
{
    function_args a(args);
    int x = 0;
    int y = 0;
    graphic_getoffset(a.integer(-1), &x, &y);
    return result_chain::integers(valuep, {x, y});
}

int function_gsetoffset(value_t* valuep, value_t args)
{
    function_args a(args);
    // The pair is read into variables before the call because the image index follows it in the
    // script but comes first in the C++ call. Only the last remaining read may stand inside the
    // argument list; with two there, the compiler could swap them.
    const int x = a.number(0);
    const int y = a.number(0);
    return result_chain::integers(valuep, {graphic_setoffset(a.integer(-1), x, y)});
}

int function_ggetscale(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[4] = {};
    graphic_getscale(a.integer(-1), &v[0], &v[1], &v[2], &v[3]);
    return result_chain::integers(valuep, {v[0], v[1], v[2], v[3]});
}

int function_gsetscale(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[4];
    // Fills the four scale values from the first four arguments, which leaves the fifth, the image
    // index, for the read inside the call.
    for (int& n : v)
        n = a.number(0);
    return result_chain::integers(valuep, {graphic_setscale(a.integer(-1), v[0], v[1], v[2], v[3])});
}

int function_ggetdotoffset(value_t* valuep, value_t args)
{
    function_args a(args);
    int x = 0;
    int y = 0;
    graphic_getdotoffset(a.integer(-1), &x, &y);
    return result_chain::integers(valuep, {x, y});
}

int function_gsetdotoffset(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(0);
    const int y = a.number(0);
    return result_chain::integers(valuep, {graphic_setdotoffset(a.integer(-1), x, y)});
}

int function_ggetdotsize(value_t* valuep, value_t args)
{
    function_args a(args);
    int w = 0;
    int h = 0;
    graphic_getdotsize(a.integer(-1), &w, &h);
    return result_chain::integers(valuep, {w, h});
}

int function_gsetdotsize(value_t* valuep, value_t args)
{
    function_args a(args);
    const int w = a.number(0);
    const int h = a.number(0);
    return result_chain::integers(valuep, {graphic_setdotsize(a.integer(-1), w, h)});
}

int function_ggetcolor(value_t* valuep, value_t args)
{
    function_args a(args);
    integer_t v[5] = {};
    graphic_getcolor(a.integer(-1), &v[0], &v[1], &v[2], &v[3], &v[4]);
    return result_chain::integers(valuep, {v[0], v[1], v[2], v[3], v[4]});
}

int function_gsetcolor(value_t* valuep, value_t args)
{
    function_args a(args);
    integer_t v[5];
    // An omitted colour is passed on as G_DEFAULT rather than 0, because 0 is black and so a real
    // setting.
    for (integer_t& n : v)
        n = a.integer(G_DEFAULT);
    (void)a.integer(0);  // the flag word: nothing of it applies to colour settings
    // The index is the seventh argument, after five colours and the discarded flag word. Without
    // that discarded read, the script's flags would be taken as the image index.
    return result_chain::integers(valuep, {graphic_setcolor(a.integer(-1), v[0], v[1], v[2], v[3], v[4])});
}

int function_ggetpixel(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(-1);
    const int y = a.number(-1);
    return result_chain::integers(valuep, {graphic_getpixel(a.integer(-1), x, y)});
}

int function_gclear(value_t* valuep, value_t args)
{
    function_args a(args);
    // Here, as in GSCROLL and GROTATE, an omitted colour is 0, whereas the dot, line, box, circle
    // and paint functions pass G_DEFAULT.
    const integer_t color = a.integer(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_clear(a.integer(-1), color, flags)});
}

int function_gscroll(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(0);
    const int y = a.number(0);
    const integer_t color = a.integer(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_scroll(a.integer(-1), x, y, color, flags)});
}

int function_gdot(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const integer_t color = a.integer(G_DEFAULT);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_dot(a.integer(-1), x, y, color, flags)});
}

int function_gline(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[4];
    for (int& n : v)
        n = a.number(G_DEFAULT);
    const integer_t color = a.integer(G_DEFAULT);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_line(a.integer(-1), v[0], v[1], v[2], v[3], color, flags)});
}

int function_gbox(value_t* valuep, value_t args)
{
    function_args a(args);
    int v[4];
    for (int& n : v)
        n = a.number(G_DEFAULT);
    const integer_t color = a.integer(G_DEFAULT);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_box(a.integer(-1), v[0], v[1], v[2], v[3], color, flags)});
}

int function_gcircle(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const int rx = a.number(1);
    // The second radius falls back to the first, so the order of these two lines matters. Radius
    // arguments of 5 alone give 5 and 5, arguments 5 and 3 give 5 and 3, and none at all gives 1
    // and 1.
    const int ry = a.number(rx);
    const integer_t color = a.integer(G_DEFAULT);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_circle(a.integer(-1), x, y, rx, ry, color, flags)});
}

int function_gpaint(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const integer_t color = a.integer(G_DEFAULT);
    // Colour and border fall back to G_DEFAULT independently, so a script can give either one
    // without the other.
    const integer_t border = a.integer(G_DEFAULT);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_paint(a.integer(-1), x, y, color, border, flags)});
}

int function_gcopy(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x0 = a.number(G_DEFAULT);
    const int y0 = a.number(G_DEFAULT);
    const int w0 = a.number(0);
    const int h0 = a.number(0);
    // The second image's index sits fifth, between the two rectangles, and must be read exactly
    // here or the second rectangle shifts by one argument. The image named first in the call is
    // read last, as the eleventh argument.
    const int source = a.integer(-1);
    const int x1 = a.number(0);
    const int y1 = a.number(0);
    const int w1 = a.number(0);
    const int h1 = a.number(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_copy(a.integer(-1), x0, y0, w0, h0, source, x1, y1, w1, h1, flags)});
}

int function_grotate(value_t* valuep, value_t args)
{
    function_args a(args);
    const int x = a.number(G_DEFAULT);
    const int y = a.number(G_DEFAULT);
    const int w = a.number(0);
    const int h = a.number(0);
    const int cx = a.number(0);
    const int cy = a.number(0);
    // Unlike its neighbours this count falls back to 1, not 0. It is the seventh argument; colour,
    // flags and the image index follow as eighth to tenth.
    const int num = a.integer(1);
    const integer_t color = a.integer(0);
    const int flags = a.integer(0);
    return result_chain::integers(valuep, {graphic_rotate(a.integer(-1), x, y, w, h, cx, cy, num, color, flags)});
}
