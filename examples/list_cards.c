/* Finds the relay cards of the chassis, opens each one and prints its
 * record: the smallest complete program that uses the library. */
#include <stdio.h>

#include "XelPxi.h"

static void print_status(const char *what, int status) {
    char message[XEL_MESSAGE_MAX];
    /* XEL_MESSAGE_MAX holds the longest message with its NUL, so the text always fits. */
    XEL_GetErrorMessage(status, message, (int)sizeof message);
    printf("%s: %d (%s)\n", what, status, message);
}

int main(void) {
    /* XEL_FindRsrc takes no length, so the array must have room for XEL_MAX_RECORDS. */
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    char version[XEL_VERSION_SIZE];

    XEL_GetLibVersion(version);
    printf("XelPxi %s\n", version);

    int status = XEL_FindRsrc(records, &count);
    /* A search without matches is an error status too, so an empty chassis ends here. */
    if (status != XEL_SUCCESS) {
        print_status("search", status);
        return 1;
    }
    printf("%d card(s) found\n", count);
    for (int i = 0; i < count; ++i) {
        const XelCardRecord *r = &records[i];
        XelHandle handle = 0;
        printf("%-18s vendor 0x%04llX model 0x%04llX %-6s remaining %d\n", r->resourceName,
               (unsigned long long)r->vendorId, (unsigned long long)r->modelCode, r->modelName,
               (int)r->remaining);
        status = XEL_OpenSpecifiedCard(r->resourceName, &handle);
        /* Only negative values are failures; after a positive VISA status the card is still closed
           below. A failed open moves on to the next card and leaves the exit code 0. */
        if (status < 0) {
            print_status("  open", status);
            continue;
        }
        printf("  opened, handle %lu\n", (unsigned long)handle);
        status = XEL_CloseSpecifiedCard(handle);
        if (status < 0) print_status("  close", status);
    }
    return 0;
}
