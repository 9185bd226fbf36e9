// kervale show: decodes a log file and prints it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "LogLocation.h"
#include "LogPrinter.h"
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
    "Damage (bytes that are not part of the format, cut lines) is reported on stderr; what can be\n"
    "decoded still is. Exit status: 0 decoded, 1 decoded with damage, 2 usage error or no file.\n";

// Decodes one file through the printer. False when it cannot be read.
bool decodeFile(const std::string& path, LogPrinter& printer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "kervale show: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
        return false;
    }
    printer.setFile(path);
    LogDecoder decoder;
    std::string pending;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        pending.append(buffer, n);
        const bool atEnd = n < sizeof buffer;
        if (atEnd && std::ferror(file)) {
            std::fprintf(stderr, "kervale show: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
            ok = false;
        }
        pending.erase(0, decoder.decode(pending, atEnd, printer));
        if (atEnd) break;
    }
    std::fclose(file);
    printer.flushDamage();
    return ok;
}

}  // namespace

int showCommand(int argc, char** argv) {
    Format format = Format::text;
    bool previous = false;
    bool all = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            format = Format::json;
        } else if (arg == "--csv") {
            format = Format::csv;
        } else if (arg == "--previous") {
            previous = true;
        } else if (arg == "--all") {
            all = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "kervale show: unknown option '%s'\n%s", escapedText(arg).c_str(), kHelp);
            return 2;
        } else if (file.empty()) {
            file = arg;
        } else {
            std::fprintf(stderr, "kervale show: one file at most\n%s", kHelp);
            return 2;
        }
    }
    if (previous && all) {
        std::fputs("kervale show: --previous and --all exclude each other\n", stderr);
        return 2;
    }
    if (!file.empty() && (previous || all)) {
        std::fputs("kervale show: --previous and --all name the root's logs; give no FILE\n", stderr);
        return 2;
    }

    std::vector<std::string> files;
    if (!file.empty()) {
        files.push_back(file == "-" ? "/dev/stdin" : file);
    } else {
        LogLocation logs;
        std::string why;
        if (!findLogs(logs, why)) {
            std::fprintf(stderr, "kervale show: %s\n", why.c_str());
            return 2;
        }
        if (all) {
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
    if (format == Format::csv) std::printf("%s\n", csvHeading().c_str());
    bool readAll = true;
    for (const std::string& path : files) {
        if (format == Format::text) std::printf("file: %s\n", escapedText(path).c_str());
        readAll = decodeFile(path, printer) && readAll;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kervale show: standard output: %s\n", std::strerror(errno));
        return 2;
    }
    if (!readAll) return 2;
    return printer.damageCount() == 0 ? 0 : 1;
}

}  // namespace kervale::tools
