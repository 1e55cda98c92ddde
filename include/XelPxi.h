/*
 * XelPxi.h - driver library for the XelPxi family of PXI relay cards.
 *
 * A test program finds the cards of a chassis, opens one by its VISA resource
 * name, initialises it and then opens or closes relays, reads the card's
 * identity, runs self tests or loads a new FPGA image.  The library keeps the
 * wanted state of every relay in process memory (it never reads relays back)
 * and sends 32-bit driver words to the card's registers through VISA.
 *
 * Calling order:
 *     XEL_FindRsrc -> XEL_OpenSpecifiedCard -> XEL_Init -> relay / identity /
 *     test operations -> XEL_CloseSpecifiedCard
 *
 * Conventions
 *  - Every operation returns a status (see "Status codes"): 0 is success,
 *    -1 to -16 are the library's own codes, any other value is a VISA status
 *    passed through unchanged.  XEL_GetErrorMessage turns a code into text.
 *  - Relay states are 0 (open) and 1 (closed).  Rows, columns, channels,
 *    sub-units and modules count from 1.
 *  - Out-values go through caller buffers that carry no length: each
 *    declaration states the size the caller must provide.
 *  - Handles that no open card holds get XEL_ERR_INVALID_SESSION (-7) from
 *    every operation that looks the card up.
 *  - A NULL out-pointer of an identity or self-test operation gets
 *    XEL_ERR_SIZE_SHORT (-10) on a card that has the operation, before any
 *    register access.
 *  - Threads: every operation may be called from several threads at once.
 *    Operations on different cards run in parallel; operations on one card
 *    run one after another, never interleaved (see docs/threads-and-faults.md).
 *  - A register access that fails is reported: an operation returns the VISA
 *    status of its first failing access (a transfer of driver words then
 *    stops before any latch), never success; a warning is passed on only
 *    where the operation's own rule names that access.
 *
 * The header is usable from C and C++.  XEL_OpCrosspointEX and
 * XEL_SelfTestCommand are C++ functions (their exported names carry C++
 * decoration) and are declared for C++ callers only.
 */
#ifndef XELPXI_H
#define XELPXI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(XELPXI_BUILDING)
#    define XEL_API /* the DLL exports what windows/XelPxi.def lists */
#  else
#    define XEL_API __declspec(dllimport)
#  endif
#else
#  define XEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Types                                                                     */
/* ------------------------------------------------------------------------ */

/* Card handle: the 32-bit unsigned VISA session returned by the open
 * (ViSession of the platform's VISA: unsigned long on Windows). */
#if defined(_WIN32)
typedef unsigned long XelHandle;
#else
typedef unsigned int XelHandle;
#endif

/* Card types, from the card's PCI model code.  0 means no known type. */
enum XelCardType {
    XEL_TYPE_NONE = 0,
    XEL_TYPE_7350 = 1,   /* model code 0x001A: 8 x 26 matrix, 4 sub-units   */
    XEL_TYPE_7360 = 2,   /* model code 0x031A: recognised, no relay path     */
    XEL_TYPE_7361 = 3,   /* model code 0x031B: 48-channel switch             */
    XEL_TYPE_7370K = 4,  /* model code 0x041A: 12 x 10 matrix                */
    XEL_TYPE_7350K = 5,  /* model code 0x001B: 8 x 28 matrix                 */
    XEL_TYPE_7362 = 6,   /* model code 0x031C: 28-channel switch             */
    XEL_TYPE_7363 = 7,   /* model code 0x031D: 28-channel switch             */
    XEL_TYPE_7920 = 8,   /* model code 0x091A                                */
    XEL_TYPE_7340 = 9,   /* model code 0x021A: 32 x 132 matrix, 12 modules   */
    XEL_TYPE_7351K = 10, /* model code 0x011B: 4 x 16 matrix                 */
    XEL_TYPE_7390 = 11,  /* model code 0x061A: 110 relays by bitmap          */
    XEL_TYPE_7351 = 12   /* model code 0x001C: 4 x 16 matrix                 */
};

/* One card found by XEL_FindRsrc: 120 bytes, integers in host byte order. */
typedef struct XelCardRecord {
    char resourceName[64];   /* VISA resource name, NUL-terminated           */
    uint64_t modelCode;      /* PCI model code (16-bit attribute)            */
    uint64_t vendorId;       /* PCI vendor identifier (16-bit attribute)     */
    int32_t remaining;       /* search matches still to be visited after it  */
    char modelName[36];      /* "7350", "7340", ... or "683"; NUL-terminated */
} XelCardRecord;

#if defined(__cplusplus)
static_assert(sizeof(XelCardRecord) == 120, "card record is 120 bytes");
static_assert(offsetof(XelCardRecord, modelCode) == 64, "model code at 64");
static_assert(offsetof(XelCardRecord, vendorId) == 72, "vendor at 72");
static_assert(offsetof(XelCardRecord, remaining) == 80, "remaining at 80");
static_assert(offsetof(XelCardRecord, modelName) == 84, "model name at 84");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(XelCardRecord) == 120, "card record is 120 bytes");
_Static_assert(offsetof(XelCardRecord, modelCode) == 64, "model code at 64");
_Static_assert(offsetof(XelCardRecord, vendorId) == 72, "vendor at 72");
_Static_assert(offsetof(XelCardRecord, remaining) == 80, "remaining at 80");
_Static_assert(offsetof(XelCardRecord, modelName) == 84, "model name at 84");
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

enum XelStatus {
    XEL_SUCCESS = 0,                 /* "Success!"                                  */
    XEL_ERR_NO_CARD = -1,            /* "No card present with specified number."    */
    XEL_ERR_CARD_NUMBER = -2,        /* "Card has no number with specified number." */
    XEL_ERR_ROW_RANGE = -3,          /* "Matrix row value out of range."            */
    XEL_ERR_SUBUNIT = -4,            /* "Card has no sub-unit with specified number." */
    XEL_ERR_STATE_RANGE = -5,        /* "Matrix state value out of range."          */
    XEL_ERR_COLUMN_RANGE = -6,       /* "Matrix column value out of range."         */
    XEL_ERR_INVALID_SESSION = -7,    /* "The Session is invalid."                   */
    XEL_ERR_BAD_SN = -8,             /* "Bad Input SN_Number."                      */
    XEL_ERR_UNSUPPORTED = -9,        /* "This Device Type is Not Supported."        */
    XEL_ERR_SIZE_SHORT = -10,        /* "Size Too Short."                           */
    XEL_ERR_TIMEOUT = -11,           /* "Time Out."                                 */
    XEL_ERR_BAD_HW = -12,            /* "Bad Input HW_Number."                      */
    XEL_ERR_SN_UNSET = -13,          /* "SN Unset."                                 */
    XEL_ERR_HW_UNSET = -14,          /* "HW_Number Unset."                          */
    XEL_ERR_CLOSURE_LIMIT = -15,     /* "Relay Closure Limit Exceeded."             */
    XEL_ERR_FPGA_VERSION = -16,      /* "Current FPGA Version is not Supported."    */
    /* A warning, not a failure: XEL_FindRsrc wrote the records it could read,
     * and left out at least one resource it could not (see there). */
    XEL_WARN_INCOMPLETE = 1          /* "Search incomplete: some cards not read."   */
};

/* Longest message plus its NUL. */
#define XEL_MESSAGE_MAX 44
/* Length of the version text plus its NUL. */
#define XEL_VERSION_SIZE 9

/* ------------------------------------------------------------------------ */
/* Discovery and sessions                                                    */
/* ------------------------------------------------------------------------ */

/* Reads "devtype.txt" in the working directory: one line, 8 characters of any
 * content, then the card type as a decimal number.  On success the library
 * enters single-card mode for the rest of the process: every open uses slot 0
 * with that type and makes no vendor or model check.
 * Returns the type read (not checked against the card types), or -1 when the
 * file or its first line is missing, or the line is shorter than 8
 * characters (it then has no type field; the mode is not entered). */
XEL_API int XEL_ReadDevType(void);

/* Searches the chassis for relay cards and fills one record per card found
 * (PCI vendor 0x002D or 0x10EE, a card-type model code or 0x0007/0x0711).
 * records: caller array; at most XEL_MAX_RECORDS records are ever written,
 *          and a resource whose name does not fit its 64-byte field is
 *          skipped.  The search writes nothing to any card.
 * count:   receives the number of records written (left untouched on error).
 * Returns 0 when every match was read; the negative VISA status of the
 * resource manager or of the search (a search without matches is the VISA
 * "resource not found" error); -10 for a null pointer.  A match that cannot
 * be read (its viOpen fails, or its vendor or model read does not succeed)
 * is left out, since another program may hold it, and so is every match
 * after a failing step to the next one, which ends the search: then the
 * result is XEL_WARN_INCOMPLETE (1) with the records that were read, or,
 * when no record was written, the first failing VISA status (count left
 * untouched).  A failing viClose of a match keeps its record and makes the
 * result XEL_WARN_INCOMPLETE as well.  A search never returns 0 with
 * matches left out. */
#define XEL_MAX_RECORDS 16
XEL_API int XEL_FindRsrc(XelCardRecord *records, int *count);

/* Opens a card by resource name ("PXI<bus>::<device>::INSTR") into one of 16
 * card slots and writes its handle.  Opening the same name again reuses its
 * slot (and releases the sessions of its earlier open).  Returns the VISA
 * status of the model-code read (0 on success); -1 when no VISA resource
 * manager can be opened, when all 16 slots hold other names, or when the name
 * has 50 characters or more (nothing is written then); -2 when the resource
 * cannot be opened or a pointer is null; -9 for a card of a foreign vendor
 * (the handle is still written).  A re-open whose release of the earlier
 * sessions fails (other than for a session VISA no longer knows) still
 * opens the card and writes the handle, and returns that failing VISA close
 * status unless the open itself failed first.  In
 * single-card mode (XEL_ReadDevType) the
 * result is the VISA status of the session open itself.  An open that fails
 * (-1, -2) leaves the slot table as it was: a name it had put into a free
 * slot is taken out again. */
XEL_API int XEL_OpenSpecifiedCard(const char *resourceName, XelHandle *handle);

/* Closes the card: on the 7350, 7370K, 7350K, 7362, 7351K, 7390 and 7351 it
 * first opens every relay (and clears the card's relay image); every type
 * then releases the card's session and the resource manager of its open,
 * never another card's.  The slot keeps its name, so a later open of the same
 * name reuses it; the handle is no longer valid (-7 from then on).  Returns
 * the status of the first VISA close that fails (the card's session, then
 * the resource manager; the card is released all the same), else the status
 * of the last one; -11 when the card stayed busy or the VISA status of a
 * failing access while its relays are opened (the card then stays open, and
 * the close can be repeated); -7. */
XEL_API int XEL_CloseSpecifiedCard(XelHandle handle);

/* ------------------------------------------------------------------------ */
/* Messages and version (need no card)                                       */
/* ------------------------------------------------------------------------ */

/* Writes the message of a status code into buffer (length bytes).  Codes
 * outside 0..-16 give "Unknown Error by VISA API".  XEL_MESSAGE_MAX bytes
 * always suffice.  Returns 0, or -10 when the message and its NUL do not fit
 * (nothing is written then). */
XEL_API int XEL_GetErrorMessage(int code, char *buffer, int length);

/* Writes "1.0.1344" and its NUL (XEL_VERSION_SIZE bytes); ignores NULL. */
XEL_API void XEL_GetLibVersion(char *buffer);

/* ------------------------------------------------------------------------ */
/* Set-up                                                                    */
/* ------------------------------------------------------------------------ */

/* Initialises the card: every relay opened, relay image cleared, serial clock
 * set to 2 MHz, location tables built (7370K, 7340, 7390).  Call it after the
 * open and before any relay operation.  Returns the status of the last latch
 * write (7340: of the clear write), or the VISA status of the first failing
 * access (the clock write included), -9 for types 7360, 7361 and unknown
 * types, -11 (card stayed busy: relays undefined, image cleared), -7. */
XEL_API int XEL_Init(XelHandle handle);

/* Opens every relay of the card (7920 included).  Returns the status of the
 * last latch write (7340: of the clear write) or of the first failing
 * access, 0 for 7360, 7361 and unknown types (nothing written), -11, -7. */
XEL_API int XEL_ClearAll(XelHandle handle);

/* Sets the serial clock of the driver-word interface to frequencyHz (divider
 * 25000000 / f - 1, so 1..25000000 Hz).  No card lookup.  Returns the VISA
 * status of the write, or -3 for a frequency outside 1..25000000 (nothing is
 * written). */
XEL_API int XEL_SPI_SetClock(XelHandle handle, int frequencyHz);

/* Writes value to the first (LE) or second (OE) latch register of any
 * session.  No card lookup.  Return the VISA status of the write. */
XEL_API int XEL_SPI_LE(XelHandle handle, int value);
XEL_API int XEL_SPI_OE(XelHandle handle, int value);

/* ------------------------------------------------------------------------ */
/* Line relays: rows, columns, LT, MA and DC power                           */
/* ------------------------------------------------------------------------ */

/* The line relays of a 7350 belong to its four sub-units.  Each operation
 * sets one relay (LT: two) in the image and sends the card's 11 words.  The
 * checks run number first, then sub-unit, then state, and a failed check
 * changes nothing and writes nothing.  Other card types: 0, no access.
 * Results: the status of the last latch write, or the VISA status of the
 * first failing access (the image keeps the new state), -3 (row, LT or MA
 * number outside 1..8), -6 (column), -4 (sub-unit outside 1..4), -5 (state
 * other than 0 or 1), -11 (card stayed busy; the image keeps the new state),
 * -7. */

/* Type 7350: sub-unit 1..4, row 1..8. */
XEL_API int XEL_SetRowState(XelHandle handle, int subUnit, int row, int state);
/* Type 7350: sub-units 1 and 2 have columns 1..13, sub-units 3 and 4 columns
 * 13..26; a column outside 1..26 or outside its sub-unit's columns gives -6. */
XEL_API int XEL_SetColState(XelHandle handle, int subUnit, int column, int state);
/* Type 7350: LT number 1..8.  Only sub-unit 2 has LT relays; sub-unit 1
 * returns 0 without any access, sub-units 3 and 4 shift the words without
 * latching them and return the status of the last busy-status read (or of
 * the first failing access). */
XEL_API int XEL_SetLTState(XelHandle handle, int subUnit, int number, int state);
/* Type 7350: MA 1..8 of sub-units 1 and 2 (-4 for sub-units 3 and 4, which
 * have none).  Type 7370K: MA 1..32, sub-unit not used; -3 outside 1..32,
 * -5 for a state other than 0 or 1. */
XEL_API int XEL_SetMAState(XelHandle handle, int subUnit, int number, int state);
/* Type 7370K: DC-power channel 1..5 (-6 outside), state 0 or 1 (-5).  Other
 * types: 0, no access.  Returns 0, -11, the VISA status of the first failing
 * access, -7. */
XEL_API int XEL_SetDCPower(XelHandle handle, int channel, int state);

/* ------------------------------------------------------------------------ */
/* Crosspoints                                                               */
/* ------------------------------------------------------------------------ */

/* Type 7350: sets one crosspoint (row 1..8, column 1..26) and sends the 11
 * words.  Other types: 0, no access.  Returns 0 (also after a warning), the
 * VISA status of the first failing access, -3, -6, -5, -11, -7.
 * Trap: it moves the crosspoint relay alone.  The bus, segment and row
 * relays of the crosspoint's signal path stay as they are, so on a freshly
 * initialised card the crosspoint closes but no signal passes; XEL_OpSwitch
 * closes the whole path. */
XEL_API int XEL_OpCrosspointState(XelHandle handle, int row, int column, int state);

/* Type 7340: row 1..32, column 1..132.  Stores the crosspoint and applies the
 * whole crosspoint state of the card (with every crosspoint staged by
 * XEL_OpCrosspointEX); a row's isolation relay in a module is closed while
 * one of its crosspoints there is.  Returns 0, -3, -6, -5, -9, -11, the VISA
 * status of the first failing access (the send stops there), -7. */
XEL_API int XEL_OpCrosspoint(XelHandle handle, int row, int column, int state);

/* Type 7340: writes the test pattern to the card until it reports 1 (at most
 * XEL_TEST7340_MAX_CYCLES cycles of 10000 writes and one second).  Returns
 * 10000 when the card reported 1, -11 when it never did, the VISA status of
 * the first failing access (the test stops there), 0 for other types. */
#define XEL_TEST7340_MAX_CYCLES 10
XEL_API int test7340(XelHandle handle);

/* ------------------------------------------------------------------------ */
/* Switching                                                                 */
/* ------------------------------------------------------------------------ */

/* Closes (1) or opens (0) one crosspoint or channel, with the relays its
 * signal path needs, and sends the card's whole word set at once.  Serves
 * 7350, 7361, 7370K, 7350K, 7362, 7363 (row ignored on the three switch
 * cards), 7340, 7351K and 7351.  On the 7350, 7361, 7370K, 7350K, 7362 and
 * 7363 requests accumulate; opening a crosspoint also opens the segment,
 * bus and row relays it shares with other closed crosspoints.  The 7340,
 * 7351K and 7351 start every request from an empty image: the card ends with
 * only the requested path closed (state 1) or with nothing closed (state 0).
 * Checks row, column, state in that order.
 * Returns the VISA status of the last latch (7340: last block) write, 0 or
 * positive on success; the VISA status of the first failing access (a
 * failing shift latches nothing; the image keeps the request); -3, -6, -5
 * for a rejected argument; -11 when the card stayed busy (nothing latched,
 * the image keeps the request); 0 for types without a switch path; -7. */
XEL_API int XEL_OpSwitch(XelHandle handle, int row, int column, int state);

/* Type 7350 only: like XEL_OpSwitch with a wait of delayMs after each of the
 * 11 driver words instead of the busy handshake (0 or negative waits
 * nothing); the card's busy state is never read, so it never times out.
 * Returns the status of the last latch write or of the first failing access
 * (a failing word latches nothing), -3, -6, -5, 0 for other types, -7. */
XEL_API int XEL_OpSwitchDelay(XelHandle handle, int row, int column, int state, int delayMs);

/* Stages one request in the card's relay image, without any register access
 * (7350, 7361, 7370K, 7350K, 7362; other types: nothing, 0).  The relays are
 * those of XEL_OpSwitch, except that a 7350K crosspoint in columns 15..28
 * also closes a second row relay, and the 7362 stages channels 1..26 only.
 * Staged entries go to the card with the next XEL_WriteMatrixData or with
 * any other operation that sends the card's words.
 * Returns 0, -3, -6, -5, -7. */
XEL_API int XEL_SetMatrixData(XelHandle handle, int row, int column, int state);

/* Sends the card's whole image in one transfer and latches it (7350, 7361,
 * 7370K, 7350K, 7362; other types: nothing, 0).  7350K words go out as
 * packed, without the exchange of 16-bit halves the card expects, so on the
 * card the two halves of each word land swapped.
 * Returns 0 (also after a warning); the VISA status of the first failing
 * access, or -11 when the card stayed busy (the image keeps every staged
 * entry; call again to resend); -7. */
XEL_API int XEL_WriteMatrixData(XelHandle handle);

/* Sets every relay of the card from a bitmap of 32-bit words (point i is bit
 * i % 32 of word i / 32).  Reads at most min(count, the type's word limit)
 * words: 7350 7, 7361 2, 7370K 4, 7350K 7, 7362 1, 7363 1, 7340 132,
 * 7351K 2, 7390 4, 7351 2.  Returns 0 (also after a warning), -3 (count < 1
 * or bitmap NULL), -9, -15 (more than 200 closed relays on 7350K, 400 on
 * 7340), -11, the VISA status of the first failing access, -7.
 * Points, counted from 0:
 *   matrix cards (7350, 7370K, 7350K, 7340, 7351K, 7351):
 *       point = (row - 1) * columns + (column - 1), rows by rows;
 *   7361, 7363: point = channel - 1;
 *   7362: channels 1..14 are points 0..13, channels 17..28 points 14..25;
 *       channels 15 and 16 have no point (the card keeps them closed);
 *   7390: point = relay - 1 (relays 1..110).
 * Example: row 3, column 5 of a 7350 (26 columns) is point 2 * 26 + 4 = 56,
 * bit 56 % 32 = 24 of word 56 / 32 = 1: bitmap[1] = 0x01000000, every other
 * word 0, count 7.  Every relay not named in the bitmap opens. */
XEL_API int XEL_OpMatrix(XelHandle handle, const uint32_t *bitmap, int count);

/* The card's relays as this process last latched them: bit b of words[w] is
 * relay w.b (1 closed), numbered as the card's driver words hold them; on
 * the 7340 relay ((module - 1) * 48 + driver) * 8 + bit is bit r % 32 of
 * words[r / 32].  Read only: no register access, and nothing that another
 * process or a power cycle did since.  Copies at most max words (words may
 * be NULL with max 0) and returns the card's number of relay words (0 for a
 * type without relays), or -7.  All 0 until this process first sends. */
XEL_API int XEL_GetRelayImage(XelHandle handle, uint32_t *words, int max);

/* ------------------------------------------------------------------------ */
/* Identity                                                                  */
/* ------------------------------------------------------------------------ */

/* PCI vendor identifier / model code of any VISA session (no card lookup).
 * Return 0 when VISA reports plain success, else -7. */
XEL_API int XEL_GetMANFID(XelHandle session, uint16_t *vendorId);
XEL_API int XEL_GetMODEID(XelHandle session, uint16_t *modelCode);

/* FPGA version text into a buffer of at least XEL_FPGA_VERSION_SIZE bytes:
 * "major.minor" with two minor digits ("1.03"); type 7340 prints its version
 * number v as hexadecimal digits of v / 100 and v % 100 (110 gives "1.0a").
 * Returns 0, the VISA status of a failing read (the buffer is left as it
 * was), -9 (types 1, 2, 3, 4, 8; the buffer is left as it was), -7. */
#define XEL_FPGA_VERSION_SIZE 12
XEL_API int XEL_GetFGPAVersion(XelHandle handle, char *buffer);

/* Type 7340: module presence word, a 1 bit per module whose loop is closed
 * (the complement of the card's presence register).  Returns the VISA status
 * of the read (a failing one writes nothing), -9, -7. */
XEL_API int XEL_BoardInPlaceInfo(XelHandle handle, uint32_t *presence);

/* Type 7340: card temperature (register count / 8).  Returns the VISA status
 * of the read (a failing one writes nothing), -9, -7. */
XEL_API int XEL_GetTemperature(XelHandle handle, float *temperature);

/* Writes the card's serial number (10000000..99999999) and hardware number
 * (10..99), both given as decimal strings (dotted strings count 8 bits a
 * field: "1.2.3.4" is 16909060).  Flash-record cards (7350K, 7362, 7363,
 * 7351K, 7390, 7351) rewrite both records, about 12 s.  A 7340 stores one
 * identity value, serial * 100 + hardware, which must stay below 4294967295:
 * serial numbers above 42949672 (and 42949672 with hardware 95 or more) give
 * -8 there.  Returns 0 (type 7340: the VISA status of the write), the VISA
 * status of the first failing access (the rewrite stops there), -8, -12
 * (checked before the card lookup, for any card), -9, -7. */
XEL_API int XEL_SetCardSN(XelHandle handle, const char *serialNumber, const char *hardwareNumber);

/* Type 7340: writes the identity value (serial * 100 + hardware, as for
 * XEL_SetCardSN) of module slot (1..12).  Returns the VISA status of the
 * write; -8 and -12 for bad numbers (checked before the card lookup) and -8
 * for a value that does not fit; -9; -4 (slot outside 1..12: nothing
 * written); -7. */
XEL_API int XEL_SetSlotSN(XelHandle handle, uint32_t slot, const char *serialNumber,
                          const char *hardwareNumber);

/* Serial numbers: 1 integer for flash-record cards, 13 for 7340 (element 0
 * the card, element k module k; hardware digits dropped); an array of
 * XEL_SERIALS_MAX elements suits every card.  Returns 0, -13 (no serial
 * number stored; on a 7340 the first unset value ends the call, the
 * elements before it written), -11, a negative VISA status (of the first
 * failing access; no number that was not read is written), -9, -7.
 * Trap: on a 7340 with an unset module the call returns -13 ("SN Unset.")
 * although element 0 already holds the card's own serial number: read
 * element 0 (preset the array to 0xFFFFFFFF) before taking -13 for "no
 * number". */
#define XEL_SERIALS_MAX 13
XEL_API int XEL_GetCardSN(XelHandle handle, uint32_t *serialNumbers);

/* Hardware number as text "d.d" (25 gives "2.5"): at least 4 bytes for
 * flash-record cards, 130 for 7340 (13 fields of 10 bytes, field 0 the card,
 * field k module k; modules are not tested for unset); a buffer of
 * XEL_HW_TEXT_MAX bytes suits every card.  Returns 0 or the
 * status of the last read, -14 (no hardware number stored), -11, a negative
 * VISA status (of the first failing access; no text is made of a failed
 * read), -9, -7. */
#define XEL_HW_TEXT_MAX 130
XEL_API int XEL_GetHWVersion(XelHandle handle, char *buffer);

/* Type 7340: raw identity values of modules 1..12 (12 integers).  Returns the
 * status of the last read, -11, a VISA status, -9, -7. */
XEL_API int XEL_GetSlotSN(XelHandle handle, uint32_t *identityValues);

/* ------------------------------------------------------------------------ */
/* Firmware update                                                           */
/* ------------------------------------------------------------------------ */

/* Loads a raw FPGA image file into the flash of a 7350K, 7351K, 7390 or 7351
 * card (at least 162 s), printing progress lines on standard output ("erase
 * 1 over", one "while <chunk> tempLen <bytes so far> len <chunk bytes> addr
 * <hex address>" per 256-byte chunk, "totalLen = <bytes>"; each ends in
 * "\r\n" and is flushed at once).  The whole file is read before the card
 * is touched.  Returns the number of bytes programmed; -1 when the file
 * cannot be opened (the line "open error"), cannot be read, is empty or is
 * larger than the image area (XEL_IMAGE_AREA_SIZE bytes) -- the card is then
 * left untouched; the VISA status of the first failing access (the update
 * stops there); -9; -7.  An update holds up no other card. */
#define XEL_IMAGE_AREA_SIZE 2097152
XEL_API int XEL_OnlineUpdate(XelHandle handle, const char *imagePath);

/* ------------------------------------------------------------------------ */
/* Self tests                                                                */
/* ------------------------------------------------------------------------ */

/* Initialises the card (XEL_Init), then shifts a test pattern through its
 * driver chain without latching it and compares what the card captured at
 * the chain's far end (7340: checks that every module's presence loop is
 * closed).  Writes "SelfTest Pass!", "SelfTest Fail!" or "SelfTest:X7340
 * Loop Failed" and its NUL into a buffer of at least XEL_SELFTEST_TEXT_SIZE
 * bytes.  A card that cannot be initialised (types 2 and 3 included) gets
 * "SelfTest Fail!"; an FPGA without the loop-back logic passes untested.
 * Returns 0 whenever a text was written (pass and fail alike); -9 for types
 * 1, 4 and 8 (after XEL_Init), -11 when the chain stays busy and the VISA
 * status of a failing access, all with the buffer untouched; -7.
 * Traps: the status 0 says only that a text was written: compare the text
 * with "SelfTest Pass!" for the verdict.  And the test re-initialises the
 * card: every relay opens, so run it before switching, never in the middle
 * of a test step. */
#define XEL_SELFTEST_TEXT_SIZE 27
XEL_API int XEL_SelfTest(XelHandle handle, char *text);

/* Type 7340: relay test of one module (1..12, columns 11 (module - 1) + 1
 * to 11 module), crosspoint by crosspoint with the card measuring after each
 * step; writes the card's XEL_RELAY_TEST_RESULTS (33) result words, one per
 * phase, to results.  The library does not judge them: compare them with a
 * good card's.  Does not initialise the card or clear its crosspoints first;
 * leaves row 2 closed on the module's first column.  Returns 0; -9 for other
 * types and -4 for a module outside 1..12, both before any register access;
 * -11 when the card or a measuring step stays busy and the VISA status of a
 * failing access (the test stops there); -7.  On any error the results are
 * untouched. */
#define XEL_RELAY_TEST_RESULTS 33
XEL_API int XEL_RelaySelfTest(XelHandle handle, uint32_t module, uint32_t *results);

#ifdef __cplusplus
} /* extern "C" */

/* C++ operations (decorated exported names). */

/* Type 7340: stores one crosspoint state without any register access; the
 * next XEL_OpCrosspoint applies it.  Returns 0, -3, -6, -5, -9, -7. */
XEL_API int XEL_OpCrosspointEX(XelHandle handle, int row, int column, int state);

/* Type 7340 card: one measuring step of the relay test: writes 1 to the
 * card's step register and waits (at most 199 reads) for it to finish.
 * Makes no card lookup and no type check.  Returns 0, -11, or the VISA
 * status of a failing access. */
XEL_API int XEL_SelfTestCommand(XelHandle session);

#endif /* __cplusplus */

#endif /* XELPXI_H */
