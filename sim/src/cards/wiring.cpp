// Wiring of the driver-word cards, board by board.
#include "wiring.h"

namespace xelsim {
namespace {

// ---------------------------------------------------------------------------
// 7350 and 7350K boards: 8 rows, each row's crosspoints on its own driver
// word (word row - 1) in two banks of columns.  A bank is split into two
// segments, each joined to the row by a segment relay on the row's word.  A
// column runs on two column buses, one for rows 1..4 (word 9) and one for
// rows 5..8 (word 8), each joined by a relay at the crosspoint's bit.  The
// row lines leave the board through the row relays of word 10.

struct Bank {
    int firstColumn;
    int lastColumn;
    int firstBit;            // bit of the bank's first column
    int firstSegmentEnd;     // last column of the first segment
    int segmentRelayBit[2];  // segment relays on the row's word
    int rowRelayCount;
    int rowRelayBit[3];      // row relays 10.(row - 1 + bit)
};

struct BankedBoard {
    Bank bank[2];
};

constexpr BankedBoard k7350Board{{
    {1, 13, 0, 7, {13, 14}, 1, {0}},
    {14, 26, 16, 20, {29, 30}, 3, {8, 16, 24}},
}};

constexpr BankedBoard k7350KBoard{{
    {1, 14, 0, 7, {14, 15}, 0, {}},
    {15, 28, 16, 21, {30, 31}, 1, {0}},
}};

constexpr int kRowWord = 10;
constexpr int busWord(int row) { return row <= 4 ? 9 : 8; }

template <const BankedBoard &kBoard>
void bankedPath(int row, int column, SignalPath &path) {
    const Bank &bank = column <= kBoard.bank[0].lastColumn ? kBoard.bank[0] : kBoard.bank[1];
    const int bit = bank.firstBit + column - bank.firstColumn;
    path.add(row - 1, bit);
    path.add(busWord(row), bit);
    path.add(row - 1, bank.segmentRelayBit[column <= bank.firstSegmentEnd ? 0 : 1]);
    for (int i = 0; i < bank.rowRelayCount; ++i) path.add(kRowWord, row - 1 + bank.rowRelayBit[i]);
}

// ---------------------------------------------------------------------------
// 7370K board: an upper half (rows 1..6, words 0..5) and a lower half (rows
// 7..12, words 6..11) wired alike.  Each word of a half carries two fields:
// a column field of seven bits (upper half: the six crosspoints of the
// column, then its column relay; lower half: the column relay, then the six
// crosspoints) or the six row relays of one side of the half (columns 1..5
// or 6..10).

enum class FieldKind { column, rowRelays };

struct Field {
    FieldKind kind;
    int firstBit;
    int column;  // the column, or the first column of the side
};

constexpr int kHalfRows = 6;
constexpr Field k7370KFields[6][2] = {
    {{FieldKind::column, 0, 1}, {FieldKind::column, 7, 2}},
    {{FieldKind::column, 0, 3}, {FieldKind::column, 7, 4}},
    {{FieldKind::column, 0, 5}, {FieldKind::rowRelays, 7, 1}},
    {{FieldKind::rowRelays, 0, 6}, {FieldKind::column, 6, 6}},
    {{FieldKind::column, 0, 7}, {FieldKind::column, 7, 8}},
    {{FieldKind::column, 0, 9}, {FieldKind::column, 7, 10}},
};

// The word and field of a column field (or of the row relays of a side).
bool findField(FieldKind kind, int column, int &word, const Field *&field) {
    for (int w = 0; w < 6; ++w)
        for (const Field &f : k7370KFields[w])
            if (f.kind == kind && f.column == column) {
                word = w;
                field = &f;
                return true;
            }
    return false;
}

void path7370K(int row, int column, SignalPath &path) {
    const bool lower = row > kHalfRows;
    const int q = (row - 1) % kHalfRows;
    const int halfWords = lower ? 6 : 0;
    int word = 0;
    const Field *field = nullptr;
    if (!findField(FieldKind::column, column, word, field)) return;
    path.add(word + halfWords, field->firstBit + (lower ? q + 1 : q));
    path.add(word + halfWords, field->firstBit + (lower ? 0 : kHalfRows));
    if (!findField(FieldKind::rowRelays, column <= 5 ? 1 : 6, word, field)) return;
    path.add(word + halfWords, field->firstBit + q);
}

// ---------------------------------------------------------------------------
// 7351 and 7351K boards: 4 rows by 16 columns, row r's crosspoints on word
// r - 1.  Columns run on two buses, word 5 for rows 1 and 2 and word 4 for
// rows 3 and 4.  Word 6 holds the row relays: the 7351 has two per row (the
// column halves 1..8 and 9..16), the 7351K four, whose third and fourth
// also join the outer quarters (columns 1..4 and 13..16).

template <int kRowRelays>
void path7351(int row, int column, SignalPath &path) {
    const int firstRowRelay = kRowRelays * (row - 1);
    path.add(row - 1, column - 1);
    path.add(6, firstRowRelay + (column > 8 ? 1 : 0));
    if (kRowRelays == 4 && column <= 4) path.add(6, firstRowRelay + 2);
    if (kRowRelays == 4 && column >= 13) path.add(6, firstRowRelay + 3);
    path.add(row <= 2 ? 5 : 4, column - 1);
}

// ---------------------------------------------------------------------------
// Switch cards: one relay per channel.

// 7361: four words of 12 channels, the first channel of a word on bit 27 and
// the next ones downwards.
void path7361(int, int channel, SignalPath &path) { path.add((channel - 1) / 12, 27 - (channel - 1) % 12); }

// 7362 board: the channel each bit drives (0: none).
constexpr int k7362Channels[2][16] = {
    /* 0 */ {14, 4, 10, 8, 6, 16, 2, 12, 15, 1, 11, 5, 7, 9, 3, 18},
    /* 1 */ {19, 0, 13, 0, 17, 26, 23, 20, 22, 25, 28, 21, 24, 27, 0, 0},
};

bool findBit(const int (&channels)[2][16], int channel, SignalPath &path) {
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 16; ++b)
            if (channels[w][b] == channel) {
                path.add(w, b);
                return true;
            }
    return false;
}

void path7362(int, int channel, SignalPath &path) { findBit(k7362Channels, channel, path); }

// 7363: the 7362 board with another front panel: its channels 15..26 are the
// board's 17..28, its 27 and 28 the board's 16 and 15.
int boardChannel7363(int channel) {
    if (channel <= 14) return channel;
    if (channel <= 26) return channel + 2;
    return channel == 27 ? 16 : 15;
}

void path7363(int, int channel, SignalPath &path) { findBit(k7362Channels, boardChannel7363(channel), path); }

// 7390 board: the point each bit of words 0..6 drives (-1: none).
constexpr int k7390Points[7][16] = {
    /* 0 */ {59, 39, 19, 58, 38, 18, 57, 37, 54, 15, 35, 55, 16, 36, 56, 17},
    /* 1 */ {34, 14, 53, 33, 13, 52, 32, 12, 11, 10, 31, 51, 9, 8, 30, 29},
    /* 2 */ {28, 50, 7, 27, 6, 49, 26, 46, 40, 41, 42, 62, 61, 60, 48, 47},
    /* 3 */ {5, 25, 45, 4, 3, 70, 71, 72, -1, -1, 69, 65, 68, 67, 66, 2},
    /* 4 */ {1, 0, 24, 44, 75, 79, 78, 77, 80, 81, 82, 64, 76, 74, 23, 22},
    /* 5 */ {84, 85, 89, 88, 87, 86, 21, 20, 43, 63, 94, 95, 99, 98, 97, 96},
    /* 6 */ {73, 83, 93, 104, 103, 90, 91, 92, 102, 101, 100, 105, 109, 108, 107, 106},
};

// Point p (0..109) is column p + 1 of the 7390's single row.
void path7390(int, int column, SignalPath &path) {
    for (int w = 0; w < 7; ++w)
        for (int b = 0; b < 16; ++b)
            if (k7390Points[w][b] == column - 1) {
                path.add(w, b);
                return;
            }
}

}  // namespace

const MatrixWiring kWiring7350 = {8, 26, bankedPath<k7350Board>};
const MatrixWiring kWiring7361 = {1, 48, path7361};
const MatrixWiring kWiring7370K = {12, 10, path7370K};
const MatrixWiring kWiring7350K = {8, 28, bankedPath<k7350KBoard>};
const MatrixWiring kWiring7362 = {1, 28, path7362};
const MatrixWiring kWiring7363 = {1, 28, path7363};
const MatrixWiring kWiring7351K = {4, 16, path7351<4>};
const MatrixWiring kWiring7390 = {1, 110, path7390};
const MatrixWiring kWiring7351 = {4, 16, path7351<2>};

}  // namespace xelsim
