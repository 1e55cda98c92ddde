// The card catalogue (xelpxi/cards.hpp) held against the library's card-type
// table and the simulated chassis' card models, which are written apart on
// purpose: a type described differently in any of the three fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bulk_matrix.h"
#include "card_types.h"
#include "image7340.h"
#include "relay_control.h"
#include "support/sim_fixture.h"
#include "switching.h"
#include "visa_abi.h"
#include "xelpxi/cards.hpp"
#include "xelsim.h"

namespace {

using xelpxi::Capability;
using xelpxi::CardLayout;

// Names the two flash forms alone, so a card whose identity is Registers7340 is expected to have
// identity_store but not slow_identity.
bool flashStore(xel::IdentityStore store) {
    return store == xel::IdentityStore::FlashFirstSet || store == xel::IdentityStore::FlashSecondSet;
}

// What the library's row says of each capability.
bool libraryHas(const xel::CardType &row, Capability c) {
    // A row with an engine counts as having initialise, clear and self_test even when the pointers
    // for them are null, and the last five cases rest on the engine alone.
    const bool engine = row.engine != nullptr;
    switch (c) {
    case Capability::initialise:
    case Capability::clear:
        return row.fullCardWrite != nullptr || engine;
    case Capability::clear_on_close:
        return row.clearsOnClose;
    case Capability::switching:
        return row.switchPath != nullptr;
    case Capability::switch_delay:
        return row.pacedSwitch != nullptr;
    case Capability::staging:
        return row.stagedTopology != nullptr && row.stagedWrite != nullptr;
    case Capability::bulk_matrix:
        // A row may carry a layout whose mapping is Nothing, so a pointer that is set does not by
        // itself prove a bitmap operation.
        return row.bulkLayout != nullptr && row.bulkLayout->mapping != xel::bulk::Mapping::Nothing;
    case Capability::crosspoint_relay:
        return row.crosspointRelays != nullptr;
    case Capability::line_relays:
        return row.subUnits != nullptr;
    case Capability::ma_relays: {
        // MA relays are looked for in two places: the row's bus relays, then any sub-unit marked
        // hasMA. The null check must come before the loop, which reads the count through the same
        // pointer.
        if (row.busRelays != nullptr) return true;
        if (row.subUnits == nullptr) return false;
        for (int k = 0; k < row.subUnits->count; ++k)
            if (row.subUnits->unit[k].hasMA) return true;
        return false;
    }
    case Capability::dc_power:
        return row.dcPower != nullptr;
    case Capability::fpga_version:
        return row.version != xel::VersionForm::None;
    case Capability::identity_store:
        return row.identity != xel::IdentityStore::None;
    case Capability::slow_identity:
        return flashStore(row.identity);
    case Capability::module_identity:
        return row.identity == xel::IdentityStore::Registers7340;
    case Capability::online_update:
        return row.onlineUpdate;
    case Capability::self_test:
        return row.loopback != nullptr || engine;
    case Capability::crosspoints:
    case Capability::module_presence:
    case Capability::temperature:
    case Capability::relay_test:
    case Capability::engine_test:
        return engine;
    }
    // The switch has no default label, so a compiler's switch warning can point at a Capability
    // added without a case; until it gets one it counts as absent here.
    return false;
}

TEST(CardCatalogue, EveryTypeIsTheLibrarysType) {
    // The loop walks the catalogue, so an extra type in the library would go unseen there; the
    // equal counts rule it out.
    ASSERT_EQ(xelpxi::kCardTypeCount, xel::kTypeCount);
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        SCOPED_TRACE(t.model);
        const xel::CardType &row = *xel::cardType(t.type);
        EXPECT_EQ(row.type, t.type);
        EXPECT_EQ(row.modelCode, t.model_code);
        EXPECT_STREQ(row.modelName, t.model);
        EXPECT_EQ(xel::cardTypeOfModel(t.model_code), t.type);
        for (const xelpxi::CapabilityName &c : xelpxi::kCapabilityNames)
            EXPECT_EQ(t.has(c.capability), libraryHas(row, c.capability)) << c.name;

        // The relays a request names.
        const xel::switching::Topology *topology = row.topology;
        // The matrix and channels cases use ASSERT_NE because the lines after it read through the
        // topology, and a null would end the whole test program rather than fail one check.
        switch (t.layout) {
        case CardLayout::matrix:
            ASSERT_NE(topology, nullptr);
            EXPECT_EQ(topology->rows, t.rows);
            EXPECT_EQ(topology->columns, t.columns);
            break;
        case CardLayout::channels:
            ASSERT_NE(topology, nullptr);
            // The library gives a channel card 0 rows, while the simulator's matrix view shows it
            // as one row.
            EXPECT_EQ(topology->rows, 0);
            EXPECT_EQ(topology->columns, t.columns);
            break;
        case CardLayout::points:  // reached through the bitmap only
            EXPECT_EQ(topology, nullptr);
            EXPECT_EQ(t.bitmap_points, t.columns);
            break;
        case CardLayout::none:
            EXPECT_EQ(topology, nullptr);
            EXPECT_EQ(t.columns, 0);
            break;
        }
        const int staged = row.stagedTopology != nullptr ? row.stagedTopology->columns : 0;
        // staged_columns holds a width only where it differs from the card's: a card that stages
        // 26 of 28 channels has 26, while one that stages its full width, or nothing, has 0.
        EXPECT_EQ(t.staged_columns, staged == t.columns ? 0 : staged);

        // The bitmap: its size, and a point for every relay but the unmapped ones.
        const xel::bulk::Layout *bulk = t.has(Capability::bulk_matrix) ? row.bulkLayout : nullptr;
        EXPECT_EQ(t.bitmap_words, bulk != nullptr ? bulk->wordLimit : 0);
        EXPECT_EQ(t.bitmap_points, bulk != nullptr ? bulk->pointCount : 0);
        int points = 0;
        // Visits the cells row by row and wants the mapped ones numbered 0, 1, 2 and on without a
        // gap; a negative point marks an unmapped cell and is passed over. On a card of 26 columns
        // with none unmapped, 1:26 is point 25 and 2:1 is point 26. A card with no columns yields
        // no points.
        for (int r = 1; r <= (t.layout == CardLayout::matrix ? t.rows : 1); ++r)
            for (int c = 1; c <= t.columns; ++c) {
                const int p = xelpxi::bitmap_point(t, r, c);
                if (p >= 0) {
                    EXPECT_EQ(p, points) << r << ":" << c;
                    ++points;
                }
            }
        EXPECT_EQ(points, t.bitmap_points);
        EXPECT_EQ(t.unmapped_first != 0, bulk != nullptr && bulk->mapping == xel::bulk::Mapping::Channels7362);

        // The modules of a crosspoint engine.
        if (const xel::CrosspointEngine *engine = row.engine) {
            EXPECT_EQ(engine->rows, t.rows);
            EXPECT_EQ(engine->columns, t.columns);
            EXPECT_EQ(engine->modules, t.modules);
            // On the 7340, 12 modules of 11 columns make the 132 columns.
            EXPECT_EQ(t.modules * t.module_columns, t.columns);
        } else {
            EXPECT_EQ(t.modules, 0);
            EXPECT_EQ(t.module_columns, 0);
        }
    }
    // Numbers outside the catalogue are no type of the library's either.
    EXPECT_EQ(xel::cardType(xelpxi::kCardTypeCount + 1)->type, XEL_TYPE_NONE);
    // The catalogue answers an unknown number with null, where the library returned a row of type
    // XEL_TYPE_NONE, so callers of the two must test differently.
    EXPECT_EQ(xelpxi::card_type(0), nullptr);
    EXPECT_EQ(xelpxi::card_type(xelpxi::kCardTypeCount + 1), nullptr);
    // 0x0711 sits in the default chassis as the 683, which is listed with no type number; the
    // library's answer for such a code is 0 and the catalogue's is null.
    for (std::uint32_t untyped : {0x0007u, 0x0711u}) {
        EXPECT_EQ(xelpxi::card_type_of_model(untyped), nullptr);
        EXPECT_EQ(xel::cardTypeOfModel(untyped), 0);
    }
    for (std::uint16_t vendor : xelpxi::kFamilyVendors) EXPECT_TRUE(xel::isAcceptedVendor(vendor));
}

// The simulator is asked through its own interfaces, for a card of each type
// it is given: the model name it reports, the shape of its matrix view, the
// relays it has.
class CardCatalogueOnTheSimulator : public xeltest::SimTest {};

TEST_F(CardCatalogueOnTheSimulator, EveryTypeIsTheSimulatorsModel) {
    xelsim_clear();
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        // The slot number is the card's type, so type 9 becomes PXI7::9::INSTR and the next loop
        // can rebuild the name. The string must outlive the spec, which holds a pointer into it.
        const std::string resource = "PXI7::" + std::to_string(t.type) + "::INSTR";
        const XelsimCardDescription spec{resource.c_str(), xelpxi::kFamilyVendors[0], t.model_code, 0, 0, 0};
        ASSERT_EQ(xelsim_add_card(&spec), 0) << t.model;
    }
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), 0);
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        SCOPED_TRACE(t.model);
        const std::string resource = "PXI7::" + std::to_string(t.type) + "::INSTR";
        ViSession vi = 0;
        ASSERT_EQ(viOpen(rm, resource.c_str(), 0, 0, &vi), 0);
        char name[256] = {};
        EXPECT_EQ(viGetAttribute(vi, visa::kAttrModelName, name), 0);
        EXPECT_STREQ(name, t.model);
        viClose(vi);

        XelsimMatrixView view{};
        const int shown = xelsim_matrix_view(resource.c_str(), &view);
        if (t.switches()) {
            ASSERT_EQ(shown, 0);
            EXPECT_EQ(view.rows, t.layout == CardLayout::matrix ? t.rows : 1);
            EXPECT_EQ(view.columns, t.columns);
        } else {
            EXPECT_EQ(shown, -1);
        }

        // The relays: 32 a driver word as the library shifts them, or the
        // 7340's module image.
        const xel::CardType &row = *xel::cardType(t.type);
        // A null buffer of size 0 asks for the number of relays alone.
        const int relays = xelsim_wear_counts(resource.c_str(), nullptr, 0);
        if (t.modules != 0)
            EXPECT_EQ(relays, t.modules * xel::kDrivers7340 * xel::kBits7340);
        else
            EXPECT_EQ(relays, 32 * row.driverWords);
    }
    viClose(rm);
}

// Each cell's relay (crosspoint_relay) is closed by the cell's bitmap point
// alone and left open by every other point: the crosspoint or channel relay
// itself, not a segment, bus, row or isolation relay that points share.
TEST_F(CardCatalogueOnTheSimulator, EachCellsRelayIsClosedByItsOwnPointOnly) {
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        if (!t.has(Capability::bulk_matrix)) continue;
        SCOPED_TRACE(t.model);
        // Inverts the catalogue: indexed by bitmap point, it gives the relay that the point should
        // close. Cells without a point leave no entry, though their relays still count in
        // distinct.
        std::vector<int> relayOfPoint(static_cast<std::size_t>(t.bitmap_points), -1);
        std::set<int> distinct;
        const int rows = t.layout == CardLayout::matrix ? t.rows : 1;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= t.columns; ++c) {
                const int relay = xelpxi::crosspoint_relay(t, r, c);
                ASSERT_GE(relay, 0) << "r" << r << " c" << c;
                distinct.insert(relay);
                const int point = xelpxi::bitmap_point(t, r, c);
                if (point >= 0) relayOfPoint[static_cast<std::size_t>(point)] = relay;
            }
        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(rows * t.columns)) << "a relay serves two cells";
        if (t.layout == CardLayout::matrix) {
            EXPECT_EQ(xelpxi::crosspoint_relay(t, rows + 1, 1), -1);
        }
        EXPECT_EQ(xelpxi::crosspoint_relay(t, 1, t.columns + 1), -1);

        const XelHandle h = openType(t.type, t.has(Capability::initialise));
        // With a null image the call returns the word count, which sizes the buffer; the check
        // that follows keeps relay / 32 inside it, as the largest relay is the set's last element.
        const int words = XEL_GetRelayImage(h, nullptr, 0);
        ASSERT_LT(*distinct.rbegin(), words * 32) << "a relay past the card's words";
        std::vector<std::uint32_t> image(static_cast<std::size_t>(words));
        int wrong = 0;
        // Each point goes alone in a zeroed bitmap: point 37 is bit 5 of word 1. The limit of 5 is
        // tested between points, so the point in hand is still compared with all the others.
        for (int p = 0; p < t.bitmap_points && wrong < 5; ++p) {
            std::vector<std::uint32_t> bitmap(static_cast<std::size_t>(t.bitmap_words), 0);
            bitmap[static_cast<std::size_t>(p / 32)] = 1u << (p % 32);
            ASSERT_EQ(XEL_OpMatrix(h, bitmap.data(), t.bitmap_words), 0);
            ASSERT_EQ(XEL_GetRelayImage(h, image.data(), words), words);
            for (int q = 0; q < t.bitmap_points; ++q) {
                const int relay = relayOfPoint[static_cast<std::size_t>(q)];
                const bool closed = (image[static_cast<std::size_t>(relay / 32)] >> (relay % 32) & 1u) != 0;
                if (closed != (q == p)) {
                    ADD_FAILURE() << "point " << p << " alone: relay " << relay << " of point " << q
                                  << (closed ? " is closed" : " is open");
                    ++wrong;
                }
            }
        }
    }
}

}  // namespace
