// Bulk matrix operation: the whole relay state of a card from one bitmap.
// The image is built from the bitmap alone (every relay no set point needs
// is open), visiting only the set points, in a scratch image for the
// driver-word cards and in relaystate7340 for the 7340, and goes to the card
// in one transfer.  relaystate and array7340 are
// left untouched.
#include "bulk_matrix.h"

#include "image7340.h"
#include "tables/location_tables.h"
#include "topology.h"
#include "transfer.h"

namespace xel::bulk {

namespace {

// The 7362 bitmap has no bits for channels 15 and 16.
constexpr int kFirstUpperChannel7362 = 14;  // point 14 is channel 17
constexpr int kAlwaysClosed7362[] = {15, 16};

// A record naming no relay of the image (a caller overwrote an exported
// table) is skipped.
void closeRelay(DriverImage &image, const RelayLocation &location) {
    if (location.driver >= 0 && location.driver < driverPerCard && location.bit >= 0 && location.bit < bitsPerPCI)
        image[location.driver].set(location.bit, 1);
}

// Closes the relays of point i in the image.
void closePoint(const Card &card, const Layout &layout, DriverImage &image, int i) {
    // The Matrix and Channels layouts belong to types with a topology.
    const switching::Topology *topology = card.info->topology;
    switch (layout.mapping) {
    case Mapping::Matrix:
        switching::mapRequest(*topology, image, i / layout.columns + 1, i % layout.columns + 1, 1);
        break;
    case Mapping::Channels:
        switching::mapRequest(*topology, image, 0, i + 1, 1);
        break;
    case Mapping::Channels7362:
        switching::mapRequest(*topology, image, 0, i < kFirstUpperChannel7362 ? i + 1 : i + 3, 1);
        break;
    case Mapping::Locations7370: {
        // The records of a half are equal, so closing the point's own column
        // and row relay records gives each line relay exactly when a point
        // of its line in its half is set.
        const int row = i / MATRIX7370COL, column = i % MATRIX7370COL;
        closeRelay(image, matrixLocation[row][column]);
        closeRelay(image, isoLocationX[row][column]);
        closeRelay(image, isoLocationY[row][column]);
        break;
    }
    case Mapping::Locations7390:
        closeRelay(image, matrixLocation7390[i]);
        break;
    case Mapping::Crosspoints7340:  // closePoints7340 closes a 7340's bitmap as a whole
    case Mapping::Nothing:
        break;
    }
}

// Calls close(i) for every point i in 0..points-1 set in the bitmap, in
// ascending order, visiting only the set bits.
template <typename Close>
void forSetPoints(const std::uint32_t *bitmap, int points, Close close) {
    for (int first = 0; first < points; first += 32) {
        std::uint32_t bits = bitmap[first / 32];
        if (points - first < 32) bits &= (1u << (points - first)) - 1u;
        for (; bits != 0; bits &= bits - 1u) close(first + __builtin_ctz(bits));
    }
}

constexpr int kMostPoints = kMostMappedPoints;

// The relays of a point: driver word and the mask of its relay's bit.
struct PointRelays {
    int count;
    struct {
        int word;
        std::uint32_t mask;
    } relay[switching::RelaySet::kMax];
};

// Cards of at most kSmallWords driver words keep each point's relays as
// those words too, to be OR-ed in whole.
constexpr int kSmallWords = 4;

// A layout's relays as the words it sends: the driver words 0..N-1 (the
// rules name no others).
struct LayoutRelays {
    PointRelays points[kMostPoints];
    std::uint32_t pointWords[kMostPoints][kSmallWords];  // small cards
    std::uint32_t alwaysClosed[driverPerCard];  // what the layout closes whatever the bitmap (the 7362)
};

void collect(const DriverImage &image, int n, PointRelays &relays, std::uint32_t (&words)[kSmallWords]) {
    relays.count = 0;
    for (int w = 0; w < n; ++w)
        for (int b = 0; b < bitsPerPCI; ++b)
            if (image[w][b] != 0 && relays.count < switching::RelaySet::kMax)
                relays.relay[relays.count++] = {w, 1u << b};
    for (int w = 0; w < kSmallWords; ++w) words[w] = w < n ? image[w].bits : 0u;
}

// The relays of every type whose layout maps by its topology, built at the
// first use (a static's initialisation, safe from several threads).
const LayoutRelays &relaysOfType(int type) {
    static const struct Tables {
        LayoutRelays type[kTypeCount + 1];  // by type; 0 unused
        Tables() : type{} {
            for (int t = 1; t <= kTypeCount; ++t) {
                const Card card{0, 0, t, cardType(t)};
                const Layout *layout = card.info->bulkLayout;
                if (layout == nullptr || !mapsByTopology(*layout)) continue;
                const int n = card.info->driverWords;
                for (int i = 0; i < layout->pointCount; ++i) {  // at most kMostPoints (card_types.cpp)
                    DriverImage image = {};
                    closePoint(card, *layout, image, i);
                    collect(image, n, type[t].points[i], type[t].pointWords[i]);
                }
                DriverImage always = {};
                if (layout->mapping == Mapping::Channels7362)
                    for (int channel : kAlwaysClosed7362) switching::mapRequest(*card.info->topology, always, 0, channel, 1);
                packImage(always, n, type[t].alwaysClosed);
            }
        }
    } tables;
    return tables.type[type];
}

// Set bits of a word.
int ones(std::uint32_t w) {
    w -= (w >> 1) & 0x55555555u;
    w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((w * 0x01010101u) >> 24);
}

int closedRelays(const std::uint32_t *words, int n) {
    int closed = 0;
    for (int w = 0; w < n; ++w) closed += ones(words[w]);
    return closed;
}

}  // namespace

int opMatrix(const Card &card, const std::uint32_t *bitmap, int count) {
    if (card.info->bulkLayout == nullptr) return XEL_ERR_UNSUPPORTED;
    const Layout &layout = *card.info->bulkLayout;
    if (layout.mapping == Mapping::Nothing) return 0;
    const bool block = layout.mapping == Mapping::Crosspoints7340;

    if (block) clearImage7340();
    if (count < 1 || bitmap == nullptr) return XEL_ERR_ROW_RANGE;

    const int words = count < layout.wordLimit ? count : layout.wordLimit;
    const int points = words * 32 < layout.pointCount ? words * 32 : layout.pointCount;
    std::uint32_t out[kBlockWords7340];
    const int n = block ? kBlockWords7340 : card.info->driverWords;
    // The 7340 counts the relays it closes as it goes.
    const int closedInBlock = block ? closePoints7340(bitmap, points) : 0;
    if (block) {
        buildBlock7340(out);
    } else if (mapsByTopology(layout)) {
        // Straight into the words sent.
        const LayoutRelays &relays = relaysOfType(card.type);
        for (int w = 0; w < n; ++w) out[w] = relays.alwaysClosed[w];
        if (n <= kSmallWords) {
            std::uint32_t closed[kSmallWords] = {};
            forSetPoints(bitmap, points, [&](int i) {
                for (int w = 0; w < kSmallWords; ++w) closed[w] |= relays.pointWords[i][w];
            });
            for (int w = 0; w < n; ++w) out[w] |= closed[w];
        } else {
            forSetPoints(bitmap, points, [&](int i) {
                const PointRelays &p = relays.points[i];
                for (int k = 0; k < p.count; ++k) out[p.relay[k].word] |= p.relay[k].mask;
            });
        }
    } else {
        DriverImage scratch = {};
        forSetPoints(bitmap, points, [&](int i) { closePoint(card, layout, scratch, i); });
        packImage(scratch, n, out);
    }
    std::uint32_t relays[kBlockWords7340];
    for (int w = 0; w < n; ++w) relays[w] = out[w];
    if (layout.exchangeHalves)
        for (int w = 0; w < n; ++w) out[w] = exchangeHalves(out[w]);
    if (layout.closedLimit > 0 && (block ? closedInBlock : closedRelays(out, n)) > layout.closedLimit)
        return XEL_ERR_CLOSURE_LIMIT;

    // The card's lock (held by the caller for the whole operation) keeps
    // every other operation off the card during the transfer.
    const int status = block ? sendBlock7340(card.vi, out) : sendDriverWords(card.vi, out, n, layout.latches, card.slot, relays, n);
    if (block && (status >= 0 || status == XEL_ERR_TIMEOUT)) holdImage7340(card);
    // A failure (a busy card or a failing access) is the result; a warning
    // of a single access is not.
    return failureOnly(status);
}

}  // namespace xel::bulk
