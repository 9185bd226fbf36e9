// kervale fleet: the view of a central collector's files, one per workstation: which workstations
// report faults now, and the totals per unit. A record that reached the collector twice (the
// shipper sends its records file again after a restart) is counted once: the follower names each
// record by its log's identity and its offset, which no other record of that machine shares.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Commands.h"
#include "Json.h"
#include "JsonFields.h"
#include "Options.h"
#include "RecordFormat.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale fleet [--json | --records] [--within MINUTES] FOLDER\n"
    "\n"
    "Reads the files a central collector keeps in FOLDER, one per workstation (NAME.json, the\n"
    "JSON lines of kervale follow --json), and prints for each workstation its records, its\n"
    "faults and its latest fault, marked \"now\" when it is at most MINUTES old (default 60), then\n"
    "the totals per unit per workstation: each record's amount for every message it stands for\n"
    "(1 + repeats, its latest update counted), nothing for a message refused. A line that\n"
    "reached the collector twice counts once (same log, offset, event and repeat count).\n"
    "\n"
    "  --json          one JSON object per workstation: \"workstation\", \"records\", \"faults\",\n"
    "                  \"fault_now\", \"last_fault\" (\"time\", \"level\", \"unit\", \"label\", or null),\n"
    "                  \"totals\" (\"unit\", \"count\"), \"duplicates\", \"unreadable\"\n"
    "  --records       the lines of every workstation as stored, each one once\n"
    "  --within MINUTES  how old a fault may be to count as now, 0 to 5256000 (default 60)\n"
    "\n"
    "Exit status: 0 done, 2 usage error or a folder that cannot be read.\n";

// --within is the only option that takes a value; --json and --records are the alternatives of the
// usage line.
const OptionTable kOptions{{{"json", 0, false}, {"records", 0, false}, {"within", 0, true}},
                           {{"json", "records"}},
                           1,
                           "FOLDER"};

// One record of one log, found by its offset; an update line may create it before its record line
// arrives, or without one, so level, unit and amount mean something only when recorded is set.
struct Held {
    bool recorded = false;  // its record line arrived (an update may come alone)
    unsigned level = 0;
    std::string unit;
    std::uint64_t amount = 0;
    std::uint64_t repeats = 0;
};

// at is secondsOf(time), -1 when the time cannot be parsed; the strings are kept as received, for
// printing.
struct Fault {
    std::int64_t at = 0;
    std::string time;
    std::string level;
    std::string unit;
    std::string label;
};

// name is the file name without ".json"; faults counts record lines at a fault level, and faulted
// tells whether last holds one.
struct Workstation {
    std::string name;
    std::vector<std::string> lines;  // distinct, as stored
    // std::map keeps offsets in ascending order, which totalsOf relies on to find the record that
    // follows another.
    std::map<std::string, std::map<std::uint64_t, Held>> logs;  // log -> offset -> record
    std::uint64_t faults = 0;
    bool faulted = false;
    Fault last;
    std::uint64_t duplicates = 0;
    std::uint64_t unreadable = 0;
};

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+HH:MM" (or Z); -1 when it is none.
std::int64_t secondsOf(const std::string& iso) {
    // %n stores how many characters were consumed and is not counted in the return value, so 6
    // means all fields were read and used marks where the zone begins.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6)
        return -1;
    // timegm and _mkgmtime read these fields as UTC, whatever the local zone of the machine.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
#ifdef _WIN32
    std::int64_t seconds = ::_mkgmtime(&t);
#else
    std::int64_t seconds = ::timegm(&t);
#endif
    // "Z", or anything that is not a sign followed by both hours and minutes, leaves the time as
    // UTC.
    const char* zone = iso.c_str() + used;
    int zh = 0, zm = 0;
    // A local time is turned into UTC by subtracting the offset: 12:00:00+02:00 loses 7200 s and
    // becomes 10:00:00 UTC, while -05:30 adds 19800 s.
    if ((zone[0] == '+' || zone[0] == '-') && std::sscanf(zone + 1, "%2d:%2d", &zh, &zm) == 2)
        seconds -= (zone[0] == '+' ? 1 : -1) * (zh * 3600 + zm * 60);
    return seconds;
}

// An absent field gives 0, and so does text that does not start with digits.
std::uint64_t numberOf(const JsonFields& f, const char* name) {
    const auto at = f.find(name);
    return at == f.end() ? 0 : std::strtoull(at->second.c_str(), nullptr, 10);
}

std::string textOf(const JsonFields& f, const char* name) {
    const auto at = f.find(name);
    return at == f.end() ? std::string() : at->second;
}

// Returns false only when the file cannot be opened; seen holds the keys of this file alone, so
// duplicates are counted per workstation.
bool readWorkstation(const std::string& path, Workstation& w) {
    std::ifstream in(path);
    if (!in) return false;
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        // Blank lines, including a lone "\r" from CRLF files, are skipped without counting as
        // unreadable.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::optional<JsonFields> fields = readJsonFields(line);
        // A line that is not JSON, or that has no event, counts as unreadable and takes no further
        // part.
        if (!fields || textOf(*fields, "event").empty()) {
            ++w.unreadable;
            continue;
        }
        const JsonFields& f = *fields;
        const std::string event = textOf(f, "event");
        // Followers before the log's identity was shipped name the file only.
        const std::string log = f.count("log") != 0 ? textOf(f, "log") : textOf(f, "file");
        // The key names a line by event, log and offset. An update adds its repeat count, so
        // "update L 120 3" sent twice counts once, while a later "update L 120 4" is new. A gap
        // adds the whole line.
        std::string key = event + " " + log + " " + textOf(f, "offset");
        if (event == "update") key += " " + textOf(f, "repeats");
        if (event == "gap") key += " " + textOf(f, "rest_from") + " " + textOf(f, "generations") + " " + line;
        if (!seen.insert(key).second) {
            ++w.duplicates;
            continue;
        }
        // Only the first copy of each line is kept, in file order, for --records.
        w.lines.push_back(line);
        // Header, start and gap lines stay out of the totals and the faults.
        if (event != "record" && event != "update") continue;
        // operator[] creates the entry when it is missing; a line without an offset lands at
        // offset 0.
        Held& held = w.logs[log][numberOf(f, "offset")];
        // max keeps the highest repeat count seen, whichever order the updates and the record
        // arrive in.
        held.repeats = std::max(held.repeats, numberOf(f, "repeats"));
        // An update stops here, so it never counts a fault or overwrites the record's level, unit
        // or amount.
        if (event == "update") continue;
        held.recorded = true;
        held.level = static_cast<unsigned>(numberOf(f, "level_code"));
        held.unit = textOf(f, "unit");
        held.amount = numberOf(f, "amount");
        // Only level codes 0x81 and 0x82 count as faults.
        if (held.level == 0x81 || held.level == 0x82) {
            ++w.faults;
            const std::int64_t at = secondsOf(textOf(f, "time"));
            // >= lets a later line with the same time take over. A fault whose time does not parse
            // (-1) becomes last only when it is the first one, and any later parsed fault replaces
            // it.
            if (!w.faulted || at >= w.last.at) {
                w.faulted = true;
                w.last = {at, textOf(f, "time"), textOf(f, "level"), held.unit, textOf(f, "label")};
            }
        }
    }
    return true;
}

// Per unit: each record's amount for every message it stands for; nothing for the message
// before a refusal (the refused one), as the log's tally block counts.
std::map<std::string, std::uint64_t> totalsOf(const Workstation& w) {
    std::map<std::string, std::uint64_t> totals;
    for (const auto& [log, records] : w.logs)
        for (auto it = records.begin(); it != records.end(); ++it) {
            // An entry made only by updates has no unit or amount, so it adds nothing.
            if (!it->second.recorded) continue;
            // The next entry that has a record line decides; entries made only by updates between
            // the two are passed over.
            auto next = std::next(it);
            while (next != records.end() && !next->second.recorded) ++next;
            // A record followed in the same log by one with level code 0x83 adds nothing; that
            // 0x83 record is still counted on its own terms.
            if (next != records.end() && next->second.level == 0x83) continue;
            // Each record stands for 1 + repeats messages: an amount of 5 with 2 repeats adds 15
            // to its unit.
            totals[it->second.unit] += it->second.amount * (1 + it->second.repeats);
        }
    return totals;
}

// Counts entries that have a record line; entries made only by updates, and duplicates, are not
// counted.
std::uint64_t recordCount(const Workstation& w) {
    std::uint64_t n = 0;
    for (const auto& [log, records] : w.logs)
        for (const auto& [offset, held] : records) n += held.recorded ? 1 : 0;
    return n;
}

}  // namespace

int fleetCommand(int argc, char** argv) {
    ParsedOptions options;
    // A value from takeOptions is the exit status to end with at once, before any folder is read.
    if (const std::optional<int> done = takeOptions("fleet", argc, argv, kOptions, kHelp, options)) return *done;
    if (options.operands().empty()) return usageError("fleet", "which FOLDER?");
    long within = 60;
    if (options.has("within")) {
        const std::string value = options.value("within");
        char* end = nullptr;
        within = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a number: "" fails the end == start test and "90x" fails the end
        // test. 5256000 minutes is 3650 days.
        if (end == value.c_str() || *end != '\0' || within < 0 || within > 5256000)
            return usageError("fleet", "--within " + value + ": not a number of minutes from 0 to 5256000");
    }
    const std::string folder = options.operands()[0];
    // A folder that cannot be opened is the only failure after the usage checks; unreadable files
    // inside it are only reported.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        std::perror(("kervale fleet: " + escapedText(folder)).c_str());
        return kExitFailed;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Only names longer than ".json" that do not start with a dot are kept: "a.json" is read,
        // while ".json" and ".a.json" are not.
        if (name.size() > 5 && name[0] != '.' && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting keeps the output the same from run to run.
    std::sort(names.begin(), names.end());

    std::vector<Workstation> fleet;
    for (const std::string& name : names) {
        Workstation w;
        w.name = name.substr(0, name.size() - 5);
        // A file that cannot be opened is reported and skipped, and it does not change the exit
        // status.
        if (!readWorkstation(folder + "/" + name, w)) {
            std::fprintf(stderr, "kervale fleet: %s: cannot be read\n", escapedText(folder + "/" + name).c_str());
            continue;
        }
        // Unreadable lines are reported, but the workstation is still shown with what could be
        // read.
        if (w.unreadable != 0)
            std::fprintf(stderr, "kervale fleet: %s: %llu lines are not records\n", escapedText(name).c_str(),
                         static_cast<unsigned long long>(w.unreadable));
        fleet.push_back(std::move(w));
    }
    const std::int64_t now = std::time(nullptr);
    // A fault is "now" when it is at most within minutes old: with 60, a fault 3600 s before now
    // counts and one 3601 s old does not.
    const auto faultNow = [&](const Workstation& w) { return w.faulted && w.last.at >= now - within * 60; };

    // --records prints the kept lines as stored and skips all counting output.
    if (options.has("records")) {
        for (const Workstation& w : fleet)
            for (const std::string& line : w.lines) std::printf("%s\n", line.c_str());
    } else if (options.has("json")) {
        for (const Workstation& w : fleet) {
            JsonWriter json;
            json.beginObject().field("workstation", w.name).field("records", recordCount(w));
            json.field("faults", w.faults).field("fault_now", faultNow(w));
            if (w.faulted) {
                json.beginObject("last_fault").textOrNull("time", w.last.time).field("level", w.last.level);
                json.field("unit", w.last.unit).field("label", w.last.label).endObject();
            } else {
                json.nullField("last_fault");
            }
            json.beginArray("totals");
            for (const auto& [unit, count] : totalsOf(w))
                json.beginObjectElement().field("unit", unit).field("count", count).endObject();
            json.endArray().field("duplicates", w.duplicates).field("unreadable", w.unreadable);
            std::printf("%s\n", json.endObject().text().c_str());
        }
    } else {
        // The text form prints two tables, one row per workstation and then one row per unit of
        // each workstation.
        std::printf("%-20s %8s %8s  %s\n", "WORKSTATION", "RECORDS", "FAULTS", "LAST FAULT");
        for (const Workstation& w : fleet) {
            std::string last = "-";
            if (w.faulted)
                last = w.last.time + " " + w.last.level + " " + escapedText(w.last.unit) + " \"" +
                       escapedText(w.last.label) + "\"" + (faultNow(w) ? "  NOW" : "");
            std::printf("%-20s %8llu %8llu  %s\n", escapedText(w.name).c_str(),
                        static_cast<unsigned long long>(recordCount(w)), static_cast<unsigned long long>(w.faults),
                        last.c_str());
        }
        std::printf("\n%-20s %-8s %12s\n", "WORKSTATION", "UNIT", "TOTAL");
        for (const Workstation& w : fleet)
            for (const auto& [unit, count] : totalsOf(w))
                std::printf("%-20s %-8s %12llu\n", escapedText(w.name).c_str(), escapedText(unit).c_str(),
                            static_cast<unsigned long long>(count));
    }
    // Only a failure to write the output changes the status; skipped files and unreadable lines do
    // not.
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

}  // namespace kervale::tools
