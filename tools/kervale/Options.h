// The kervale command's one option parser (getopt_long underneath): each command lists its
// options, which of them exclude each other, and whether it takes operands; the parser refuses
// an unknown option, a missing value, an option given twice and two that exclude each other, each
// with a message that names them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kervale::tools {

struct CommandOption {
    const char* name;  // the long name, without "--"
    char letter;       // a short name, or 0
    bool takesValue;
};

// Options of one command: every command has --help (-h).
struct OptionTable {
    std::vector<CommandOption> options;
    std::vector<std::vector<std::string_view>> exclusive;  // groups of which one may be given;
                                                           // "OPERANDS" stands for the operands
    std::size_t mostOperands = 0;                          // SIZE_MAX: any number
    const char* operandName = "an operand";                // as the help names it ("FILE")
    const char* onError = "";                              // what a usage error means, said after it
};

class ParsedOptions {
  public:
    bool has(std::string_view name) const;
    // The value of an option given (the last one), or `otherwise`.
    std::string value(std::string_view name, const std::string& otherwise = "") const;
    const std::vector<std::string>& operands() const { return operands_; }
    bool help() const { return has("help"); }

  private:
    friend bool parseOptions(const char*, int, char**, const OptionTable&, ParsedOptions&);
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> operands_;
};

// Parses the arguments after the command's name (argv[0] is the name). False, the reason said on
// stderr as "kervale COMMAND: ..." with a pointer to --help, on a usage error.
bool parseOptions(const char* command, int argc, char** argv, const OptionTable& table, ParsedOptions& out);

// parseOptions, and --help answered with `help` on stdout. Gives the exit status when the command
// is done already (a usage error, or its help printed), nothing when it goes on.
std::optional<int> takeOptions(const char* command, int argc, char** argv, const OptionTable& table,
                               const char* help, ParsedOptions& out);

// A usage error of a command: said on stderr with a pointer to its help. Gives exit status 2.
int usageError(const char* command, const std::string& why, const char* meaning = "");

}  // namespace kervale::tools
