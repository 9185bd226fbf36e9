#include "TallyTable.h"

#include <cstdio>
#include <cstring>

#include "LogHeader.h"

namespace kervale {

namespace {

constexpr std::size_t kLineSize = 400;  // a longer line is read in parts

// Lines read from the start of the log in search of the heading: enough for the largest full
// header, whose heading follows 10 lines of its own and one line for each machine key.
constexpr int kHeadingSearchReads = 11 + static_cast<int>((kMachineListSize - 2) / 2);

constexpr int kTallyLineBytes = 16;
static_assert(kTallyUsable * kTallyLineBytes < kTallyBlockSpaces - 2,
              "a full table leaves the block's last spaces and its line end untouched");

bool isEndMark(const TallyEntry& entry) {
    return static_cast<unsigned char>(entry.key[0]) == kTallyEndMark;
}

void setEndMark(TallyEntry& entry) { entry.key[0] = static_cast<char>(kTallyEndMark); }

// Entries in use: those before the end mark. A table without a mark reads as empty.
int tableSize(const SharedArea& area) {
    for (int i = 0; i < kTallyEntries; ++i)
        if (isEndMark(area.tallies[i])) return i < kTallyUsable ? i : kTallyUsable;
    return 0;
}

// A key as its tally line shows it: right-aligned in three columns. Keys and units that print
// alike are one unit, since the block cannot tell them apart.
void printedKey(const char* key, char (&out)[4]) { std::snprintf(out, sizeof out, "%3.3s", key); }

// Whether a whole line read is exactly `text` and its line end.
bool isLine(const char* line, const char* text, std::size_t length) {
    return std::strncmp(line, text, length) == 0 && std::strcmp(line + length, "\r\n") == 0;
}

// The position right after the heading line, or -1. The heading is a whole line of its own
// outside the machine section: the machine section copies text from QUENDAL.INI, so a line there
// may begin like the heading (or like a record) and must neither be taken for the heading nor
// end the search. Elsewhere a line with "|" as its first and fourth characters ends the search
// early (a record line, whose second "|" is its fifth, does not). Parts of a line longer than a
// read are never taken for a line.
std::int64_t findHeading(const SharedArea& area, BufferedFile& log) {
    const std::size_t headingLength = strnlen(area.tallyHeading, sizeof area.tallyHeading);
    if (headingLength == 0 || !log.seek(0)) return -1;
    char line[kLineSize];
    bool lineStart = true;
    bool inMachineSection = false;
    for (int read = 0; read < kHeadingSearchReads && log.readLine(line, sizeof line); ++read) {
        const bool whole = lineStart;
        const std::size_t length = std::strlen(line);
        lineStart = length > 0 && line[length - 1] == '\n';
        if (!whole) continue;
        if (isLine(line, kMachineHeading, sizeof kMachineHeading - 1)) {
            inMachineSection = true;
        } else if (isLine(line, kConfigHeading, sizeof kConfigHeading - 1)) {
            inMachineSection = false;
        } else if (!inMachineSection) {
            if (isLine(line, area.tallyHeading, headingLength)) return log.tell();
            if (line[0] == '|' && line[1] != '\0' && line[2] != '\0' && line[3] == '|') return -1;
        }
    }
    return -1;
}

// The block is ours to rewrite only when it still ends where it was reserved to end.
bool blockIntact(BufferedFile& log, std::int64_t block) {
    if (log.length() < block + kTallyBlockBytes || !log.seek(block + kTallyBlockBytes - 4))
        return false;
    char tail[8];
    return log.readLine(tail, sizeof tail) && std::strcmp(tail, "  \r\n") == 0;
}

// "KEY count": the key in the first three columns, the count from the fifth on. A line without a
// count (the block's remaining spaces) ends the table, also when the key is blank.
bool parseTallyLine(const char* line, TallyEntry& entry) {
    if (strnlen(line, 5) < 5) return false;
    const char* p = line + 4;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    std::uint64_t count = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((count = count * 10 + static_cast<std::uint64_t>(*p - '0')) > 0xFFFFFFFFu)
            count = 0xFFFFFFFFu;  // saturates, as a 32-bit strtoul does
    entry = TallyEntry{};
    int padding = 0;
    while (padding < 3 && line[padding] == ' ') ++padding;
    std::memcpy(entry.key, line + padding, static_cast<std::size_t>(3 - padding));
    entry.count = static_cast<std::uint32_t>(count);
    return true;
}

}  // namespace

bool readTallies(ServerState& state) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    const std::int64_t saved = log.tell();

    setEndMark(area.tallies[0]);
    const std::int64_t block = findHeading(area, log);
    if (block <= 0 || block > 0xFFFFFFFF || !blockIntact(log, block)) {
        area.tallyPos = 0;  // whatever it held belonged to another file
        log.seek(saved);
        return false;
    }
    area.tallyPos = static_cast<std::uint32_t>(block);

    log.seek(block);
    char line[kLineSize];
    for (int n = 0; n < kTallyUsable && log.readLine(line, sizeof line); ++n) {
        if (!parseTallyLine(line, area.tallies[n])) break;
        setEndMark(area.tallies[n + 1]);
    }
    log.seek(saved);
    return true;
}

bool writeTallies(ServerState& state) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    if (area.tallyPos == 0) return false;
    const std::int64_t saved = log.tell();
    if (log.seek(area.tallyPos)) {
        const int size = tableSize(area);
        for (int i = 0; i < size; ++i)
            log.print("%3.3s %10lu\r\n", area.tallies[i].key,
                      static_cast<unsigned long>(area.tallies[i].count));
    }
    log.seek(saved);
    return true;
}

bool addTally(ServerState& state, const char* unit, std::uint16_t amount) {
    const bool counted = countTally(*state.area, unit, amount);
    if (counted) writeTallies(state);
    return counted;
}

bool countTally(SharedArea& area, const char* unit, std::uint16_t amount) {
    char key[4] = {};
    std::snprintf(key, sizeof key, "%.3s", unit != nullptr ? unit : "");
    if (std::strpbrk(key, "\r\n") != nullptr || static_cast<unsigned char>(key[0]) == kTallyEndMark)
        return false;

    char wanted[4];
    printedKey(key, wanted);
    const int size = tableSize(area);
    for (int i = 0; i < size; ++i) {
        char held[4];
        printedKey(area.tallies[i].key, held);
        if (std::strcmp(held, wanted) == 0) {
            area.tallies[i].count += amount;
            return true;
        }
    }
    if (size == kTallyUsable) return false;

    // Stored as it reads back from its tally line: without the left padding.
    TallyEntry& entry = area.tallies[size];
    entry = TallyEntry{};
    const char* text = wanted;
    while (*text == ' ') ++text;
    std::memcpy(entry.key, text, std::strlen(text));
    entry.count = amount;
    setEndMark(area.tallies[size + 1]);
    return true;
}

}  // namespace kervale
