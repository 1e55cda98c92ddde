// xelpxi.hpp - the signal layer of the XelPxi relay cards, in C++17.
//
// The C interface (XelPxi.h) switches relays; this layer switches signals.
// A program names channels ("r3", "c12", "ch7", "com"), connects and
// disconnects paths between them, asks whether a path is possible, marks
// source and configuration channels and reads back what is connected.  It
// stands on the C interface only and links libXelPxi.so.1.
//
//     #include <xelpxi/xelpxi.hpp>
//
//     xelpxi::Card card("PXI1::1::INSTR");       // opens and joins the card's
//                                                 // paths (initialises it when
//                                                 // no program holds one)
//     card.set_source_channel("r1");
//     card.connect("r1", "c7");                   // DMM on row 1 to pin 7
//     if (card.can_connect("r2", "c7") == xelpxi::PathCapability::path_available)
//         card.connect("r2", "c7");
//     card.wait_for_debounce(std::chrono::milliseconds(100));
//     for (const auto &[a, b] : card.connections()) std::cout << a << "->" << b << "\n";
//
// Channel names (case-insensitive; the layer answers in lower case)
//
//     Type    Model   Channels                         A relay joins
//     1       7350    r1..r8,  c1..c26                 row and column
//     5       7350K   r1..r8,  c1..c28                 row and column
//     4       7370K   r1..r12, c1..c10                 row and column
//     9       7340    r1..r32, c1..c132                row and column
//     10      7351K   r1..r4,  c1..c16                 row and column
//     12      7351    r1..r4,  c1..c16                 row and column
//     3       7361    ch1..ch48, com                   channel and com
//     7       7363    ch1..ch28, com                   channel and com
//     6       7362    ch1..ch28, com                   channel and com
//     11      7390    p1..p110, com                    point and com
//     2, 8    7360, 7920   none: every path call throws Error (-9)
//
//   Rows and columns count from 1 as the C interface counts them (on the
//   7350 the card's rows and columns as XEL_OpSwitch takes them).  The
//   7390's points are the 110
//   points of its bitmap, p1 being point 0; its wiring is unknown to the
//   library, so the layer treats every point as joining one common node
//   "com" (a source check can then refuse a path the card would allow, never
//   allow one it would not).
//
// Paths
//
//   A path joins two channels.  On matrix cards a row-to-column path is one
//   crosspoint with the relays its signal needs (segment, bus, row and
//   isolation relays); a row-to-row path goes through a free configuration
//   column (r1 -> c10 -> r2: two crosspoints) and a column-to-column path
//   through a free configuration row.  On switch cards a path joins a channel
//   to com.  The layer keeps the set of connected paths of each card and
//   sends the card, on every change, the union of their relays in one
//   whole-card transfer (XEL_OpMatrix, which opens every relay no path
//   needs), so connecting or disconnecting one path never breaks another
//   path that shares a row, segment, bus or isolation relay.  The 7362,
//   whose XEL_OpMatrix always closes channels 15 and 16, gets the same
//   state through its channel operations (XEL_SetMatrixData for channels
//   1..26, then XEL_WriteMatrixData, or XEL_OpSwitch where channel 27 or
//   28 changes: a change of both is two transfers in one direction).
//
// Several programs on one card
//
//   The paths on a card are the machine's: every program's Card for the card
//   (C++, Python, the xelpxi command, the panel) sees and keeps every other
//   program's paths, with their owners (connection_details); sources and
//   configuration channels are the card's; every change sends the union of
//   every program's paths.  A program disconnects its own and orphaned
//   paths (another's with everyone); a path whose process ended stays,
//   orphaned.  initialise(force) opens every relay, naming other programs'
//   paths unless forced; reserve() keeps others from changing the card
//   until its Reservation ends (at the latest with the process).  The state
//   lives in a small file per card under /dev/shm/xelpxi-<uid>
//   (XELPXI_STATE_DIR, XELPXI_STATE_GROUP; a private simulated chassis: in
//   the process), under one robust process-shared lock.  Lock order: a
//   Card's mutex, then the card's machine-wide lock, then the C library's
//   locks.  docs/cpp-api.md has the rules, the file format and what a kill,
//   a power cycle and a reboot do.
//
// Break before make
//
//   A change that opens some relays and closes others (disconnect_multiple,
//   connect_multiple, a route list) first sends the state without the paths
//   that go, then the state with the paths that come: two transfers, opens
//   before closes.  A change that only closes or only opens is one transfer.
//
// Debounce
//
//   Every relay change starts the card's settling time (default
//   kDefaultSettlingTime, 5 ms, for every type: the cards' relay data gives
//   no figure); is_debounced() is true once it has passed.  Time comes from
//   the layer's clock (xelpxi/testing.hpp replaces it in tests).
//
// Threads
//
//   One Card may be used from several threads: every member function takes
//   the card's mutex, so calls on one card run one at a time and each sees
//   the paths the previous one left.  Calls on different Cards run in
//   parallel, down to their register accesses: the layer holds no lock of
//   its own around the C library, which runs operations on different cards
//   in parallel and those on one card one after another
//   (docs/threads-and-faults.md).  A firmware update holds its own card
//   only: connecting, reading or opening another card goes on meanwhile.
//   Firmware updates wait for each other, as the library's progress lines
//   of every card come on the one standard output.  Moving or destroying a
//   Card while another thread uses it is not allowed.  A program may call
//   the C interface directly from other threads as well, but not on a card
//   a Card holds (its relays would no longer be the Card's paths).
//
// Errors
//
//   Every negative status of the C library becomes an xelpxi::Error carrying
//   the status, the library's message (XEL_GetErrorMessage) and, for a VISA
//   status, its standard name.  A path that cannot be connected becomes a
//   PathError carrying the capability that refused it.  A call that throws
//   leaves the card's paths and its relays as they were, unless the card
//   itself failed during a transfer (the Error says which status).
#ifndef XELPXI_XELPXI_HPP
#define XELPXI_XELPXI_HPP

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xelpxi/update_progress.hpp"

#if defined(_WIN32)
#  define XELPXI_CPP_API
#else
#  define XELPXI_CPP_API __attribute__((visibility("default")))
#endif

namespace xelpxi {

// ---------------------------------------------------------------------------
// Library, cards of the chassis

// The C library's version text ("1.0.1344").
XELPXI_CPP_API std::string library_version();

// Relay life (docs/relay-life.md): the folder of the store of relay counts
// (set_relay_life_directory, else $XELPXI_DATA_DIR, else
// $XDG_DATA_HOME/xelpxi, else ~/.local/share/xelpxi); "" goes back to the
// default.  flush_relay_counts writes what is counted now (the layer does
// so within a second anyway); false when the store cannot take it.
XELPXI_CPP_API std::string relay_life_directory();
XELPXI_CPP_API void set_relay_life_directory(const std::string &directory);
XELPXI_CPP_API bool flush_relay_counts();


struct CardInfo {
    std::string resource;      // VISA resource name, "PXI1::5::INSTR"
    std::string model;         // model name as the search reports it ("7350K")
    int type = 0;              // card type (XEL_TYPE_*), 0 for a model without one
    std::uint16_t vendor_id = 0;
    std::uint16_t model_code = 0;
};

// The library's search (XEL_FindRsrc), as values.  An empty chassis (the
// VISA "resource not found" status) gives an empty list; other negative
// statuses throw Error.
XELPXI_CPP_API std::vector<CardInfo> find_cards();

// The name VISA resolves a resource name to, by which the layer knows a card
// whatever its spelling: "pxi1::1" and "PXI0::1-1::INSTR" are
// "PXI1::1::INSTR".  The name in upper case when VISA cannot tell.  Throws
// Error for a name holding a NUL character.
XELPXI_CPP_API std::string resource_name(const std::string &name);

// The channel names of a card type, in the order Card::channels() gives them
// (rows, then columns; or channels, then com).  Empty for types without
// switching and for unknown types.
XELPXI_CPP_API std::vector<std::string> channel_names(int type);

// ---------------------------------------------------------------------------
// Errors

class XELPXI_CPP_API Error : public std::runtime_error {
public:
    // what(): "<context>: <text> (<code>[ <VISA name>])"; context may be
    // empty.  text is the library's message of the code, or for a standard
    // VISA status the standard's meaning ("Timeout expired before operation
    // completed."), where the library only says "Unknown Error by VISA API".
    Error(int code, const std::string &context);
    // An error the layer found itself, before any call into the library:
    // code() is 0 and what() is the text.
    explicit Error(const std::string &text);

    // The status of the C library (negative), or 0 for an error of the layer.
    int code() const noexcept { return code_; }
    // XEL_GetErrorMessage of the code ("Time Out.", "Unknown Error by VISA
    // API" for VISA statuses); empty for an error of the layer.
    const std::string &library_message() const noexcept { return message_; }
    // The VISA status's standard name ("VI_ERROR_TMO"), or "" when the code is
    // none (the library's own codes -1..-16 and the layer's 0).
    const std::string &visa_name() const noexcept { return visa_name_; }

private:
    int code_;
    std::string message_;
    std::string visa_name_;
};

// Throws Error(status, context) for a negative status; returns it otherwise.
XELPXI_CPP_API int check(int status, const std::string &context);

// What can_connect says of a path (the IVI switch class's capabilities).
enum class PathCapability {
    path_available,         // connect would succeed
    path_exists,            // the path is connected
    path_unsupported,       // a name the card lacks, or a pair no relay joins
                            // (row to row, column to column without a free
                            // configuration channel; channel to channel)
    resource_in_use,        // the configuration channel the path needs (or the
                            // only ones there are) already carry another path
    source_conflict,        // the path would join two source channels,
                            // directly or through connected paths
    channel_not_available,  // an endpoint is a configuration channel
};

// "path_available", ...
XELPXI_CPP_API const char *to_string(PathCapability capability);

// A path that connect or a route list refused: the capability that refused
// it and the route ("r1->c2").
class XELPXI_CPP_API PathError : public Error {
public:
    PathError(PathCapability capability, std::string route, const std::string &text);
    PathCapability capability() const noexcept { return capability_; }
    const std::string &route() const noexcept { return route_; }

private:
    PathCapability capability_;
    std::string route_;
};

// ---------------------------------------------------------------------------
// Route lists

using Route = std::pair<std::string, std::string>;

// Parses a route list in the IVI syntax: routes "a->b" joined by ';'
// (whitespace around names ignored, an empty list gives no route, a
// trailing ';' is allowed).  Names come back as written.  Throws Error
// naming the first malformed route.
XELPXI_CPP_API std::vector<Route> parse_routes(std::string_view routes);

// ---------------------------------------------------------------------------
// Scanning (docs/scanning.md)

// How a scan moves from one step's paths to the next's.
enum class ScanMode {
    break_before_make,  // the previous step's paths open (and settle) before the new ones close
    break_after_make,   // the new paths close (and settle) before the previous step's open
    none,               // the previous step's paths stay; a step is one transfer
};
// What starts each step after the first.
enum class ScanTrigger {
    immediate,  // the scan delay after the previous step settled
    software,   // Card::send_software_trigger()
    external,   // a condition the program provides (configure_scan_trigger's callable)
};
XELPXI_CPP_API const char *to_string(ScanMode mode);        // "break_before_make", ...
XELPXI_CPP_API const char *to_string(ScanTrigger trigger);  // "immediate", ...

// One path of a scan list step: a->b, or ~a->b to disconnect it.
struct ScanPath {
    std::string a;
    std::string b;
    bool disconnect = false;
};
// One step of a scan list: its paths in groups ('&' joins paths of a group,
// "&&" starts a group that waits for the previous one to settle), and its
// text as the list gives it after ranges are expanded ("r1->c3 & r2->c9").
struct ScanListStep {
    std::vector<std::vector<ScanPath>> groups;
    std::string text;
};
// Parses a scan list: steps ended by ';', paths "a->b" joined by '&' or
// "&&", '~' before a path to disconnect it, and ranges ("r1->c1:8" is eight
// steps, r1->c1 to r1->c8; the ranges of one step advance together and must
// be of one length).  Names come back as written.  Throws Error naming the
// step and its text.  Names are resolved and paths checked by
// Card::configure_scan_list.
XELPXI_CPP_API std::vector<ScanListStep> parse_scan_list(std::string_view list);

// A step of a running scan whose relays have settled.
struct ScanAdvance {
    int index = 0;             // the step's place in the list, from 0
    long long count = 0;       // steps settled since initiate_scan, this one included
    std::vector<Route> paths;  // the card's paths at this step, as connections() gives them
};

// Where a scan is.
struct ScanStatus {
    bool scanning = false;
    long long steps = 0;    // steps settled since the last initiate_scan
    int last_index = -1;    // index of the last settled step, -1 before the first
    bool aborted = false;   // the last scan ended by abort_scan (or close)
    std::string failure;    // why the last scan stopped on its own, when it failed; else empty
};

// A scan that stopped on a failure: the card refused a transfer (code() is
// its status), a trigger did not come within its timeout (XEL_ERR_TIMEOUT),
// or the scan-advanced callback threw (code() 0).  what() names the step,
// its text and where the relays stand.
class XELPXI_CPP_API ScanError : public Error {
public:
    ScanError(int code, const std::string &text, int step, std::string step_text, std::string relays);
    int step() const noexcept { return step_; }                         // index of the failing step
    const std::string &step_text() const noexcept { return step_text_; }
    // Where the relays stand: "as the failing closing transfer left them", ...
    const std::string &relays() const noexcept { return relays_; }

private:
    int step_;
    std::string step_text_;
    std::string relays_;
};

// ---------------------------------------------------------------------------
// Firmware update progress

// UpdateProgress (xelpxi/update_progress.hpp): the parser of the library's
// progress lines, header-only so that tools without the layer can read them.

// Standard output of the process, captured line by line while it lives: file
// descriptor 1 goes to a pipe, a reader thread hands every complete line
// (without its line end) to on_line, and the destructor restores standard
// output and hands over a last unterminated line.  Whatever any thread of
// the process writes to standard output in that time is captured.
class XELPXI_CPP_API StdoutLines {
public:
    explicit StdoutLines(std::function<void(const std::string &line)> on_line);
    ~StdoutLines();
    StdoutLines(const StdoutLines &) = delete;
    StdoutLines &operator=(const StdoutLines &) = delete;

    // Writes text to the standard output that was there before the capture.
    void write_original(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Identity and self tests

// The identity of a card as values.  A field the card type does not have, or
// whose value is not stored, is empty.
struct ModuleIdentity {
    int slot = 0;                                 // 1..12
    std::optional<std::uint32_t> serial_number;   // empty when unset
    std::string hardware_number;                  // "2.5", from its own value; empty when unset
    std::uint32_t identity_value = 0;             // raw: serial * 100 + hardware
    bool present = false;                         // its presence loop is closed
};

struct Identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t model_code = 0;
    std::optional<std::string> fpga_version;      // "1.03"
    std::optional<std::uint32_t> serial_number;   // empty when unset or not kept
    std::optional<std::string> hardware_number;   // "2.5"
    std::optional<float> temperature;             // 7340, degrees
    std::vector<ModuleIdentity> modules;          // 7340: slots 1..12
};

struct SelfTestResult {
    bool passed = false;
    std::string text;   // the card's text: "SelfTest Pass!", "SelfTest Fail!", ...
};

// The relay test of one 7340 module, with its verdict.
struct RelayTestResult {
    int module = 0;
    std::array<std::uint32_t, 33> words{};        // the card's result words, one a phase
    bool passed = false;                          // every word equals a good module's
    std::vector<int> differing_words;             // indices of the words that differ
};

// The 33 result words of a good 7340 module (docs/self-test.md): word 0
// 0x00000005, words 1 and 2 0x00155555, words 3..32 0x16155555.
XELPXI_CPP_API std::array<std::uint32_t, 33> good_module_relay_words();
// The verdict on a module's words against a good module's.
XELPXI_CPP_API RelayTestResult judge_relay_test(int module, const std::array<std::uint32_t, 33> &words);

// ---------------------------------------------------------------------------
// Cards

// The settling time of a card until set_settling_time.
inline constexpr std::chrono::microseconds kDefaultSettlingTime{5000};
// The longest settling time set_settling_time takes: one day.
inline constexpr std::chrono::microseconds kMaxSettlingTime{86'400'000'000LL};

// Tag of the Card constructor that opens a card without initialising it.
struct KeepRelays {
    explicit KeepRelays() = default;
};
inline constexpr KeepRelays keep_relays{};

// Tag of the calls that reach other programs' paths (disconnect, take_over).
struct Everyone {
    explicit Everyone() = default;
};
inline constexpr Everyone everyone{};

// A program that connected a path or reserved a card.
struct Owner {
    long pid = 0;             // its process id (0: unknown)
    std::string program;      // its program name ("python3", "xelpxi")
    std::string label;        // what it set with Card::set_owner_label, or ""
    unsigned uid = 0;         // its user
};

// A path on a card with who connected it.
struct Connection {
    Route route;              // endpoints as connected, lower case
    Owner owner;
    bool mine = false;        // connected by this process
    bool orphaned = false;    // its process has ended: the path stays until
                              // some program disconnects or takes it over
};

// Who holds a card, read from its machine-wide state without opening the
// card (for a program that must not touch a card others use, such as the
// xelpxi command's register-level commands and its tour).
struct CardHolders {
    std::vector<Connection> paths;     // every path on the card with its owner
    std::optional<Owner> reservation;  // a living program's reservation
    std::string state_file;            // "" when the card has no state
};
// Nothing (no paths, no reservation) for a card without a state, and for a
// card of a private simulated chassis that this process holds no Card of.
// Throws Error for a state file that cannot be trusted.
XELPXI_CPP_API CardHolders card_holders(const std::string &resource);

class Card;
namespace detail {
struct CardAccess;  // the layer's own units: a switch system's routes
}

// One reset of a relay's count (Card::reset_relay_count).
struct RelayReset {
    std::string relay;                 // "3.17"
    std::uint64_t operations_before = 0;
    std::string at;                    // UTC, "2026-12-19T00:25:00Z"
    std::string reason;
};

// One card's record in the store (relay_records).
struct RelayRecord {
    std::string model;
    std::string serial;    // empty: kept by its resource
    std::string resource;  // the resource of a card without a serial number, else ""
    std::string first_seen, last_seen;                                // UTC
    std::map<std::string, std::uint64_t> counts;                      // relays that moved
    std::vector<std::pair<std::string, std::uint64_t>> history;       // (UTC, the card's operations then)
    std::vector<RelayReset> resets;
    std::uint64_t rated_operations = 0;                               // rated-life.conf, else the type's
};
// Every card of the store (after writing this process's counts), most
// operations first; empty when there is no store.  Throws Error for a store
// that cannot be read.
XELPXI_CPP_API std::vector<RelayRecord> relay_records();

// A card's relay counts laid out as its cells (docs/relay-life.md): a cell
// per crosspoint (rows x columns) or, on a switch card, per channel (one
// row), each the operations of the relay that makes it
// (xelpxi::crosspoint_relay in the card catalogue).  On the simulated
// chassis the cells equal the simulator's wear view (xelsim_matrix_wear) for
// what the layer moved.
struct WearMap {
    int rows = 0;
    int columns = 0;
    std::vector<std::string> relays;    // row by row: the relay of each cell ("1.2"; "" for none)
    std::vector<std::uint64_t> counts;  // row by row: its operations
};
// From counts as relay_counts() and RelayRecord::counts give them (a relay
// missing from them never moved) of a card of type (XEL_TYPE_*).  Empty
// (0 x 0) for a type without cells.
XELPXI_CPP_API WearMap wear_map(int type, const std::map<std::string, std::uint64_t> &relay_counts);

struct ReservationLink;

// A card's reservation by this program (Card::reserve): while it lives,
// other programs may read the card but not change it.  It ends with its
// destructor, release(), the close of its Card, or the end of the process.
// Movable; a moved-from Reservation holds nothing.
class XELPXI_CPP_API Reservation {
public:
    Reservation() = default;
    ~Reservation();
    Reservation(Reservation &&other) noexcept;
    Reservation &operator=(Reservation &&other) noexcept;
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    // Ends the reservation (nothing when it has ended).
    void release();
    bool active() const;

private:
    friend class Card;
    std::shared_ptr<ReservationLink> link_;
};

class XELPXI_CPP_API Card {
public:
    // Opens the card (XEL_OpenSpecifiedCard) and joins its machine-wide
    // state: the paths every program of the machine (of this user, or of a
    // shared group) holds on it.  When no program holds a path there and no
    // other program has reserved the card, the card is initialised
    // (XEL_Init: every relay open; a type the library has no initialisation
    // for, the 7360 and 7361, is opened without); otherwise it is left as it
    // is and the Card knows every path.  A card is identified by the name
    // VISA resolves its resource name to and by its vendor and model code:
    // "pxi1::1" and "PXI0::1-1::INSTR" are the card PXI1::1::INSTR.  One Card
    // per card in a process: while a Card holds it (not closed, released or
    // moved away), another Card of the same card throws Error before it
    // touches it; so does a name holding a NUL character.  Throws Error when
    // the open or the initialisation fails (the card is then closed again),
    // or when the card's state file cannot be trusted (the Error names the
    // file and says what to do).
    explicit Card(const std::string &resource);
    // Opens the card and joins its state without initialising it
    // (Card(resource, keep_relays)): its relays stay as they are.  When the
    // card has a state (some program used it since the machine started), the
    // Card knows every path, as above.  When it has none, the card may hold
    // relays closed by a program of an earlier boot or by the C interface:
    // the Card then knows no path (initialised() is false), and its first
    // relay change (connect, a route list, disconnect_all) initialises the
    // card first, every relay open; disconnect_all then sends nothing else.
    Card(const std::string &resource, KeepRelays);

    // close(), with errors swallowed; call close() to see them.
    ~Card();

    Card(Card &&other) noexcept;
    Card &operator=(Card &&other) noexcept;  // closes the card it held first
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Disconnects this program's paths (one transfer of the paths the
    // others keep), ends its reservation, then closes the card
    // (XEL_CloseSpecifiedCard, which on the 7350, 7370K, 7350K, 7362, 7351K,
    // 7390 and 7351 opens every relay of the card).  When other programs
    // still hold paths on the card the library's close is not called (it
    // would open their relays): the handle stays with the library until the
    // process ends.  A closed card (or one moved from) throws Error on every
    // other call; close() again does nothing.
    void close();
    // Gives the card up without touching it: this program's paths stay
    // connected (orphaned once the process ends, see connection_details) and
    // its session stays open (for a program that leaves paths connected when
    // it ends, such as the xelpxi command).  Returns the handle; the Card is
    // then as one moved from.
    unsigned long release();

    const std::string &resource() const;
    const std::string &model() const;   // "7350K"
    int type() const;                   // XEL_TYPE_*
    // False while nobody initialised the card since its state began (a Card
    // opened with keep_relays on a card without a state) until something
    // initialises it (a relay change, a self test, initialise()): until then
    // the layer knows no path the card may hold.
    bool initialised() const;
    unsigned long handle() const;       // the C interface's handle (XelHandle)
    int rows() const;                   // 0 for switch cards and cards without switching
    int columns() const;                // matrix: columns; switch cards: channels (without com)

    // ---- channels and paths -------------------------------------------------

    // Every channel name of the card (the table above); empty for the 7360
    // and 7920.
    std::vector<std::string> channels() const;

    // Connects a path (either order of names), owned by this program.
    // Every program's paths count: the card's new state is the union of
    // them all.  Throws PathError unless can_connect(a, b) is
    // path_available, Error when the card fails or another program has
    // reserved it; either way nothing changes.
    void connect(const std::string &a, const std::string &b);
    // Disconnects a connected path (either order) of this program or an
    // orphaned one.  Throws PathError for a path that is not connected
    // (capability path_available), Error for another living program's path.
    void disconnect(const std::string &a, const std::string &b);
    // Disconnects a connected path whoever connected it.
    void disconnect(const std::string &a, const std::string &b, Everyone);
    // Disconnects every path of this program (one transfer; nothing when it
    // has none).
    void disconnect_all();
    // Disconnects every path of the card, every program's.
    void disconnect_all(Everyone);
    // Makes an orphaned path this program's (with everyone: any program's).
    // Throws PathError for a path that is not connected, Error for a living
    // program's path without everyone.
    void take_over(const std::string &a, const std::string &b);
    void take_over(const std::string &a, const std::string &b, Everyone);

    // Initialises the card (XEL_Init, or every relay opened on types without
    // it): every path of every program goes.  Throws Error naming the other
    // programs' paths when there are any, unless force.  Throws Error when
    // another program has reserved the card, force or not.
    void initialise(bool force = false);

    PathCapability can_connect(const std::string &a, const std::string &b) const;

    // Every path on the card, of every program, endpoints as connect was
    // given them (lower case), in the order they were connected.
    std::vector<Route> connections() const;
    // The same paths with who connected them.
    std::vector<Connection> connection_details() const;
    // The label this program's paths and reservations carry ("sequencer").
    void set_owner_label(const std::string &label);

    // Reserves the card for this program: until the Reservation ends, other
    // programs may read the card but every change they try throws Error
    // naming this one.  Throws Error when another living program holds a
    // reservation.  Reserving again while reserved nests.
    Reservation reserve();
    // The program that holds a reservation of the card (this one included).
    std::optional<Owner> reserved_by() const;

    // Where the card's machine-wide state is kept ("" when in this process's
    // memory: a card of a private simulated chassis).
    std::string state_file() const;
    // What happened to the card's paths that no program did: "the card was
    // power-cycled since these paths were made (2 paths dropped)"; "" when
    // nothing did.  Cleared by the next path change.
    std::string notice() const;

    // The channels of a connected path from a to b: {"r1", "c7"}, or through
    // a configuration channel {"r1", "c10", "r2"}.  Throws PathError when
    // the path is not connected.
    std::vector<std::string> path(const std::string &a, const std::string &b) const;

    // Route lists ("r1->c2; r3->c4"), atomic: every route is checked against
    // the paths as they will be (a list's own routes included) before the
    // card is touched; a list with a bad route changes nothing and throws
    // PathError naming it (route()).  connect_multiple sends one transfer,
    // disconnect_multiple one transfer.  A list that names no route ("",
    // " ; ") throws PathError (path_unsupported, route() empty): an empty
    // list is taken for a mistake, not for nothing to do.
    void connect_multiple(const std::string &routes);
    void disconnect_multiple(const std::string &routes);
    // Break before make in one call: disconnects one list and connects
    // another, the opens first, then the closes (two transfers).
    void reroute(const std::string &disconnect_routes, const std::string &connect_routes);

    // A source channel carries a signal of its own: no path may join two
    // sources.  Throws PathError for a configuration channel.
    void set_source_channel(const std::string &channel, bool source = true);
    bool is_source_channel(const std::string &channel) const;
    // A configuration channel is no endpoint; it carries one row-to-row (or
    // column-to-column) path.  Matrix cards only.  Throws PathError for a
    // channel that is an endpoint of a connected path or a source, and for
    // clearing one that carries a path.
    void set_configuration_channel(const std::string &channel, bool configuration = true);
    bool is_configuration_channel(const std::string &channel) const;

    // ---- debounce -------------------------------------------------------------

    // 0 to kMaxSettlingTime (one day); throws Error for other values.
    void set_settling_time(std::chrono::microseconds settling_time);
    std::chrono::microseconds settling_time() const;
    // True when the settling time has passed since the last relay change.
    bool is_debounced() const;
    // Waits until debounced; throws Error(XEL_ERR_TIMEOUT) when the timeout
    // passes first (at once for a timeout of 0 or less; a timeout beyond the
    // clock's range waits as long as it takes).
    void wait_for_debounce(std::chrono::milliseconds timeout) const;

    // ---- identity ---------------------------------------------------------------

    // Every identity value the card has.
    Identity identity() const;
    // FPGA version text (XEL_GetFGPAVersion); throws Error(-9) for types
    // without one.
    std::string fpga_version() const;
    // Temperature of a 7340 (XEL_GetTemperature).
    float temperature() const;
    // Writes the serial and hardware numbers (XEL_SetCardSN; about 12 s on
    // flash-record cards) / of a 7340 module (XEL_SetSlotSN).
    void set_serial_number(const std::string &serial_number, const std::string &hardware_number);
    void set_module_serial_number(int slot, const std::string &serial_number, const std::string &hardware_number);

    // ---- self tests and update -------------------------------------------------

    // The card's self test (XEL_SelfTest).  The test initialises the card;
    // the connected paths (every program's) are sent again after it.  Throws
    // Error when other programs hold paths on the card (their relays would
    // open during the test), unless force.
    SelfTestResult self_test(bool force = false);
    // The relay test of a 7340 module (1..12, XEL_RelaySelfTest) with its
    // verdict.  Every relay is opened before the test (a closed path would
    // change the words) and the connected paths are sent again after it.
    // Throws Error when other programs hold paths, unless force.
    RelayTestResult relay_self_test(int module, bool force = false);
    // Loads an FPGA image into the card's flash (XEL_OnlineUpdate; at least
    // 162 s).  Standard output of the whole process is redirected while it
    // runs (StdoutLines): the library's progress lines go to progress (when
    // given) and not to standard output; other lines are passed on to
    // standard output.  progress is called on the capture's reader thread
    // while the update holds this card, so it must not call this Card (that
    // would wait for the update's end, which waits for it), nor another
    // Card that is itself waiting to update; other Cards may be called.
    // Updates of several cards run one after another (each waits for the
    // capture of standard output); other calls on other cards do not wait.
    // An exception from progress ends the calls and is thrown again once the
    // update is over (the library's update cannot be stopped; a failed
    // update's Error comes first).  Returns the bytes programmed; throws
    // Error for a negative status (-1: the image could not be opened or
    // read or is too large; -9: the type has no update).
    long long update_firmware(const std::string &image_path,
                              std::function<void(const UpdateProgress &)> progress = {});

    // ---- relay life (docs/relay-life.md) ----------------------------------------

    // The operations (open to closed, closed to open) of every relay that has
    // moved, by relay name ("word.bit" as the card's driver words number its
    // relays; the 7340: word (module - 1) * 48 + driver), counted from every
    // change the layer made on the card, by every program of the user, since
    // the card's record began (or the relay's reset).  Empty for a card
    // without relays.
    std::map<std::string, std::uint64_t> relay_counts() const;
    // One relay's operations (0 for one that never moved); throws Error for a
    // name the card has no relay of.
    std::uint64_t relay_count(const std::string &relay) const;
    // Sets a relay's count to 0 (the relay was replaced), recorded in the
    // store with the date, the count it had and the reason (not empty).
    // Throws Error when the store cannot take it.
    void reset_relay_count(const std::string &relay, const std::string &reason);
    // The rated life of the card's relays, in operations: the card's line
    // (MODEL/SERIAL) or its model's in rated-life.conf of the store folder,
    // else the catalogue's xelpxi::rated_relay_operations.
    std::uint64_t rated_relay_operations() const;
    // Every reset of the card's record, oldest first.
    std::vector<RelayReset> relay_resets() const;
    // Whose counts these are: "7350K serial 1234", or "7350 at PXI1::4::INSTR
    // (no serial number)".
    std::string relay_identity() const;

    // ---- scanning (docs/scanning.md) ------------------------------------------

    // Sets the list the next initiate_scan runs and its mode.  The whole list
    // is checked against the card's paths, sources and configuration
    // channels as the scan will meet them (every transfer of every step, the
    // wrap of a continuous scan included): an unknown channel, an
    // unsupported path, a source conflict or a path already connected
    // throws PathError naming the step and its text, and nothing moves.
    // initiate_scan checks it again.  Throws Error while a scan runs.
    void configure_scan_list(const std::string &list, ScanMode mode = ScanMode::break_before_make);
    // The same, with the list's names resolved through names first: it gives
    // the card's channel of a name (a switch system's endpoint, say; see
    // xelpxi::system_scan_names in xelpxi/system_scan.hpp), or std::nullopt
    // for a name that is a channel of the card itself.
    void configure_scan_list(const std::string &list, ScanMode mode,
                             std::function<std::optional<std::string>(const std::string &name)> names);
    // What starts each step after the first, and the scan delay: the least
    // time a step is held after it settled, before its next trigger counts.
    void configure_scan_trigger(ScanTrigger trigger, std::chrono::microseconds scan_delay = {});
    // An external trigger: before each step after the first the scan (on its
    // own thread) calls wait_for_trigger(timeout), which returns true once
    // the program's condition holds, false when the timeout passed (the scan
    // then stops with a ScanError, XEL_ERR_TIMEOUT).  abort_scan takes
    // effect when it returns.
    void configure_scan_trigger(std::function<bool(std::chrono::milliseconds timeout)> wait_for_trigger,
                                std::chrono::milliseconds timeout, std::chrono::microseconds scan_delay = {});
    // A continuous scan starts the list again after its last step (the wrap
    // waits for a trigger like any other step) until abort_scan.
    void set_continuous_scan(bool continuous);
    // Called on the scan's thread once each step's relays have settled; the
    // scan goes on when it returns.  It may read the card (connections(),
    // scan_status()) and call abort_scan(); other calls that change the card
    // throw Error (the card is busy scanning).  An exception from it stops
    // the scan (ScanError, code 0).
    void on_scan_advanced(std::function<void(const ScanAdvance &)> callback);
    // Starts the configured scan on a thread of its own and returns.  The
    // first step starts at once; each later one on its trigger.  While the
    // scan runs, every call that would change the card's paths, sources,
    // configuration channels or relays throws Error ("busy scanning");
    // reading calls answer as usual.  Throws PathError (see
    // configure_scan_list) or Error (no list, or a scan already running)
    // without moving anything.
    void initiate_scan();
    // As initiate_scan, for a program that follows the scan step by step:
    // each step's paths are held until next_scan_step is called for the
    // following one (then the scan delay and trigger count as usual).
    void initiate_followed_scan();
    // The next settled step of a followed scan, releasing the one returned
    // before; std::nullopt once the scan has ended (aborted, or its last
    // step released).  Throws ScanError when the scan failed, Error
    // (XEL_ERR_TIMEOUT) when no step settled within the timeout.
    std::optional<ScanAdvance> next_scan_step(std::chrono::milliseconds timeout);
    // Starts the next step of a scan with the software trigger.  A trigger
    // sent while a step is still moving or settling is kept for the next one
    // (they count up).  Throws Error when no scan runs or its trigger is not
    // software.
    void send_software_trigger();
    // Stops a running scan at the next point between transfers (never
    // within one) and waits for it; nothing when no scan runs.  The relays
    // stay as the scan left them: connections() tells which paths.  From the
    // scan-advanced callback it only asks for the stop.
    void abort_scan();
    bool is_scanning() const;
    // Waits until the scan has ended: returns for a finished or aborted
    // scan (at once when none runs), throws ScanError when it failed, Error
    // (XEL_ERR_TIMEOUT) when it still runs when the timeout passes.
    void wait_for_scan_complete(std::chrono::milliseconds timeout) const;
    ScanStatus scan_status() const;

    struct State;  // opaque: the layer's own

private:
    friend struct detail::CardAccess;
    std::unique_ptr<State> state_;
};

}  // namespace xelpxi

#endif  // XELPXI_XELPXI_HPP
