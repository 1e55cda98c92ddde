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
    // bitmap words, bitmap points, unmapped first, staged columns, modules, module columns, capabilities
    {XEL_TYPE_7350, 0x001A, "7350", CardLayout::matrix, 8, 26, "", 7, 208, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::switch_delay | Capability::staging |
         Capability::bulk_matrix | Capability::crosspoint_relay | Capability::line_relays | Capability::ma_relays},
    {XEL_TYPE_7360, 0x031A, "7360", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0, Capability{}},
    {XEL_TYPE_7361, 0x031B, "7361", CardLayout::channels, 0, 48, "ch", 2, 48, 0, 0, 0, 0,
     Capability::switching | Capability::staging | Capability::bulk_matrix},
    {XEL_TYPE_7370K, 0x041A, "7370K", CardLayout::matrix, 12, 10, "", 4, 120, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         Capability::ma_relays | Capability::dc_power},
    {XEL_TYPE_7350K, 0x001B, "7350K", CardLayout::matrix, 8, 28, "", 7, 224, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::online_update | Capability::self_test},
    {XEL_TYPE_7362, 0x031C, "7362", CardLayout::channels, 0, 28, "ch", 1, 26, 15, 26, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::staging | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::self_test},
    {XEL_TYPE_7363, 0x031D, "7363", CardLayout::channels, 0, 28, "ch", 1, 28, 0, 0, 0, 0,
     Capability::initialise | Capability::clear | Capability::switching | Capability::bulk_matrix |
         detail_cards::kFlashIdentity | Capability::self_test},
    {XEL_TYPE_7920, 0x091A, "7920", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0,
     Capability::initialise | Capability::clear},
    {XEL_TYPE_7340, 0x021A, "7340", CardLayout::matrix, 32, 132, "", 132, 4224, 0, 0, 12, 11,
     Capability::initialise | Capability::clear | Capability::switching | Capability::bulk_matrix |
         Capability::crosspoints | Capability::fpga_version | Capability::identity_store |
         Capability::module_identity | Capability::self_test | Capability::module_presence |
         Capability::temperature | Capability::relay_test | Capability::engine_test},
    {XEL_TYPE_7351K, 0x011B, "7351K", CardLayout::matrix, 4, 16, "", 2, 64, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test},
    {XEL_TYPE_7390, 0x061A, "7390", CardLayout::points, 0, 110, "p", 4, 110, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test},
    {XEL_TYPE_7351, 0x001C, "7351", CardLayout::matrix, 4, 16, "", 2, 64, 0, 0, 0, 0,
     detail_cards::kDriverBasics | Capability::switching | Capability::bulk_matrix | detail_cards::kFlashIdentity |
         Capability::online_update | Capability::self_test},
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

// The rated life of a card type's relays, in operations (open to closed or
// closed to open), against which the life used is reckoned
// (docs/relay-life.md): 10^8 for every type -- reed relays switched
// unloaded, an assumption, as no card documents its relays' rating.
// Overridable per model or card in the store folder's rated-life.conf.
constexpr std::uint64_t rated_relay_operations(const CardType &) { return 100000000ull; }

}  // namespace xelpxi

#endif  // XELPXI_CARDS_HPP
