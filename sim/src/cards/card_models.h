// The card models of the simulated chassis: one row per card type, the one
// place where the simulator describes a type (model code and name, the
// engine behind its registers, driver words, wire format, identity store,
// start-up values).
//
// This is the hardware's own description.  It is written independently of
// the library's card-type table on purpose: the library drives these models
// and the tests compare the two, so a slip in either table shows up as a
// failing test instead of being copied into both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace xelsim {

struct MatrixWiring;

// Card type numbers, as the cards' documentation numbers them.
enum CardType : int {
    kNoType = 0,  // a device of the family without a relay card type
    kType7350 = 1,
    kType7360 = 2,
    kType7361 = 3,
    kType7370K = 4,
    kType7350K = 5,
    kType7362 = 6,
    kType7363 = 7,
    kType7920 = 8,
    kType7340 = 9,
    kType7351K = 10,
    kType7390 = 11,
    kType7351 = 12,
};
constexpr int kCardTypes = 12;

// PCI vendors of the card family.
constexpr std::uint16_t kVendorA = 0x10EE;
constexpr std::uint16_t kVendorB = 0x002D;
inline bool isFamilyVendor(std::uint16_t vendorId) { return vendorId == kVendorA || vendorId == kVendorB; }

// What answers a card's registers.
enum class CardEngine {
    driverWords,  // a chain of driver words behind BAR2 (cards/driver_card.h)
    crosspoints,  // the 7340's crosspoint engine in BAR0 (cards/xp_card.h)
    plain,        // nothing: every register reads 0 (cards/plain_device.h)
};

struct CardModel {
    CardType type;
    std::uint16_t modelCode;    // PCI model code
    const char *name;           // model name (VI_ATTR_MODEL_NAME, chassis files)
    std::uint32_t fpgaVersion;  // at start-up: FPGA_VERSION, or XP_VERSION for the 7340
    std::uint32_t temperature;  // 7340: XP_TEMP at start-up (eighths of a degree)
    CardEngine engine;
    int driverWords;            // driver-word cards: words of the chain (0: the 7360 has no chain)
    bool halvesExchanged;       // wire format with the two 16-bit halves of each word exchanged
    bool flashIdentity;         // serial and hardware numbers in flash records
    bool fileName;              // a chassis file may name the model by name
    const MatrixWiring *wiring; // driver-word cards with a matrix: their wiring (cards/wiring.h)
};

// The model of a PCI model code, whatever the vendor; nullptr when unknown.
const CardModel *modelOfCode(std::uint16_t modelCode);
// The model of a family card (nullptr for another vendor or an unknown code).
const CardModel *familyModel(std::uint16_t vendorId, std::uint16_t modelCode);
// The model a chassis file names ("7350K"); nullptr when unknown.
const CardModel *modelNamed(const std::string &name);
// The model of a card type 1..kCardTypes.
const CardModel &modelOfType(int type);
// The names a chassis file may give, ", "-separated.
std::string fileModelNames();

struct CardConfig;
struct CardMemory;
class Device;
// The card model of a resource, from its vendor and model code, over its
// state in memory.
std::unique_ptr<Device> makeDevice(const CardConfig &config, CardMemory memory);

}  // namespace xelsim
