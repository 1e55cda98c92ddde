// Switch operations and staged matrix data.
//
// The topology of each switching card type is data plus a small rule: which
// relays one request moves (the crosspoint and the relays that carry its
// signal path), and how the operation sends the card's words afterwards.
#include "switching.h"

#include <cstddef>
#include <initializer_list>

#include "registers.h"
#include "sessions.h"
#include "tables/location_tables.h"

namespace xel::switching {
namespace {

// ---------------------------------------------------------------------------
// Relay sets

// The relays one request moves: entries word.bit of the card's driver image,
// or for the 7340 driver.bit (bit from 0) of one module of relaystate7340.
struct RelaySet {
    static constexpr int kMax = 6;
    struct Relay {
        int word;
        int bit;
    };
    int count = 0;
    Relay relay[kMax] = {};
    int module = 0;  // 7340 only

    void add(int word, int bit) { relay[count++] = {word, bit}; }
};

// r is row - 1; column and channel count from 1.
using Rule = void (*)(int r, int column, RelaySet &set);

struct Topology {
    int type;
    int rows;     // row range 1..rows; 0: the row is not examined (switch cards)
    int columns;  // column or channel range 1..columns
    Rule rule;
    bool moduleImage = false;  // relays are in relaystate7340 (7340)
};

// ---------------------------------------------------------------------------
// 7350 and 7350K: 8 rows.  Row r's crosspoints are bits of word r: the lower
// columns from bit 0, the upper columns from bit 16.  Each half of a row is
// two segments of up to seven columns with a segment relay each (the two bits
// after the half's columns).  Column relays are in word 9 (rows 1..4) or 8
// (rows 5..8), at the crosspoint's bit; row relays in word 10.
constexpr int kSegmentColumns = 7;
constexpr int kUpperHalfBit = 16;
constexpr int kRowRelayWord = 10;

struct RowRelays {
    int count;
    int offset[3];  // row relays 10.(r + offset)
};

struct SegmentedMatrix {
    int lowerColumns;  // columns of the lower half of a row word
    RowRelays lower;   // row relays of a lower-half crosspoint
    RowRelays upper;   // and of an upper-half crosspoint
};

constexpr SegmentedMatrix k7350{13, {1, {0}}, {3, {8, 16, 24}}};
constexpr SegmentedMatrix k7350K{14, {0, {}}, {1, {0}}};
// Staged 7350K requests of the upper half also close 10.(r + 16).
constexpr SegmentedMatrix k7350KStaged{14, {0, {}}, {2, {0, 16}}};

void segmented(const SegmentedMatrix &m, int r, int column, RelaySet &set) {
    const bool upper = column > m.lowerColumns;
    const int local = upper ? column - m.lowerColumns : column;  // 1.. within the half
    const int base = upper ? kUpperHalfBit : 0;
    const int bit = base + local - 1;
    const int segmentRelay = base + m.lowerColumns + (local > kSegmentColumns ? 1 : 0);
    const int columnRelayWord = r < 4 ? 9 : 8;
    set.add(r, bit);
    set.add(columnRelayWord, bit);
    set.add(r, segmentRelay);
    const RowRelays &rows = upper ? m.upper : m.lower;
    for (int i = 0; i < rows.count; ++i) set.add(kRowRelayWord, r + rows.offset[i]);
}

// ---------------------------------------------------------------------------
// 7351K and 7351: 4 rows by 16 columns.  Crosspoints r.(column - 1); the
// row's relays in word 6, one for columns 1..8 and one for 9..16; column
// relays in word 5 (shared by rows 1 and 2) or 4 (rows 3 and 4).  The 7351K
// has four relays per row in word 6: the two outer column groups (1..4 and
// 13..16) also need a second one.
constexpr int kRowRelayWord7351 = 6;

void quadMatrix(int rowRelaysPerRow, int r, int column, RelaySet &set) {
    const int half = column <= 8 ? 0 : 1;
    set.add(r, column - 1);
    set.add(kRowRelayWord7351, rowRelaysPerRow * r + half);
    if (rowRelaysPerRow == 4) {
        if (column <= 4) set.add(kRowRelayWord7351, 4 * r + 2);
        if (column >= 13) set.add(kRowRelayWord7351, 4 * r + 3);
    }
    set.add(r < 2 ? 5 : 4, column - 1);
}

// ---------------------------------------------------------------------------
// Switch cards: one relay per channel.

// 7361: channels 1..12 are bits 27 down to 16 of word 0, 13..24 of word 1...
void channel7361(int, int channel, RelaySet &set) {
    set.add((channel - 1) / 12, 27 - (channel - 1) % 12);
}

struct Entry {
    int word;
    int bit;
};

// 7362 and 7363 share channels 1..14; the 7363 numbers the 7362's channels
// 17..28 as 15..26 and its 16 and 15 as 27 and 28.
constexpr Entry kChannels7362[28] = {
    {0, 9},  {0, 6},  {0, 14}, {0, 1},  {0, 11}, {0, 4},  {0, 12}, {0, 3}, {0, 13}, {0, 2},
    {0, 10}, {0, 7},  {1, 2},  {0, 0},  {0, 8},  {0, 5},  {1, 4},  {0, 15}, {1, 0}, {1, 7},
    {1, 11}, {1, 8},  {1, 6},  {1, 12}, {1, 9},  {1, 5},  {1, 13}, {1, 10},
};
constexpr Entry kChannels7363[28] = {
    {0, 9},  {0, 6},  {0, 14}, {0, 1},  {0, 11}, {0, 4},  {0, 12}, {0, 3}, {0, 13}, {0, 2},
    {0, 10}, {0, 7},  {1, 2},  {0, 0},  {1, 4},  {0, 15}, {1, 0},  {1, 7}, {1, 11}, {1, 8},
    {1, 6},  {1, 12}, {1, 9},  {1, 5},  {1, 13}, {1, 10}, {0, 5},  {0, 8},
};

template <const Entry (&kChannels)[28]>
void channelTable(int, int channel, RelaySet &set) {
    set.add(kChannels[channel - 1].word, kChannels[channel - 1].bit);
}

// ---------------------------------------------------------------------------
// Cards whose relays are in the location tables.

void matrix7370K(int r, int column, RelaySet &set) {
    for (const RelayLocation &at : {matrixLocation[r][column - 1], isoLocationY[r][column - 1],
                                    isoLocationX[r][column - 1]})
        set.add(at.driver, at.bit);
}

// 7340: the row's isolation relay in the column's module, then the crosspoint.
void matrix7340(int r, int column, RelaySet &set) {
    const int c = (column - 1) % MATRIX7340COL;
    set.module = (column - 1) / MATRIX7340COL;
    for (const RelayLocation &at : {isoLocationY7340[r][c], matrixLocation7340[r][c]}) set.add(at.driver, at.bit - 1);
}

// ---------------------------------------------------------------------------
// Topologies of the switch operations.

constexpr Topology kTopologies[] = {
    // type rows columns rule
    {1, 8, 26, [](int r, int column, RelaySet &set) { segmented(k7350, r, column, set); }},
    {3, 0, 48, channel7361},
    {4, MATRIX7370ROW, MATRIX7370COL, matrix7370K},
    {5, 8, 28, [](int r, int column, RelaySet &set) { segmented(k7350K, r, column, set); }},
    {6, 0, 28, channelTable<kChannels7362>},
    {7, 0, 28, channelTable<kChannels7363>},
    {9, MATRIX7340ROW, MATRIX7340ARRAYSIZE, matrix7340, true},
    {10, 4, 16, [](int r, int column, RelaySet &set) { quadMatrix(4, r, column, set); }},
    {12, 4, 16, [](int r, int column, RelaySet &set) { quadMatrix(2, r, column, set); }},
};

// Staging serves types 1, 3, 4, 5 and 6 only; the 7350K closes one row relay
// more, and the 7362 stages channels 1..26.
constexpr Topology kStagedTopologies[] = {
    kTopologies[0],
    kTopologies[1],
    kTopologies[2],
    {5, 8, 28, [](int r, int column, RelaySet &set) { segmented(k7350KStaged, r, column, set); }},
    {6, 0, 26, channelTable<kChannels7362>},
};

template <typename Row, std::size_t n>
const Row *rowOfType(const Row (&rows)[n], int type) {
    for (const Row &row : rows)
        if (row.type == type) return &row;
    return nullptr;
}

// Checks row, column and state in that order, then writes the state into
// every relay of the request.  A record naming no relay of the image (a
// location table overwritten by a caller) is skipped.
int applyRequest(const Topology &t, DriverImage &image, int row, int column, int state) {
    if (t.rows > 0 && (row < 1 || row > t.rows)) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > t.columns) return XEL_ERR_COLUMN_RANGE;
    if (state != 0 && state != 1) return XEL_ERR_STATE_RANGE;
    RelaySet set;
    t.rule(t.rows > 0 ? row - 1 : 0, column, set);  // a row not examined may be any int
    const auto value = static_cast<std::uint32_t>(state);
    for (int i = 0; i < set.count; ++i) {
        const int word = set.relay[i].word, bit = set.relay[i].bit;
        if (t.moduleImage) {
            if (word >= 0 && word < kDrivers7340 && bit >= 0 && bit < kBits7340)
                relaystate7340[set.module][word][bit] = value;
        } else if (word >= 0 && word < driverPerCard && bit >= 0 && bit < bitsPerPCI) {
            image[word][bit] = value;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sending

// How the immediate switch sends a card: its whole word set, with the latch
// set of the request's column (columns from highFrom take highLatches).
struct SwitchPath {
    int type;
    bool startsEmpty;  // each request starts from an empty image
    int highFrom;      // 0: one latch set for every column
    LatchSet latches;
    LatchSet highLatches;
    bool exchangeWordHalves;  // 7350K: words go out with their halves exchanged
};

constexpr SwitchPath kSwitchPaths[] = {
    // type empty high  latches    high latches exchange
    {1, false, 14, kLatch01, kLatch20, false},
    {3, false, 0, kLatch23, kNoLatch, false},
    {4, false, 0, kLatch01, kNoLatch, false},
    {5, false, 15, kLatch2, kLatch02, true},
    {6, false, 0, kLatch01, kNoLatch, false},
    {7, false, 0, kLatch01, kNoLatch, false},
    {9, true, 0, kNoLatch, kNoLatch, false},  // the 7340 switch block
    {10, true, 0, kLatch012, kNoLatch, false},
    {12, true, 0, kLatch012, kNoLatch, false},
};

// How the staged write sends a card: its whole word set as packed.
struct StagedWrite {
    int type;
    LatchSet latches;
};

constexpr StagedWrite kStagedWrites[] = {
    {1, kLatch012}, {3, kLatch23}, {4, kLatch01}, {5, kLatch012}, {6, kLatch01},
};

int driverWordsOf(int type) { return cardTypeInfo(type)->driverWords; }

// The 7340 switch block: module by module, word j holding drivers 47 - 4k
// down to 44 - 4k (k = j mod 12) of module j / 12, eight bits each, the
// highest driver in bits 0..7.
void buildSwitchBlock7340(std::uint32_t *block) {
    for (int j = 0; j < kBlockWords7340; ++j) {
        const int module = j / 12, k = j % 12;
        std::uint32_t word = 0;
        for (int g = 0; g < 4; ++g) {
            const std::uint32_t *driver = relaystate7340[module][kDrivers7340 - 1 - 4 * k - g];
            for (int b = 0; b < kBits7340; ++b) word |= (driver[b] & 1u) << (8 * g + b);
        }
        block[j] = word;
    }
}

// XP_LOAD 1, then the 144 words one by one to XP_DATA, without a wait.
// Returns the status of the last data write.
int sendSwitchBlock7340(ViSession vi) {
    std::uint32_t block[kBlockWords7340];
    buildSwitchBlock7340(block);
    write32(vi, reg::BAR0, reg::XP_LOAD, 1);
    for (std::uint32_t word : block) write32(vi, reg::BAR0, reg::XP_DATA, word);
    return err;
}

void clearImage(DriverImage &image) {
    for (auto &word : image)
        for (std::uint32_t &entry : word) entry = 0;
}

void clearImage7340() {
    for (auto &module : relaystate7340)
        for (auto &driver : module)
            for (std::uint32_t &entry : driver) entry = 0;
}

// The latch set of a paced 7350 switch.
const LatchSet &pacedLatches(int row, int column) {
    if (column <= 13) return kLatch01;
    return row <= 4 ? kLatch20 : kLatch02;
}

}  // namespace

int mapRequest(int type, DriverImage &image, int row, int column, int state) {
    const Topology *t = rowOfType(kTopologies, type);
    if (t == nullptr) return XEL_ERR_UNSUPPORTED;
    return applyRequest(*t, image, row, column, state);
}

int opSwitch(const Card &card, int row, int column, int state) {
    const SwitchPath *path = rowOfType(kSwitchPaths, card.type);
    if (path == nullptr) return 0;
    DriverImage &image = relaystate[card.slot];
    if (path->startsEmpty) {
        if (card.type == 9)
            clearImage7340();
        else
            clearImage(image);
    }
    const int checked = mapRequest(card.type, image, row, column, state);
    if (checked != 0) return checked;
    if (card.type == 9) return sendSwitchBlock7340(card.vi);
    const bool high = path->highFrom > 0 && column >= path->highFrom;
    return transferImage(card, driverWordsOf(card.type), high ? path->highLatches : path->latches,
                         path->exchangeWordHalves);
}

int opSwitchDelay(const Card &card, int row, int column, int state, int delayMs) {
    if (card.type != 1) return 0;
    const int checked = mapRequest(card.type, relaystate[card.slot], row, column, state);
    if (checked != 0) return checked;
    // The caller paces the card: a fixed wait after each word in place of
    // the busy poll, so SPI_STATUS is never read.
    const int n = driverWordsOf(card.type);
    std::uint32_t words[driverPerCard];
    packImage(relaystate[card.slot], n, words);
    const int wait = delayMs > 0 ? delayMs : 0;
    for (int w = n - 1; w >= 0; --w) {
        write32(card.vi, reg::BAR2, reg::SPI_DATA, words[w]);
        write32(card.vi, reg::BAR2, reg::SPI_START, 0);
        SLEEP(wait);
    }
    return sendDriverWords(card.vi, words, 0, pacedLatches(row, column));
}

int setMatrixData(const Card &card, int row, int column, int state) {
    const Topology *t = rowOfType(kStagedTopologies, card.type);
    if (t == nullptr) return 0;
    return applyRequest(*t, relaystate[card.slot], row, column, state);
}

int writeMatrixData(const Card &card) {
    const StagedWrite *write = rowOfType(kStagedWrites, card.type);
    if (write == nullptr) return 0;
    const int sent = transferImage(card, driverWordsOf(card.type), write->latches);
    return sent == XEL_ERR_TIMEOUT ? XEL_ERR_TIMEOUT : 0;
}

}  // namespace xel::switching
