// The card-model table of the simulated chassis and its lookups.
#include "card_models.h"

#include "driver_card.h"
#include "plain_device.h"
#include "wiring.h"
#include "xp_card.h"

namespace xelsim {

namespace {

using E = CardEngine;
constexpr std::uint32_t kXpTemperature = 200;  // 25.0 degrees in eighths

// The twelve card types in type order, then the devices without a type.
constexpr CardModel kModels[] = {
    // type         code    name     fpga        temp             engine          words halves flashId file  wiring
    {kType7350,   0x001A, "7350",  0x00010000, 0,              E::driverWords, 11, false, false, true, &kWiring7350},
    {kType7360,   0x031A, "7360",  0x00010000, 0,              E::driverWords, 0,  false, false, true, nullptr},
    {kType7361,   0x031B, "7361",  0x00010000, 0,              E::driverWords, 4,  false, false, true, &kWiring7361},
    {kType7370K,  0x041A, "7370K", 0x00010000, 0,              E::driverWords, 13, false, false, true, &kWiring7370K},
    {kType7350K,  0x001B, "7350K", 0x00010001, 0,              E::driverWords, 11, true,  true,  true, &kWiring7350K},
    {kType7362,   0x031C, "7362",  0x00010003, 0,              E::driverWords, 2,  false, true,  true, &kWiring7362},
    {kType7363,   0x031D, "7363",  0x00010003, 0,              E::driverWords, 2,  false, true,  true, &kWiring7363},
    {kType7920,   0x091A, "7920",  0x00010000, 0,              E::driverWords, 11, false, false, true, nullptr},
    {kType7340,   0x021A, "7340",  102,        kXpTemperature, E::crosspoints, 0,  false, false, true, nullptr},
    {kType7351K,  0x011B, "7351K", 0x00010002, 0,              E::driverWords, 7,  false, true,  true, &kWiring7351K},
    {kType7390,   0x061A, "7390",  0x00010002, 0,              E::driverWords, 7,  false, true,  true, &kWiring7390},
    {kType7351,   0x001C, "7351",  0x00010002, 0,              E::driverWords, 7,  false, true,  true, &kWiring7351},
    {kNoType,     0x0711, "683",   0,          0,              E::plain,       0,  false, false, true, nullptr},
    {kNoType,     0x0007, "683",   0,          0,              E::plain,       0,  false, false, false, nullptr},
};

// Row t - 1 describes type t: modelOfType indexes the table.
constexpr bool rowsInTypeOrder() {
    // Type t is looked up at index t - 1, so for t = 9 the loop tests kModels[8], the 7340 row.
    for (int t = 1; t <= kCardTypes; ++t)
        if (kModels[t - 1].type != t) return false;
    // The row right after the last type has to be an untyped one. A thirteenth typed row added
    // without raising kCardTypes therefore stops the build here.
    return kModels[kCardTypes].type == kNoType;
}
static_assert(rowsInTypeOrder(), "kModels: row t - 1 must describe card type t");

}  // namespace

// Scans the table for the first row with this code; the codes are distinct, so row order does not
// affect the result. The pointer refers to the static table, stays valid for the whole run and
// must not be freed.
const CardModel *modelOfCode(std::uint16_t modelCode) {
    for (const CardModel &m : kModels)
        if (m.modelCode == modelCode) return &m;
    return nullptr;
}

// The vendor is tested first because a model code means something only within the family: 0x001A
// from another vendor must not turn into a 7350.
const CardModel *familyModel(std::uint16_t vendorId, std::uint16_t modelCode) {
    return isFamilyVendor(vendorId) ? modelOfCode(modelCode) : nullptr;
}

// Two rows are called "683". Only the one with code 0x0711 has fileName set, so that name resolves
// to 0x0711 and never to 0x0007. The match is exact, including case.
const CardModel *modelNamed(const std::string &name) {
    for (const CardModel &m : kModels)
        if (m.fileName && name == m.name) return &m;
    return nullptr;
}

// The index is not checked, so type has to be 1 to kCardTypes; kNoType would point before the
// table. Type 5 gives kModels[4], the 7350K.
const CardModel &modelOfType(int type) { return kModels[type - 1]; }

// Uses the same fileName filter as modelNamed, so each name listed here is one that lookup
// accepts, and "683" appears once.
std::string fileModelNames() {
    std::string names;
    for (const CardModel &m : kModels)
        if (m.fileName) names += std::string(names.empty() ? "" : ", ") + m.name;
    return names;
}

std::unique_ptr<Device> makeDevice(const CardConfig &config, CardMemory memory) {
    const CardModel *model = familyModel(config.vendorId, config.modelCode);
    // A null model counts as plain, so the driverWords case can dereference model without a
    // further test.
    switch (model != nullptr ? model->engine : CardEngine::plain) {
    case CardEngine::driverWords: return std::make_unique<DriverCard>(config, std::move(memory), *model);
    case CardEngine::crosspoints: return std::make_unique<XpCard>(config, std::move(memory));
    case CardEngine::plain: break;
    }
    // Reached by the family's plain rows and by devices of another vendor or unknown code alike.
    return std::make_unique<PlainDevice>(config, std::move(memory));
}

}  // namespace xelsim
