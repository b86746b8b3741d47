#include "graphic.h"

int graphic_init()
{
    return 0;
}

int graphic_done()
{
    return 0;
}

int graphic_check()
{
    return 0;
}
