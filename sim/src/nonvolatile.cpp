// Control interface of the cards' non-volatile memory (flash bytes, 7340
// identity values) and the chassis state file that keeps it between
// programs.
//
// The state file is text: a header line, then lines of a card's resource
// name and one line of the card model's own content,
//
//     xelsim-state 1
//     PXI1::5::INSTR flash 1f0000 00bc614e...
//     PXI1::5::INSTR erase 400000
//     PXI1::9::INSTR identity 0 49960291
//
// applied in order.  Naming the file loads it into the cards (and a card
// added later, as by a reset, loads its lines as it is added) and rewrites
// it in its short form: each card's whole content, written to a temporary
// file and renamed over the old one.  Every change of a card's non-volatile
// memory then appends the lines of that change at once, so the file is
// current even when a program ends without warning; when the appended lines
// outgrow the short form, the file is rewritten short again.  Lines of cards
// that the chassis does not hold at the moment are kept.  The environment
// variable XELSIM_STATE_FILE names a state file at start-up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "chassis.h"
#include "driver_card.h"
#include "nonvolatile.h"
#include "xelsim.h"
#include "xp_card.h"

namespace xelsim {
namespace {

constexpr const char *kHeader = "xelsim-state 1";
// Appended bytes that never force a rewrite, whatever the short form's size.
constexpr std::size_t kMinAppended = 4u << 20;

struct StateFile {
    std::string path;                          // empty: none
    std::map<std::string, std::string> lines;  // resource -> its content lines, in order
    std::FILE *appendTo = nullptr;             // the file, open for appending
    std::size_t shortSize = 0;                 // bytes of the last rewrite
    std::size_t appended = 0;                  // bytes appended since
};

StateFile &stateFile() {
    static StateFile s;
    return s;
}

void closeFile(StateFile &s) {
    if (s.appendTo != nullptr) std::fclose(s.appendTo);
    s.appendTo = nullptr;
}

// Parses a state file into lines by card; false when it cannot be read or
// is no state file.  An empty file is an empty state file; lines without a
// resource name are left out.
bool readStateFile(const std::string &path, std::map<std::string, std::string> &lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return in.eof();
    if (line.rfind(kHeader, 0) != 0) return false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space == 0 || space == std::string::npos) continue;
        std::string &content = lines[line.substr(0, space)];
        content.append(line, space + 1, std::string::npos);
        content += '\n';
    }
    return true;
}

// Each line of content prefixed with the resource name.
std::string withResource(const std::string &resource, const std::string &content) {
    std::string out;
    std::size_t begin = 0;
    while (begin < content.size()) {
        std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        out += resource;
        out += ' ';
        out.append(content, begin, end - begin);
        out += '\n';
        begin = end + 1;
    }
    return out;
}

// The lines of a card's changes since they were last taken.
std::string takeChanges(Device &device) {
    if (auto *card = dynamic_cast<DriverCard *>(&device)) return card->flash().takeChanges();
    if (auto *card = dynamic_cast<XpCard *>(&device)) return card->identity().takeChanges();
    return {};
}

// Rewrites the file in its short form and opens it for appending.
bool rewrite(StateFile &s) {
    forEachDevice([&s](Device &device) {
        takeChanges(device);  // the whole content goes in now
        std::string content = device.saveNonVolatile();
        if (content.empty()) s.lines.erase(device.config().resource);
        else s.lines[device.config().resource] = std::move(content);
    });
    closeFile(s);
    const std::string temporary = s.path + ".tmp";
    std::size_t size = 0;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        const std::string header = std::string(kHeader) + '\n';
        out << header;
        size = header.size();
        for (const auto &[resource, content] : s.lines) {
            const std::string text = withResource(resource, content);
            out << text;
            size += text.size();
        }
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, s.path, ec);
    if (ec) return false;
    s.appendTo = std::fopen(s.path.c_str(), "ab");
    s.shortSize = size;
    s.appended = 0;
    return s.appendTo != nullptr;
}

void loadDevice(const StateFile &s, Device &device) {
    auto it = s.lines.find(device.config().resource);
    device.loadNonVolatile(it == s.lines.end() ? std::string() : it->second);
}

void forget(StateFile &s) {
    closeFile(s);
    s.path.clear();
    s.lines.clear();
}

}  // namespace

bool useStateFile(const std::string &path) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    StateFile &s = stateFile();
    forget(s);
    if (path.empty()) return true;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::map<std::string, std::string> lines;
        if (!readStateFile(path, lines)) return false;  // someone else's file: left alone
        s.lines = std::move(lines);
        forEachDevice([&s](Device &device) { loadDevice(s, device); });
    }
    s.path = path;
    if (!rewrite(s)) {
        forget(s);
        return false;
    }
    return true;
}

namespace {

// A card's non-volatile memory changed: append its change.
void changed(Device &device) {
    StateFile &s = stateFile();
    const std::string change = takeChanges(device);
    if (s.path.empty() || change.empty()) return;
    if (s.appendTo == nullptr && !rewrite(s)) return;  // first change of a file named at start-up
    const std::string &resource = device.config().resource;
    s.lines[resource] += change;
    const std::string text = withResource(resource, change);
    std::fwrite(text.data(), 1, text.size(), s.appendTo);
    std::fflush(s.appendTo);
    s.appended += text.size();
    if (s.appended > std::max(kMinAppended, s.shortSize)) rewrite(s);
}

// Listeners of the chassis, set when the simulator is loaded.
const bool kListening = [] {
    setNonVolatileListener(changed);
    setDeviceAddedListener([](Device &device) {
        const StateFile &s = stateFile();
        if (!s.path.empty()) loadDevice(s, device);
    });
    const char *path = std::getenv("XELSIM_STATE_FILE");
    if (path != nullptr && *path != '\0') {
        std::lock_guard<ChassisMutex> lock(chassisMutex());
        StateFile &s = stateFile();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) || readStateFile(path, s.lines)) {
            s.path = path;  // the cards load it as they are added
        } else {
            std::fprintf(stderr, "xelsim: %s is no state file; not used\n", path);
        }
    }
    return true;
}();

FlashModel *flashOf(const char *resource) {
    DriverCard *card = findCard<DriverCard>(resource);
    return card != nullptr ? &card->flash() : nullptr;
}

XpIdentity *identityOf(const char *resource, int index) {
    XpCard *card = findCard<XpCard>(resource);
    return card != nullptr && index >= 0 && index < XpIdentity::kValues ? &card->identity() : nullptr;
}

bool inFlash(std::uint32_t address, std::size_t count) {
    return address <= FlashModel::kFlashSize && count <= FlashModel::kFlashSize - address;
}

}  // namespace
}  // namespace xelsim

using namespace xelsim;

extern "C" {

int xelsim_set_state_file(const char *path) {
    return useStateFile(path != nullptr ? path : "") ? 0 : -1;
}

int xelsim_flash_read(const char *resource, uint32_t address, uint8_t *bytes, size_t count) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || !inFlash(address, count) || (bytes == nullptr && count != 0)) return -1;
    flash->readBytes(address, bytes, count);
    return 0;
}

int xelsim_flash_write(const char *resource, uint32_t address, const uint8_t *bytes, size_t count) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || !inFlash(address, count) || (bytes == nullptr && count != 0)) return -1;
    flash->presetBytes(address, bytes, count);
    return 0;
}

int xelsim_flash_erase_count(const char *resource) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    return flash != nullptr ? flash->eraseCount() : -1;
}

int xelsim_flash_sector_erased(const char *resource, uint32_t sectorAddress) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || sectorAddress >= FlashModel::kFlashSize) return -1;
    return flash->sectorErased(sectorAddress) ? 1 : 0;
}

int xelsim_remote_update_param(const char *resource, int parameter, uint32_t *value) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    std::uint32_t v = 0;
    if (flash == nullptr || value == nullptr || parameter < 0 ||
        !flash->remoteUpdateParameter(static_cast<std::uint32_t>(parameter), v))
        return -1;
    *value = v;
    return 0;
}

int xelsim_xp_identity(const char *resource, int index, uint32_t *value) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    XpIdentity *identity = identityOf(resource, index);
    if (identity == nullptr || value == nullptr) return -1;
    *value = identity->value(index);
    return 0;
}

int xelsim_set_xp_identity(const char *resource, int index, uint32_t value) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    XpIdentity *identity = identityOf(resource, index);
    if (identity == nullptr) return -1;
    identity->setValue(index, value);
    return 0;
}

}  // extern "C"
