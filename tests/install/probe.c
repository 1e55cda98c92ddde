/* A C program on the installed library: the cards the chassis search finds. */
#include <stdio.h>

#include "XelPxi.h"

int main(void) {
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    int status = XEL_FindRsrc(records, &count);
    printf("%d %d %s\n", status, count, count > 0 ? records[0].modelName : "-");
    return status;
}
