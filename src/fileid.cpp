#include "fileid.h"

int fileid_init()
{
    return 0;
}

int fileid_done()
{
    return 0;
}

int fileid_check()
{
    return 0;
}
