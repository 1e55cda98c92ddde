/*
 * xelsim.h - control interface of the simulated chassis.
 *
 * The simulated chassis is a VISA library (libvisa.so, VISA64.dll on Windows)
 * whose resources are simulated XelPxi relay cards.  Programs talk to it
 * through the standard VISA functions like to any VISA; this header adds what
 * only a simulator can offer: setting up the chassis, reading the trace of
 * every VISA call and register access, reading what the cards really hold
 * (latched relays, flash bytes, identity values) and injecting faults.
 *
 * All functions are safe to call at any time; resources are named by their
 * VISA resource name.  Functions returning int give 0 on success and -1 when
 * the resource does not exist or an argument is out of range.
 */
#ifndef XELSIM_H
#define XELSIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(XELSIM_BUILDING)
#    define XELSIM_API __declspec(dllexport)
#  else
#    define XELSIM_API __declspec(dllimport)
#  endif
#else
#  define XELSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Chassis                                                                   */
/* ------------------------------------------------------------------------ */

/* What one resource of the chassis is: its name, PCI identity and the card
 * properties it starts with (xelsim_add_card) or holds now
 * (xelsim_card_spec). */
typedef struct XelsimCardDescription {
    const char *resourceName; /* "PXI<bus>::<device>::INSTR"                    */
    uint16_t vendorId;        /* PCI vendor (VI_ATTR_MANF_ID)                    */
    uint16_t modelCode;       /* PCI model code (VI_ATTR_MODEL_CODE)             */
    uint32_t fpgaVersion;     /* FPGA_VERSION (driver cards) or XP_VERSION (7340) */
    uint32_t temperature;     /* 7340: XP_TEMP count (eighths)                   */
    uint32_t inplace;         /* 7340: XP_INPLACE (0 = every loop closed)        */
} XelsimCardDescription;
/* The earlier name of XelsimCardDescription, kept for programs that use it. */
typedef XelsimCardDescription XelsimCardSpec;

/* Back to the start-up chassis: the file named by XELSIM_CHASSIS when set,
 * else the embedded default chassis (one card of each of the twelve types at
 * PXI1::<type>::INSTR, a 0x0711 device at PXI1::13::INSTR and a device of a
 * foreign vendor at PXI1::14::INSTR).  A chassis file that cannot be loaded
 * gives an empty chassis and the line "xelsim: <message>" on stderr.
 * Closes every session, clears the trace (tracing stays on or off as it
 * was) and ends every fault; cards start unset (erased flash, identity
 * values 0xFFFFFFFF) unless a state file is named.  On a shared chassis the
 * start-up chassis is racked again: cards that stay keep their state (use
 * xelsim_power_cycle to open their relays). */
XELSIM_API void xelsim_reset(void);

/* The embedded default chassis, whatever XELSIM_CHASSIS says. */
XELSIM_API void xelsim_load_default(void);

/* Removes every resource (and closes every session, find list and
 * resource manager).  Session numbers are never reused, so handles from
 * before stay invalid. */
XELSIM_API void xelsim_clear(void);

/* Adds a resource; the card model follows from vendor and model code
 * (unknown codes get a plain PCI device whose registers read 0).  An
 * fpgaVersion of 0 gives the model's usual version.  The name may be given
 * in any PXI form ("pxi2::5", "PXI0::2-5::INSTR"); it is kept as
 * "PXI<bus>::<device>::INSTR".  Returns 0, or -1 for a duplicate or
 * malformed name. */
XELSIM_API int xelsim_add_card(const XelsimCardDescription *spec);

/* Loads a chassis file (see docs/chassis-file.md).  On failure returns -1 and
 * writes a message into error (errorSize bytes, may be NULL). */
XELSIM_API int xelsim_load_chassis_file(const char *path, char *error, int errorSize);

/* Number of resources, and the name of resource index (0-based, in the
 * order the resources were added, which is the order searches list them).
 * xelsim_card_name returns -1 and writes nothing when the name and its NUL
 * do not fit in nameSize bytes. */
XELSIM_API int xelsim_card_count(void);
XELSIM_API int xelsim_card_name(int index, char *name, int nameSize);
/* The description of a resource with its current property values
 * (resourceName points into the simulator and stays valid until the chassis
 * changes). */
XELSIM_API int xelsim_card_spec(const char *resource, XelsimCardDescription *spec);

/* Live card values. */
typedef enum XelsimProperty {
    XELSIM_PROP_FPGA_VERSION = 1, /* FPGA_VERSION / XP_VERSION */
    XELSIM_PROP_TEMPERATURE = 2,  /* XP_TEMP                   */
    XELSIM_PROP_INPLACE = 3       /* XP_INPLACE                */
} XelsimProperty;
XELSIM_API int xelsim_set_property(const char *resource, XelsimProperty property, uint32_t value);

/* Non-volatile memory (flash bytes, 7340 identity values) is kept in this
 * file: loaded now (a new file is created from what the cards hold) and
 * saved on every change; XELSIM_STATE_FILE names one at start-up.  NULL
 * stops keeping it.  -1 for a file that cannot be written or is no state
 * file (left as it is).  Format: docs/flash-and-identity.md. */
XELSIM_API int xelsim_set_state_file(const char *path);

/* ------------------------------------------------------------------------ */
/* Trace of VISA calls and register accesses                                 */
/* ------------------------------------------------------------------------ */

typedef enum XelsimOp {
    XELSIM_OP_OPEN_DEFAULT_RM = 1,
    XELSIM_OP_FIND_RSRC,
    XELSIM_OP_FIND_NEXT,
    XELSIM_OP_OPEN,
    XELSIM_OP_CLOSE,
    XELSIM_OP_GET_ATTRIBUTE,
    XELSIM_OP_SET_ATTRIBUTE,
    XELSIM_OP_IN8,
    XELSIM_OP_OUT8,
    XELSIM_OP_IN32,
    XELSIM_OP_OUT32,
    XELSIM_OP_MOVE_IN32,
    XELSIM_OP_MOVE_OUT32,
    XELSIM_OP_OTHER
} XelsimOp;

typedef struct XelsimTraceEntry {
    XelsimOp op;
    uint32_t session;   /* the session, find list or resource manager used;
                           open: the new session (the resource manager when
                           the open failed); viOpenDefaultRM: the new one    */
    uint16_t space;     /* register accesses: VISA address space            */
    uint64_t offset;    /* register accesses: offset                        */
    uint32_t value;     /* value written or read; attribute id for attributes;
                           find: the find list made                          */
    uint64_t count;     /* block moves: element count; find: match count;
                           attributes: the number read or set               */
    int32_t status;     /* the status returned to the caller                */
    char resource[64];  /* open and find: the resource name (may be cut)    */
} XelsimTraceEntry;

/* Tracing is off at start; while on, every VISA call is appended.  The
 * trace keeps the most recent 2097152 calls and 4194304 block-move words:
 * beyond that the oldest entries are dropped (xelsim_trace_dropped counts
 * them since the last clear).  Index 0 is the oldest entry kept. */
XELSIM_API void xelsim_trace_enable(int on);
XELSIM_API void xelsim_trace_clear(void);
XELSIM_API size_t xelsim_trace_size(void);
XELSIM_API size_t xelsim_trace_dropped(void);
XELSIM_API int xelsim_trace_entry(size_t index, XelsimTraceEntry *entry);
/* The words of a block move entry; returns the number copied (at most max). */
XELSIM_API size_t xelsim_trace_block(size_t index, uint32_t *words, size_t max);

/* ------------------------------------------------------------------------ */
/* What a card holds                                                         */
/* ------------------------------------------------------------------------ */

/* Driver-word cards: the words latched into the relays (as the card's
 * drivers see them, after the card's own wire format is undone), word 0
 * first.  Returns the number of driver words of the card (at most max are
 * copied), or -1. */
XELSIM_API int xelsim_relay_words(const char *resource, uint32_t *words, int max);
/* Driver-word cards: the words now in the shift chain (not yet latched). */
XELSIM_API int xelsim_chain_words(const char *resource, uint32_t *words, int max);
/* Driver-word cards: the words that fell out of the chain's far end, oldest
 * first (the last 64 are kept).  Returns the number kept (at most max are
 * copied: the oldest ones), or -1. */
XELSIM_API int xelsim_far_end_words(const char *resource, uint32_t *words, int max);
/* One relay: 1 closed, 0 open, -1 for no such relay. */
XELSIM_API int xelsim_relay(const char *resource, int word, int bit);

/* Matrix view: closed crosspoints as rows x columns (switch cards: one row of
 * channels; 7390: one row of its 110 points).  cells[r * columns + c] is 1
 * for a closed crosspoint whose whole path (crosspoint and the relays that
 * must move with it) is closed, 2 for a closed crosspoint relay whose path is
 * open somewhere (the signal does not pass), 0 for an open crosspoint.
 * Returns -1 for cards without a matrix (7360, 7920).  See
 * docs/matrix-views.md. */
#define XELSIM_MAX_ROWS 32
#define XELSIM_MAX_COLUMNS 132
typedef struct XelsimMatrixView {
    int rows;
    int columns;
    uint8_t cells[XELSIM_MAX_ROWS * XELSIM_MAX_COLUMNS];
} XelsimMatrixView;
XELSIM_API int xelsim_matrix_view(const char *resource, XelsimMatrixView *view);

/* 7340: the relays of the card, [module][driver][bit] (12 x 48 x 8 bytes). */
XELSIM_API int xelsim_xp_relays(const char *resource, uint8_t *relays);
/* 7340: closed crosspoint relays [row][column] (32 x 132 bytes) and closed
 * isolation relays [module][row] (12 x 32 bytes); either may be NULL. */
XELSIM_API int xelsim_xp_crosspoints(const char *resource, uint8_t *crosspoints, uint8_t *isolation);

/* Flash of a driver-word card: 8 MiB (addresses 0 to 0x7FFFFF) in 64 KiB
 * sectors, erased (0xFF) when fresh.  Read bytes, and preset them as given
 * (programming through the card only clears bits).  -1 for a range past
 * the flash. */
XELSIM_API int xelsim_flash_read(const char *resource, uint32_t address, uint8_t *bytes, size_t count);
XELSIM_API int xelsim_flash_write(const char *resource, uint32_t address, const uint8_t *bytes, size_t count);
/* Number of sector erases since the card was made or last powered on (a
 * bulk erase counts every sector), and whether the sector holding an
 * address was erased since (1) or not (0). */
XELSIM_API int xelsim_flash_erase_count(const char *resource);
XELSIM_API int xelsim_flash_sector_erased(const char *resource, uint32_t sectorAddress);
/* Remote-update controller parameter as last written; -1 when never written. */
XELSIM_API int xelsim_remote_update_param(const char *resource, int parameter, uint32_t *value);

/* 7340 identity values: index 0 the card, 1..12 the modules. */
XELSIM_API int xelsim_xp_identity(const char *resource, int index, uint32_t *value);
XELSIM_API int xelsim_set_xp_identity(const char *resource, int index, uint32_t value);

/* ------------------------------------------------------------------------ */
/* Faults                                                                    */
/* ------------------------------------------------------------------------ */

/* Busy registers that can be held busy. */
typedef enum XelsimBusy {
    XELSIM_BUSY_SPI = 1,    /* SPI_STATUS bit 0 never clears */
    XELSIM_BUSY_XP = 2,     /* XP_BUSY never reads 0         */
    XELSIM_BUSY_STEP = 3,   /* XP_STEP_BUSY never reads 0    */
    XELSIM_BUSY_ID = 4      /* XP_ID_BUSY never reads 0      */
} XelsimBusy;
XELSIM_API int xelsim_fault_busy(const char *resource, XelsimBusy which, int on);
/* The busy register reads busy for the first reads reads after each start
 * of an action (SPI: each write of 0 to SPI_START), then idle; 0 ends it. */
XELSIM_API int xelsim_fault_busy_reads(const char *resource, XelsimBusy which, int reads);

/* Calls of op on resource (NULL: any) return status instead.  For register
 * accesses space (XELSIM_ANY_SPACE: any) and offset (XELSIM_ANY_OFFSET:
 * any; block moves match their first offset) select the accesses; other
 * calls ignore them.  A negative status fails the call without effect (a
 * failed single read delivers 0); a positive one lets it happen and
 * returns the warning.  skip matching calls pass first, then times calls
 * get status (times 0: every one after).  Faults of op FIND_RSRC need
 * resource NULL.  Returns -1 for a resource not in the chassis. */
#define XELSIM_ANY_OFFSET UINT64_MAX
#define XELSIM_ANY_SPACE 0xFFFFu
XELSIM_API int xelsim_fault_status(const char *resource, XelsimOp op, uint16_t space, uint64_t offset,
                                   int32_t status, int skip, int times);
/* viOpen of resource returns status (negative: no session; positive: the
 * session opens with that warning; 0 ends the fault). */
XELSIM_API int xelsim_fault_open(const char *resource, int32_t status);
/* viGetAttribute of attribute on sessions of resource returns status (a
 * warning still delivers the value, an error delivers nothing; 0 ends it). */
XELSIM_API int xelsim_fault_attribute(const char *resource, uint32_t attribute, int32_t status);
/* viOpenDefaultRM returns status (negative: no session; positive: a
 * session with that warning; 0 ends the fault). */
XELSIM_API void xelsim_fault_resource_manager(int32_t status);
/* Driver chain: bit of chain position word (0 is the near end, where words
 * enter) stuck at value (0 or 1; -1 ends it), so every word passing that
 * position leaves it with the bit forced, comes out wrong at the far end and
 * a loop-back test fails. */
XELSIM_API int xelsim_fault_chain_bit(const char *resource, int word, int bit, int value);
/* 7340: relay of module (0..11), driver (0..47), bit (0..7) stuck at state
 * (0 open, 1 closed; -1 frees it), as xelsim_xp_relays numbers them.  The
 * card's relay test and the relay views see the relay as stuck. */
XELSIM_API int xelsim_fault_stuck_relay(const char *resource, int module, int driver, int bit, int state);
/* Ends every fault. */
XELSIM_API void xelsim_fault_clear(void);

/* ------------------------------------------------------------------------ */
/* The shared chassis, power, relay wear and the relay journal               */
/* ------------------------------------------------------------------------ */

/* A chassis is private to its process unless the process attaches to a
 * shared chassis: one whose cards' state every attached process of the
 * machine sees and changes, register access by register access, as
 * programs share a real chassis.  A process attaches when the environment
 * variable XELSIM_SHARED names a shared chassis at its first use of the
 * simulator, when a chassis file says "shared", or by calling this
 * function.  name: a name ("lab": on Linux /dev/shm/xelsim-<uid>-lab, on
 * Windows a named mapping of the paging file) or, on Linux, a path of a
 * file to keep it in.  The first process that attaches sets up the cards
 * (the start-up chassis: XELSIM_CHASSIS, else the default chassis); later
 * ones take the cards there are.  NULL or "" goes back to a private chassis
 * (the start-up chassis, fresh).  Closes this process's VISA objects.
 * Returns 0, or -1 (a private chassis then) with the reason on stderr. */
XELSIM_API int xelsim_use_shared_chassis(const char *name);
/* 1 when the chassis is shared (its name or path copied into name, which
 * may be NULL; cut to nameSize bytes with its NUL), 0 when it is private. */
XELSIM_API int xelsim_chassis_shared(char *name, int nameSize);

/* Holds the chassis for this thread (every other thread and attached
 * process waits at its next access) until xelsim_chassis_unlock: a
 * sequence of accesses then meets no other.  Pairs nest. */
XELSIM_API void xelsim_chassis_lock(void);
XELSIM_API void xelsim_chassis_unlock(void);

/* Powers the chassis off and on, as its power switch does: every closed
 * relay drops open (an operation each, in the wear counts and the
 * journal), shift chains, registers, FIFOs and pending loads start afresh.
 * Kept: flash, 7340 identity values, relay wear, card properties and card
 * faults.  VISA sessions stay open. */
XELSIM_API void xelsim_power_cycle(void);
/* The id of the card's current power-on: a number that changes at every
 * power cycle (and differs between private chassis), so that a program can
 * tell whether the relays it knows of dropped open since.  0, or -1 for a
 * resource the chassis lacks. */
XELSIM_API int xelsim_power_on_id(const char *resource, uint64_t *id);

/* Relay wear: the operations (open to closed, closed to open) of each relay
 * since its card was made or its wear was reset; kept with the card's
 * non-volatile state (a shared chassis keeps it across processes and power
 * cycles).  Relays are numbered word * 32 + bit on driver-word cards (as
 * xelsim_relay numbers them) and (module * 48 + driver) * 8 + bit on the
 * 7340 (as xelsim_xp_relays).  xelsim_relay_wear gives one relay's count,
 * -1 for no such relay (on the 7340 word is module * 48 + driver).
 * xelsim_wear_counts copies at most max counts and returns the card's
 * number of relays (0 for a device without relays), or -1. */
XELSIM_API int64_t xelsim_relay_wear(const char *resource, int word, int bit);
XELSIM_API int xelsim_wear_counts(const char *resource, uint64_t *counts, int max);
/* The wear of the crosspoint relays as the matrix view lays them out:
 * cells[r * columns + c] is the operations of the relay that makes crosspoint
 * (or channel) r + 1, c + 1 (the 7340: its crosspoint relay, not the
 * isolation relay).  -1 for cards without a matrix (7360, 7920). */
typedef struct XelsimWearView {
    int rows;
    int columns;
    uint64_t cells[XELSIM_MAX_ROWS * XELSIM_MAX_COLUMNS];
} XelsimWearView;
XELSIM_API int xelsim_matrix_wear(const char *resource, XelsimWearView *view);
/* Sets the wear counts of a card (NULL: of every card) to 0. */
XELSIM_API int xelsim_reset_wear(const char *resource);

/* The relay journal: while a file is named, every relay change of this
 * process's accesses appends one JSON line to it (time, process, resource,
 * relay, the crosspoint or channel it serves, old and new state, and the
 * register access that moved it; see docs/simulator.md).  The environment
 * variable XELSIM_JOURNAL or a chassis file's "journal" names one at
 * start-up.  NULL stops it.  -1 for a file that cannot be opened. */
XELSIM_API int xelsim_set_journal(const char *path);

/* ------------------------------------------------------------------------ */
/* Time                                                                      */
/* ------------------------------------------------------------------------ */

/* The simulated chassis keeps time for the programs that run on it.  The
 * library's waits (a firmware update waits about 162 s, a flash
 * serial-number write about 12 s) go through xelsim_clock_sleep when the
 * VISA library in the process offers it -- a vendor's VISA does not, so its
 * waits stay real.  A wait of ms lasts ms x the time scale of real time:
 * the scale comes from XELSIM_TIME_SCALE at start (a number of 0 or more,
 * e.g. 0.01; 0 waits not at all; anything else or unset: 1) or from
 * xelsim_set_time_scale (-1 for a negative or absurd factor, left as it
 * was).  xelsim_clock_elapsed_ms is the simulated time waited so far in the
 * process (the sum of the ms asked for, whatever the scale), so a test can
 * run an update instantly and still check its waits. */
XELSIM_API void xelsim_clock_sleep(int ms);
XELSIM_API int xelsim_set_time_scale(double factor);
XELSIM_API double xelsim_time_scale(void);
XELSIM_API long long xelsim_clock_elapsed_ms(void);

/* ------------------------------------------------------------------------ */
/* Wires and nets                                                            */
/* ------------------------------------------------------------------------ */

/* A wire is a cable joining two channels of the chassis' cards with no relay
 * between them (a column of one 7340 to a row of the next).  Channels are
 * named as the relay cards name them: r1.., c1.. on matrix cards, ch1..
 * (p1.. on the 7390) and com on switch cards, any case.  xelsim_add_wire
 * returns -1 for a channel the chassis lacks, a channel wired already, or a
 * wire of a channel to itself.  Wires come from chassis files too ("wires");
 * a new chassis (reset, a chassis file, xelsim_clear) starts without the
 * wires of the old one.  xelsim_wire writes "RESOURCE/channel=RESOURCE/channel"
 * and returns its length. */
XELSIM_API int xelsim_add_wire(const char *resourceA, const char *channelA, const char *resourceB, const char *channelB);
XELSIM_API void xelsim_clear_wires(void);
XELSIM_API int xelsim_wire_count(void);
XELSIM_API int xelsim_wire(int index, char *text, int size);

/* The nets of the chassis now: the channels joined by crosspoints whose
 * whole path is closed (a 1 of the matrix view; a closed channel of a switch
 * card joins it to com) and by wires.  Text of one net a line, its channels
 * "RESOURCE/channel" sorted and separated by one space, the lines sorted;
 * only nets of two channels or more.  Writes at most size - 1 characters
 * and a NUL, and returns the length of the whole text (call again with a
 * larger buffer when it is size or more). */
XELSIM_API int xelsim_nets(char *text, int size);

#ifdef __cplusplus
}
#endif

#endif /* XELSIM_H */
