// list, open, close: the cards of the chassis and their sessions.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "command.h"
#include "type_lists.h"

namespace xelcli {

namespace {

// VISA's status of a search without matches.
constexpr int kVisaResourceNotFound = static_cast<int>(0xBFFF0011u);

struct ListArgs {
    bool json = false;
};

int runList(Session &s, const ListArgs &a) {
    // The search fills this fixed array and sets count; only the entries below count are read.
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    int st = XEL_FindRsrc(records, &count);
    if (!s.check("chassis", "XEL_FindRsrc", st)) {
        // An empty chassis adds this plain explanation but is still a failure: the command exits
        // with kExitFailed and, even with --json, prints no document.
        if (st == kVisaResourceNotFound) std::fprintf(stderr, "xelpxi: VISA found no PXI instrument\n");
        return kExitFailed;
    }
    if (a.json) {
        nlohmann::json cards = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            const XelCardRecord &r = records[i];
            // A null pointer means the model code is not in the library's table. The card is still
            // listed, with "type" as JSON null here and "-" in the text table, so a reader of the
            // JSON finds the same keys on every card.
            const xelpxi::CardType *model = xelpxi::card_type_of_model(static_cast<std::uint32_t>(r.modelCode));
            cards.push_back({{"resource", r.resourceName},
                             {"vendor", r.vendorId},
                             {"modelCode", r.modelCode},
                             {"name", r.modelName},
                             {"type", model != nullptr ? nlohmann::json(model->type) : nlohmann::json()}});
        }
        printJson(nlohmann::json{{"cards", cards}});
        return kExitOk;
    }
    std::printf("%-20s %-7s %-7s %-6s %s\n", "RESOURCE", "VENDOR", "MODEL", "NAME", "TYPE");
    for (int i = 0; i < count; ++i) {
        const XelCardRecord &r = records[i];
        const xelpxi::CardType *model = xelpxi::card_type_of_model(static_cast<std::uint32_t>(r.modelCode));
        // The temporary strings behind these c_str() calls live until the printf call ends, so
        // they can be passed directly but not stored as pointers beforehand.
        std::printf("%-20s %-7s %-7s %-6s %s\n", r.resourceName, hex4(static_cast<unsigned>(r.vendorId)).c_str(),
                    hex4(static_cast<unsigned>(r.modelCode)).c_str(), r.modelName,
                    model != nullptr ? std::to_string(model->type).c_str() : "-");
    }
    std::printf("%d card%s\n", count, count == 1 ? "" : "s");
    return kExitOk;
}

}  // namespace

// The type is spelled out because it cannot be deduced from a lambda. The lambda must capture
// nothing, since withArgs() takes a plain function pointer.
CommandSpec listCommand() {
    return {"list", "[--json]", "the relay cards of the chassis", "",
            withArgs<ListArgs>([](CLI::App &app, ListArgs &a) { addJson(app, a.json); }, runList)};
}

// The opening itself happens in onCard(), through the session; this action only reports the
// result. A card without a known model is shown without its type.
CommandSpec openCommand() {
    return {"open", "RESOURCE", "open a card (every command opens its card itself)", "", [](CLI::App &app) -> Action {
                return onCard(app, [](Session &, OpenCard &card) {
                    std::printf("%s: opened, handle %lu, %s", card.resource.c_str(),
                                static_cast<unsigned long>(card.handle), card.name());
                    if (card.model != nullptr) std::printf(" (type %d)", card.model->type);
                    std::printf("\n");
                    return kExitOk;
                });
            }};
}

// CommandSpec holds a bare pointer while this text is put together at run time from the types that
// have the capability, so it must outlive this function; keptText() provides the pointer.
CommandSpec closeCommand() {
    return {"close", "RESOURCE", "close a card (most types open every relay first)",
            keptText(refill("The " + modelsWith(xelpxi::Capability::clear_on_close) +
                            " open every relay before the close; the other types keep their relays as they "
                            "are.  xelpxi never closes a card on its own, so relays stay as they were set "
                            "when the command ends.")),
            [](CLI::App &app) -> Action {
                return onCard(app, [](Session &s, OpenCard &card) {
                    // A failed close returns before forget(), so the session goes on holding the
                    // card.
                    if (!s.check(card.resource, "XEL_CloseSpecifiedCard", XEL_CloseSpecifiedCard(card.handle))) {
                        return kExitFailed;
                    }
                    if (card.has(xelpxi::Capability::clear_on_close)) {
                        std::printf("%s: every relay opened, card closed\n", card.resource.c_str());
                    } else {
                        std::printf("%s: card closed (the %s keeps its relays as they were)\n", card.resource.c_str(),
                                    card.name());
                    }
                    // This comes last because card refers to an object obtained from the session
                    // and the messages above still use it. Dropping the entry keeps a later
                    // command of the chain or shell from picking up the closed handle.
                    s.forget(card.resource);
                    return kExitOk;
                });
            }};
}

}  // namespace xelcli
