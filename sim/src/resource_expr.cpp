// VISA resource names and search expressions of the simulated chassis.
#include "resource_expr.h"

#include <bitset>
#include <cctype>
#include <vector>

namespace xelsim {

namespace {

// Deepest nesting of groups, negations and parentheses an expression may
// have (deeper ones are refused as malformed rather than exhausting the
// stack).
constexpr int kMaxNesting = 64;

// The cast matters: std::toupper is undefined for negative char values.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string upperCase(const std::string &s) {
    std::string out = s;
    for (char &c : out) c = upper(c);
    return out;
}

// Reads a decimal number at s[pos], advancing pos; false when none.
bool readNumber(const std::string &s, std::size_t &pos, unsigned &value) {
    // Values end at 65535. The check after each digit also keeps v from overflowing, however long
    // the digits run. A number that is too large leaves pos inside it, so callers must give up on
    // false.
    std::size_t start = pos;
    unsigned long v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = v * 10 + static_cast<unsigned long>(s[pos] - '0');
        if (v > 0xFFFF) return false;
        ++pos;
    }
    value = static_cast<unsigned>(v);
    return pos > start;
}

// Moves pos only on a match, so callers can try one word after another. pos may equal the size but
// must not exceed it, or compare throws.
bool consume(const std::string &s, std::size_t &pos, const char *word) {
    std::size_t n = std::char_traits<char>::length(word);
    if (s.compare(pos, n, word) != 0) return false;
    pos += n;
    return true;
}

}  // namespace

// ------------------------------------------------------------------------
// PXI names

std::string PxiName::canonical() const {
    return "PXI" + std::to_string(bus) + "::" + std::to_string(device) + "::INSTR";
}

// Accepts short and long spellings and writes name only on success. "PXI1::5::INSTR" gives bus 1,
// device 5; "PXI0::2-5.1::INSTR" gives bus 2, device 5, function 1; "PXI1::5::3::INSTR" gives
// function 3. The ending "::INSTR" may be left out.
bool parsePxiName(const std::string &text, PxiName &name) {
    const std::string s = upperCase(text);
    std::size_t pos = 0;
    if (!consume(s, pos, "PXI")) return false;
    PxiName out;
    // The bus number is optional; without digits the default of PxiName stays.
    if (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && !readNumber(s, pos, out.bus)) {
        return false;
    }
    if (!consume(s, pos, "::")) return false;
    unsigned first = 0;
    if (!readNumber(s, pos, first)) return false;
    out.device = first;
    if (pos < s.size() && s[pos] == '-') {  // bus-device
        ++pos;
        // The number read first was the bus, and it replaces the one after "PXI".
        out.bus = first;
        if (!readNumber(s, pos, out.device)) return false;
    }
    bool dottedFunction = false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!readNumber(s, pos, out.function)) return false;
        dottedFunction = true;
    }
    // PCI limits: 32 devices on a bus, 8 functions on a device.
    if (out.device > 31 || out.function > 7) return false;
    if (pos == s.size()) {
        name = out;
        return true;
    }
    if (!consume(s, pos, "::")) return false;
    // A function may be given once, so after a dotted one only INSTR can follow.
    if (!dottedFunction && pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        if (!readNumber(s, pos, out.function) || out.function > 7) return false;
        if (pos == s.size()) {
            name = out;
            return true;
        }
        if (!consume(s, pos, "::")) return false;
    }
    // Compares the whole rest, so text after INSTR is refused.
    if (s.compare(pos, std::string::npos, "INSTR") != 0) return false;
    name = out;
    return true;
}

// Checks only the shape: letters, optional digits, "::" and at least one more character.
// "GPIB0::5::INSTR" passes, "GPIB0::" does not.
bool looksLikeResourceName(const std::string &text) {
    // A PXI name that does not parse is malformed, not missing.
    if (upperCase(text.substr(0, 3)) == "PXI") return false;
    std::size_t pos = 0;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == 0) return false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.compare(pos, 2, "::") == 0 && text.size() > pos + 2;
}

// ------------------------------------------------------------------------
// Regular expressions over names.  Matching runs over sets of positions, so
// it never backtracks: cost is the pattern size times the name length.

namespace {

// Node and Item contain each other: a Node holds Items through vectors, which may name the
// incomplete type, while an Item holds its Node by value and so is defined second.
struct Item;

// One element of a pattern; kind decides which of the other fields count. A Group matches when one
// of its alternatives, each a sequence of items, matches.
struct Node {
    enum Kind { Literal, Any, Class, Group } kind = Literal;
    char literal = 0;
    std::bitset<256> set;  // Class: upper-cased members
    bool negated = false;
    std::vector<std::vector<Item>> alternatives;  // Group
};

struct Item {
    Node atom;
    char quantifier = 0;  // 0, '*' or '+'
};

using Positions = std::vector<char>;

// Recursive descent parser in which all methods share pos_. It refers to the text without copying
// it, so the text must outlive the parser. After a false return the position and depth mean
// nothing.
class RegexParser {
public:
    explicit RegexParser(const std::string &s) : s_(s) {}

    // Parses alternatives up to end or an unmatched ')' / '{'.
    bool parseAlternatives(Node &group, bool nested) {
        group.kind = Node::Group;
        group.alternatives.emplace_back();
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ')') {
                // A ')' without its '(' is an error at the top level; in a group it is left for
                // parseAtom to step over.
                if (!nested) return false;
                return true;
            }
            // Outside groups '{' starts the filter. Within a group it is an ordinary character,
            // and "\{" makes it one anywhere.
            if (c == '{' && !nested) return true;
            if (c == '|') {
                ++pos_;
                group.alternatives.emplace_back();
                continue;
            }
            if (c == '*' || c == '+') {
                auto &seq = group.alternatives.back();
                // A quantifier needs an item before it in the same alternative and takes only one,
                // so "*A", "A|*" and "A**" are refused.
                if (seq.empty() || seq.back().quantifier != 0) return false;
                seq.back().quantifier = c;
                ++pos_;
                continue;
            }
            Item item;
            if (!parseAtom(item.atom)) return false;
            group.alternatives.back().push_back(std::move(item));
        }
        // Running out of text is a normal end at the top level but a missing ')' in a group.
        return !nested;
    }

    std::size_t position() const { return pos_; }

private:
    bool parseAtom(Node &atom) {
        char c = s_[pos_++];
        switch (c) {
        case '?': atom.kind = Node::Any; return true;
        case '[': return parseClass(atom);
        case '(': {
            if (++depth_ > kMaxNesting || !parseAlternatives(atom, true)) return false;
            --depth_;
            // A nested parse succeeds only when it stops at ')', so this step is always right.
            ++pos_;  // ')'
            return true;
        }
        case '\\':
            if (pos_ >= s_.size()) return false;
            atom.kind = Node::Literal;
            atom.literal = upper(s_[pos_++]);
            return true;
        case ']':
        case '}':
            return false;
        default: atom.kind = Node::Literal; atom.literal = upper(c); return true;
        }
    }

    bool parseClass(Node &atom) {
        atom.kind = Node::Class;
        if (pos_ < s_.size() && s_[pos_] == '^') {
            atom.negated = true;
            ++pos_;
        }
        bool any = false;
        // A ']' directly after '[' or '[^' is a member, not the end: "[]A]" holds ']' and 'A'. An
        // empty class therefore cannot be written.
        while (pos_ < s_.size() && (s_[pos_] != ']' || !any)) {
            unsigned char from = 0;
            if (!classChar(from)) return false;
            unsigned char to = from;
            // A '-' just before ']' is an ordinary member, as in "[A-]".
            if (pos_ + 1 < s_.size() && s_[pos_] == '-' && s_[pos_ + 1] != ']') {
                ++pos_;
                // The order is checked before upper-casing, so "[a-C]" is refused.
                if (!classChar(to) || to < from) return false;
            }
            // Members are stored upper-cased because names are matched upper-cased: "[a-c]" sets
            // A, B and C. The counter is wider than a byte, so a range ending at 255 still
            // finishes.
            for (unsigned c = from; c <= to; ++c) atom.set.set(static_cast<unsigned char>(upper(static_cast<char>(c))));
            any = true;
        }
        if (pos_ >= s_.size()) return false;  // no closing ']'
        ++pos_;
        return true;
    }

    // The caller ensures that a character is left; only the one after a backslash needs a check
    // here.
    bool classChar(unsigned char &c) {
        if (s_[pos_] == '\\') {
            if (++pos_ >= s_.size()) return false;
        }
        c = static_cast<unsigned char>(s_[pos_++]);
        return true;
    }

    const std::string &s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Declared early because groups and sequences call each other.
Positions step(const Node &node, const Positions &in, const std::string &s);

// Passes the set of reachable positions through the items in turn. Entry i is nonzero when the
// text before position i can be matched so far.
Positions stepSequence(const std::vector<Item> &seq, const Positions &in, const std::string &s) {
    Positions cur = in;
    for (const Item &item : seq) {
        if (item.quantifier == 0) {
            cur = step(item.atom, cur, s);
            continue;
        }
        // '*' keeps the starting positions, for no repetition; '+' must take the atom once first.
        Positions result = item.quantifier == '*' ? cur : step(item.atom, cur, s);
        Positions frontier = result;
        for (;;) {
            Positions next = step(item.atom, frontier, s);
            bool grew = false;
            for (std::size_t i = 0; i < next.size(); ++i) {
                // Only newly reached positions are tried again. For "A*" on "AAB" from 0, the
                // rounds add 1, then 2, then nothing. As the result can only grow, the loop ends
                // even for an atom that matches empty text.
                frontier[i] = next[i] && !result[i];
                if (frontier[i]) {
                    result[i] = 1;
                    grew = true;
                }
            }
            if (!grew) break;
        }
        cur = result;
    }
    return cur;
}

// Gives the positions reachable by matching the node once from any position in the set. A group
// joins the results of its alternatives; the other kinds consume one character and move from i to
// i + 1.
Positions step(const Node &node, const Positions &in, const std::string &s) {
    Positions out(in.size(), 0);
    if (node.kind == Node::Group) {
        for (const auto &alt : node.alternatives) {
            Positions r = stepSequence(alt, in, s);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = out[i] || r[i];
        }
        return out;
    }
    // The last position, after the final character, has nothing left to consume.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!in[i]) continue;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        bool ok = false;
        switch (node.kind) {
        case Node::Literal: ok = static_cast<char>(c) == node.literal; break;
        case Node::Any: ok = true; break;
        case Node::Class: ok = node.set.test(c) != node.negated; break;
        case Node::Group: break;
        }
        if (ok) out[i + 1] = 1;
    }
    return out;
}

// ------------------------------------------------------------------------
// Attribute filters

struct FilterAttribute {
    const char *name;
    ViAttr id;
    bool isString;
};

// The attributes a filter may name; parseCompare refuses others. isString also limits the
// operators to == and !=.
constexpr FilterAttribute kFilterAttributes[] = {
    {"VI_ATTR_MANF_ID", visa::kAttrManufacturerId, false},
    {"VI_ATTR_MODEL_CODE", visa::kAttrModelCode, false},
    {"VI_ATTR_INTF_TYPE", visa::kAttrInterfaceType, false},
    {"VI_ATTR_INTF_NUM", visa::kAttrInterfaceNumber, false},
    {"VI_ATTR_PXI_BUS_NUM", visa::kAttrPxiBusNumber, false},
    {"VI_ATTR_PXI_DEV_NUM", visa::kAttrPxiDeviceNumber, false},
    {"VI_ATTR_PXI_FUNC_NUM", visa::kAttrPxiFunctionNumber, false},
    {"VI_ATTR_MANF_NAME", visa::kAttrManufacturerName, true},
    {"VI_ATTR_MODEL_NAME", visa::kAttrModelName, true},
    {"VI_ATTR_RSRC_CLASS", visa::kAttrResourceClass, true},
};

enum class Cmp { Eq, Ne, Lt, Gt, Le, Ge };

// A node of the filter tree. Or and And have two or more children, Not has one, and Compare has
// none and uses attribute, cmp and value.
struct FilterNode {
    enum Kind { Or, And, Not, Compare } kind = Compare;
    std::vector<FilterNode> children;
    ViAttr attribute = 0;
    Cmp cmp = Cmp::Eq;
    AttributeValue value;
};

// Recursive descent with one method per precedence level: || binds weakest, then &&, then !. So "a
// || b && c" groups as "a || (b && c)".
class FilterParser {
public:
    explicit FilterParser(const std::string &s) : s_(s) {}

    bool parse(FilterNode &out) {
        if (!parseOr(out)) return false;
        skipBlanks();
        // Text left over after a complete expression makes the filter malformed.
        return pos_ == s_.size();
    }

private:
    void skipBlanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool accept(const char *token) {
        skipBlanks();
        return consume(s_, pos_, token);
    }

    bool parseBinary(FilterNode &out, FilterNode::Kind kind, const char *op,
                     bool (FilterParser::*operand)(FilterNode &)) {
        FilterNode first;
        if (!(this->*operand)(first)) return false;
        if (!accept(op)) {
            // A lone operand is passed up unwrapped; a run such as "a && b && c" becomes one node
            // with three children.
            out = std::move(first);
            return true;
        }
        out = FilterNode{};
        out.kind = kind;
        out.children.push_back(std::move(first));
        do {
            FilterNode next;
            if (!(this->*operand)(next)) return false;
            out.children.push_back(std::move(next));
        } while (accept(op));
        return true;
    }

    bool parseOr(FilterNode &out) { return parseBinary(out, FilterNode::Or, "||", &FilterParser::parseAnd); }
    bool parseAnd(FilterNode &out) { return parseBinary(out, FilterNode::And, "&&", &FilterParser::parseNot); }

    bool parseNot(FilterNode &out) {
        // Each negation and each parenthesis leads back here, so this one counter bounds the
        // recursion. The comparison at the bottom takes a level too.
        if (++depth_ > kMaxNesting) return false;
        const bool ok = parseNotOrPrimary(out);
        --depth_;
        return ok;
    }

    bool parseNotOrPrimary(FilterNode &out) {
        skipBlanks();
        // "!=" is an operator and must not be read as a negation followed by "=".
        if (s_.compare(pos_, 2, "!=") != 0 && accept("!")) {
            out = FilterNode{};
            out.kind = FilterNode::Not;
            out.children.emplace_back();
            // The negation covers the whole operand after it: "!VI_ATTR_PXI_DEV_NUM == 5" means
            // not (number == 5).
            return parseNot(out.children.back());
        }
        if (accept("(")) {
            if (!parseOr(out)) return false;
            return accept(")");
        }
        return parseCompare(out);
    }

    bool parseCompare(FilterNode &out) {
        skipBlanks();
        std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        const std::string name = upperCase(s_.substr(start, pos_ - start));
        const FilterAttribute *attribute = nullptr;
        for (const FilterAttribute &a : kFilterAttributes) {
            if (name == a.name) attribute = &a;
        }
        if (attribute == nullptr) return false;
        out = FilterNode{};
        out.kind = FilterNode::Compare;
        out.attribute = attribute->id;
        // Two-character operators come before their prefixes; otherwise "<=5" would be read as "<"
        // and leave "=5".
        if (accept("==")) out.cmp = Cmp::Eq;
        else if (accept("!=")) out.cmp = Cmp::Ne;
        else if (accept("<=")) out.cmp = Cmp::Le;
        else if (accept(">=")) out.cmp = Cmp::Ge;
        else if (accept("<")) out.cmp = Cmp::Lt;
        else if (accept(">")) out.cmp = Cmp::Gt;
        else return false;
        skipBlanks();
        if (attribute->isString) {
            if (out.cmp != Cmp::Eq && out.cmp != Cmp::Ne) return false;
            return parseString(out.value);
        }
        return parseValueNumber(out.value);
    }

    bool parseString(AttributeValue &value) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        value.isString = true;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            // A backslash takes the next character as it is, so \" does not end the string.
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            // Upper-cased here so that evaluate() can compare without regard to case.
            value.text += upper(s_[pos_++]);
        }
        if (pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }

    bool parseValueNumber(AttributeValue &value) {
        int base = 10;
        if (s_.compare(pos_, 2, "0x") == 0 || s_.compare(pos_, 2, "0X") == 0) {
            base = 16;
            pos_ += 2;
        }
        std::size_t start = pos_;
        std::uint64_t v = 0;
        while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
            char c = s_[pos_];
            unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                                          : static_cast<unsigned>(upper(c) - 'A' + 10);
            // In a decimal number a hex letter ends the digits; the caller then finds it as
            // unexpected text.
            if (digit >= static_cast<unsigned>(base)) break;
            // Up to this limit v * 16 + 15 still fits in 64 bits, and so does the decimal step.
            if (v > (UINT64_MAX >> 4)) return false;
            v = v * static_cast<unsigned>(base) + digit;
            ++pos_;
        }
        // Also refuses "0x" with no digits after it.
        if (pos_ == start) return false;
        value.number = v;
        return true;
    }

    const std::string &s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Walks the tree and stops at the first child that decides an Or or And, so later attributes may
// not be looked up.
bool evaluate(const FilterNode &node, const AttributeLookup &attributes) {
    switch (node.kind) {
    case FilterNode::Or:
        for (const FilterNode &c : node.children) {
            if (evaluate(c, attributes)) return true;
        }
        return false;
    case FilterNode::And:
        for (const FilterNode &c : node.children) {
            if (!evaluate(c, attributes)) return false;
        }
        return true;
    case FilterNode::Not: return !evaluate(node.children.front(), attributes);
    case FilterNode::Compare: break;
    }
    AttributeValue actual;
    // Without a lookup or a value, each comparison is false, even !=. A Not around it turns that
    // into true, so "a != 1" and "!(a == 1)" differ for a missing attribute.
    if (!attributes || !attributes(node.attribute, actual)) return false;
    if (node.value.isString) {
        const bool equal = upperCase(actual.text) == node.value.text;
        return node.cmp == Cmp::Eq ? equal : !equal;
    }
    const std::uint64_t a = actual.number, b = node.value.number;
    switch (node.cmp) {
    case Cmp::Eq: return a == b;
    case Cmp::Ne: return a != b;
    case Cmp::Lt: return a < b;
    case Cmp::Gt: return a > b;
    case Cmp::Le: return a <= b;
    case Cmp::Ge: return a >= b;
    }
    return false;
}

}  // namespace

// The parsed form of an expression: parse() fills it and matches() only reads it.
struct ResourceExpression::Impl {
    Node pattern;
    bool hasFilter = false;
    FilterNode filter;
};

// The default pattern is a literal NUL, so an expression matches no ordinary name until parse()
// fills it.
ResourceExpression::ResourceExpression() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
ResourceExpression::~ResourceExpression() = default;
// The source is left without an Impl, so it must not be matched again before it gets a new one.
ResourceExpression::ResourceExpression(ResourceExpression &&) noexcept = default;
ResourceExpression &ResourceExpression::operator=(ResourceExpression &&) noexcept = default;

// Builds into a fresh Impl and moves it into out only at the end, so a failed parse leaves out as
// it was.
bool ResourceExpression::parse(const std::string &text, ResourceExpression &out) {
    if (text.empty()) return false;
    auto impl = std::make_unique<Impl>();
    RegexParser regex(text);
    if (!regex.parseAlternatives(impl->pattern, false)) return false;
    std::size_t pos = regex.position();
    if (pos == 0) return false;  // a filter without a pattern
    if (pos < text.size()) {
        // text[pos] is '{': the filter runs to the closing '}' at the end.
        if (text.back() != '}' || text.size() < pos + 2) return false;
        // Cuts off both braces: for "A{x}" pos is 1 and the body is the one character at index 2.
        // FilterParser keeps a reference, so body must be a named string.
        const std::string body = text.substr(pos + 1, text.size() - pos - 2);
        FilterParser filter(body);
        if (!filter.parse(impl->filter)) return false;
        impl->hasFilter = true;
    }
    out.impl_ = std::move(impl);
    return true;
}

bool ResourceExpression::matches(const std::string &name, const AttributeLookup &attributes) const {
    const std::string s = upperCase(name);
    // One position more than there are characters, for the end of the name.
    Positions start(s.size() + 1, 0);
    start[0] = 1;
    // The end must be reachable from the start, so the pattern has to cover the whole name: "PXI"
    // alone does not match "PXI1::5::INSTR". The filter is evaluated only after that.
    if (!step(impl_->pattern, start, s)[s.size()]) return false;
    return !impl_->hasFilter || evaluate(impl_->filter, attributes);
}

}  // namespace xelsim
