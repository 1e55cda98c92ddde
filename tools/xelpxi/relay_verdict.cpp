/*
 * Translates one result word into sentences that name suspect relays. The low 24 bits tell, step
 * by step, whether rows 1 and 2 read as joined; the top 8 hold a count. Words 0 to 2 are compared
 * with the good word bit by bit, while later ones are held against a fixed pattern, joined at even
 * steps and parted at odd ones, so that a deviating step leads to particular crosspoints. The
 * count is judged separately and can add a finding of its own.
 */
#include "relay_verdict.h"

namespace xelcli {

namespace {

constexpr int kColumnsPerModule = 11;
// Steps 0 to 3 deal with local columns 1 and 2, then come two steps for each of columns 3 to 11: 4
// + 2 * 9 = 22.
constexpr int kPhaseSteps = 22;             // steps of the phases 1..32
constexpr std::uint32_t kJoinedBits = 0x00FFFFFFu;
constexpr std::uint32_t kAllJoined22 = 0x003FFFFFu;

// "row 7, column 26 (local column 4)".
std::string relay(int module, int row, int local) {
    return "row " + std::to_string(row) + ", column " + std::to_string(kColumnsPerModule * (module - 1) + local) +
           " (local column " + std::to_string(local) + ")";
}

// What step i of the phase of row r (3..32) tells when it reads the other way.
std::string rowStepFinding(int module, int r, int step, bool joined) {
    const std::string at = "step " + std::to_string(step) + (joined ? " joined rows 1 and 2 where it should part them: "
                                                                      : " parted rows 1 and 2 where it should join them: ");
    if (step == 0) {
        return at + "one of " + relay(module, 1, 2) + ", " + relay(module, r, 2) + ", " + relay(module, r, 1) + ", " +
               relay(module, 2, 1) + " stuck open";
    }
    if (step == 1) return at + relay(module, r, 1) + " stuck closed";
    if (step == 2) return at + relay(module, r, 1) + " stuck open";
    if (step == 3) return at + relay(module, r, 2) + " stuck closed";
    // Steps 4 and 5 give column 3, steps 20 and 21 column 11; the even step of a pair should join,
    // the odd one part.
    const int l = 3 + (step - 4) / 2;
    if (step % 2 == 0) return at + relay(module, r, l) + " or " + relay(module, 1, l) + " stuck open";
    return at + relay(module, r, l) + " stuck closed";
}

// " 1 3" or "s 1, 3 and 5": the steps whose bits are set.
std::string steps(std::uint32_t bits) {
    std::vector<int> list;
    for (int i = 0; i < 24; ++i) {
        if ((bits >> i & 1u) != 0) list.push_back(i);
    }
    std::string text = list.size() == 1 ? " " : "s ";
    for (size_t i = 0; i < list.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + std::to_string(list[i]);
    }
    return text;
}

}  // namespace

std::vector<std::string> relayWordFindings(int j, std::uint32_t value, std::uint32_t good, int module) {
    std::vector<std::string> findings;
    if (value == good) return findings;
    const std::uint32_t joined = value & kJoinedBits;
    if (j <= 2) {
        const std::uint32_t goodJoined = good & kJoinedBits;
        // Bits set here but not in the good word are unwanted joins; the reverse test below finds
        // the missing ones. Good 0101 and read 0110 report step 1 as joined and step 0 as parted.
        if ((joined & ~goodJoined) != 0) {
            findings.push_back("rows 1 and 2 joined at step" + steps(joined & ~goodJoined) +
                               " where a good module parts them: a crosspoint of row 1 or 2 stuck closed, or "
                               "rows 1 and 2 joined elsewhere on the card");
        }
        if ((goodJoined & ~joined) != 0) {
            findings.push_back("rows 1 and 2 parted at step" + steps(goodJoined & ~joined) +
                               " where a good module joins them: a crosspoint of row 1 or 2 on the module, or "
                               "the isolation relay of row 1 or 2, stuck open");
        }
    } else if (joined == kAllJoined22) {
        // One fault explains the whole word; the step loop would give eleven findings instead, one
        // for each odd step.
        findings.push_back("rows 1 and 2 joined at every step: a crosspoint of rows 1 and 2 on one column stuck "
                           "closed, or closed elsewhere on the card");
    } else {
        for (int step = 0; step < kPhaseSteps; ++step) {
            const bool expected = step % 2 == 0;
            const bool got = (joined >> step & 1u) != 0;
            if (got != expected) findings.push_back(rowStepFinding(module, j, step, got));
        }
    }
    const std::uint32_t count = value >> 24;
    const std::uint32_t goodCount = good >> 24;
    if (count != goodCount) {
        // Too low a count in words 3 to 32 points at that row itself; a higher one, or a different
        // count in words 0 to 2, at other rows.
        findings.push_back(j >= 3 && count < goodCount
                               ? "row " + std::to_string(j) + " reached rows 1 and 2 at " + std::to_string(count) +
                                     " of 22 steps: its isolation relay in the module stuck open"
                               : "other rows reached rows 1 and 2 at " + std::to_string(count) +
                                     " steps (a good module: " + std::to_string(goodCount) + ")");
    }
    return findings;
}

}  // namespace xelcli
