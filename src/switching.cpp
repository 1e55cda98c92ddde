// Switch operations and staged matrix data: a request mapped into the
// card's image by its topology, then sent the way the card's row says.
#include "switching.h"

#include "image7340.h"
#include "messages.h"
#include "registers.h"

namespace xel::switching {
int opSwitch(const Card &card, int row, int column, int state) {
    const SwitchPath *path = card.info->switchPath;
    if (path == nullptr) return 0;
    const Topology &topology = *card.info->topology;
    const bool moduleImage = topology.rule == nullptr;  // the 7340
    DriverImage &image = relaystate[card.slot];
    if (path->startsEmpty) {
        if (moduleImage)
            clearImage7340();
        else
            clearImage(image);
    }
    const int checked = mapRequest(topology, image, row, column, state);
    if (checked != 0) return checked;
    if (moduleImage) {
        const int sent = sendSwitchBlock7340(card.vi);
        if (sent >= 0) holdImage7340(card);
        return sent;
    }
    const bool high = path->highFrom > 0 && column >= path->highFrom;
    return transferImage(card, card.info->driverWords, high ? path->highLatches : path->latches,
                         path->exchangeWordHalves);
}

int opSwitchDelay(const Card &card, int row, int column, int state, int delayMs) {
    const PacedSwitch *paced = card.info->pacedSwitch;
    if (paced == nullptr) return 0;
    const int checked = mapRequest(*card.info->topology, relaystate[card.slot], row, column, state);
    if (checked != 0) return checked;
    // The caller paces the card: a fixed wait after each word in place of
    // the busy poll, so SPI_STATUS is never read.
    const int n = card.info->driverWords;
    std::uint32_t words[driverPerCard];
    packImage(relaystate[card.slot], n, words);
    const int wait = delayMs > 0 ? delayMs : 0;
    for (int w = n - 1; w >= 0; --w) {
        // A failing access stops the words before any latch, as in a transfer.
        if (const ViStatus s = write32(card.vi, reg::BAR2, reg::SPI_DATA, words[w]); s < 0) return s;
        if (const ViStatus s = write32(card.vi, reg::BAR2, reg::SPI_START, 0); s < 0) return s;
        SLEEP(wait);
    }
    return sendDriverWords(card.vi, words, 0, paced->latches(row, column), card.slot, words, n);
}

int setMatrixData(const Card &card, int row, int column, int state) {
    const Topology *t = card.info->stagedTopology;
    if (t == nullptr) return 0;
    return mapRequest(*t, relaystate[card.slot], row, column, state);
}

int writeMatrixData(const Card &card) {
    const LatchSet *latches = card.info->stagedWrite;
    if (latches == nullptr) return 0;
    return failureOnly(transferImage(card, card.info->driverWords, *latches));
}

}  // namespace xel::switching
