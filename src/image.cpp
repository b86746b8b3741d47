#include "image.h"

int image_init()
{
    return 0;
}

int image_done()
{
    return 0;
}

int image_check()
{
    return 0;
}
