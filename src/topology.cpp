// Crosspoint topologies: the rules that name the relays of one request, and
// the checked mapping of a request into a card's image.
#include "topology.h"

#include <initializer_list>

#include "image7340.h"
#include "tables/location_tables.h"

namespace xel::switching {
namespace {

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

// 7362 and 7363 share channels 1..14; the 7363 numbers the 7362's channels
// 17..28 as 15..26 and its 16 and 15 as 27 and 28.
constexpr RelayBit kChannels7362[28] = {
    {0, 9},  {0, 6},  {0, 14}, {0, 1},  {0, 11}, {0, 4},  {0, 12}, {0, 3}, {0, 13}, {0, 2},
    {0, 10}, {0, 7},  {1, 2},  {0, 0},  {0, 8},  {0, 5},  {1, 4},  {0, 15}, {1, 0}, {1, 7},
    {1, 11}, {1, 8},  {1, 6},  {1, 12}, {1, 9},  {1, 5},  {1, 13}, {1, 10},
};
constexpr RelayBit kChannels7363[28] = {
    {0, 9},  {0, 6},  {0, 14}, {0, 1},  {0, 11}, {0, 4},  {0, 12}, {0, 3}, {0, 13}, {0, 2},
    {0, 10}, {0, 7},  {1, 2},  {0, 0},  {1, 4},  {0, 15}, {1, 0},  {1, 7}, {1, 11}, {1, 8},
    {1, 6},  {1, 12}, {1, 9},  {1, 5},  {1, 13}, {1, 10}, {0, 5},  {0, 8},
};

void channelTable(const RelayBit (&channels)[28], int channel, RelaySet &set) {
    set.add(channels[channel - 1].word, channels[channel - 1].bit);
}

}  // namespace

void rule7350(int r, int column, RelaySet &set) { segmented(k7350, r, column, set); }
void rule7350K(int r, int column, RelaySet &set) { segmented(k7350K, r, column, set); }
void rule7350KStaged(int r, int column, RelaySet &set) { segmented(k7350KStaged, r, column, set); }
void rule7351K(int r, int column, RelaySet &set) { quadMatrix(4, r, column, set); }
void rule7351(int r, int column, RelaySet &set) { quadMatrix(2, r, column, set); }

// 7361: channels 1..12 are bits 27 down to 16 of word 0, 13..24 of word 1...
void rule7361(int, int channel, RelaySet &set) { set.add((channel - 1) / 12, 27 - (channel - 1) % 12); }
void rule7362(int, int channel, RelaySet &set) { channelTable(kChannels7362, channel, set); }
void rule7363(int, int channel, RelaySet &set) { channelTable(kChannels7363, channel, set); }

// 7370K: the relays are in the location tables.
void rule7370K(int r, int column, RelaySet &set) {
    for (const RelayLocation &at : {matrixLocation[r][column - 1], isoLocationY[r][column - 1],
                                    isoLocationX[r][column - 1]})
        set.add(at.driver, at.bit);
}

// A record naming no relay of the image (a location table overwritten by a
// caller) is skipped.
int mapRequest(const Topology &t, DriverImage &image, int row, int column, int state) {
    if (t.rows > 0 && (row < 1 || row > t.rows)) return XEL_ERR_ROW_RANGE;
    if (column < 1 || column > t.columns) return XEL_ERR_COLUMN_RANGE;
    if (state != 0 && state != 1) return XEL_ERR_STATE_RANGE;
    const auto value = static_cast<std::uint32_t>(state);
    if (t.rule == nullptr) {
        setPoint7340(row, column, value);
        return 0;
    }
    RelaySet set;
    t.rule(t.rows > 0 ? row - 1 : 0, column, set);  // a row not examined may be any int
    for (int i = 0; i < set.count; ++i) {
        const int word = set.relay[i].word, bit = set.relay[i].bit;
        if (word >= 0 && word < driverPerCard && bit >= 0 && bit < bitsPerPCI) image[word].set(bit, value);
    }
    return 0;
}

}  // namespace xel::switching
