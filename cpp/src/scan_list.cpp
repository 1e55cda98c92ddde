// Scan lists as text: steps, path groups, disconnects and channel ranges.
// Pure syntax: names are resolved and paths checked by the scan's plan.
#include <cctype>
#include <string>

#include "layer.h"

namespace xelpxi {

using detail::trimmed;

namespace {

// A name as written, or a range "c1:8" of names with one prefix.
struct NameRange {
    std::string prefix;
    long first = 0;
    long last = 0;
    bool range = false;
    std::string plain;

    // Both ends count, and a range may run downwards: "c8:1" has length 8, with at(0) giving c8
    // and at(7) giving c1. A plain name has length 1 and gives itself for every i.
    long length() const { return range ? (last >= first ? last - first : first - last) + 1 : 1; }
    std::string at(long i) const {
        if (!range) return plain;
        return prefix + std::to_string(last >= first ? first + i : first - i);
    }
};

// Fails with the step's place and text.
[[noreturn]] void refuse(std::string_view list, std::size_t step, std::string_view text, const std::string &why) {
    // The step number counts from 0 over the steps already expanded, as the callers pass
    // parsed.size(): after "c1:3->r0" the next piece of the list is step 3.
    throw Error("scan list \"" + std::string(list) + "\": step " + std::to_string(step) + " \"" + std::string(text) +
                "\": " + why);
}

// The limit of six digits keeps the number within a long on every platform, so the std::stol calls
// in name_range cannot throw. Empty text is no number.
bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    for (char ch : text)
        if (std::isdigit(static_cast<unsigned char>(ch)) == 0) return false;
    return true;
}

// "c1:8" -> prefix c, 1..8; a name without ':' is itself.
std::optional<NameRange> name_range(std::string_view name) {
    NameRange out;
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        out.plain = std::string(name);
        return out;
    }
    const std::string_view head = name.substr(0, colon), tail = name.substr(colon + 1);
    // Walks back over the digits that end the head: "ch12:15" splits into prefix "ch" and first
    // 12. The prefix may be empty, as in "1:8", but a head that ends in no digit, such as "ch:5",
    // is refused by the check below.
    std::size_t digits = head.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(head[digits - 1])) != 0) --digits;
    if (!all_digits(head.substr(digits)) || !all_digits(tail)) return std::nullopt;
    out.prefix = std::string(head.substr(0, digits));
    // The bounds are kept as numbers, so "c01:03" stands for c1, c2 and c3.
    out.first = std::stol(std::string(head.substr(digits)));
    out.last = std::stol(std::string(tail));
    out.range = true;
    return out;
}

// One path of a step as written, before its ranges are expanded. The disconnect and group marks
// then hold for every step the ranges expand to.
struct Entry {
    NameRange a, b;
    bool disconnect = false;
    bool new_group = false;  // joined to the previous entry by "&&"
};

}  // namespace

// Splits the list into steps at ';', each step into entries at '&' or "&&", and each entry into
// two names or ranges. A step with ranges then becomes several steps in the result: "c0:2->r0"
// gives c0->r0, c1->r0 and c2->r0. Anything malformed throws, so no partial list is returned.
std::vector<ScanListStep> parse_scan_list(std::string_view list) {
    std::vector<std::string_view> steps;
    for (std::size_t start = 0;;) {
        const std::size_t end = list.find(';', start);
        steps.push_back(trimmed(list.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (steps.size() > 1 && steps.back().empty()) steps.pop_back();  // a trailing ';'
    // Both "" and ";" end up here, the second after its trailing piece was dropped. Empty pieces
    // elsewhere are refused in the loop.
    if (steps.size() == 1 && steps[0].empty()) throw Error("scan list \"" + std::string(list) + "\": no step");

    std::vector<ScanListStep> parsed;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const std::string_view text = steps[n];
        if (text.empty()) refuse(list, parsed.size(), text, "an empty step");
        // Entries joined by '&' or "&&".
        std::vector<Entry> entries;
        bool next_new_group = false;
        for (std::size_t start = 0;;) {
            const std::size_t amp = text.find('&', start);
            std::string_view piece = trimmed(text.substr(start, amp == std::string_view::npos ? amp : amp - start));
            Entry entry;
            // The mark belongs to the separator in front of this entry, so it is taken before the
            // separator behind the entry sets next_new_group again.
            entry.new_group = next_new_group;
            // The mark comes off before the arrow is looked for, so it never becomes part of the
            // first name. Spaces may follow it: "~ a->b" reads as "~a->b".
            if (!piece.empty() && piece.front() == '~') {
                entry.disconnect = true;
                piece = trimmed(piece.substr(1));
            }
            const std::size_t arrow = piece.find("->");
            const std::string_view a = trimmed(piece.substr(0, arrow));
            const std::string_view b =
                arrow == std::string_view::npos ? std::string_view{} : trimmed(piece.substr(arrow + 2));
            if (a.empty() || b.empty() || b.find("->") != std::string_view::npos)
                refuse(list, parsed.size(), text, "\"" + std::string(piece) + "\" is not a path a->b");
            const std::optional<NameRange> ra = name_range(a), rb = name_range(b);
            if (!ra || !rb)
                refuse(list, parsed.size(), text,
                       "\"" + std::string(!ra ? a : b) + "\" is not a name or a range such as c1:8");
            entry.a = *ra;
            entry.b = *rb;
            entries.push_back(entry);
            // The test comes after the entry is stored, so a step that ends in '&' goes round once
            // more and is refused for its empty last entry.
            if (amp == std::string_view::npos) break;
            next_new_group = amp + 1 < text.size() && text[amp + 1] == '&';
            start = amp + (next_new_group ? 2 : 1);
        }
        // Ranges of one step advance together.
        long length = 1;
        for (const Entry &e : entries)
            for (const NameRange *r : {&e.a, &e.b}) {
                // A plain name sets no length. It is repeated in each expanded step, as r0 is in
                // "c0:2->r0".
                if (!r->range) continue;
                if (length != 1 && r->length() != length)
                    refuse(list, parsed.size(), text, "its ranges are of different lengths");
                length = r->length();
            }
        // The index is shared by all ranges of the step, so "c0:3->r0:3" gives four steps, c0->r0
        // to c3->r3, and not sixteen.
        for (long i = 0; i < length; ++i) {
            ScanListStep step;
            for (const Entry &e : entries) {
                // The first entry has no separator in front of it and so no mark, yet it needs a
                // group to go into.
                if (step.groups.empty() || e.new_group) {
                    if (!step.text.empty()) step.text += " && ";
                    step.groups.emplace_back();
                } else {
                    step.text += " & ";
                }
                ScanPath path{e.a.at(i), e.b.at(i), e.disconnect};
                // The text is rebuilt from the expanded names with even spacing, so errors of the
                // plan show the one step concerned and not the range. It has to be built before
                // the path is moved into its group.
                step.text += (path.disconnect ? "~" : "") + path.a + "->" + path.b;
                step.groups.back().push_back(std::move(path));
            }
            parsed.push_back(std::move(step));
        }
    }
    return parsed;
}

}  // namespace xelpxi
