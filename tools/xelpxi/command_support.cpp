// The helpers of the command files: arguments as text, numbers and states,
// and the common output forms.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "bitmap_args.h"
#include "command.h"

namespace xelcli {

// The name is more than a label: parseErrorText() looks for exactly this word to give its hint
// about VISA resource names.
void addResource(CLI::App &app, std::string &resource) {
    addWord(app, "RESOURCE", resource, "a VISA resource name such as PXI1::1::INSTR (see \"xelpxi list\")");
}

// CLI11 stores the word through a reference during the parse, after this function has returned, so
// the string lives in a shared_ptr that the action keeps. The card is asked for only when the
// action runs, never for a help text.
Action onCard(CLI::App &app, std::function<int(Session &, OpenCard &)> run) {
    auto resource = std::make_shared<std::string>();
    addResource(app, *resource);
    return [resource, run](Session &s) { return run(s, s.card(*resource)); };
}

// The empty type name keeps CLI11 from printing a type such as TEXT beside the argument in the
// help.
CLI::Option *addWord(CLI::App &app, const char *name, std::string &value, const char *description) {
    return app.add_option(name, value, description)->required()->type_name("");
}

CLI::Option *addWords(CLI::App &app, const char *name, std::vector<std::string> &values, const char *description) {
    return app.add_option(name, values, description)->type_name("");
}

CLI::Option *addJson(CLI::App &app, bool &json) {
    return app.add_flag("--json", json, "print the result as JSON on one line (docs/json-output.md)");
}

// Bytes of a card's text that are not UTF-8 become U+FFFD rather than an
// exception.
void printJson(const nlohmann::json &document) {
    // An indent of -1 puts the document on one line, and false leaves characters beyond ASCII
    // unescaped.
    std::printf("%s\n", document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// The range is named only when min is above its default: with 1 to 12, "13" gives "must be a whole
// number from 1 to 12, not '13'". Narrowing max alone still refuses the value but does not mention
// the limit. Bounds must fit an int, or the final cast would change the value.
int wholeNumber(const std::string &text, const char *what, long long min, long long max) {
    long long value = 0;
    if (!parseInteger(text, min, max, value)) {
        throw UsageError{std::string(what) + " must be a whole number" +
                         (min > -2147483648LL ? " from " + std::to_string(min) + " to " + std::to_string(max) : "") +
                         ", not '" + text + "'"};
    }
    return static_cast<int>(value);
}

// The words are matched in lower case only; everything else must be a number, so "2" comes back as
// 2 and "Open" throws UsageError.
int relayState(const std::string &text) {
    if (text == "open" || text == "off") return 0;
    if (text == "close" || text == "closed" || text == "on") return 1;
    return wholeNumber(text, "STATE (0 open, 1 closed)");
}

std::string stateRange(int state) {
    return "state " + std::to_string(state) + " is neither 0 (open) nor 1 (closed)";
}

std::string outsideRange(const std::string &what, int value, int first, int last, const OpenCard &card) {
    return what + " " + std::to_string(value) + " is outside " + std::to_string(first) + "-" + std::to_string(last) +
           " on a " + card.name();
}

std::string hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex8(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void line(const char *label, const std::string &value) { std::printf("  %-16s %s\n", label, value.c_str()); }

bool notePath(Session &s, const OpenCard &card, xelpxi::Capability cap, const std::string &what) {
    if (card.has(cap)) return true;
    s.note(card.resource + ": the " + card.name() + " has no " + what + "; the library did nothing");
    return false;
}

const char *stateWord(int state) { return state == 0 ? "opened" : state == 1 ? "closed" : "set"; }

}  // namespace xelcli
