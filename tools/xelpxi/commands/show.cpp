// show: the relays a simulated card really holds.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "command.h"
#include "matrix_picture.h"
#include "wear_picture.h"

namespace xelcli {

namespace {

// Reports which relays a card of the simulated chassis holds, as JSON or as a drawing. runShow
// works through SimControl instead of opening the card, and first collects the facts: the card's
// spec, whether its vendor belongs to the family, its model, its matrix view and its latched
// words. Those facts then decide which parts of the report appear. A missing simulator or an
// unknown resource is a failure, while a card that merely has no picture still ends with kExitOk.
struct ShowArgs {
    std::string resource;
    bool words = false;
    bool json = false;
    bool wear = false;
};

const char *layoutName(xelpxi::CardLayout layout) {
    // There is no default branch, so a compiler that checks enum switches can point out a layout
    // added later. The null result for none does not reach the JSON, because runShow asks for the
    // name only when there is a picture.
    switch (layout) {
    case xelpxi::CardLayout::matrix: return "matrix";
    case xelpxi::CardLayout::channels: return "channels";
    case xelpxi::CardLayout::points: return "relays";
    case xelpxi::CardLayout::none: break;
    }
    return nullptr;
}

nlohmann::json pointsJson(const XelsimMatrixView &view, CellState state, bool matrix) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto &p : cellsIn(view, state)) {
        // Matrix points become pairs and all others a bare number: the cell {2, 5} is written as
        // [2,5] on a matrix and as 5 elsewhere, where the row tells the reader nothing.
        if (matrix) {
            points.push_back({p.first, p.second});
        } else {
            points.push_back(p.second);
        }
    }
    return points;
}

// The heat map of the card's relay wear (a card with a picture).
void showWear(const SimControl &sim, const std::string &resource, const xelpxi::CardType &model) {
    XelsimWearView view{};
    // The entry points in SimControl are pointers that may be null, so each is tested before the
    // call; the short circuit makes the order of the two conditions matter.
    if (sim.matrix_wear == nullptr || sim.matrix_wear(resource.c_str(), &view) != 0) {
        std::printf("(no wear counts for this card)\n");
        return;
    }
    // The first call, with no buffer, only asks for the number of counts; the second fills a
    // vector of that size. A negative answer is clamped to 0, as converting it to size_t would ask
    // for a huge vector.
    std::vector<std::uint64_t> counts(static_cast<size_t>(std::max(0, sim.wear_counts(resource.c_str(), nullptr, 0))));
    sim.wear_counts(resource.c_str(), counts.data(), static_cast<int>(counts.size()));
    std::printf("relay wear\n");
    std::fputs(wearPicture(view, model, counts).c_str(), stdout);
}

int runShow(Session &s, const ShowArgs &a) {
    const std::string &resource = a.resource;
    const SimControl &sim = s.sim();
    if (!sim.present()) {
        std::fprintf(stderr,
                     "xelpxi: show: %s: the relays of a real card cannot be read back (the library keeps the wanted "
                     "state only inside the program that set it); show needs the simulated chassis\n",
                     resource.c_str());
        return kExitFailed;
    }
    XelsimCardSpec spec{};
    if (sim.card_spec == nullptr || sim.card_spec(resource.c_str(), &spec) != 0) {
        std::fprintf(stderr, "xelpxi: show: %s is not a resource of the simulated chassis; %s\n", resource.c_str(),
                     Session::chassisCards().c_str());
        return kExitFailed;
    }
    const bool family = xelpxi::is_family_vendor(spec.vendorId);
    // The vendor is tested first because a model code means something only within the family;
    // another vendor's device could carry the same number. A null model therefore covers both a
    // foreign device and an untyped card.
    const xelpxi::CardType *model = family ? xelpxi::card_type_of_model(spec.modelCode) : nullptr;
    XelsimMatrixView view{};
    // When picture is true, model is known to be non-null and the view filled with at least one
    // row and column. The code below dereferences model on the strength of this, so the null test
    // must stay first.
    const bool picture = model != nullptr && model->layout != xelpxi::CardLayout::none &&
                         sim.matrix_view(resource.c_str(), &view) == 0 && view.rows > 0 && view.columns > 0;
    std::vector<std::uint32_t> latched(64);
    // -1 stands for "no words", whether the device is foreign or the simulator lacks the function.
    int n = family && sim.relay_words != nullptr ? sim.relay_words(resource.c_str(), latched.data(), 64) : -1;
    // The answer may be negative or larger than the buffer, so it is limited to what was really
    // stored: -1 leaves 0 words, 5 leaves 5, and 80 would leave 64.
    latched.resize(n > 0 ? static_cast<size_t>(std::min(n, 64)) : 0u);

    if (a.json) {
        // model and type are always present and are null for a card without a type. The layout and
        // point lists appear only with a picture, and the words whenever there are some; --words
        // and --wear have no influence on this form.
        nlohmann::json out = {{"resource", resource},
                              {"vendor", spec.vendorId},
                              {"modelCode", spec.modelCode},
                              {"model", model != nullptr ? nlohmann::json(model->model) : nlohmann::json()},
                              {"type", model != nullptr ? nlohmann::json(model->type) : nlohmann::json()}};
        if (picture) {
            const bool matrix = model->layout == xelpxi::CardLayout::matrix;
            out["layout"] = layoutName(model->layout);
            out["rows"] = view.rows;
            out["columns"] = view.columns;
            out["closed"] = pointsJson(view, kCellClosed, matrix);
            out["broken"] = pointsJson(view, kCellBroken, matrix);
        }
        if (!latched.empty()) out["words"] = latched;
        printJson(out);
        return kExitOk;
    }

    std::printf("%s  ", resource.c_str());
    if (!family) {
        std::printf("a device of vendor %s, model code %s: not a card of this family, no picture\n",
                    hex4(spec.vendorId).c_str(), hex4(spec.modelCode).c_str());
        // A foreign device is a valid answer to the question, so the command succeeds.
        return kExitOk;
    }
    std::printf("%s", model != nullptr ? model->model : "untyped card");
    if (picture) {
        if (model->layout == xelpxi::CardLayout::matrix) {
            std::printf("  %d rows x %d columns, as the card holds its relays\n", view.rows, view.columns);
        } else {
            std::printf("  %d %s, as the card holds its relays\n", view.columns,
                        model->layout == xelpxi::CardLayout::points ? "relays" : "channels");
        }
        std::fputs(matrixPicture(view, model->layout).c_str(), stdout);
        // The heat map needs the model, which is certain only inside this branch.
        if (a.wear) showWear(sim, resource, *model);
    } else {
        std::printf("  (no crosspoint picture for this card)\n");
    }
    // Without a picture the words are all there is to show, so they are printed even if --words
    // was not given.
    if ((a.words || !picture) && !latched.empty()) {
        std::printf("latched driver words (word 0 first):");
        for (size_t i = 0; i < latched.size(); ++i) {
            std::printf("%s%s", i % 8 == 0 ? "\n  " : " ", hex8(latched[i]).c_str());
        }
        std::printf("\n");
    }
    return kExitOk;
}

}  // namespace

CommandSpec showCommand() {
    return {"show", "RESOURCE [--words] [--wear] [--json]", "picture of the closed crosspoints (simulated chassis)",
            "Draws the relays the simulated card really holds: X where the crosspoint and\n"
            "its whole signal path are closed, o where the crosspoint relay is closed but a\n"
            "relay of its path is open (no signal passes; listed apart as broken paths),\n"
            ". open.  Real cards cannot be read back.  --words adds the latched driver\n"
            "words.\n"
            "--wear adds a heat map of the relays' wear: the operations (open to closed\n"
            "and back) each crosspoint relay made since its card was made or its wear\n"
            "was reset (\"xelpxi chassis reset-wear\"), 1 to 9 up to the most worn, . never\n"
            "moved; then the most worn of all the card's relays (segment, bus, row and\n"
            "isolation relays too), by word.bit.  On the shared chassis it sums every run and program, so a test\n"
            "program's cost in relay operations shows before any hardware wears.\n",
            withArgs<ShowArgs>(
                [](CLI::App &app, ShowArgs &a) {
                    addResource(app, a.resource);
                    app.add_flag("--words", a.words, "add the latched driver words");
                    app.add_flag("--wear", a.wear, "add a heat map of the relays' wear");
                    addJson(app, a.json);
                },
                runShow)};
}

}  // namespace xelcli
