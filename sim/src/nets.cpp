// Wires between the simulated cards' channels, and the net query: which
// channels are joined now, from the crosspoints whose whole path is closed
// (the matrix view's 1s) and the wires.
#include "nets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "card_models.h"
#include "card_state.h"
#include "wiring.h"
#include "xp_wiring.h"
#include "device.h"
#include "chassis.h"
#include "xelsim.h"

namespace xelsim {

namespace {

// Both ends are keys as channelKey builds them: the racked card's own resource name, a slash, and
// the channel in lower case. addWire refuses a key that the list already holds, so a key stands in
// at most one wire.
struct Wire {
    std::string a, b;  // "PXI1::9::INSTR/c132"
};

// Built at first use. The functions that read or change the list hold the chassis mutex while they
// do.
std::vector<Wire> &wires() {
    static std::vector<Wire> list;
    return list;
}

std::string lowerText(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for a negative char other than EOF.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The channel names of a card, as the relay cards name them: rows r1.., then
// columns c1..; switch cards ch1.. (the 7390 p1..) and com.  Empty for a card
// without channels.
struct Channels {
    // True for names by row and column; false for switch cards, which use the prefix names and com
    // and leave rows out of the check.
    bool matrix = false;
    int rows = 0, columns = 0;
    std::string prefix;
};

// The channels of a card of this model, as its matrix view lays them out
// (the 7340's crosspoint engine, else the model's wiring); false for a model
// without channels.  The card need not be racked.
bool channelsOfModel(const CardModel *model, Channels &out) {
    if (model == nullptr) return false;
    if (model->engine == CardEngine::crosspoints) {
        out.rows = kXpRows;
        out.columns = kXpModules * kXpModuleColumns;
    } else if (model->engine == CardEngine::driverWords && model->wiring != nullptr) {
        out.rows = model->wiring->rows;
        out.columns = model->wiring->columns;
    } else {
        return false;
    }
    // A model not listed here counts as a matrix, so a new switch type has to be added or its
    // channels are taken as r and c names.
    out.matrix = !(model->type == kType7361 || model->type == kType7362 || model->type == kType7363 || model->type == kType7390);
    out.prefix = model->type == kType7390 ? "p" : "ch";
    return true;
}

bool channelsOf(const Device &device, Channels &out) {
    return channelsOfModel(familyModel(device.config().vendorId, device.config().modelCode), out);
}

bool hasChannel(const Channels &c, const std::string &name) {
    // The number after the prefix, or -1 when the rest is empty, not all digits or longer than
    // four. With prefix "c", "c132" gives 132 and "com" gives -1. The length limit keeps stoi from
    // throwing on overflow.
    const auto number = [&](const std::string &prefix) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return -1;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }) || digits.size() > 4) return -1;
        return std::stoi(digits);
    };
    if (c.matrix) {
        // A row number past the last row is refused here; "r0" falls through to the column test
        // and fails there.
        if (const int r = number("r"); r >= 1) return r <= c.rows;
        const int col = number("c");
        return col >= 1 && col <= c.columns;
    }
    if (name == "com") return true;
    const int ch = number(c.prefix);
    return ch >= 1 && ch <= c.columns;
}

// "PXI1::9::INSTR/c132" of a channel of the chassis, or "" when it lacks it.
std::string channelKey(const std::string &resource, const std::string &channel) {
    const Device *device = findDevice(resource);
    Channels c;
    if (device == nullptr || !channelsOf(*device, c)) return "";
    const std::string name = lowerText(channel);
    // The key takes the resource name from the card, not from the caller, so that it equals the
    // keys xelsim_nets builds for the same card.
    return hasChannel(c, name) ? device->config().resource + "/" + name : "";
}

}  // namespace

std::string modelChannel(std::uint16_t vendorId, std::uint16_t modelCode, const std::string &channel) {
    Channels c;
    if (!channelsOfModel(familyModel(vendorId, modelCode), c)) return "";
    const std::string name = lowerText(channel);
    return hasChannel(c, name) ? name : "";
}

bool addWire(const std::string &resourceA, const std::string &channelA, const std::string &resourceB,
             const std::string &channelB, std::string &error) {
    // Held from the lookup to the push, so that no other holder of the mutex can add a wire
    // between the check and the insertion.
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    const std::string a = channelKey(resourceA, channelA), b = channelKey(resourceB, channelB);
    if (a.empty() || b.empty()) {
        // When both ends are unknown, only the first is named.
        error = "the chassis has no channel " + (a.empty() ? resourceA + "/" + channelA : resourceB + "/" + channelB);
        return false;
    }
    if (a == b) {
        error = "a wire joins " + a + " to itself";
        return false;
    }
    for (const Wire &w : wires())
        for (const std::string &end : {a, b})
            if (w.a == end || w.b == end) {
                error = end + " is wired already";
                return false;
            }
    wires().push_back({a, b});
    return true;
}

void clearWires() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    wires().clear();
}

}  // namespace xelsim

using namespace xelsim;

namespace {

// Returns the full length without the terminator, even when the copy is cut. Ten characters into a
// size of 4 copy three and a '\0', and return 10; a null buffer or a size of 0 just asks for the
// length.
int writeText(const std::string &text, char *out, int size) {
    if (out != nullptr && size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // namespace

extern "C" {

int xelsim_add_wire(const char *resourceA, const char *channelA, const char *resourceB, const char *channelB) {
    // Checked before the call because building a std::string from a null pointer is undefined.
    if (resourceA == nullptr || channelA == nullptr || resourceB == nullptr || channelB == nullptr) return -1;
    std::string error;
    return addWire(resourceA, channelA, resourceB, channelB, error) ? 0 : -1;
}

void xelsim_clear_wires(void) { clearWires(); }

int xelsim_wire_count(void) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    return static_cast<int>(wires().size());
}

int xelsim_wire(int index, char *text, int size) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    if (index < 0 || static_cast<std::size_t>(index) >= wires().size()) return -1;
    const Wire &w = wires()[static_cast<std::size_t>(index)];
    return writeText(w.a + "=" + w.b, text, size);
}

int xelsim_nets(char *text, int size) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    // A union-find forest over channel keys: each key maps to a parent, and a key that is its own
    // parent stands for its net.
    std::map<std::string, std::string> parent;
    // Finds the key that stands for x's net, entering x as a net of its own when it is new, and
    // points x straight at the result to shorten later walks. It is a std::function so that it can
    // call itself.
    const std::function<std::string(const std::string &)> root = [&](const std::string &x) -> std::string {
        auto at = parent.find(x);
        if (at == parent.end()) {
            parent[x] = x;
            return x;
        }
        if (at->second == x) return x;
        const std::string r = root(at->second);
        parent[x] = r;
        return r;
    };
    // Joining r1 with c5 and then r2 with c5 hangs both rows under c5, which makes one net of
    // three. Joining two keys of the same net changes nothing.
    const auto join = [&](const std::string &a, const std::string &b) { parent[root(a)] = root(b); };
    for (const Wire &w : wires()) join(w.a, w.b);
    forEachDevice([&](Device &device) {
        Channels c;
        if (!channelsOf(device, c)) return;
        XelsimMatrixView view;
        // A card without a view adds no relay joins, but its wires have been joined already.
        if (xelsim_matrix_view(device.config().resource.c_str(), &view) != 0) return;
        const std::string &res = device.config().resource;
        for (int r = 0; r < view.rows; ++r)
            for (int col = 0; col < view.columns; ++col) {
                // Cells lie row by row and channel names count from 1: with 132 columns, cell 136
                // is row index 1, column index 4, so r2 and c5. Values other than 1 join nothing.
                if (view.cells[r * view.columns + col] != 1) continue;
                if (c.matrix)
                    join(res + "/r" + std::to_string(r + 1), res + "/c" + std::to_string(col + 1));
                else
                    join(res + "/" + c.prefix + std::to_string(col + 1), res + "/com");
            }
    });
    std::map<std::string, std::set<std::string>> nets;
    // Every key reached here is in the map already, so root only rewrites values and inserts
    // nothing while the loop runs.
    for (const auto &entry : parent) nets[root(entry.first)].insert(entry.first);
    std::vector<std::string> lines;
    for (const auto &[r, members] : nets) {
        if (members.size() < 2) continue;
        std::string line;
        // Members come in text order, so c10 stands before c2.
        for (const std::string &m : members) line += (line.empty() ? "" : " ") + m;
        lines.push_back(line);
    }
    // The nets are ordered by their root, which depends on the order of the joins; sorting the
    // lines makes the text depend only on what is joined.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return writeText(all, text, size);
}

}  // extern "C"
