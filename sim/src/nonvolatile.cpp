// Control interface of the cards' non-volatile memory (flash bytes, 7340
// identity values) and the chassis state file that keeps it between
// programs.
//
// The state file is text: a header line, then lines of a card's resource
// name, one line of the card model's own content and the line's checksum,
//
//     xelsim-state 2
//     PXI1::5::INSTR flash 1f0000 00bc614e... #xxxxxxxx
//     PXI1::5::INSTR erase 400000 #689df2cf
//     PXI1::9::INSTR identity 0 49960291 #435064ac
//
// applied in order.  Every line is checked as it is read; a damaged one
// refuses the file.  Files of the earlier format ("xelsim-state 1", no
// checksums) are read with the same checks and rewritten in this one.  Naming the file loads it into the cards (and a card
// added later, as by a reset, loads its lines as it is added) and rewrites
// it in its short form: each card's whole content, written to a temporary
// file and renamed over the old one.  Every change of a card's non-volatile
// memory then appends the lines of that change at once, so the file is
// current even when a program ends without warning; when the appended lines
// outgrow the short form, the file is rewritten short again.  Lines of cards
// that the chassis does not hold at the moment are kept.  The environment
// variable XELSIM_STATE_FILE names a state file at start-up.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "chassis.h"
#include "driver_card.h"
#include "named_files.h"
#include "nonvolatile.h"
#include "resource_expr.h"
#include "xelsim.h"
#include "xp_card.h"

namespace xelsim {
namespace {

constexpr const char *kHeader = "xelsim-state 2";
constexpr const char *kHeaderWithoutSums = "xelsim-state 1";  // the earlier format: lines without checksums
// Appended bytes that never force a rewrite, whatever the short form's size.
constexpr std::size_t kMinAppended = 4u << 20;

struct StateFile {
    std::string path;                          // empty: none
    std::map<std::string, std::string> lines;  // resource -> its content lines, in order
    std::FILE *appendTo = nullptr;             // the file, open for appending
    std::size_t shortSize = 0;                 // bytes of the last rewrite
    std::size_t appended = 0;                  // bytes appended since
    std::string error;                         // why the last rewrite failed
};

StateFile &stateFile() {
    static StateFile s;
    return s;
}

void closeFile(StateFile &s) {
    if (s.appendTo != nullptr) std::fclose(s.appendTo);
    s.appendTo = nullptr;
}

// CRC-32 (the one of zip and PNG) of a line's text.
std::uint32_t checksum(const char *text, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<unsigned char>(text[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool allHex(const std::string &text, std::size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// What is wrong with an item of a card ("flash 1f0000 00bc...", "erase
// 400000", "identity 3 49960291"), empty when nothing is.
std::string itemProblem(const std::string &item) {
    std::istringstream fields(item);
    std::string keyword, first, second, more;
    fields >> keyword >> first >> second >> more;
    if (!more.empty()) return "it has more fields than a \"" + keyword + "\" item";
    if (keyword == "flash" || keyword == "erase") {
        if (!allHex(first, 6) || std::strtoul(first.c_str(), nullptr, 16) >= kFlashSize)
            return "\"" + first + "\" is no flash address (hexadecimal, below 800000)";
        if (keyword == "erase") return second.empty() ? std::string() : "an erase item has one field";
        const std::size_t room = kFlashSize - std::strtoul(first.c_str(), nullptr, 16);
        if (!allHex(second, 2 * room) || second.size() % 2 != 0)
            return "its bytes are not pairs of hexadecimal digits within the flash";
        return {};
    }
    if (keyword == "identity") {
        if (first.empty() || first.size() > 2 || first.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(first.c_str()) >= XpIdentity::kValues)
            return "\"" + first + "\" is no identity index (0 to 12)";
        if (!allHex(second, 8)) return "\"" + second + "\" is no identity value (hexadecimal, at most ffffffff)";
        return {};
    }
    return "\"" + keyword + "\" is no item of a state file (flash, erase, identity)";
}

// Parses a state file into lines by card.  Every line is checked: its
// checksum (the current format), its resource name, its item and values.
// A last line without its newline was cut short by a program that ended
// while writing it: it is left out, with a note.  An empty file is an empty
// state file.  The reason in error when the file is refused.
bool readStateFile(const std::string &path, std::map<std::string, std::string> &lines, std::string &error) {
    std::string openError;
    std::FILE *file = openNamedFile(path, "rb", openError);
    if (file == nullptr) {
        error = openError;
        return false;
    }
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    if (text.empty()) return true;
    const auto refuseFile = [&](std::size_t number, const std::string &why) {
        error = path + ": line " + std::to_string(number) + ": " + why +
                ". The file is left as it is and not used: repair or remove it, or name another state file";
        return false;
    };
    std::size_t begin = 0, number = 0;
    bool sums = true;
    std::map<std::string, std::string> read;  // the lines taken so far
    while (begin < text.size()) {
        ++number;
        std::size_t end = text.find('\n', begin);
        const bool cut = end == std::string::npos;  // the last line, without its newline
        if (cut) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // A cut line is taken when it checks out (only its newline is
        // missing), else left out: a program ended while writing it.
        const auto refuse = [&](std::size_t at, const std::string &why) {
            if (cut && at > 1) {
                std::fprintf(stderr, "xelsim: %s: line %zu is cut short (%s); left out\n", path.c_str(), at,
                             why.c_str());
                lines = std::move(read);
                return true;
            }
            return refuseFile(at, why);
        };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1) {
            if (line == kHeaderWithoutSums) {
                sums = false;
            } else if (line != kHeader) {
                error = path + (line.rfind("xelsim-state ", 0) == 0
                                    ? " is a state file of another version of the simulator (\"" + line.substr(0, 40) + "\")"
                                    : " is not a state file of the simulated chassis") +
                        "; it is left as it is and not used";
                return false;
            }
            continue;
        }
        if (sums) {
            const std::size_t mark = line.rfind(" #");
            if (mark == std::string::npos || line.size() - mark != 10 || !allHex(line.substr(mark + 2), 8))
                return refuse(number, "it has no checksum");
            if (std::strtoul(line.c_str() + mark + 2, nullptr, 16) != checksum(line.data(), mark))
                return refuse(number, "its checksum does not match its text (the line is damaged)");
            line.resize(mark);
        }
        const std::size_t space = line.find(' ');
        const std::string resource = space == std::string::npos ? line : line.substr(0, space);
        PxiName name;
        if (space == std::string::npos || !parsePxiName(resource, name) || name.canonical() != resource)
            return refuse(number, "\"" + resource.substr(0, 40) + "\" is no resource name such as PXI1::5::INSTR");
        const std::string item = line.substr(space + 1);
        const std::string why = itemProblem(item);
        if (!why.empty()) return refuse(number, why);
        std::string &content = read[resource];
        content += item;
        content += '\n';
    }
    lines = std::move(read);
    return true;
}

// Each line of content prefixed with the resource name and followed by its
// checksum.
std::string withResource(const std::string &resource, const std::string &content) {
    std::string out;
    std::size_t begin = 0;
    while (begin < content.size()) {
        std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        const std::size_t start = out.size();
        out += resource;
        out += ' ';
        out.append(content, begin, end - begin);
        char sum[16];
        std::snprintf(sum, sizeof sum, " #%08x\n", static_cast<unsigned>(checksum(out.data() + start, out.size() - start)));
        out += sum;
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
    std::string temporary, why;
    std::size_t size = 0;
    std::FILE *out = createBeside(s.path, temporary, why);
    if (out == nullptr) {
        s.error = why;
        return false;
    }
    std::string text = std::string(kHeader) + '\n';
    for (const auto &[resource, content] : s.lines) text += withResource(resource, content);
    size = text.size();
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        s.error = s.path + ": cannot write the state file (" + temporary + ")";
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, s.path, ec);
    if (ec) {
        s.error = s.path + ": cannot replace the state file: " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    s.appendTo = openNamedFile(s.path, "ab", s.error);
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

bool useStateFile(const std::string &path, std::string &error) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    StateFile &s = stateFile();
    forget(s);
    if (path.empty()) return true;
    std::map<std::string, std::string> lines;
    bool missing = false;
    std::string why;
    if (std::FILE *probe = openNamedFile(path, "rb", why, &missing)) std::fclose(probe);
    if (!missing) {
        if (!readStateFile(path, lines, error)) return false;  // left alone
        s.lines = std::move(lines);
        forEachDevice([&s](Device &device) { loadDevice(s, device); });
    }
    s.path = path;
    if (!rewrite(s)) {
        error = s.error;
        forget(s);
        return false;
    }
    return true;
}

std::string stateFileProblem(const std::string &path) {
    bool missing = false;
    std::string why;
    if (std::FILE *probe = openNamedFile(path, "rb", why, &missing)) {
        std::fclose(probe);
        std::map<std::string, std::string> lines;
        return readStateFile(path, lines, why) ? std::string() : why;
    }
    return missing ? std::string() : why;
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
        const std::string problem = stateFileProblem(path);
        std::string error;
        if (problem.empty()) {
            readStateFile(path, s.lines, error);
            s.path = path;  // the cards load it as they are added
        } else {
            std::fprintf(stderr, "xelsim: %s\n", problem.c_str());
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
    std::string error;
    if (useStateFile(path != nullptr ? path : "", error)) return 0;
    std::fprintf(stderr, "xelsim: %s\n", error.c_str());
    return -1;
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
