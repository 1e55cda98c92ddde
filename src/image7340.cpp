// The 7340's crosspoint states and module image: the point mapping through
// the location tables, each card's state with its image kept up to date
// point by point, and the crosspoint and switch blocks.
#include "image7340.h"

#include <cstring>
#include <initializer_list>

#include "registers.h"
#include "tables/location_tables.h"
#include "transfer.h"

extern "C" {
std::uint32_t array7340[xel::kPoints7340];
}

namespace xel {

DriverBits7340 relaystate7340[kModules7340][kDrivers7340];

namespace {

// ---------------------------------------------------------------------------
// The relays of a point, from the location tables

// The relays a point of module column c (0..10) and row r (0..31) closes in
// its module: the row's isolation relay, then the crosspoint.  A record
// naming no relay (a table overwritten by a caller) gives none.
struct PointRelays {
    int count;
    RelayBit relay[2];
};

void relaysOf(int r, int c, PointRelays &out) {
    out.count = 0;
    for (const RelayLocation &at : {isoLocationY7340[r][c], matrixLocation7340[r][c]}) {
        // The records count bits from 1.
        if (at.driver >= 0 && at.driver < kDrivers7340 && at.bit >= 1 && at.bit <= kBits7340)
            out.relay[out.count++] = {at.driver, at.bit - 1};
    }
}

// The tables as the card states were last counted with, and the relays of
// every point from them.  A caller may overwrite the exported tables (and
// XEL_Init fills them again): every crosspoint call compares them, and a
// change has each card's image counted again from its points.
struct SeenTables {
    RelayLocation iso[kRows7340][kModuleColumns7340];
    RelayLocation crosspoint[kRows7340][kModuleColumns7340];
};
SeenTables seenTables;
PointRelays pointRelays[kRows7340 * kModuleColumns7340];  // by cell: r * 11 + c
// The same as the drivers and bit masks a point closes (mask 0: none), for
// the bulk path.
struct PointMasks {
    std::uint8_t driver[2];
    std::uint8_t mask[2];
};
PointMasks pointMasks[kRows7340 * kModuleColumns7340];
unsigned tablesGeneration = 0;  // counts the changes seen; cards count from it

void refreshTables() {
    if (std::memcmp(seenTables.iso, isoLocationY7340, sizeof seenTables.iso) == 0 &&
        std::memcmp(seenTables.crosspoint, matrixLocation7340, sizeof seenTables.crosspoint) == 0)
        return;
    std::memcpy(seenTables.iso, isoLocationY7340, sizeof seenTables.iso);
    std::memcpy(seenTables.crosspoint, matrixLocation7340, sizeof seenTables.crosspoint);
    for (int r = 0; r < kRows7340; ++r) {
        for (int c = 0; c < kModuleColumns7340; ++c) {
            const int cell = r * kModuleColumns7340 + c;
            relaysOf(r, c, pointRelays[cell]);
            pointMasks[cell] = PointMasks{};
            for (int k = 0; k < pointRelays[cell].count; ++k) {
                pointMasks[cell].driver[k] = static_cast<std::uint8_t>(pointRelays[cell].relay[k].word);
                pointMasks[cell].mask[k] = static_cast<std::uint8_t>(1u << pointRelays[cell].relay[k].bit);
            }
        }
    }
    ++tablesGeneration;
}

// Where a point index lies: its module and its cell (row and module
// column) of the tables, worked out at compile time.
struct PointPlace {
    std::uint16_t cell;  // r * 11 + c
    std::uint8_t module;
};

struct PointPlaces {
    PointPlace place[kPoints7340];
    constexpr PointPlaces() : place{} {
        for (int i = 0; i < kPoints7340; ++i) {
            const int column = i % kColumns7340;
            place[i].cell = static_cast<std::uint16_t>(i / kColumns7340 * kModuleColumns7340 + column % kModuleColumns7340);
            place[i].module = static_cast<std::uint8_t>(column / kModuleColumns7340);
        }
    }
};
constexpr PointPlaces kPlaces;

// ---------------------------------------------------------------------------
// The crosspoint state of each card

// A card's points as array7340 holds them, and its module image: how many
// closed points need each relay, and the relays that some point needs.
struct CardPoints {
    std::uint32_t points[kPoints7340];
    std::uint16_t users[kModules7340][kDrivers7340][kBits7340];
    DriverBits7340 image[kModules7340][kDrivers7340];
    unsigned generation;  // of the tables the users were counted with
};

CardPoints cardPoints[kSlotCount];
int mirroredSlot = -1;  // the card whose state array7340 holds; -1: none yet

// A closed point (delta 1) or one opened (delta -1) in the card's image.
void countPoint(CardPoints &card, int index, int delta) {
    const PointPlace place = kPlaces.place[index];
    const int module = place.module;
    const PointRelays &relays = pointRelays[place.cell];
    for (int k = 0; k < relays.count; ++k) {
        const RelayBit at = relays.relay[k];
        std::uint16_t &users = card.users[module][at.word][at.bit];
        users = static_cast<std::uint16_t>(users + delta);
        card.image[module][at.word].set(at.bit, users != 0 ? 1u : 0u);
    }
}

// The card's image counted from its points with the current tables.
void recount(CardPoints &card) {
    std::memset(card.users, 0, sizeof card.users);
    std::memset(card.image, 0, sizeof card.image);
    for (int i = 0; i < kPoints7340; ++i)
        if (card.points[i] != 0) countPoint(card, i, 1);
    card.generation = tablesGeneration;
}

// Point i of the card takes the value state.
void setPoint(CardPoints &card, int i, std::uint32_t state) {
    const bool wasClosed = card.points[i] != 0, closed = state != 0;
    card.points[i] = state;
    if (closed != wasClosed) countPoint(card, i, closed ? 1 : -1);
}

// What array7340 holds taken in as the card's points (the card array7340
// mirrors: a caller may have written there since).
void takeInMirror(CardPoints &card) {
    if (card.generation != tablesGeneration) {
        std::memcpy(card.points, array7340, sizeof card.points);
        recount(card);
        return;
    }
    if (std::memcmp(card.points, array7340, sizeof card.points) == 0) return;
    for (int i = 0; i < kPoints7340; ++i)
        if (card.points[i] != array7340[i]) setPoint(card, i, array7340[i]);
}

// The card's state, with array7340 made its mirror.
CardPoints &pointsOf(const Card &card) {
    refreshTables();
    CardPoints &points = cardPoints[card.slot];
    if (mirroredSlot != card.slot) {
        // The card array7340 held keeps what a caller wrote there; until a
        // first 7340 comes, array7340 is the state that card starts from.
        if (mirroredSlot >= 0) {
            takeInMirror(cardPoints[mirroredSlot]);
            std::memcpy(array7340, points.points, sizeof array7340);
        }
        mirroredSlot = card.slot;
    }
    takeInMirror(points);
    return points;
}

}  // namespace

void clearPoints7340(const Card &card) {
    CardPoints &points = pointsOf(card);
    std::memset(array7340, 0, sizeof array7340);
    std::memset(points.points, 0, sizeof points.points);
    std::memset(points.users, 0, sizeof points.users);
    std::memset(points.image, 0, sizeof points.image);
}

void storePoint7340(const Card &card, int row, int column, std::uint32_t state) {
    CardPoints &points = pointsOf(card);
    const int i = (row - 1) * kColumns7340 + (column - 1);
    array7340[i] = state;
    setPoint(points, i, state);
}

void loadImage7340(const Card &card) {
    std::memcpy(relaystate7340, cardPoints[card.slot].image, sizeof relaystate7340);
}

// ---------------------------------------------------------------------------
// The module image

void clearImage7340() { std::memset(relaystate7340, 0, sizeof relaystate7340); }

void setPoint7340(int row, int column, std::uint32_t state) {
    const int c = (column - 1) % kModuleColumns7340;
    const int module = (column - 1) / kModuleColumns7340;
    PointRelays relays;
    relaysOf(row - 1, c, relays);
    for (int k = 0; k < relays.count; ++k) relaystate7340[module][relays.relay[k].word].set(relays.relay[k].bit, state);
}

void closePoint7340(int index) { setPoint7340(index / kColumns7340 + 1, index % kColumns7340 + 1, 1); }

namespace {
// Closes the set points first.. of one bitmap word; counts the relays it
// closed that were open.
inline __attribute__((always_inline)) int closeWord(std::uint32_t bits, int first) {
    int closed = 0;
    for (; bits != 0; bits &= bits - 1u) {
        const PointPlace place = kPlaces.place[first + __builtin_ctz(bits)];
        DriverBits7340 *module = relaystate7340[place.module];
        const PointMasks &m = pointMasks[place.cell];
        for (int k = 0; k < 2; ++k) {
            std::uint8_t &driver = module[m.driver[k]].bits;
            closed += (m.mask[k] & ~driver) != 0 ? 1 : 0;
            driver = static_cast<std::uint8_t>(driver | m.mask[k]);
        }
    }
    return closed;
}
}  // namespace

int closePoints7340(const std::uint32_t *bitmap, int points) {
    refreshTables();
    int closed = 0;
    const int whole = points / 32;
    for (int w = 0; w < whole; ++w)
        if (bitmap[w] != 0) closed += closeWord(bitmap[w], 32 * w);
    if (points % 32 != 0) closed += closeWord(bitmap[whole] & ((1u << (points % 32)) - 1u), 32 * whole);
    return closed;
}

// ---------------------------------------------------------------------------
// The blocks

namespace {
// Bits 8g..8g+7 of a block word from driver bits b of four drivers.
std::uint32_t blockWord(const DriverBits7340 &b0, const DriverBits7340 &b1, const DriverBits7340 &b2,
                        const DriverBits7340 &b3) {
    return std::uint32_t{b0.bits} | std::uint32_t{b1.bits} << 8 | std::uint32_t{b2.bits} << 16 |
           std::uint32_t{b3.bits} << 24;
}
}  // namespace

void buildBlock7340(std::uint32_t *block) {
    for (int driver = kDrivers7340 - 1; driver >= 0; --driver)
        for (int m = 0; m < kModules7340; m += 4)  // the word's first module
            *block++ = blockWord(relaystate7340[m][driver], relaystate7340[m + 1][driver],
                                 relaystate7340[m + 2][driver], relaystate7340[m + 3][driver]);
}

int sendBlock7340(ViSession vi, const std::uint32_t *block) {
    constexpr int kBusyTries = 500;
    // A failing access ends the send with its status.
    if (const ViStatus s = write32(vi, reg::BAR0, reg::XP_LOAD, 1); s < 0) return s;
    ViUInt32 words[kBlockWords7340];
    for (int j = 0; j < kBlockWords7340; ++j) words[j] = block[j];
    if (const ViStatus s = viMoveOut32(vi, reg::BAR0, reg::XP_DATA, kBlockWords7340, words); s < 0) return s;
    const int waited = waitFor(vi, reg::BAR0, reg::XP_BUSY, 0, kBusyTries);
    return waited < 0 ? waited : 0;
}

void holdImage7340(const Card &card) {
    std::uint32_t relays[kHeldWords] = {};
    for (int m = 0; m < kModules7340; ++m)
        for (int d = 0; d < kDrivers7340; ++d) {
            const int relay = (m * kDrivers7340 + d) * kBits7340;
            relays[relay / 32] |= static_cast<std::uint32_t>(relaystate7340[m][d].bits) << (relay % 32);
        }
    holdRelays(card.slot, relays, kHeldWords);
}

namespace {
// A block the card took in: loaded, and applied unless it stayed busy.
bool blockTaken(int status) { return status >= 0 || status == XEL_ERR_TIMEOUT; }
}  // namespace

int blockTransfer7340(const Card &card) {
    std::uint32_t block[kBlockWords7340];
    buildBlock7340(block);
    const int sent = sendBlock7340(card.vi, block);
    if (blockTaken(sent)) holdImage7340(card);
    return sent;
}

void buildSwitchBlock7340(std::uint32_t *block) {
    for (const DriverBits7340 *module : relaystate7340)
        for (int top = kDrivers7340 - 1; top >= 0; top -= 4)  // the word's highest driver
            *block++ = blockWord(module[top], module[top - 1], module[top - 2], module[top - 3]);
}

int sendSwitchBlock7340(ViSession vi) {
    std::uint32_t block[kBlockWords7340];
    buildSwitchBlock7340(block);
    // A failing write ends the send with its status (the card applies a
    // block only once it has all of its words).
    ViStatus last = write32(vi, reg::BAR0, reg::XP_LOAD, 1);
    for (int j = 0; j < kBlockWords7340 && last >= 0; ++j) last = write32(vi, reg::BAR0, reg::XP_DATA, block[j]);
    return last;
}

}  // namespace xel
