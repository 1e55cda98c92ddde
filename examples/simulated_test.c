/* A test program developed without hardware: it drives a 7350 through the
 * library and asks the simulated chassis which crosspoints the card really
 * holds afterwards.  On real hardware the same library calls run unchanged;
 * only the xelsim_ checks are the simulator's. */
#include <stdio.h>

#include "XelPxi.h"
#include "xelsim.h"

static int check(const char *what, int status) {
    if (status < 0) {
        char message[XEL_MESSAGE_MAX];
        XEL_GetErrorMessage(status, message, (int)sizeof message);
        fprintf(stderr, "%s: %d %s\n", what, status, message);
    }
    return status >= 0;
}

/* 1 when the card's crosspoint row/column (from 1) carries a signal. */
static int closedOnCard(const char *resource, int row, int column) {
    XelsimMatrixView view;
    if (xelsim_matrix_view(resource, &view) != 0) return -1;
    return view.cells[(row - 1) * view.columns + (column - 1)] == 1;
}

int main(void) {
    const char *resource = "PXI1::1::INSTR"; /* the 7350 of the default chassis */
    XelHandle card = 0;
    int failures = 0;

    if (!check("open", XEL_OpenSpecifiedCard(resource, &card)) || !check("init", XEL_Init(card))) return 1;

    /* Close a path from row 3 to column 14, then one from row 3 to column 2. */
    failures += !check("switch 3:14", XEL_OpSwitch(card, 3, 14, 1));
    failures += !check("switch 3:2", XEL_OpSwitch(card, 3, 2, 1));
    failures += closedOnCard(resource, 3, 14) != 1;
    failures += closedOnCard(resource, 3, 2) != 1;

    /* Opening 3:14 leaves 3:2 closed. */
    failures += !check("open 3:14", XEL_OpSwitch(card, 3, 14, 0));
    failures += closedOnCard(resource, 3, 14) != 0;
    failures += closedOnCard(resource, 3, 2) != 1;

    /* Closing the card opens every relay. */
    failures += !check("close", XEL_CloseSpecifiedCard(card));
    failures += closedOnCard(resource, 3, 2) != 0;

    printf("%s\n", failures == 0 ? "the card held what the test asked for" : "the card differs");
    return failures == 0 ? 0 : 1;
}
