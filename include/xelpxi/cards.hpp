// xelpxi/cards.hpp - the card catalogue: every card type of the family as
// data, for the programs above the C interface.
//
// One row per card type (XEL_TYPE_*): its model code and name, how its relays
// are named (rows and columns, or channels and com), the bitmap of
// XEL_OpMatrix, the 7340's modules, and which operations and capabilities
// the type has.  The command, the panel, the signal layer (libxelpxi++), the
// Python package and the benchmarks read the family from here; none of them
// keeps a table of its own.  Header-only and constexpr, C++17:
//
//     #include <xelpxi/cards.hpp>
//
//     for (const xelpxi::CardType &t : xelpxi::card_types())
//         if (t.has(xelpxi::Capability::relay_test)) std::cout << t.model << "\n";
//     const xelpxi::CardType *t = xelpxi::card_type_of_model(0x001B);  // 7350K
//
// The C library and the simulated chassis keep their own descriptions of a
// type (how it is driven, how the hardware is wired), on purpose written
// apart from this one; a test holds the three against each other.
#ifndef XELPXI_CARDS_HPP
#define XELPXI_CARDS_HPP

#include <cstddef>
#include <cstdint>

#include "XelPxi.h"

namespace xelpxi {

// How the relays of a type are named and laid out in its XEL_OpMatrix bitmap.
enum class CardLayout {
    none,      // no relay path (the 7360, the 7920)
    matrix,    // rows r1.. and columns c1..; bitmap point (r-1) * columns + (c-1)
    channels,  // channels ch1.. and com; bitmap point i is channel i + 1 (but see unmapped_first)
    points,    // numbered relays p1.. and com, reached through the bitmap only
};

// The operations that have a path on a type, and what else it offers.  An
// operation without its capability returns XEL_ERR_UNSUPPORTED or does
// nothing and returns 0 (the library's behaviour page lists which).
enum class Capability : std::uint32_t {
    initialise = 1u << 0,         // XEL_Init sets the card up
    clear = 1u << 1,              // XEL_ClearAll opens every relay
    clear_on_close = 1u << 2,     // XEL_CloseSpecifiedCard opens every relay first
    switching = 1u << 3,          // XEL_OpSwitch
    switch_delay = 1u << 4,       // XEL_OpSwitchDelay (the caller paces the words)
    staging = 1u << 5,            // XEL_SetMatrixData / XEL_WriteMatrixData
    bulk_matrix = 1u << 6,        // XEL_OpMatrix: the whole card from a bitmap
    crosspoint_relay = 1u << 7,   // XEL_OpCrosspointState: a crosspoint relay alone
    crosspoints = 1u << 8,        // XEL_OpCrosspoint / XEL_OpCrosspointEX (module image)
    line_relays = 1u << 9,        // row, column and LT relays of the sub-units
    ma_relays = 1u << 10,         // MA relays
    dc_power = 1u << 11,          // DC-power relays
    fpga_version = 1u << 12,      // XEL_GetFGPAVersion
    identity_store = 1u << 13,    // serial and hardware numbers
    slow_identity = 1u << 14,     // identity writes rewrite flash records (seconds)
    module_identity = 1u << 15,   // the modules' own serial and hardware numbers
    online_update = 1u << 16,     // XEL_OnlineUpdate
    self_test = 1u << 17,         // XEL_SelfTest
    module_presence = 1u << 18,   // XEL_BoardInPlaceInfo
    temperature = 1u << 19,       // XEL_GetTemperature
    relay_test = 1u << 20,        // XEL_RelaySelfTest, module by module
    engine_test = 1u << 21,       // XEL_Test7340
};

constexpr Capability operator|(Capability a, Capability b) {
    return static_cast<Capability>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Every capability, in the order of their bits, with its name ("relay_test").
struct CapabilityName {
    Capability capability;
    const char *name;
};
inline constexpr CapabilityName kCapabilityNames[] = {
    {Capability::initialise, "initialise"},
    {Capability::clear, "clear"},
    {Capability::clear_on_close, "clear_on_close"},
    {Capability::switching, "switching"},
    {Capability::switch_delay, "switch_delay"},
    {Capability::staging, "staging"},
    {Capability::bulk_matrix, "bulk_matrix"},
    {Capability::crosspoint_relay, "crosspoint_relay"},
    {Capability::crosspoints, "crosspoints"},
    {Capability::line_relays, "line_relays"},
    {Capability::ma_relays, "ma_relays"},
    {Capability::dc_power, "dc_power"},
    {Capability::fpga_version, "fpga_version"},
    {Capability::identity_store, "identity_store"},
    {Capability::slow_identity, "slow_identity"},
    {Capability::module_identity, "module_identity"},
    {Capability::online_update, "online_update"},
    {Capability::self_test, "self_test"},
    {Capability::module_presence, "module_presence"},
    {Capability::temperature, "temperature"},
    {Capability::relay_test, "relay_test"},
    {Capability::engine_test, "engine_test"},
};

constexpr const char *to_string(Capability capability) {
    for (const CapabilityName &c : kCapabilityNames)
        if (c.capability == capability) return c.name;
    return "";
}

// "matrix", ...
constexpr const char *to_string(CardLayout layout) {
    switch (layout) {
    case CardLayout::matrix:
        return "matrix";
    case CardLayout::channels:
        return "channels";
    case CardLayout::points:
        return "points";
    case CardLayout::none:
        break;
    }
    return "none";
}

// Where the relay that makes each crosspoint or channel sits among the
// card's relays (the crosspoint or channel relay itself; the segment, bus,
// row and isolation relays a path also needs serve many cells and are not
// named here).  Relays are numbered as XEL_GetRelayImage, the signal layer's
// relay counts and the simulator's wear number them: word * 32 + bit, on the
// 7340 ((module - 1) * 48 + driver) * 8 + bit.
struct CrosspointRelays {
    // Row words: the crosspoints of row r are word r - 1, columns
    // 1..lower_columns from bit 0 and the others from bit 16 (0: a table).
    int lower_columns;
    // Else the relay of each cell, row by row (channels: channel by
    // channel); with modules, of one module's rows x module columns, the same
    // in every module, whose relays follow module_relays a module.
    const std::uint16_t *table;
    int module_relays;
};

namespace detail_cards {
// 7361: channels 1..12 are bits 27 down to 16 of word 0, 13..24 of word 1, ...
inline constexpr std::uint16_t kRelays7361[] = {
     27,  26,  25,  24,  23,  22,  21,  20,  19,  18,  17,  16,
     59,  58,  57,  56,  55,  54,  53,  52,  51,  50,  49,  48,
     91,  90,  89,  88,  87,  86,  85,  84,  83,  82,  81,  80,
    123, 122, 121, 120, 119, 118, 117, 116, 115, 114, 113, 112,
};
// 7370K: two halves of 6 rows, each column of a half a group of seven bits
// of one word (the upper half: six crosspoints, then the column relay; the
// lower half, words + 6: the column relay, then six crosspoints).
inline constexpr std::uint16_t kRelays7370K[] = {
      0,   7,  32,  39,  64, 102, 128, 135, 160, 167,
      1,   8,  33,  40,  65, 103, 129, 136, 161, 168,
      2,   9,  34,  41,  66, 104, 130, 137, 162, 169,
      3,  10,  35,  42,  67, 105, 131, 138, 163, 170,
      4,  11,  36,  43,  68, 106, 132, 139, 164, 171,
      5,  12,  37,  44,  69, 107, 133, 140, 165, 172,
    193, 200, 225, 232, 257, 295, 321, 328, 353, 360,
    194, 201, 226, 233, 258, 296, 322, 329, 354, 361,
    195, 202, 227, 234, 259, 297, 323, 330, 355, 362,
    196, 203, 228, 235, 260, 298, 324, 331, 356, 363,
    197, 204, 229, 236, 261, 299, 325, 332, 357, 364,
    198, 205, 230, 237, 262, 300, 326, 333, 358, 365,
};
// 7362 (channels 15 and 16 included, which its bulk write keeps closed).
inline constexpr std::uint16_t kRelays7362[] = {
      9,   6,  14,   1,  11,   4,  12,   3,  13,   2,  10,   7,  34,   0,
      8,   5,  36,  15,  32,  39,  43,  40,  38,  44,  41,  37,  45,  42,
};
// 7363: the 7362's board, its channels 17..28 as 15..26, 16 and 15 as 27 and 28.
inline constexpr std::uint16_t kRelays7363[] = {
      9,   6,  14,   1,  11,   4,  12,   3,  13,   2,  10,   7,  34,   0,
     36,  15,  32,  39,  43,  40,  38,  44,  41,  37,  45,  42,   5,   8,
};
// 7390: relays p1..p110.
inline constexpr std::uint16_t kRelays7390[] = {
    129, 128, 111, 100,  99,  96,  68,  66,  45,  44,
     41,  40,  39,  36,  33,   9,  12,  15,   5,   2,
    167, 166, 143, 142, 130,  97,  70,  67,  64,  47,
     46,  42,  38,  35,  32,  10,  13,   7,   4,   1,
     72,  73,  74, 168, 131,  98,  71,  79,  78,  69,
     65,  43,  37,  34,   8,  11,  14,   6,   3,   0,
     77,  76,  75, 169, 139, 107, 110, 109, 108, 106,
    101, 102, 103, 192, 141, 132, 140, 135, 134, 133,
    136, 137, 138, 193, 160, 161, 165, 164, 163, 162,
    197, 198, 199, 194, 170, 171, 175, 174, 173, 172,
    202, 201, 200, 196, 195, 203, 207, 206, 205, 204,
};
// 7340: one module, 32 rows x 11 columns: driver * 8 + bit.
inline constexpr std::uint16_t kRelays7340[] = {
      7,   6,   5,   4,   3,   2, 380, 379, 378, 377, 376,
     15,  14,  13,  12,  11,  10, 381, 383, 382, 368, 369,
      0,   1,   8,   9,  23, 375, 374, 373, 372, 370, 371,
     22,  21,  20,  19,  18,  17, 361, 360, 362, 363, 364,
     16,  31,  30,  29,  28, 365, 367, 366, 354, 353, 352,
     27,  26,  24,  25,  39,  38, 359, 358, 357, 356, 355,
     37,  36,  35,  34,  33, 345, 344, 346, 347, 349, 348,
     32,  47,  46,  45,  44,  43, 351, 350, 336, 337, 338,
     42,  40,  41,  55,  54, 343, 342, 341, 340, 339, 329,
     53,  52,  51,  50,  49,  48, 328, 330, 331, 332, 333,
     63,  62,  61,  60,  59, 335, 334, 323, 322, 321, 320,
     71,  70,  69,  58,  56,  57, 312, 327, 326, 325, 324,
     68,  67,  66,  65,  64, 319, 317, 316, 315, 314, 313,
     78,  79,  77,  76,  75,  74, 318, 307, 306, 305, 304,
     87,  86,  85,  72,  73, 297, 296, 308, 311, 310, 309,
     84,  83,  82,  81,  80,  95, 303, 301, 300, 299, 298,
     94,  93,  92,  91,  90, 292, 291, 290, 289, 288, 302,
    103, 102, 101, 100,  88,  89, 281, 280, 295, 294, 293,
     99,  98,  97,  96, 111, 282, 286, 287, 285, 284, 283,
    110, 109, 108, 107, 106, 104, 276, 275, 274, 272, 273,
    119, 118, 117, 116, 105, 266, 265, 264, 279, 278, 277,
    115, 114, 113, 112, 127, 126, 270, 271, 269, 268, 267,
    125, 124, 123, 122, 120, 261, 260, 259, 258, 256, 257,
    135, 134, 133, 132, 131, 121, 250, 249, 248, 263, 262,
    130, 129, 128, 143, 142, 254, 255, 253, 252, 251, 240,
    141, 140, 139, 138, 136, 137, 245, 244, 243, 242, 241,
    151, 150, 149, 148, 147, 235, 234, 233, 232, 247, 246,
    146, 145, 144, 159, 158, 157, 238, 239, 237, 236, 224,
    156, 155, 154, 152, 153, 230, 229, 228, 227, 226, 225,
    167, 166, 165, 164, 163, 162, 219, 218, 216, 217, 231,
    161, 160, 175, 174, 173, 222, 223, 221, 220, 209, 208,
    183, 172, 171, 170, 168, 169, 214, 213, 212, 211, 210,
};
}  // namespace detail_cards

struct CardType {
    int type;                 // XEL_TYPE_*
    std::uint16_t model_code; // PCI model code
    const char *model;        // model name, "7350K"
    CardLayout layout;
    int rows;                 // matrix: rows; else 0
    int columns;              // matrix: columns; channels, points: how many; none: 0
    const char *prefix;       // channels: "ch", points: "p"; else ""
    int bitmap_words;         // words XEL_OpMatrix reads (0: no bitmap)
    int bitmap_points;        // points of that bitmap
    int unmapped_first;       // channels unmapped_first and unmapped_first + 1 have no bitmap point (0: none)
    int staged_columns;       // the columns or channels XEL_SetMatrixData takes (0: all of them)
    int modules;              // 7340: modules of the card, module m (from 1) holding
    int module_columns;       //   columns (m-1) * module_columns + 1 .. m * module_columns; else 0
    Capability capabilities;
    CrosspointRelays crosspoint_relays;

    constexpr bool has(Capability c) const {
        return (static_cast<std::uint32_t>(capabilities) & static_cast<std::uint32_t>(c)) ==
               static_cast<std::uint32_t>(c);
    }
    // Whether the type has channels a path can join (matrix, channels, points).
    constexpr bool switches() const { return layout != CardLayout::none; }
    // The module (from 1) of a 7340 column (from 1); 0 for other types or a
    // column outside the card.
    constexpr int module_of_column(int column) const {
        if (module_columns == 0 || column < 1 || column > columns) return 0;
        return (column - 1) / module_columns + 1;
    }
};

namespace detail_cards {
using C = Capability;
constexpr Capability kDriverBasics = C::initialise | C::clear | C::clear_on_close;
constexpr Capability kFlashIdentity = C::identity_store | C::slow_identity | C::fpga_version;
}  // namespace detail_cards

// The catalogue, in type order (row k holds type k + 1).
inline constexpr CardType kCardTypes[] = {
    // type, model code, model, layout, rows, columns, prefix,
    // bitmap words, bitmap points, unmapped first, staged columns, modules, module columns, capabilities,
    // crosspoint relays
    {XEL_TYPE_7350, 0x001A, "7350", CardLayout::matrix, 8, 26, "", 7, 208, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::switch_delay | Capability::staging |
         Capability::bulk_matrix | Capability::crosspoint_relay | Capability::line_relays | Capability::ma_relays,
     {13, nullptr, 0}},
    {XEL_TYPE_7360, 0x031A, "7360", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0, Capability{},
     {0, nullptr, 0}},
    {XEL_TYPE_7361, 0x031B, "7361", CardLayout::channels, 0, 48, "ch", 2, 48, 0, 0, 0, 0,
     Capability::switching | Capability::staging | Capability::bulk_matrix,
     {0, detail_cards::kRelays7361, 0}},
    {XEL_TYPE_7370K, 0x041A, "7370K", CardLayout::matrix, 12, 10, "", 4, 120, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         Capability::ma_relays | Capability::dc_power,
     {0, detail_cards::kRelays7370K, 0}},
    {XEL_TYPE_7350K, 0x001B, "7350K", CardLayout::matrix, 8, 28, "", 7, 224, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::online_update | Capability::self_test,
     {14, nullptr, 0}},
    {XEL_TYPE_7362, 0x031C, "7362", CardLayout::channels, 0, 28, "ch", 1, 26, 15, 26, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::self_test,
     {0, detail_cards::kRelays7362, 0}},
    {XEL_TYPE_7363, 0x031D, "7363", CardLayout::channels, 0, 28, "ch", 1, 28, 0, 0, 0, 0,
     Capability::initialise | Capability::clear | Capability::switching | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::self_test,
     {0, detail_cards::kRelays7363, 0}},
    {XEL_TYPE_7920, 0x091A, "7920", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0,
     Capability::initialise | Capability::clear,
     {0, nullptr, 0}},
    {XEL_TYPE_7340, 0x021A, "7340", CardLayout::matrix, 32, 132, "", 132, 4224, 0, 0, 12, 11,
     Capability::initialise | Capability::clear | Capability::switching | Capability::bulk_matrix |
         Capability::crosspoints | Capability::fpga_version | Capability::identity_store |
         Capability::module_identity | Capability::self_test | Capability::module_presence |
         Capability::temperature | Capability::relay_test | Capability::engine_test,
     {0, detail_cards::kRelays7340, 48 * 8}},
    {XEL_TYPE_7351K, 0x011B, "7351K", CardLayout::matrix, 4, 16, "", 2, 64, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test,
     {16, nullptr, 0}},
    {XEL_TYPE_7390, 0x061A, "7390", CardLayout::points, 0, 110, "p", 4, 110, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test,
     {0, detail_cards::kRelays7390, 0}},
    {XEL_TYPE_7351, 0x001C, "7351", CardLayout::matrix, 4, 16, "", 2, 64, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test,
     {16, nullptr, 0}},
};

inline constexpr int kCardTypeCount = static_cast<int>(sizeof kCardTypes / sizeof kCardTypes[0]);

namespace detail_cards {
constexpr bool rowsInTypeOrder() {
    for (int i = 0; i < kCardTypeCount; ++i)
        if (kCardTypes[i].type != i + 1) return false;
    return true;
}
constexpr bool bitmapsHoldTheirPoints() {
    for (const CardType &t : kCardTypes)
        if (t.bitmap_points > 32 * t.bitmap_words) return false;
    return true;
}
}  // namespace detail_cards
static_assert(detail_cards::rowsInTypeOrder(), "row k of the catalogue holds type k + 1");
static_assert(detail_cards::bitmapsHoldTheirPoints(), "every bitmap holds its points");

// The whole catalogue, for range-for.
struct CardTypeList {
    constexpr const CardType *begin() const { return kCardTypes; }
    constexpr const CardType *end() const { return kCardTypes + kCardTypeCount; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(kCardTypeCount); }
};
constexpr CardTypeList card_types() { return {}; }

// The row of a type, or nullptr for a number that is no type (0 included).
constexpr const CardType *card_type(int type) {
    return type >= 1 && type <= kCardTypeCount ? &kCardTypes[type - 1] : nullptr;
}

// The row of a PCI model code, or nullptr (also for the family's devices
// without a type, model codes 0x0007 and 0x0711).
constexpr const CardType *card_type_of_model(std::uint32_t model_code) {
    for (const CardType &t : kCardTypes)
        if (t.model_code == model_code) return &t;
    return nullptr;
}

// The row of a model name ("7350K", exactly as written), or nullptr.
constexpr const CardType *card_type_named(const char *model) {
    for (const CardType &t : kCardTypes) {
        const char *a = t.model, *b = model;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == '\0' && *b == '\0') return &t;
    }
    return nullptr;
}

// The PCI vendors of the family's cards.
inline constexpr std::uint16_t kFamilyVendors[] = {0x10EE, 0x002D};
constexpr bool is_family_vendor(std::uint32_t vendor_id) {
    for (std::uint16_t v : kFamilyVendors)
        if (v == vendor_id) return true;
    return false;
}

// The point of XEL_OpMatrix's bitmap (bit i % 32 of word i / 32) that closes
// a crosspoint (matrix: row and column from 1) or a channel or relay (row
// ignored, column from 1).  -1 for a relay outside the card; -2 for the
// channels that have no point (the 7362's 15 and 16, which its bulk write
// keeps closed).
constexpr int bitmap_point(const CardType &t, int row, int column) {
    switch (t.layout) {
    case CardLayout::matrix:
        if (row < 1 || row > t.rows || column < 1 || column > t.columns) return -1;
        return (row - 1) * t.columns + (column - 1);
    case CardLayout::channels:
    case CardLayout::points:
        if (column < 1 || column > t.columns) return -1;
        if (t.unmapped_first == 0 || column < t.unmapped_first) return column - 1;
        if (column <= t.unmapped_first + 1) return -2;
        return column - 3;
    case CardLayout::none:
        break;
    }
    return -1;
}

// The relay that makes a crosspoint (matrix: row and column from 1) or a
// channel or relay (row ignored, column from 1), numbered as
// CrosspointRelays says; -1 for a cell outside the card or a type without
// relays.  Read only: the cells of a wear map (docs/relay-life.md).
constexpr int crosspoint_relay(const CardType &t, int row, int column) {
    const CrosspointRelays &relays = t.crosspoint_relays;
    if (t.layout == CardLayout::none || column < 1 || column > t.columns) return -1;
    if (t.layout != CardLayout::matrix) return relays.table != nullptr ? relays.table[column - 1] : -1;
    if (row < 1 || row > t.rows) return -1;
    if (relays.lower_columns > 0)
        return (row - 1) * 32 + (column <= relays.lower_columns ? column - 1 : 16 + column - relays.lower_columns - 1);
    if (relays.table == nullptr) return -1;
    if (t.module_columns == 0) return relays.table[(row - 1) * t.columns + column - 1];
    const int module = t.module_of_column(column) - 1;
    return module * relays.module_relays + relays.table[(row - 1) * t.module_columns + (column - 1) % t.module_columns];
}

// The rated life of a card type's relays, in operations (open to closed or
// closed to open), against which the life used is reckoned
// (docs/relay-life.md): 10^8 for every type -- reed relays switched
// unloaded, an assumption, as no card documents its relays' rating.
// Overridable per model or card in the store folder's rated-life.conf.
constexpr std::uint64_t rated_relay_operations(const CardType &) { return 100000000ull; }

}  // namespace xelpxi

#endif  // XELPXI_CARDS_HPP
