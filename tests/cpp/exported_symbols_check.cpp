// What a shared library of the layer exports, as `nm -D --defined-only -C`
// lists it: its namespace alone (never the layer's internals nor a standard
// library instance), and the vtable and type information of every class
// named on the command line, without which a program's catch, typeid and
// dynamic_cast would meet a copy of its own instead of the library's.
//
//   exported_symbols_check LIBRARY [--allow PREFIX]... CLASS...
//
// --allow: names outside the namespace that the library must export (exit
// 0 when all is well, 1 when not, 2 when nm gave nothing).
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The name a demangled symbol defines: without "vtable for " and the like,
// the parameters, and a function template's return type, which comes first
// ("xelpxi::X* std::copy<...>(...)" defines std::copy<...>).
std::string_view defined_name(std::string_view symbol) {
    for (std::string_view data : {"vtable for ", "typeinfo name for ", "typeinfo for "})
        if (starts_with(symbol, data)) symbol.remove_prefix(data.size());
    std::string_view name = symbol.substr(0, symbol.find('('));
    std::size_t operator_at = name.find("::operator");
    std::string_view scanned = name.substr(0, operator_at);
    int depth = 0;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (scanned[i] == '<') ++depth;
        if (scanned[i] == '>') --depth;
        if (scanned[i] == ' ' && depth == 0) return name.substr(i + 1);
    }
    return name;
}

// Why an exported symbol should not be there, or "" when it should.
std::string unwanted(const std::string &symbol, const std::vector<std::string> &allowed) {
    std::string_view name = defined_name(symbol);
    for (const std::string &prefix : allowed)
        if (starts_with(name, prefix)) return "";
    if (!starts_with(name, "xelpxi::")) return "outside the namespace xelpxi";
    if (starts_with(name, "xelpxi::detail::")) return "the layer's internals";
    for (std::string_view hidden : {"::Impl::", "::State::"})
        if (name.find(hidden) != std::string_view::npos) return "a class's private type";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [--allow PREFIX]... CLASS...\n", argv[0]);
        return 2;
    }
    std::string command = std::string("nm -D --defined-only -C ") + argv[1];
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 2;
    std::set<std::string> symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // "<address> <kind> <name>", the name with spaces of its own.
        std::size_t first = text.find(' ');
        std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second != std::string::npos) symbols.insert(text.substr(second + 1));
    }
    if (pclose(pipe) != 0 || symbols.empty()) {
        std::fprintf(stderr, "%s: no exported symbols read\n", command.c_str());
        return 2;
    }
    std::vector<std::string> allowed, classes;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--allow" && i + 1 < argc)
            allowed.push_back(argv[++i]);
        else
            classes.push_back(argv[i]);
    }
    int failures = 0;
    for (const std::string &symbol : symbols) {
        std::string why = unwanted(symbol, allowed);
        if (!why.empty()) {
            std::printf("exported, but %s: %s\n", why.c_str(), symbol.c_str());
            ++failures;
        }
    }
    for (const std::string &name : classes)
        for (std::string data : {"vtable for ", "typeinfo for ", "typeinfo name for "})
            if (symbols.count(data + "xelpxi::" + name) == 0) {
                std::printf("not exported: %sxelpxi::%s\n", data.c_str(), name.c_str());
                ++failures;
            }
    std::printf("%s (%zu symbols)\n", failures == 0 ? "ok" : "failed", symbols.size());
    return failures == 0 ? 0 : 1;
}
