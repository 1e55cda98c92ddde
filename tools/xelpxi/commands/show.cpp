// show: the relays a simulated card really holds.
#include <cstdio>

#include "command.h"
#include "matrix_picture.h"
#include "wear_picture.h"

namespace xelcli {

namespace {

struct ShowArgs {
    std::string resource;
    bool words = false;
    bool wear = false;
};

// The heat map of the card's relay wear (a card with a picture).
void showWear(const SimControl &sim, const std::string &resource, const CardModel &model) {
    XelsimWearView view{};
    if (sim.matrixWear == nullptr || sim.matrixWear(resource.c_str(), &view) != 0) {
        std::printf("(no wear counts for this card)\n");
        return;
    }
    std::vector<std::uint64_t> counts(static_cast<size_t>(std::max(0, sim.wearCounts(resource.c_str(), nullptr, 0))));
    sim.wearCounts(resource.c_str(), counts.data(), static_cast<int>(counts.size()));
    std::printf("relay wear\n");
    std::fputs(wearPicture(view, model.layout, counts).c_str(), stdout);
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
    if (sim.cardSpec == nullptr || sim.cardSpec(resource.c_str(), &spec) != 0) {
        std::fprintf(stderr, "xelpxi: show: %s is not a resource of the simulated chassis\n", resource.c_str());
        return kExitFailed;
    }
    const CardModel *model = modelOfCode(spec.modelCode);
    XelsimMatrixView view{};
    bool picture = model != nullptr && model->layout != Layout::None &&
                   sim.matrixView(resource.c_str(), &view) == 0 && view.rows > 0 && view.columns > 0;
    std::printf("%s  %s", resource.c_str(), model != nullptr ? model->name : "untyped card");
    if (picture) {
        if (model->layout == Layout::Matrix) {
            std::printf("  %d rows x %d columns, as the card holds its relays\n", view.rows, view.columns);
        } else {
            std::printf("  %d %s, as the card holds its relays\n", view.columns,
                        model->layout == Layout::Relays ? "relays" : "channels");
        }
        std::fputs(matrixPicture(view, model->layout).c_str(), stdout);
        if (a.wear) showWear(sim, resource, *model);
    } else {
        std::printf("  (no crosspoint picture for this card)\n");
    }
    if (a.words || !picture) {
        std::uint32_t latched[64];
        int n = sim.relayWords != nullptr ? sim.relayWords(resource.c_str(), latched, 64) : -1;
        if (n > 0) {
            std::printf("latched driver words (word 0 first):");
            for (int i = 0; i < n && i < 64; ++i) {
                std::printf("%s%s", i % 8 == 0 ? "\n  " : " ", hex8(latched[i]).c_str());
            }
            std::printf("\n");
        }
    }
    return kExitOk;
}

}  // namespace

CommandSpec showCommand() {
    return {"show", "RESOURCE [--words] [--wear]", "picture of the closed crosspoints (simulated chassis)",
            "Draws the relays the simulated card really holds: X closed, . open.  Real\n"
            "cards cannot be read back.  --words adds the latched driver words.\n"
            "--wear adds a heat map of the relays' wear: the operations (open to closed\n"
            "and back) each crosspoint relay made since its card was made or its wear\n"
            "was reset (\"xelpxi chassis reset-wear\"), 1 to 9 up to the most worn, . never\n"
            "moved.  On the shared chassis it sums every run and program, so a test\n"
            "program's cost in relay operations shows before any hardware wears.\n",
            withArgs<ShowArgs>(
                [](CLI::App &app, ShowArgs &a) {
                    addResource(app, a.resource);
                    app.add_flag("--words", a.words, "add the latched driver words");
                    app.add_flag("--wear", a.wear, "add a heat map of the relays' wear");
                },
                runShow)};
}

}  // namespace xelcli
