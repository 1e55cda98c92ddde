// Control interface of the cards' non-volatile memory (flash bytes, 7340
// identity values) and the chassis state file that keeps it between
// programs.
//
// The state file is text: a header line, then one block per card,
//
//     xelsim-state 1
//     card PXI1::5::INSTR
//     flash 1f0000 00bc614e
//     end
//
// with the lines of the card model's own content between "card" and "end".
// It is read when named and whenever a card is added to the chassis (so a
// reset brings the cards back as they were), and rewritten after every
// change of a card's non-volatile memory: written to a temporary file and
// renamed over the old one, so a reader never sees half a file.  Blocks of
// cards that the chassis does not hold at the moment are kept.  The
// environment variable XELSIM_STATE_FILE names a state file at start-up.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "chassis.h"
#include "driver_card.h"
#include "xelsim.h"
#include "xp_card.h"

namespace xelsim {
namespace {

constexpr const char *kHeader = "xelsim-state 1";

struct StateFile {
    std::string path;                           // empty: none
    std::map<std::string, std::string> blocks;  // resource -> content lines
};

StateFile &stateFile() {
    static StateFile s;
    return s;
}

// Parses a state file; false when it cannot be read or is no state file.
// Lines outside a card block, and a block without its "end" (a file cut
// short), are left out.
bool readStateFile(const std::string &path, std::map<std::string, std::string> &blocks) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || line.rfind(kHeader, 0) != 0) return false;
    std::string resource, content;
    bool inBlock = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("card ", 0) == 0) {
            resource = line.substr(5);
            content.clear();
            inBlock = true;
        } else if (line == "end") {
            if (inBlock && !resource.empty()) blocks[resource] = content;
            inBlock = false;
        } else if (inBlock) {
            content += line;
            content += '\n';
        }
    }
    return true;
}

bool writeStateFile(const StateFile &s) {
    const std::string temporary = s.path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << kHeader << '\n';
        for (const auto &[resource, content] : s.blocks) {
            if (content.empty()) continue;
            out << "card " << resource << '\n' << content << "end\n";
        }
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, s.path, ec);
    return !ec;
}

void remember(StateFile &s, const Device &device) {
    std::string content = device.saveNonVolatile();
    if (content.empty()) s.blocks.erase(device.config().resource);
    else s.blocks[device.config().resource] = std::move(content);
}

void loadDevice(const StateFile &s, Device &device) {
    auto it = s.blocks.find(device.config().resource);
    device.loadNonVolatile(it == s.blocks.end() ? std::string() : it->second);
}

// Names the state file (empty: none).  An existing file is loaded into the
// cards; a new one is written from what the cards hold now.
int useStateFile(const std::string &path) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    StateFile &s = stateFile();
    s.path.clear();
    s.blocks.clear();
    if (path.empty()) return 0;
    std::map<std::string, std::string> blocks;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (!readStateFile(path, blocks)) return -1;
        s.blocks = std::move(blocks);
        s.path = path;
        forEachDevice([&s](Device &device) { loadDevice(s, device); });
        return 0;
    }
    s.path = path;
    forEachDevice([&s](Device &device) { remember(s, device); });
    if (!writeStateFile(s)) {
        s.path.clear();
        s.blocks.clear();
        return -1;
    }
    return 0;
}

// Listeners of the chassis, set when the simulator is loaded.
const bool kListening = [] {
    setNonVolatileListener([](Device &device) {
        StateFile &s = stateFile();
        if (s.path.empty()) return;
        remember(s, device);
        writeStateFile(s);
    });
    setDeviceAddedListener([](Device &device) {
        const StateFile &s = stateFile();
        if (!s.path.empty()) loadDevice(s, device);
    });
    const char *path = std::getenv("XELSIM_STATE_FILE");
    if (path != nullptr && *path != '\0') {
        std::lock_guard<std::recursive_mutex> lock(chassisMutex());
        StateFile &s = stateFile();
        s.path = path;
        readStateFile(path, s.blocks);  // the cards load it as they are added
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
    return useStateFile(path != nullptr ? path : "");
}

int xelsim_flash_read(const char *resource, uint32_t address, uint8_t *bytes, size_t count) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || !inFlash(address, count) || (bytes == nullptr && count != 0)) return -1;
    flash->readBytes(address, bytes, count);
    return 0;
}

int xelsim_flash_write(const char *resource, uint32_t address, const uint8_t *bytes, size_t count) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || !inFlash(address, count) || (bytes == nullptr && count != 0)) return -1;
    flash->presetBytes(address, bytes, count);
    return 0;
}

int xelsim_flash_erase_count(const char *resource) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    return flash != nullptr ? flash->eraseCount() : -1;
}

int xelsim_flash_sector_erased(const char *resource, uint32_t sectorAddress) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    if (flash == nullptr || sectorAddress >= FlashModel::kFlashSize) return -1;
    return flash->sectorErased(sectorAddress) ? 1 : 0;
}

int xelsim_remote_update_param(const char *resource, int parameter, uint32_t *value) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    FlashModel *flash = flashOf(resource);
    std::uint32_t v = 0;
    if (flash == nullptr || value == nullptr || parameter < 0 ||
        !flash->remoteUpdateParameter(static_cast<std::uint32_t>(parameter), v))
        return -1;
    *value = v;
    return 0;
}

int xelsim_xp_identity(const char *resource, int index, uint32_t *value) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    XpIdentity *identity = identityOf(resource, index);
    if (identity == nullptr || value == nullptr) return -1;
    *value = identity->value(index);
    return 0;
}

int xelsim_set_xp_identity(const char *resource, int index, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    XpIdentity *identity = identityOf(resource, index);
    if (identity == nullptr) return -1;
    identity->setValue(index, value);
    return 0;
}

}  // extern "C"
