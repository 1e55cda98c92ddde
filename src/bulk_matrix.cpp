// Bulk matrix operation: the whole relay state of a card from one bitmap.
// The image is built from the bitmap alone (every relay no set point needs
// is open), in a scratch image for the driver-word cards and in
// relaystate7340 for the 7340, and goes to the card in one transfer with the
// library mutex held.  relaystate and array7340 are left untouched.
#include "bulk_matrix.h"

#include <bitset>

#include "image7340.h"
#include "platform.h"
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
        image[location.driver][location.bit] = 1;
}

// Closes the relays of point i in the image (7340: in relaystate7340).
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
    case Mapping::Crosspoints7340:
        closePoint7340(i);
        break;
    }
}

bool pointSet(const std::uint32_t *bitmap, int i) { return ((bitmap[i / 32] >> (i % 32)) & 1u) != 0; }

int closedRelays(const std::uint32_t *words, int n) {
    std::size_t closed = 0;
    for (int w = 0; w < n; ++w) closed += std::bitset<32>(words[w]).count();
    return static_cast<int>(closed);
}

// Holds the library mutex for its scope, so every return releases it.
class LibraryMutexLock {
public:
    LibraryMutexLock() { platform::lockLibraryMutex(); }
    ~LibraryMutexLock() { platform::unlockLibraryMutex(); }
    LibraryMutexLock(const LibraryMutexLock &) = delete;
    LibraryMutexLock &operator=(const LibraryMutexLock &) = delete;
};

}  // namespace

int opMatrix(const Card &card, const std::uint32_t *bitmap, int count) {
    if (card.type == XEL_TYPE_7360) return 0;
    if (card.info->bulkLayout == nullptr) return XEL_ERR_UNSUPPORTED;
    const Layout &layout = *card.info->bulkLayout;
    const bool block = layout.mapping == Mapping::Crosspoints7340;

    DriverImage scratch = {};
    if (block) clearImage7340();
    if (count < 1 || bitmap == nullptr) return XEL_ERR_ROW_RANGE;

    const int words = count < layout.wordLimit ? count : layout.wordLimit;
    const int points = words * 32 < layout.pointCount ? words * 32 : layout.pointCount;
    for (int i = 0; i < points; ++i)
        if (pointSet(bitmap, i)) closePoint(card, layout, scratch, i);
    if (layout.mapping == Mapping::Channels7362)
        for (int channel : kAlwaysClosed7362) switching::mapRequest(*card.info->topology, scratch, 0, channel, 1);

    std::uint32_t out[kBlockWords7340];
    const int n = block ? kBlockWords7340 : card.info->driverWords;
    if (block) {
        buildBlock7340(out);
    } else {
        packImage(scratch, n, out);
        if (layout.exchangeHalves)
            for (int w = 0; w < n; ++w) out[w] = exchangeHalves(out[w]);
    }
    if (layout.closedLimit > 0 && closedRelays(out, n) > layout.closedLimit) return XEL_ERR_CLOSURE_LIMIT;

    int status = 0;
    {
        LibraryMutexLock lock;
        status = block ? sendBlock7340(card.vi, out) : sendDriverWords(card.vi, out, n, layout.latches);
    }
    // The statuses of single accesses, the latch writes included, are not
    // the result; only a card that stayed busy is.
    return timeoutOnly(status);
}

}  // namespace xel::bulk
