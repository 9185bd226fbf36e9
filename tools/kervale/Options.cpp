/*
 * Builds getopt_long tables from an OptionTable, always appending help. Each long option gets the
 * code 256 plus its index, so a code maps straight back to its entry, while short letters are
 * found by search. parseOptions records each option once, in order, and collects the operands.
 * After --help it returns early and skips the exclusion and operand checks. Refusals go through
 * usageError, which prints one line on stderr and gives 2; takeOptions turns all this into an exit
 * status, or nothing when the command goes on.
 */
#include "Options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "RecordFormat.h"

namespace kervale::tools {

namespace {

std::string dashed(std::string_view name) { return "--" + std::string(name); }

// Why getopt refused `word`: a value given to an option that takes none, a long name that fits
// several options or none, an unknown letter.
std::string refusedOption(const std::vector<CommandOption>& known, int code, std::string_view word) {
    // When GNU getopt_long refuses a value given to a long option that takes none, it leaves that
    // option's code in optopt, so a code in the 256 range means this case.
    if (code >= 256 && code < 256 + static_cast<int>(known.size()))
        return dashed(known[static_cast<std::size_t>(code - 256)].name) + " takes no value";
    if (word.substr(0, 2) != "--") return "unknown option -" + std::string(1, static_cast<char>(code));
    // The name is the word without "--" and without anything from '=' on: "--ty=5" gives "ty".
    const std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                          : word.find('=') - 2);
    std::string fits;
    int count = 0;
    for (const CommandOption& s : known) {
        // Every option that starts with the given prefix is listed; two or more matches make it
        // ambiguous, and none makes it unknown.
        if (std::string_view(s.name).substr(0, name.size()) != name) continue;
        fits += (count++ == 0 ? "" : ", ") + dashed(s.name);
    }
    if (count > 1) return "ambiguous option " + dashed(name) + " (" + fits + ")";
    return "unknown option " + dashed(name);
}

}  // namespace

bool ParsedOptions::has(std::string_view name) const {
    for (const auto& [option, value] : given_)
        if (option == name) return true;
    return false;
}

std::string ParsedOptions::value(std::string_view name, const std::string& otherwise) const {
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->first == name) return it->second;
    return otherwise;
}

int usageError(const char* command, const std::string& why, const char* meaning) {
    std::fprintf(stderr, "kervale %s: %s%s%s (kervale %s --help lists the options)\n", command,
                 escapedText(why).c_str(), *meaning != '\0' ? "; " : "", meaning, command);
    return 2;
}

bool parseOptions(const char* command, int argc, char** argv, const OptionTable& table, ParsedOptions& out) {
    std::vector<CommandOption> known = table.options;
    known.push_back({"help", 'h', false});
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // a missing value is told apart from an unknown option
    for (std::size_t i = 0; i < known.size(); ++i) {
        // Long options return 256 + i, above every char value, so they never collide with a short
        // letter.
        longOptions.push_back({known[i].name, known[i].takesValue ? required_argument : no_argument, nullptr,
                               static_cast<int>(256 + i)});
        if (known[i].letter != 0) {
            shortOptions += known[i].letter;
            if (known[i].takesValue) shortOptions += ':';
        }
    }
    // getopt_long needs the table to end with an entry whose fields are all null.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    const auto optionFor = [&](int code) -> const CommandOption* {
        if (code >= 256 && code < 256 + static_cast<int>(known.size())) return &known[static_cast<std::size_t>(code - 256)];
        for (const CommandOption& s : known)
            if (s.letter != 0 && s.letter == code) return &s;
        return nullptr;
    };

    out = ParsedOptions{};
    ::opterr = 0;
    ::optind = 0;  // GNU: start afresh, whatever an earlier parse left
    for (;;) {
        const int code = ::getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        const char* const word = argv[::optind - 1];
        if (code == '?') {
            usageError(command, refusedOption(known, ::optopt, word), table.onError);
            return false;
        }
        if (code == ':') {
            const CommandOption* matched = optionFor(::optopt);
            usageError(command, (matched != nullptr ? dashed(matched->name) : std::string(word)) + " needs a value", table.onError);
            return false;
        }
        const CommandOption* matched = optionFor(code);
        if (matched == nullptr) continue;
        // A repeat is refused before it is stored, so given_ holds each name at most once.
        if (out.has(matched->name)) {
            usageError(command, dashed(matched->name) + " is given twice", table.onError);
            return false;
        }
        // An option without a value is stored with an empty string.
        out.given_.emplace_back(matched->name, matched->takesValue && ::optarg != nullptr ? ::optarg : "");
    }
    for (int i = ::optind; i < argc; ++i) out.operands_.emplace_back(argv[i]);
    // With --help, operands and exclusions are not checked, so "send --help --text a --hex 00"
    // still prints the help.
    if (out.help()) return true;

    for (const auto& group : table.exclusive) {
        std::vector<std::string_view> given;
        // The pseudo-name OPERANDS counts as given when at least one operand is present.
        for (const std::string_view name : group)
            if (name == "OPERANDS" ? !out.operands_.empty() : out.has(name)) given.push_back(name);
        if (given.size() > 1) {
            const auto shown = [&](std::string_view name) {
                return name == "OPERANDS" ? std::string(table.operandName) : dashed(name);
            };
            // Only the first two names given from a group appear in the message.
            usageError(command, shown(given[0]) + " and " + shown(given[1]) + " exclude each other", table.onError);
            return false;
        }
    }
    // A mostOperands of SIZE_MAX lets any count through. With 0, the first operand is quoted;
    // otherwise the last one is.
    if (out.operands_.size() > table.mostOperands) {
        usageError(command,
                   table.mostOperands == 0 ? "takes no operand ('" + out.operands_[0] + "')"
                                           : std::string("one ") + table.operandName + " at most ('" +
                                                 out.operands_.back() + "')",
                   table.onError);
        return false;
    }
    return true;
}

std::optional<int> takeOptions(const char* command, int argc, char** argv, const OptionTable& table,
                               const char* help, ParsedOptions& out) {
    // A parse failure has already printed its message; 2 matches the status usageError gives.
    if (!parseOptions(command, argc, argv, table, out)) return 2;
    if (!out.help()) return std::nullopt;
    std::fputs(help, stdout);
    return 0;
}

}  // namespace kervale::tools
