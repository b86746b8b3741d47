#include "framebuf.h"

#include <cstdio>

#include "qellib.h"

int framebuf_init()
{
    return 0;
}

int framebuf_done()
{
    return 0;
}

int framebuf_enable(int)
{
    return 0;
}

int framebuf_puts(const char* str)
{
    std::fputs(str, qel_stdout);
    return 0;
}
