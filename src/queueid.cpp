#include "queueid.h"

int queueid_init()
{
    return 0;
}

int queueid_done()
{
    return 0;
}

int queueid_check()
{
    return 0;
}
