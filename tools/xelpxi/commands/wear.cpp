// wear: the relay counts the signal layer keeps per card -- the most worn
// relays and the life used, as text or JSON, and a self-contained HTML report.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>

#include "command.h"
#include "wear_text.h"

namespace xelcli {

namespace {

// The first word decides the form: none for the whole store, "report" for the HTML page, anything
// else is taken as a card. runWear checks the combinations, as the parser accepts them all.
struct WearArgs {
    std::vector<std::string> words;  // [RESOURCE] or "report"
    std::string html;
    bool json = false;
};

using Counts = std::map<std::string, std::uint64_t>;

// The map hands over its entries sorted by relay name, and the stable sort keeps that order among
// equal counts, so the output does not change from run to run. With a:5, b:9, c:5 and n = 2 the
// result is b:9, a:5. Fewer than n entries are all returned.
std::vector<std::pair<std::string, std::uint64_t>> mostWorn(const Counts &counts, std::size_t n) {
    std::vector<std::pair<std::string, std::uint64_t>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (v.size() > n) v.resize(n);
    return v;
}

// A fraction and not a percentage: 250000 operations of 1000000 give 0.25. It is not capped, so a
// relay past its rated life gives more than 1. A rated life of 0 gives 0 and avoids the division.
double lifeUsed(std::uint64_t operations, std::uint64_t rated) {
    return rated == 0 ? 0.0 : static_cast<double>(operations) / static_cast<double>(rated);
}

// Without a serial number the card is named by its place, as the model alone would not tell two
// cards of one type apart.
std::string identityOf(const xelpxi::RelayRecord &r) {
    return r.serial.empty() ? r.model + " at " + r.resource + " (no serial number)" : r.model + " serial " + r.serial;
}

// "relays" holds every count, "mostWorn" only the first ten. The card's own "lifeUsed" is that of
// its single most worn relay, not a sum or an average.
nlohmann::json countsJson(const std::string &card, const Counts &counts, std::uint64_t rated) {
    nlohmann::json worn = nlohmann::json::array();
    for (const auto &[relay, n] : mostWorn(counts, 10))
        worn.push_back({{"relay", relay}, {"operations", n}, {"lifeUsed", lifeUsed(n, rated)}});
    // The test for empty counts must come first, since the list would then have no element 0.
    std::uint64_t top = counts.empty() ? 0 : mostWorn(counts, 1)[0].second;
    return {{"card", card}, {"ratedOperations", rated}, {"relays", counts}, {"mostWorn", worn},
            {"lifeUsed", lifeUsed(top, rated)}};
}

void printCounts(const std::string &card, const Counts &counts, std::uint64_t rated) {
    std::printf("%s: %zu relay(s) moved, rated life %llu operations\n", card.c_str(), counts.size(),
                static_cast<unsigned long long>(rated));
    if (counts.empty()) std::printf("  no relay has moved\n");
    // Prints percent, where the JSON gives the fraction: 250 operations of 1000000 show as 0.0250
    // %.
    for (const auto &[relay, n] : mostWorn(counts, 10))
        std::printf("  relay %-7s %12llu operations  %8.4f %% of its life\n", relay.c_str(),
                    static_cast<unsigned long long>(n), 100.0 * lifeUsed(n, rated));
}

// Goes through the input once and builds a new string, so the ampersands it writes are not escaped
// a second time. The double quote is included so that the result can also stand inside an
// attribute value.
std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A card's heat map: a cell per crosspoint (rows x columns) or channel, the
// operations of the relay that makes it; the relays a path shares (segment,
// bus, row, isolation) are in the table of the most worn.
std::string heatMap(const xelpxi::RelayRecord &r) {
    const xelpxi::CardType *t = xelpxi::card_type_named(r.model.c_str());
    // A model without a card type gets an empty map and leaves at the next test. The code below
    // may therefore use t without asking again; keep that test ahead of it.
    const xelpxi::WearMap map = t != nullptr ? xelpxi::wear_map(t->type, r.counts) : xelpxi::WearMap{};
    if (map.counts.empty()) return "<p>the " + escape(r.model) + " has no crosspoints or channels to map</p>\n";
    const bool matrix = t->layout == xelpxi::CardLayout::matrix;
    // The highest count sets the scale of the colours, so they compare relays within one card and
    // not between cards. At least 1, so that a map of zeros does not divide by zero.
    const std::uint64_t top = std::max<std::uint64_t>(1, *std::max_element(map.counts.begin(), map.counts.end()));
    auto columnName = [&](int c) { return (matrix ? std::string("c") : std::string(t->prefix)) + std::to_string(c); };
    std::string html = "<table class=\"map\" title=\"operations of each " +
                       std::string(matrix ? "crosspoint" : "channel") + "'s relay\">\n<tr><th></th>";
    // Labels only column 1 and every fifth one (1, 5, 10, 15), because the cells are too narrow
    // for a number each.
    for (int c = 1; c <= map.columns; ++c) html += "<th>" + (c % 5 == 0 || c == 1 ? std::to_string(c) : "") + "</th>";
    html += "</tr>\n";
    for (int row = 0; row < map.rows; ++row) {
        const std::string rowName = matrix ? "r" + std::to_string(row + 1) : "com";
        html += "<tr><th>" + rowName + "</th>";
        for (int c = 0; c < map.columns; ++c) {
            // Cells are stored row by row: with 10 columns, row 1 and column 2 (both from 0) are
            // index 12. The relay names use the same index as the counts.
            const std::size_t i = static_cast<std::size_t>(row * map.columns + c);
            const std::uint64_t n = map.counts[i];
            // A relay that has moved starts at 40, so that even one operation stands out from the
            // white of an unused one. The heat is taken off the green: the top count gives 255 and
            // pure red, half of it 147 and a green of 108.
            const int heat = n == 0 ? 0 : static_cast<int>(40 + 215 * static_cast<double>(n) / static_cast<double>(top));
            const std::string colour = n == 0 ? "#fff" : "rgb(255," + std::to_string(255 - heat) + ",0)";
            html += "<td style=\"background:" + colour + "\" title=\"" + rowName + " " + columnName(c + 1) +
                    (map.relays[i].empty() ? std::string() : ": relay " + map.relays[i]) + ", " + std::to_string(n) +
                    " operations\" data-operations=\"" + std::to_string(n) + "\"></td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// The page: per card a heat map of its crosspoints or channels, the most
// worn relays and the card's operations over time.
std::string reportPage(const std::vector<xelpxi::RelayRecord> &records) {
    // The styles are written into the page and the charts are inline, so the report is one file
    // that can be copied or mailed alone.
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Relay wear</title><style>"
        "body{font-family:sans-serif;margin:2em}table.map{border-collapse:collapse}"
        "table.map td{width:12px;height:12px;border:1px solid #ddd;padding:0}"
        "table.map th{font-size:9px;font-weight:normal;padding:0 2px}"
        "table.worn td,table.worn th{padding:2px 8px;text-align:right}h2{margin-top:2em}"
        "</style></head><body>\n<h1>Relay wear</h1>\n";
    if (records.empty()) page += "<p>No card has counts yet.</p>\n";
    for (const xelpxi::RelayRecord &r : records) {
        page += "<h2>" + escape(identityOf(r)) + "</h2>\n<p>rated life " + std::to_string(r.rated_operations) +
                " operations; first seen " + escape(r.first_seen) + ", last seen " + escape(r.last_seen) + "</p>\n";
        page += heatMap(r);
        page += "<table class=\"worn\"><tr><th>relay</th><th>operations</th><th>life used</th></tr>\n";
        // The relays that several paths share have no cell in the heat map, so this table is where
        // their wear shows.
        for (const auto &[relay, n] : mostWorn(r.counts, 10)) {
            char used[32];
            std::snprintf(used, sizeof used, "%.4f %%", 100.0 * lifeUsed(n, r.rated_operations));
            page += "<tr><td>" + relay + "</td><td>" + std::to_string(n) + "</td><td>" + used + "</td></tr>\n";
        }
        page += "</table>\n";
        // The last entry is the full height of the curve, which fits counts that only grow from
        // batch to batch. At least 1, for a history that ends at 0.
        if (!r.history.empty()) {
            // Operations over time: a polyline over the batches as they were stored.
            const std::uint64_t last = std::max<std::uint64_t>(1, r.history.back().second);
            const std::size_t n = r.history.size();
            std::string points;
            for (std::size_t i = 0; i < n; ++i) {
                // Points are spaced evenly by batch, not by time. A single entry is put at the
                // right edge, as n - 1 would be 0. SVG counts y downwards, hence the 100 minus:
                // totals of 10, 30 and 40 give the points 0,75 and 200,25 and 400,0.
                const double x = n == 1 ? 400.0 : 400.0 * static_cast<double>(i) / static_cast<double>(n - 1);
                const double y = 100.0 - 100.0 * static_cast<double>(r.history[i].second) / static_cast<double>(last);
                points += std::to_string(x) + "," + std::to_string(y) + " ";
            }
            // The curve fills 400 by 100 units; the view box adds 10 at the sides and 5 above and
            // below, so that the line is not cut at the edges.
            page += "<p>operations over time (" + escape(r.history.front().first) + " to " +
                    escape(r.history.back().first) + ", " + std::to_string(r.history.back().second) +
                    " in all)</p>\n<svg width=\"420\" height=\"110\" viewBox=\"-10 -5 420 110\">"
                    "<polyline fill=\"none\" stroke=\"#c00\" points=\"" + points + "\"/></svg>\n";
        }
        for (const xelpxi::RelayReset &x : r.resets)
            page += "<p>relay " + escape(x.relay) + " reset " + escape(x.at) + " at " +
                    std::to_string(x.operations_before) + " operations: " + escape(x.reason) + "</p>\n";
    }
    return page + "</body></html>\n";
}

// Wrong combinations of words and options are refused before any count is read or any file
// written.
int runWear(Session &s, const WearArgs &a) {
    if (!a.words.empty() && a.words[0] == "report") {
        if (a.html.empty() || a.words.size() != 1) throw UsageError{"wear report needs --html FILE"};
        try {
            // The page is built in full before the file is opened, because opening empties it: if
            // the records cannot be read, an earlier report is still there.
            const std::string page = reportPage(xelpxi::relay_records());
            std::ofstream out(a.html, std::ios::binary | std::ios::trunc);
            out << page;
            // Also true when the file did not open, since writing to such a stream leaves it
            // failed. Thrown so that it is reported by the same handler as an error from the
            // records.
            if (!out) throw xelpxi::Error("cannot write " + a.html);
        } catch (const xelpxi::Error &e) {
            std::fprintf(stderr, "xelpxi: wear report: %s\n", e.what());
            return kExitFailed;
        }
        std::printf("wrote %s\n", a.html.c_str());
        return kExitOk;
    }
    if (!a.html.empty()) throw UsageError{"--html goes with \"wear report\""};
    if (a.words.size() > 1) throw UsageError{"wear takes one RESOURCE at most"};
    try {
        if (!a.words.empty()) {
            xelpxi::Card &card = s.signalCard(a.words[0], true);  // reading the counts moves no relay
            printCardWear(card.relay_identity(), card.relay_counts(), card.rated_relay_operations(), a.json);
            return kExitOk;
        }
        // Without a RESOURCE the counts come from the store alone, so cards that are not in the
        // chassis now are listed too.
        const auto records = xelpxi::relay_records();
        if (a.json) {
            nlohmann::json all = nlohmann::json::array();
            for (const auto &r : records) all.push_back(countsJson(identityOf(r), r.counts, r.rated_operations));
            printJson({{"store", xelpxi::relay_life_directory()}, {"cards", all}});
            return kExitOk;
        }
        // An empty store is no error: this line and exit status ok, or with --json an empty
        // "cards" list.
        if (records.empty()) std::printf("no relay counts yet in %s\n", xelpxi::relay_life_directory().c_str());
        for (const auto &r : records) printCounts(identityOf(r), r.counts, r.rated_operations);
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: wear: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

// Outside the unnamed namespace so that other source files can call it. Its JSON is the bare
// object of one card, in the same shape as an entry of "cards" in the listing of the store.
void printCardWear(const std::string &card, const Counts &counts, std::uint64_t rated, bool json) {
    if (json) printJson(countsJson(card, counts, rated));
    else printCounts(card, counts, rated);
}

CommandSpec wearCommand() {
    return {"wear", "[RESOURCE] [--json] | report --html FILE", "relay counts and life used, or an HTML report",
            "The operations (open to closed and back) of every relay the signal layer\n"
            "moved, kept per card (model and serial number) by every program of the user\n"
            "(docs/relay-life.md).  With RESOURCE: that card's most worn relays (word.bit)\n"
            "and the life used against its rated life; --json gives every count.  Without:\n"
            "every card of the store.  \"wear report --html FILE\" writes a self-contained\n"
            "page: per card a heat map of its crosspoints (or channels), the most worn\n"
            "relays, and the counts over time.  Reading the counts moves no relay.\n",
            withArgs<WearArgs>(
                [](CLI::App &app, WearArgs &a) {
                    // A list, because the same place takes a card or the word "report"; runWear
                    // refuses a second word.
                    addWords(app, "RESOURCE", a.words, "the card (or \"report\")");
                    app.add_option("--html", a.html, "the report's file (wear report)");
                    addJson(app, a.json);
                },
                runWear)};
}

}  // namespace xelcli
