// The man page and the bash completion script, made from the command table
// and the commands' declared arguments: the same text as --help.
#include <sstream>

#include "command.h"

namespace xelcli {

namespace {

// troff text: backslashes and dashes escaped, no line starting with a
// control character.
std::string roff(const std::string &text) {
    // Works in one pass, so the input may hold several lines; an empty string comes back empty.
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The zero-width \& shields a leading dot or quote, which troff would otherwise take as a
        // request: ".nf" at the start of a line becomes "\&.nf", while the dot in "a.b" stays as
        // it is.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        // A newline arms the check again, so the rule holds for every line of a multi-line text
        // and not only for the first.
        lineStart = c == '\n';
    }
    return out;
}

// A CLI11 option reduced to plain strings. These are copies, so a list of them does not depend on
// the CLI::App it was read from.
struct Argument {
    std::string name, type, description;
    bool positional;
};

// Common source of the man page and the completion script, so both show the options that the
// parser itself declares, in the order the app returns them.
std::vector<Argument> argumentsOf(const CLI::App &app) {
    std::vector<Argument> list;
    for (const CLI::Option *opt : app.get_options()) {
        // Help is left out because both callers supply it themselves: the man page in its OPTIONS
        // section, the completion script as the first word of each command's options.
        if (opt->get_name() == "-h,--help" || opt->get_name() == "--help") continue;
        list.push_back({opt->get_name(), opt->get_type_name(), opt->get_description(), opt->get_positional()});
    }
    return list;
}

void addArguments(std::string &text, const CLI::App &app) {
    for (const Argument &a : argumentsOf(app)) {
        // .TP takes the line after it as the tag and the text that follows as the indented body.
        // The type is shown for options only: an option --delay of type FLOAT gives "\-\-delay
        // FLOAT", while a positional such as RESOURCE already is its own placeholder.
        text += ".TP\n.B " + roff(a.name) + (a.type.empty() || a.positional ? "" : " " + roff(a.type)) + "\n" +
                roff(a.description) + "\n";
    }
}

// The overview after its usage lines (the man page's SYNOPSIS gives them).
std::string withoutUsage(const std::string &overview) {
    // The first blank line ends the usage part: "Usage: x\n\nText" gives "Text". A text without a
    // blank line is returned whole.
    const std::size_t end = overview.find("\n\n");
    return end == std::string::npos ? overview : overview.substr(end + 2);
}

}  // namespace

// Builds the page from fixed troff text with generated parts between. The fixed parts carry their
// escapes by hand; roff() must be applied only to inserted text, because over the whole page it
// would turn ".SH" into "\&.SH" and print the macros as words.
std::string manPage() {
    char version[XEL_VERSION_SIZE] = {};
    XEL_GetLibVersion(version);
    std::string text = ".TH XELPXI 1 \"\" \"XelPxi " + std::string(version) + "\" \"User Commands\"\n";
    text +=
        ".SH NAME\nxelpxi \\- the XelPxi relay cards from the command line\n"
        ".SH SYNOPSIS\n.B xelpxi\n[\\-\\-visa\\~PATH] [\\-\\-chassis\\~FILE] [\\-\\-shared\\~NAME | \\-\\-private] "
        "[\\-\\-time\\-scale\\~FACTOR] COMMAND "
        "[ARGS] [+ COMMAND [ARGS]]...\n.br\n.B xelpxi\n[OPTIONS] shell\n.br\n.B xelpxi\nCOMMAND \\-\\-help\n"
        ".SH DESCRIPTION\n.nf\n" +
        roff(withoutUsage(overviewHelp(false))) + ".fi\n.SH COMMANDS\n";
    // Each command gets a .SS heading, its summary, its details if it has any, its arguments and
    // then its subcommands. The app is built anew for each command and owned by the loop body, so
    // the subcommand pointers are valid only within one pass.
    for (const CommandSpec &c : commandList()) {
        std::unique_ptr<CLI::App> app = commandApp(c);
        // The blank after the name is added only when there is a usage text. The full stop is
        // added here, so a summary in the command table has to come without one.
        text += ".SS " + roff(std::string(c.name) + (c.usage[0] != '\0' ? " " : "") + c.usage) + "\n" +
                roff(c.summary) + ".\n";
        // .nf keeps the line breaks of the details. They have to end in a newline, since .fi is
        // appended directly and counts as a request only at the start of a line.
        if (c.details[0] != '\0') text += ".PP\n.nf\n" + roff(c.details) + ".fi\n";
        addArguments(text, *app);
        // The empty filter asks CLI11 for all declared subcommands; the overload without an
        // argument returns only those met while parsing, and nothing has been parsed here.
        for (const CLI::App *sub : app->get_subcommands({})) {
            text += ".TP\n.B " + roff(sub->get_name()) + "\n" + roff(sub->get_description()) + "\n";
            addArguments(text, *sub);
        }
    }
    // The options before the command are fixed text, not read from a parser. A change to one of
    // them has to be made here and also in the option list that bashCompletion() writes for an
    // empty command.
    text +=
        ".SH OPTIONS\n"
        ".TP\n.B \\-\\-visa PATH|sim|system\nload this VISA library (a vendor's libvisa.so) before the XelPxi "
        "library, or the simulated chassis installed with xelpxi (sim), or only the system's libvisa.so (system); "
        "with none named and no VISA library on the system, xelpxi runs on the simulated chassis installed with it "
        "and says so; also XELPXI_VISA\n"
        ".TP\n.B \\-\\-chassis FILE\nthe simulated chassis described by a chassis file; also XELSIM_CHASSIS\n"
        ".TP\n.B \\-\\-shared NAME\nthe shared simulated chassis NAME (default xelpxi), whose cards keep their "
        "relays from one run to the next; also XELSIM_SHARED\n"
        ".TP\n.B \\-\\-private\na simulated chassis of the run's own, every relay open at its start\n"
        ".TP\n.B \\-\\-time\\-scale FACTOR\nthe simulated chassis runs the library's waits at FACTOR x real time "
        "(0.01, or 0 for none); also XELSIM_TIME_SCALE; refused on a vendor's VISA\n"
        ".TP\n.B \\-\\-version\nthe library version\n"
        ".TP\n.B \\-h, \\-\\-help\nthe overview; after a command, the command's help\n"
        ".SH ENVIRONMENT\n"
        ".TP\n.B XELPXI_VISA\nas \\-\\-visa\n"
        ".TP\n.B XELSIM_CHASSIS\nthe chassis file of the simulated chassis\n"
        ".TP\n.B XELSIM_SHARED\nthe shared simulated chassis (empty: a private one)\n"
        ".TP\n.B XELSIM_STATE_FILE\nwhere the simulated cards keep their flash and identity values\n"
        ".TP\n.B XELSIM_TIME_SCALE\nthe simulated chassis' time scale\n"
        ".SH EXIT STATUS\n0 success, 1 a failure reported by the library or the card (or a VISA library that "
        "cannot be loaded), 2 bad arguments.\n"
        ".SH SEE ALSO\nREADME.md, docs/xelpxi.md (every command), docs/json-output.md (the output of "
        "\\-\\-json) and the other documents of docs/, installed in " +
        roff(XELPXI_INSTALL_DOCDIR) + " (and in the project's source tree).\n";
    return text;
}

// Writes the script in three pieces: a fixed head that stops inside the open quote of the case arm
// for "no command yet", one generated arm per command, and a fixed tail that closes the case and
// picks the replies. The head and the first generated line must therefore be changed together.
std::string bashCompletion() {
    std::ostringstream out;
    // The word loop finds the command, the count of its arguments and the first argument: "xelpxi
    // connect R a " gives cmd=connect, args=2, res=R, and a "+" starts over. Options that take a
    // value are listed by hand in that loop; one missing there would have its value counted as an
    // argument.
    out << "# bash completion of xelpxi (made by \"xelpxi help --bash-completion\" from its help)\n"
           "_xelpxi_resources() {\n"
           "    \"$1\" list 2>/dev/null | while read -r name rest; do\n"
           "        [[ $name == *::* ]] && printf '%s\\n' \"$name\"\n"
           "    done\n"
           "}\n"
           "# The channel names of a card (\"xelpxi channels\" touches no relay).\n"
           "_xelpxi_channels() {\n"
           "    \"$1\" channels \"$2\" 2>/dev/null | tail -n +2\n"
           "}\n"
           "_xelpxi() {\n"
           "    # The words of the line up to the cursor, split at blanks only.\n"
           "    local line=${COMP_LINE:0:COMP_POINT} ws cur='' prev\n"
           "    read -ra ws <<< \"$line\"\n"
           "    if [[ -n $line && $line != *[[:space:]] ]]; then cur=${ws[-1]}; unset 'ws[-1]'; fi\n"
           "    prev=${ws[-1]}\n"
           "    local cmd='' sub='' args=0 i w res=''\n"
           "    for ((i = 1; i < ${#ws[@]}; i++)); do\n"
           "        w=${ws[i]}\n"
           "        case $w in\n"
           "        +) cmd=''; sub=''; args=0; res='' ;;\n"
           "        --chassis|--time-scale|--visa|--shared|--delay|--module|--slot|--source|--config) ((i++)) ;;\n"
           "        -*) ;;\n"
           "        *) if [[ -z $cmd ]]; then cmd=$w; elif [[ $cmd == sn && -z $sub ]]; then sub=$w; "
           "else ((args++)); [[ $args == 1 ]] && res=$w; fi ;;\n"
           "        esac\n"
           "    done\n"
           "    case $prev in\n"
           "    --chassis) COMPREPLY=($(compgen -f -X '!*.json' -- \"$cur\") $(compgen -d -- \"$cur\")); return ;;\n"
           "    --visa) COMPREPLY=($(compgen -W 'sim system' -- \"$cur\") $(compgen -f -- \"$cur\")); return ;;\n"
           "    --source|--config) [[ -n $res ]] && COMPREPLY=($(compgen -W \"$(_xelpxi_channels \"${ws[0]}\" \"$res\")\" -- \"$cur\")); return ;;\n"
           "    esac\n"
           "    local words options resource=no\n"
           "    case $cmd in\n"
           "    '') words='";
    // Collected before the arms are written, because the list is used twice: as the words offered
    // for the command itself and as the argument of help.
    std::string names;
    for (const CommandSpec &c : commandList()) names += std::string(names.empty() ? "" : " ") + c.name;
    out << names << "'; options='--visa --chassis --shared --private --time-scale --version --help' ;;\n";
    for (const CommandSpec &c : commandList()) {
        std::unique_ptr<CLI::App> app = commandApp(c);
        std::string options = "--help";
        bool resource = false;
        for (const Argument &a : argumentsOf(*app)) {
            if (a.positional) {
                // The positional is recognised by its exact name, so a command that calls its card
                // argument anything else gets no resource names offered.
                resource = resource || a.name == "RESOURCE";
            } else {
                options += " " + a.name;
            }
        }
        // The options of all subcommands are pooled into the command's one list, so completion
        // offers them whichever subcommand was typed.
        std::string subs;
        for (const CLI::App *sub : app->get_subcommands({})) {
            subs += (subs.empty() ? "" : " ") + sub->get_name();
            for (const Argument &a : argumentsOf(*sub)) {
                if (!a.positional) options += " " + a.name;
            }
            resource = true;
        }
        out << "    " << c.name << ") options='" << options << "'";
        if (!subs.empty()) {
            // Subcommand names are offered first, then resources once a subcommand is there. The
            // head sets sub only for the command sn, so another command with subcommands needs
            // that test extended too.
            out << "; [[ -z $sub ]] && words='" << subs << "' || resource=$((args == 0 ? 1 : 0))";
        } else if (std::string(c.name) == "help") {
            out << "; words='" << names << "'";
        } else if (resource) {
            out << "; resource=$((args == 0 ? 1 : 0))";
        }
        out << " ;;\n";
    }
    // Order matters in the tail: a word starting with "-" returns early with the options, and only
    // then are resources, channels or files considered. The last step removes what bash already
    // holds before the colon: with "PXI0::1" typed, keep is "PXI0::" and the reply
    // "PXI0::16::INSTR" is cut to "16::INSTR".
    out << "    esac\n"
           "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return; fi\n"
           "    if [[ $resource == 1 ]]; then words=\"$(_xelpxi_resources \"${ws[0]}\")\"; fi\n"
           "    # After the resource of a path command: the card's channel names.\n"
           "    case $cmd in connect|disconnect|can-connect) [[ $args -ge 1 ]] && words=\"$(_xelpxi_channels \"${ws[0]}\" \"$res\")\" ;; esac\n"
           "    if [[ $cmd == update && $args == 1 ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
           "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "    # Resource names hold colons, which bash takes for word breaks.\n"
           "    if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then\n"
           "        local keep=${cur%\"${cur##*:}\"}\n"
           "        for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=${COMPREPLY[i]#\"$keep\"}; done\n"
           "    fi\n"
           "}\n"
           "complete -F _xelpxi xelpxi\n";
    return out.str();
}

}  // namespace xelcli
