#include "sound.h"

int sound_init()
{
    return 0;
}

int sound_done()
{
    return 0;
}

int sound_check()
{
    return 0;
}
