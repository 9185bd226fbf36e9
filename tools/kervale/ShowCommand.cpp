// kervale show: decodes a log file and prints it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "LogLocation.h"
#include "LogPrinter.h"
#include "Options.h"
#include "RecordFormat.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale show [--json | --csv] [--previous | --all] [FILE]\n"
    "\n"
    "Decodes a log of the log server: its header (start time, machine, configuration, totals per\n"
    "unit), then one record per line with named fields, wrapped pieces joined, levels and\n"
    "rejected fields named, repeat counts shown. Default FILE: the current log of the machine\n"
    "root ($KERVALE_ROOT/C/VANTEX/VANTEX.LOG, or the drive QUENDAL.INI configures).\n"
    "\n"
    "  --json      one JSON object per line: \"event\" is \"header\", \"start\" or \"record\"\n"
    "  --csv       records only, with a heading row\n"
    "  --previous  the previous log (VANTEX.ANT)\n"
    "  --all       the previous log, then the current one\n"
    "\n"
    "--json and --csv exclude each other, as do --previous, --all and FILE (\"-\": standard input).\n"
    "Damage (bytes that are not part of the format, cut lines) is reported on stderr; what can be\n"
    "decoded still is. Reads only: creates nothing and starts nothing.\n"
    "\n"
    "Exit status: 0 decoded, 1 decoded with damage, 2 usage error or no log.\n";

// takeOptions refuses --json with --csv, and any two of --previous, --all and a FILE operand; at
// most one operand is taken.
const OptionTable kOptions{{{"json", 0, false}, {"csv", 0, false}, {"previous", 0, false}, {"all", 0, false}},
                           {{"json", "csv"}, {"previous", "all", "OPERANDS"}},
                           1,
                           "FILE"};

// Decodes one file through the printer. False when it cannot be read.
bool decodeFile(const std::string& path, LogPrinter& printer) {
    // Binary mode hands the decoder every byte as written, so damage stays visible.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "kervale show: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
        return false;
    }
    printer.setFile(path);
    LogDecoder decoder;
    // pending holds bytes not yet consumed; decode returns how many it used, and the rest, e.g. a
    // line cut at the 64 KiB boundary, waits for the next read.
    std::string pending;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        pending.append(buffer, n);
        // A short read means end of file or an error; atEnd tells the decoder no more bytes
        // follow, so whatever is still pending is decoded or reported as cut.
        const bool atEnd = n < sizeof buffer;
        if (atEnd && std::ferror(file)) {
            std::fprintf(stderr, "kervale show: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
            ok = false;
        }
        pending.erase(0, decoder.decode(pending, atEnd, printer));
        if (atEnd) break;
    }
    std::fclose(file);
    // Damage the printer still holds is reported after each file, before the next one is set.
    printer.flushDamage();
    return ok;
}

}  // namespace

int showCommand(int argc, char** argv) {
    ParsedOptions options;
    if (const std::optional<int> done = takeOptions("show", argc, argv, kOptions, kHelp, options)) return *done;
    // --json is tested first, which only matters if both were given, and takeOptions refuses that.
    const Format format = options.has("json") ? Format::json : options.has("csv") ? Format::csv : Format::text;
    const bool previous = options.has("previous");
    const bool all = options.has("all");
    const std::string file = options.operands().empty() ? std::string() : options.operands()[0];

    std::vector<std::string> files;
    if (!file.empty()) {
        // "-" reads standard input through the /dev/stdin path, so it goes through the same fopen
        // as a named file.
        files.push_back(file == "-" ? "/dev/stdin" : file);
    } else {
        LogLocation logs;
        std::string why;
        if (!findLogs(logs, why)) {
            std::fprintf(stderr, "kervale show: no log: %s\n", escapedText(why).c_str());
            return kExitFailed;
        }
        if (all) {
            // Only tried for opening: a missing previous log is left out instead of counting as a
            // read failure.
            if (std::FILE* f = std::fopen(logs.previous.c_str(), "rb")) {  // no previous log is usual
                std::fclose(f);
                files.push_back(logs.previous);
            }
            files.push_back(logs.current);
        } else {
            files.push_back(previous ? logs.previous : logs.current);
        }
    }

    LogPrinter printer("show", format, stdout);
    // The CSV heading is printed once for all files, so --all yields a single table.
    if (format == Format::csv) std::printf("%s\n", csvHeading().c_str());
    bool readAll = true;
    for (const std::string& path : files) {
        if (format == Format::text) std::printf("file: %s\n", escapedText(path).c_str());
        // decodeFile is called first so every file is read even after an earlier one failed.
        readAll = decodeFile(path, printer) && readAll;
    }
    // A full disk or a closed pipe on stdout fails the command even when decoding went well.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kervale show: standard output: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    // An unreadable file outranks damage: status 2 ahead of 1.
    if (!readAll) return kExitFailed;
    return printer.damageCount() == 0 ? kExitDone : kExitNotDone;
}

}  // namespace kervale::tools
