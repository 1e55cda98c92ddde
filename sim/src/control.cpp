// The control interface of the simulated chassis: chassis set-up, card
// properties, the trace, what driver-word cards hold, and faults.
#include <cstring>
#include <vector>

#include "card_models.h"
#include "chassis.h"
#include "driver_card.h"
#include "faults.h"
#include "resource_expr.h"
#include "trace.h"
#include "xelsim.h"

using namespace xelsim;

namespace {

using Lock = std::lock_guard<ChassisMutex>;

// The canonical name of a resource of the chassis, or empty.
std::string resourceOf(const char *resource) {
    // A null name counts as unknown, and callers read the empty string as "no such device".
    Device *device = resource ? findDevice(resource) : nullptr;
    return device ? device->config().resource : std::string();
}

// Returns the full number of words held, not the number copied, so a caller can pass null or a max
// of 0 to learn the size first. With 9 words held and a max of 4, four are copied and 9 comes
// back.
template <class Words> int copyWords(const Words &from, uint32_t *words, int max) {
    for (int i = 0; i < max && static_cast<std::size_t>(i) < from.size() && words; ++i) {
        words[i] = from[static_cast<std::size_t>(i)];
    }
    return static_cast<int>(from.size());
}

// C callers can pass any integer as the enum, so the setters check it here before it reaches a
// device.
bool validBusy(XelsimBusy which) { return which >= XELSIM_BUSY_SPI && which <= XELSIM_BUSY_ID; }

}  // namespace

extern "C" {

void xelsim_reset(void) {
    // Faults go before the start-up chassis is loaded, because loading may inject new ones that
    // must survive. The trace is cleared again at the end so that it starts empty whatever the
    // loading recorded.
    Lock lock(chassisMutex());
    faults::clear();
    trace::clear();
    // The cards a shared chassis keeps lose their faults too (a chassis file
    // of the start-up chassis may inject them again).
    forEachDevice([](Device &device) { device.clearFaults(); });
    loadStartupChassis();
    trace::clear();
}

void xelsim_load_default(void) {
    // loadDefaultChassis() takes the same mutex again on this thread, so ChassisMutex must allow
    // nested locking.
    Lock lock(chassisMutex());
    loadDefaultChassis();
}

void xelsim_clear(void) {
    Lock lock(chassisMutex());
    clearChassis();
}

int xelsim_add_card(const XelsimCardDescription *spec) {
    Lock lock(chassisMutex());
    if (spec == nullptr || spec->resourceName == nullptr) return -1;
    CardConfig config;
    config.resource = spec->resourceName;
    config.vendorId = spec->vendorId;
    config.modelCode = spec->modelCode;
    const CardModel *model = modelOfCode(spec->modelCode);
    // A version of 0 asks for the default of the model, or stays 0 when the model code is unknown.
    // The temperature and inplace values have no such default and are taken as given, zero
    // included.
    config.fpgaVersion = spec->fpgaVersion ? spec->fpgaVersion : model ? model->fpgaVersion : 0;
    config.temperature = spec->temperature;
    config.inplace = spec->inplace;
    return addDevice(config) ? 0 : -1;
}

int xelsim_card_count(void) {
    Lock lock(chassisMutex());
    return static_cast<int>(deviceCount());
}

int xelsim_card_name(int index, char *name, int nameSize) {
    Lock lock(chassisMutex());
    // The sign is checked before the cast, since a negative index would turn into a huge unsigned
    // one.
    Device *device = index >= 0 ? deviceAt(static_cast<std::size_t>(index)) : nullptr;
    if (device == nullptr || name == nullptr) return -1;
    const std::string &resource = device->config().resource;
    // The name is never cut short: the buffer must hold the terminating null too.
    // "PXI1::13::INSTR" has 15 characters, so a nameSize of 15 fails and 16 succeeds.
    if (nameSize <= 0 || resource.size() >= static_cast<std::size_t>(nameSize)) return -1;
    std::memcpy(name, resource.c_str(), resource.size() + 1);
    return 0;
}

int xelsim_card_spec(const char *resource, XelsimCardDescription *spec) {
    Lock lock(chassisMutex());
    Device *device = resource ? findDevice(resource) : nullptr;
    if (device == nullptr || spec == nullptr) return -1;
    const CardConfig &config = device->config();
    // The string is not copied for the caller, who must not free it or use it once the card is
    // gone.
    spec->resourceName = config.resource.c_str();
    spec->vendorId = config.vendorId;
    spec->modelCode = config.modelCode;
    // These three come from the live properties, so they show what xelsim_set_property() changed;
    // the fields above come from the configuration.
    spec->fpgaVersion = device->properties().fpgaVersion;
    spec->temperature = device->properties().temperature;
    spec->inplace = device->properties().inplace;
    return 0;
}

int xelsim_set_property(const char *resource, XelsimProperty property, uint32_t value) {
    Lock lock(chassisMutex());
    Device *device = resource ? findDevice(resource) : nullptr;
    if (device == nullptr) return -1;
    switch (property) {
    case XELSIM_PROP_FPGA_VERSION: device->properties().fpgaVersion = value; return 0;
    case XELSIM_PROP_TEMPERATURE: device->properties().temperature = value; return 0;
    case XELSIM_PROP_INPLACE: device->properties().inplace = value; return 0;
    }
    // Reached only by a property value that matches no case; nothing has been changed then.
    return -1;
}

void xelsim_trace_enable(int on) {
    Lock lock(chassisMutex());
    trace::enable(on != 0);
}

void xelsim_trace_clear(void) {
    Lock lock(chassisMutex());
    trace::clear();
}

size_t xelsim_trace_size(void) {
    Lock lock(chassisMutex());
    return trace::size();
}

size_t xelsim_trace_dropped(void) {
    Lock lock(chassisMutex());
    return trace::dropped();
}

int xelsim_trace_entry(size_t index, XelsimTraceEntry *entry) {
    Lock lock(chassisMutex());
    // The null check comes first, so the entry is not dereferenced when the caller passes none.
    return entry && trace::entry(index, *entry) ? 0 : -1;
}

size_t xelsim_trace_block(size_t index, uint32_t *words, size_t max) {
    Lock lock(chassisMutex());
    return trace::block(index, words, max);
}

int xelsim_relay_words(const char *resource, uint32_t *words, int max) {
    Lock lock(chassisMutex());
    DriverCard *card = findCard<DriverCard>(resource);
    // A result of -1 means no driver-word card was found, while 0 or more is the word count of the
    // card, which may exceed max.
    return card ? copyWords(card->relayWords(), words, max) : -1;
}

int xelsim_chain_words(const char *resource, uint32_t *words, int max) {
    Lock lock(chassisMutex());
    DriverCard *card = findCard<DriverCard>(resource);
    return card ? copyWords(card->chainWords(), words, max) : -1;
}

int xelsim_far_end_words(const char *resource, uint32_t *words, int max) {
    Lock lock(chassisMutex());
    DriverCard *card = findCard<DriverCard>(resource);
    return card ? copyWords(card->farEnd(), words, max) : -1;
}

int xelsim_relay(const char *resource, int word, int bit) {
    Lock lock(chassisMutex());
    DriverCard *card = findCard<DriverCard>(resource);
    // The bit limit keeps the shift below within the 32 bits of a word, as a larger shift would be
    // undefined.
    if (card == nullptr || word < 0 || word >= card->driverWords() || bit < 0 || bit > 31) return -1;
    // The wanted bit is moved to the bottom and the rest masked off: for a word of 0x20, bit 5
    // gives 1 and bit 4 gives 0.
    return static_cast<int>((card->relayWords()[static_cast<std::size_t>(word)] >> bit) & 1u);
}

int xelsim_fault_busy(const char *resource, XelsimBusy which, int on) {
    Lock lock(chassisMutex());
    Device *device = resource ? findDevice(resource) : nullptr;
    if (device == nullptr || !validBusy(which)) return -1;
    device->setBusyFault(which, on != 0);
    return 0;
}

int xelsim_fault_busy_reads(const char *resource, XelsimBusy which, int reads) {
    Lock lock(chassisMutex());
    Device *device = resource ? findDevice(resource) : nullptr;
    // Zero reads is accepted and passed on; only a negative count is refused.
    if (device == nullptr || !validBusy(which) || reads < 0) return -1;
    device->setBusyReads(which, reads);
    return 0;
}

int xelsim_fault_status(const char *resource, XelsimOp op, uint16_t space, uint64_t offset, int32_t status,
                        int skip, int times) {
    Lock lock(chassisMutex());
    std::string name;
    // A null resource is allowed here, unlike in the other fault calls that take one, and leaves
    // the name empty. A name that is given must belong to a device of the chassis.
    if (resource != nullptr && (name = resourceOf(resource)).empty()) return -1;
    if (op < XELSIM_OP_OPEN_DEFAULT_RM || op > XELSIM_OP_OTHER || skip < 0 || times < 0) return -1;
    faults::addStatus(op, name, space, offset, status, skip, times);
    return 0;
}

int xelsim_fault_open(const char *resource, int32_t status) {
    Lock lock(chassisMutex());
    // The fault is stored under the canonical name, not the caller's spelling, and needs a device
    // that is already present.
    const std::string name = resourceOf(resource);
    if (name.empty()) return -1;
    faults::setOpen(name, status);
    return 0;
}

int xelsim_fault_attribute(const char *resource, uint32_t attribute, int32_t status) {
    Lock lock(chassisMutex());
    const std::string name = resourceOf(resource);
    if (name.empty()) return -1;
    faults::setAttribute(name, attribute, status);
    return 0;
}

void xelsim_fault_resource_manager(int32_t status) {
    Lock lock(chassisMutex());
    faults::setResourceManager(status);
}

int xelsim_fault_chain_bit(const char *resource, int word, int bit, int value) {
    Lock lock(chassisMutex());
    DriverCard *card = findCard<DriverCard>(resource);
    // The card itself judges word, bit and value; its refusal gives the same -1 as a missing card.
    return card && card->setStuckChainBit(word, bit, value) ? 0 : -1;
}

void xelsim_fault_clear(void) {
    Lock lock(chassisMutex());
    // Faults live in two places, the shared list and the devices, and both must be emptied. Unlike
    // xelsim_reset(), this keeps the cards and the trace.
    faults::clear();
    forEachDevice([](Device &device) { device.clearFaults(); });
}

}  // extern "C"
