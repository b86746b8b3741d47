#include "audio.h"

int audio_init()
{
    return 0;
}

int audio_done()
{
    return 0;
}

int audio_check()
{
    return 0;
}
