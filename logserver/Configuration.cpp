/*
 * Reads the [VANTEX] settings of QUENDAL.INI through the platform's profile calls and writes them
 * into a SharedArea: the values in force and a readable summary in configText. A value outside its
 * range is replaced by the bound it passed. loadConfig fills the caller's area, and
 * settingsFromFile runs it on a zeroed scratch area. findConfigurationSlips reads the file's
 * section list and key list and compares each name with the expected ones, by case-blind equality
 * and by a small edit distance, so that misspellings and repeats come out as lines of text.
 */
#include "Configuration.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Profile.h"

namespace kervale {

namespace {

constexpr char kSection[] = "VANTEX";
constexpr char kInvalid[] = "--INVALIDO ADMITE:";

// Bounds are inclusive. For example, EVENTOS=12 becomes 10 and TAMANHO=50 becomes 100 (KB).
constexpr std::int16_t kWindowMin = 5;
constexpr std::int16_t kWindowMax = 10;
constexpr std::uint32_t kSizeMinKb = 100;
constexpr std::uint32_t kSizeMaxKb = 1000;

constexpr const char* kKeys[] = {"TIPO", "EVENTOS", "TAMANHO", "DRIVER"};
constexpr char kMachineSection[] = "MAQUINA";

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Gives true only when both names end together, so "TIPO" and "TIPOS" differ.
bool sameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

// Edit distance between two names without regard to case (insert, delete, change, swap of
// neighbours), counted up to 3: a near miss is 1 or 2 away.
int distance(const char* a, const char* b) {
    const std::size_t n = std::strlen(a), m = std::strlen(b);
    // Longer names would not fit the 33x33 table, so they count as far from every name.
    if (n > 32 || m > 32) return 3;
    int d[33][33];
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int change = upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1;
            int best = d[i - 1][j - 1] + change;
            if (d[i - 1][j] + 1 < best) best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
            if (i > 1 && j > 1 && upper(a[i - 1]) == upper(b[j - 2]) && upper(a[i - 2]) == upper(b[j - 1]) &&
                d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    }
    return d[n][m] < 3 ? d[n][m] : 3;
}

// A distance of 0 is an exact match, which callers test first with sameName, and 3 stands for 3 or
// more. So only 1 and 2 are near misses: "VANTEZ" is 1 from "VANTEX".
bool nearMiss(const char* name, const char* meant) {
    const int d = distance(name, meant);
    return d > 0 && d < 3;
}

// One slip: the name as written (cut to 60 characters), then what is said of it.
void addSlip(ConfigurationSlips& out, const char* before, const char* name, const char* after) {
    // Slips beyond kMostSlips are dropped silently, so count never passes the array.
    if (out.count == kMostSlips) return;
    std::snprintf(out.text[out.count++], kSlipSize, "%s%.60s%s", before, name, after);
}

// How many of the names before `end` in a list ended by NULs equal `name`.
int timesBefore(const char* list, const char* end, const char* name) {
    int times = 0;
    // The walk stops at end, so a name is counted only against its earlier copies: the second
    // occurrence gives 1 and the third gives 2.
    for (const char* n = list; n < end; n += std::strlen(n) + 1) times += sameName(n, name) ? 1 : 0;
    return times;
}

template <std::size_t N>
void append(char (&text)[N], const char* more) {
    const std::size_t used = strnlen(text, N);
    // Nothing is written once the buffer is full. Otherwise snprintf cuts the addition to the room
    // left and keeps the NUL.
    if (used + 1 < N) std::snprintf(text + used, N - used, "%s", more);
}

}  // namespace

void loadConfig(SharedArea& area) {

    char tipo[15];  // at most 14 characters count
    platform::profileString(kSection, "TIPO", "XEVENTOS", tipo, sizeof tipo, kConfigFile);
    // Only the low 16 bits of the window count, as a signed number.
    area.window = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(platform::profileInt(kSection, "EVENTOS", 5, kConfigFile)));
    area.maxLogSize = platform::profileInt(kSection, "TAMANHO", 100, kConfigFile);
    char driver[4];
    platform::profileString(kSection, "DRIVER", "C", driver, sizeof driver, kConfigFile);

    std::snprintf(area.configText, sizeof area.configText, "TIPO    = ");

    for (char* c = tipo; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (std::strstr(tipo, "EVE") != nullptr) {  // before "TOD": TODOS-EVENTOS is selective
        append(area.configText, "XEVENTOS\n");
        area.mode = kModeSelective;
    } else if (std::strstr(tipo, "TOD") != nullptr) {
        append(area.configText, "TODOS\n");
        area.mode = kModeAll;
    } else {
        append(area.configText, tipo);
        append(area.configText, kInvalid);
        append(area.configText, "XEVENTOS\n");
        area.mode = kModeSelective;
    }

    char note[48] = "";  // at most "4294967295KB--INVALIDO ADMITE:"
    char line[100];
    append(area.configText, "EVENTOS = ");
    // EVENTOS=12 gives the note "12--INVALIDO ADMITE:", sets the window to 10, and writes the line
    // "12--INVALIDO ADMITE:10". In mode all the line ends " SEM EFEITO".
    if (area.window > kWindowMax || area.window < kWindowMin) {
        // The value read is shown widened with its sign and printed unsigned.
        std::snprintf(note, sizeof note, "%u%s",
                      static_cast<unsigned>(static_cast<std::int32_t>(area.window)), kInvalid);
        area.window = area.window > kWindowMax ? kWindowMax : kWindowMin;
    }
    std::snprintf(line, sizeof line, area.mode == kModeAll ? "%s%u SEM EFEITO\n" : "%s%u\n", note,
                  static_cast<unsigned>(area.window));
    append(area.configText, line);

    note[0] = '\0';
    append(area.configText, "TAMANHO = ");
    if (area.maxLogSize > kSizeMaxKb || area.maxLogSize < kSizeMinKb) {
        std::snprintf(note, sizeof note, "%luKB%s", static_cast<unsigned long>(area.maxLogSize),
                      kInvalid);
        area.maxLogSize = area.maxLogSize > kSizeMaxKb ? kSizeMaxKb : kSizeMinKb;
    }
    std::snprintf(line, sizeof line, "%s%luKB\n", note,
                  static_cast<unsigned long>(area.maxLogSize));
    append(area.configText, line);
    // The size stays in KB until the summary is written and is then turned into bytes: 100 KB
    // becomes 102400.
    area.maxLogSize <<= 10;

    // The drive is the first character as written; an empty DRIVER leaves no directory name.
    if (driver[0] == '\0')
        area.logDir[0] = '\0';
    else
        std::snprintf(area.logDir, sizeof area.logDir, "%c:/VANTEX", driver[0]);
    append(area.configText, "LOCALIZA = ");
    append(area.configText, area.logDir);
    append(area.configText, "\n");
}

// The area is zeroed first, so any field that loadConfig leaves alone stays zero.
SharedArea settingsFromFile() {
    SharedArea scratch{};
    loadConfig(scratch);
    return scratch;
}

void findConfigurationSlips(ConfigurationSlips& out) {
    out.count = 0;
    char sections[2048];
    // The buffer is walked as a list of names, each ended by a NUL, with an empty name ending the
    // list. The key list below is walked the same way.
    platform::profileString(nullptr, nullptr, "", sections, sizeof sections, kConfigFile);
    for (const char* name = sections; *name != '\0'; name += std::strlen(name) + 1) {
        if (sameName(name, kSection) || sameName(name, kMachineSection)) {
            // A repeat is reported only at its second occurrence, so a name written three times
            // gives one slip.
            if (timesBefore(sections, name, name) == 1)
                addSlip(out, "[", name, "] appears twice: only the first is read");
        } else if (nearMiss(name, kSection)) {
            addSlip(out, "[", name, "] is not read: a section [VANTEX]?");
        } else if (nearMiss(name, kMachineSection)) {
            addSlip(out, "[", name, "] is not read: a section [MAQUINA]?");
        }
    }
    char keys[2048];
    platform::profileString(kSection, nullptr, "", keys, sizeof keys, kConfigFile);
    for (const char* name = keys; *name != '\0'; name += std::strlen(name) + 1) {
        const char* known = nullptr;
        const char* close = nullptr;
        // An exact match wins over a near miss. close keeps the first key in list order that is 1
        // or 2 away, so "TIPOS" is reported as "TIPOS= in [VANTEX] is not read: TIPO=?".
        for (const char* key : kKeys) {
            if (sameName(name, key)) known = key;
            if (close == nullptr && nearMiss(name, key)) close = key;
        }
        char said[80];
        if (known != nullptr) {
            if (timesBefore(keys, name, name) == 1) addSlip(out, "", name, "= appears twice in [VANTEX]: the first counts");
        } else if (close != nullptr) {
            std::snprintf(said, sizeof said, "= in [VANTEX] is not read: %s=?", close);
            addSlip(out, "", name, said);
        } else {
            addSlip(out, "", name, "= in [VANTEX] is not read: its keys are TIPO, EVENTOS, TAMANHO, DRIVER");
        }
    }
}

}  // namespace kervale
