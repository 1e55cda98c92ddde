// Control interface: what the cards hold, as matrices.
//
// A cell of the matrix view is 1 when its crosspoint relay and every relay
// of its signal path are closed (the signal passes), 2 when the crosspoint
// relay is closed but some relay of its path is open (the signal does not
// pass), and 0 when the crosspoint relay is open.  Switch cards show one row
// of channels, the 7390 one row of its 110 points.
#include <cstring>
#include <mutex>

#include "chassis.h"
#include "driver_card.h"
#include "wiring.h"
#include "xelsim.h"
#include "xp_card.h"
#include "xp_wiring.h"

namespace xelsim {
namespace {

using Lock = std::lock_guard<ChassisMutex>;

constexpr std::uint8_t kOpen = 0, kConnected = 1, kPathOpen = 2;

std::uint8_t cell(bool crosspointClosed, bool pathClosed) {
    if (!crosspointClosed) return kOpen;
    return pathClosed ? kConnected : kPathOpen;
}

bool closed(const WordView &words, const RelayBit &at) {
    return at.word >= 0 && static_cast<std::size_t>(at.word) < words.size() &&
           ((words[static_cast<std::size_t>(at.word)] >> at.bit) & 1u) != 0;
}

int driverCardView(const DriverCard &card, XelsimMatrixView &view) {
    const MatrixWiring *wiring = card.model().wiring;
    if (wiring == nullptr) return -1;
    view.rows = wiring->rows;
    view.columns = wiring->columns;
    const WordView words = card.relayWords();
    for (int row = 1; row <= wiring->rows; ++row)
        for (int column = 1; column <= wiring->columns; ++column) {
            SignalPath path;
            wiring->path(row, column, path);
            bool pathClosed = true;
            for (int i = 1; i < path.count; ++i) pathClosed = pathClosed && closed(words, path.relay[i]);
            view.cells[(row - 1) * wiring->columns + (column - 1)] =
                cell(path.count > 0 && closed(words, path.relay[0]), pathClosed);
        }
    return 0;
}

// The 7340's crosspoint relays [row][card column] and isolation relays
// [module][row], through the module wiring.
struct XpState {
    std::uint8_t crosspoint[kXpRows][kXpModules * kXpModuleColumns];
    std::uint8_t isolation[kXpModules][kXpRows];
};

void readXpState(const XpCard &card, XpState &state) {
    XpRelays relays;
    card.actualRelays(relays);
    for (int m = 0; m < kXpModules; ++m)
        for (int d = 0; d < kXpDrivers; ++d)
            for (int b = 0; b < kXpBits; ++b) {
                const XpRelayRole &role = xpRelayRole(d, b);
                if (role.isolation)
                    state.isolation[m][role.row - 1] = relays[m][d][b];
                else
                    state.crosspoint[role.row - 1][m * kXpModuleColumns + role.column - 1] = relays[m][d][b];
            }
}

void xpCardView(const XpCard &card, XelsimMatrixView &view) {
    XpState state;
    readXpState(card, state);
    view.rows = kXpRows;
    view.columns = kXpModules * kXpModuleColumns;
    for (int r = 0; r < kXpRows; ++r)
        for (int c = 0; c < view.columns; ++c)
            view.cells[r * view.columns + c] =
                cell(state.crosspoint[r][c] != 0, state.isolation[c / kXpModuleColumns][r] != 0);
}

// The wear of each crosspoint relay, as the matrix view lays them out.
int driverCardWear(const DriverCard &card, XelsimWearView &view) {
    const MatrixWiring *wiring = card.model().wiring;
    if (wiring == nullptr) return -1;
    view.rows = wiring->rows;
    view.columns = wiring->columns;
    for (int row = 1; row <= wiring->rows; ++row)
        for (int column = 1; column <= wiring->columns; ++column) {
            SignalPath path;
            wiring->path(row, column, path);
            if (path.count == 0) continue;
            view.cells[(row - 1) * wiring->columns + (column - 1)] = card.wear(path.relay[0].word * 32 + path.relay[0].bit);
        }
    return 0;
}

void xpCardWear(const XpCard &card, XelsimWearView &view) {
    view.rows = kXpRows;
    view.columns = kXpModules * kXpModuleColumns;
    for (int m = 0; m < kXpModules; ++m)
        for (int d = 0; d < kXpDrivers; ++d)
            for (int b = 0; b < kXpBits; ++b) {
                const XpRelayRole &role = xpRelayRole(d, b);
                if (role.isolation) continue;
                view.cells[(role.row - 1) * view.columns + m * kXpModuleColumns + role.column - 1] =
                    card.wear(XpCard::relayIndex(m, d, b));
            }
}

// A view of a card laid out as its matrix: the 7340's or a driver-word card's.
template <class View>
int cardView(const char *resource, View *view, void (*xpView)(const XpCard &, View &),
             int (*driverView)(const DriverCard &, View &)) {
    Lock lock(chassisMutex());
    if (view == nullptr) return -1;
    std::memset(view, 0, sizeof *view);
    if (const XpCard *xp = findCard<XpCard>(resource)) {
        xpView(*xp, *view);
        return 0;
    }
    const DriverCard *card = findCard<DriverCard>(resource);
    return card ? driverView(*card, *view) : -1;
}

}  // namespace
}  // namespace xelsim

using namespace xelsim;

extern "C" {


int xelsim_matrix_view(const char *resource, XelsimMatrixView *view) {
    return cardView(resource, view, xpCardView, driverCardView);
}

int xelsim_matrix_wear(const char *resource, XelsimWearView *view) {
    return cardView(resource, view, xpCardWear, driverCardWear);
}

int xelsim_xp_relays(const char *resource, uint8_t *relays) {
    Lock lock(chassisMutex());
    const XpCard *card = findCard<XpCard>(resource);
    if (card == nullptr || relays == nullptr) return -1;
    XpRelays actual;
    card->actualRelays(actual);
    std::memcpy(relays, actual, sizeof actual);
    return 0;
}

int xelsim_xp_crosspoints(const char *resource, uint8_t *crosspoints, uint8_t *isolation) {
    Lock lock(chassisMutex());
    const XpCard *card = findCard<XpCard>(resource);
    if (card == nullptr) return -1;
    XpState state;
    readXpState(*card, state);
    if (crosspoints != nullptr) std::memcpy(crosspoints, state.crosspoint, sizeof state.crosspoint);
    if (isolation != nullptr) std::memcpy(isolation, state.isolation, sizeof state.isolation);
    return 0;
}

}  // extern "C"
