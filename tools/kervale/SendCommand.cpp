// kervale send: logs one message through GravaLog, as a client module would.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Attachment.h"
#include "ClientEntry.h"
#include "Commands.h"
#include "Configuration.h"
#include "Counters.h"
#include "LogLocation.h"
#include "Options.h"
#include "RecordFormat.h"
#include "SharedArea.h"
#include "kervale.h"

namespace kervale::tools {

namespace {

// takeOptions prints this text as it is for --help. The limits it states restate kMaxText,
// kMaxBinary and the checks in buildMessage, so they must change together.
constexpr char kHelp[] =
    "usage: kervale send [OPTIONS] [TEXT...]\n"
    "\n"
    "Logs one message through the log server of the machine root ($KERVALE_ROOT), starting the\n"
    "server in this process when none runs. Words of TEXT are joined by spaces and sent as text data.\n"
    "\n"
    "  --type N       record type: 13, 14, 15, 16, 20 or 21 (default 13)\n"
    "  --level L      event0, event1, event2, fault1, fault2, or 0, 1, 2, 0x81, 0x82 (default 0)\n"
    "  --unit U       unit, at most 3 characters; the key of the totals (default none)\n"
    "  --amount N     added to the unit's total, 0 to 65535 (default 0)\n"
    "  --code1 N, --code2 N     free codes, 0 to 255 (default 0)\n"
    "  --value1 N, --value2 N   free values, 0 to 65535 (default 0)\n"
    "  --label TEXT   at most 12 characters (default none)\n"
    "  --text TEXT    text data, wrapped in the log at 80 columns (at most 254 bytes)\n"
    "  --nowrap TEXT  text data never wrapped (at most 254 bytes)\n"
    "  --hex HEX      binary data as hex digits, at most 127 bytes (default: no data)\n"
    "  --force        send values the server refuses. It logs such a message as it arrived,\n"
    "                 then a rejection line naming the refused fields; a message whose type\n"
    "                 it refuses gives the rejection line alone. Each value must still fit its\n"
    "                 field in the message.\n"
    "\n"
    "TEXT, --text, --nowrap and --hex exclude each other; each option is given once. Numbers\n"
    "are decimal, or hex with 0x.\n"
    "\n"
    "In the selective mode (XEVENTOS, the default) an event is held until a fault follows and\n"
    "dies with the last process that keeps the shared area: a warning says so when no other\n"
    "process keeps it (kervale serve does).\n"
    "\n"
    "Exit status: 0 the message was handed to the server (which writes it shortly after and never\n"
    "reports back), or left in the mail slot for the next server (a warning says so when no server\n"
    "runs), 1 it was not taken (no usable machine root, no server could be had, or the\n"
    "server takes nothing: dropped and counted), 2 usage error (nothing sent).\n";

// The first data byte holds the kind, so text and hex data get the array's size less one; the
// messages give this limit as 254.
constexpr std::size_t kMaxText = sizeof(LogMessage{}.data) - 1;  // the kind byte takes one
constexpr std::size_t kMaxBinary = 127;                          // the server's limit: dataLen 128

// Every option takes a value except --force, none has a short letter, and any number of operands
// is allowed. The operands are one of the four data sources that exclude each other.
const OptionTable kOptions{
    {{"type", 0, true}, {"level", 0, true}, {"unit", 0, true}, {"amount", 0, true}, {"code1", 0, true},
     {"code2", 0, true}, {"value1", 0, true}, {"value2", 0, true}, {"label", 0, true}, {"text", 0, true},
     {"nowrap", 0, true}, {"hex", 0, true}, {"force", 0, false}},
    {{"text", "nowrap", "hex", "OPERANDS"}},
    SIZE_MAX,
    "TEXT",
    "nothing sent"};

// A number in decimal or with 0x in hex, at most `most`.
bool parseNumber(std::string_view text, std::uint64_t most, std::uint64_t& out) {
    // Only "0x" with something after it switches to hex, so "0x" alone stays decimal and fails on
    // the 'x'.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // More than 20 digits are refused before the loop; the overflow check below is what enforces
    // `most`.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
        // This keeps value * base + d at or below most. With most 255 and value 25 in decimal, the
        // digit 6 fails since (255 - 6) / 10 is 24, while 5 passes since (255 - 5) / 10 is 25.
        if (value > (most - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    out = value;
    return true;
}

bool isLevel(std::uint64_t level) { return level <= 2 || level == 0x81 || level == 0x82; }
bool isType(std::uint64_t type) {
    return type == 13 || type == 14 || type == 15 || type == 16 || type == 20 || type == 21;
}

// Gives kExitFailed for a message refused before anything was sent.
int refuse(const std::string& why) {
    std::fprintf(stderr, "kervale send: %s; nothing sent\n", escapedText(why).c_str());
    return kExitFailed;
}

// The message the options describe, or false with the reason (nothing is sent). `refused` names a
// value that fits its field but that the server refuses.
bool buildMessage(const ParsedOptions& options, LogMessage& m, std::string& refused, std::string& why) {
    // The message starts zeroed, so unused unit, label and data bytes are zero, and type 13 is the
    // default.
    m = LogMessage{};
    m.msgType = KERVALE_TYPE_13;
    std::uint64_t n = 0;
    const auto given = [&](const char* name) { return options.has(name); };
    const auto value = [&](const char* name) { return options.value(name); };
    const auto what = [&](const char* name) { return "--" + std::string(name) + " " + value(name); };
    const auto fail = [&](std::string text) {
        why = std::move(text);
        return false;
    };

    if (given("type")) {
        // A parse failure aborts. A value that parses but is not a type the server takes is only
        // noted in refused and is still stored, so --force can send it.
        if (!parseNumber(value("type"), 0xFFFFFFFFu, n)) return fail(what("type") + ": not a number from 0 to 4294967295");
        if (!isType(n)) refused = what("type") + ": not a type the server accepts (13, 14, 15, 16, 20, 21)";
        m.msgType = static_cast<std::uint32_t>(n);
    }
    if (given("level")) {
        static constexpr struct { const char* name; unsigned level; } kNames[] = {
            {"event0", 0}, {"event1", 1}, {"event2", 2}, {"fault1", 0x81}, {"fault2", 0x82}};
        bool named = false;
        // Names are matched exactly; anything else is tried as a number up to 255.
        for (const auto& entry : kNames)
            if (value("level") == entry.name) {
                n = entry.level;
                named = true;
            }
        if (!named && !parseNumber(value("level"), 0xFF, n))
            return fail(what("level") + ": not a level name nor a number from 0 to 255");
        if (!isLevel(n)) refused = what("level") + ": not a level the server accepts (0, 1, 2, 0x81, 0x82)";
        m.level = static_cast<std::uint8_t>(n);
    }
    if (given("unit")) {
        if (value("unit").size() > sizeof m.unit) return fail(what("unit") + ": longer than 3 characters");
        // The unit is copied without a terminator, so a unit as long as the field fills it
        // entirely; the label below works the same way.
        std::memcpy(m.unit, value("unit").data(), value("unit").size());
    }
    for (const char* name : {"amount", "value1", "value2"}) {
        if (!given(name)) continue;
        if (!parseNumber(value(name), 0xFFFFFFFFu, n)) return fail(what(name) + ": not a number from 0 to 4294967295");
        // Values up to 4294967295 fit the field, so 70000 is stored but refused unless --force is
        // given.
        if (n > 0xFFFF) refused = what(name) + ": above 65535, the largest the server accepts";
        std::uint32_t& field = std::strcmp(name, "amount") == 0 ? m.amount : std::strcmp(name, "value1") == 0 ? m.value1 : m.value2;
        field = static_cast<std::uint32_t>(n);
    }
    for (const char* name : {"code1", "code2"}) {
        if (!given(name)) continue;
        if (!parseNumber(value(name), 0xFF, n)) return fail(what(name) + ": not a number from 0 to 255");
        (std::strcmp(name, "code1") == 0 ? m.code1 : m.code2) = static_cast<std::uint8_t>(n);
    }
    if (given("label")) {
        if (value("label").size() > sizeof m.label) return fail(what("label") + ": longer than 12 characters");
        std::memcpy(m.label, value("label").data(), value("label").size());
    }

    int kind = 0;
    std::string data;
    if (given("text") || given("nowrap")) {
        // --text takes precedence when both are present, though the exclusion group has already
        // refused that pairing.
        const char* name = given("text") ? "text" : "nowrap";
        data = value(name);
        if (data.size() > kMaxText) return fail("--" + std::string(name) + ": longer than 254 bytes");
        kind = given("text") ? KERVALE_DATA_TEXT : KERVALE_DATA_TEXT_NOWRAP;
    } else if (given("hex")) {
        const std::string hex = value("hex");
        if (hex.size() % 2 != 0) return fail("--hex: an odd number of hex digits");
        // Each pair of digits is parsed as "0x" plus the pair, so "0aFF" gives the bytes 0x0A and
        // 0xFF, and a pair such as "x1" fails as not hex.
        for (std::size_t k = 0; k < hex.size(); k += 2) {
            std::uint64_t byte = 0;
            if (!parseNumber("0x" + hex.substr(k, 2), 0xFF, byte)) return fail("--hex: not hex digits");
            data += static_cast<char>(byte);
        }
        // More than 254 bytes cannot fit the message at all. From 128 to 254 bytes they fit but
        // the server refuses them, so only --force sends them.
        if (data.size() > kMaxText) return fail("--hex: more than 254 bytes");
        if (data.size() > kMaxBinary) refused = "--hex: more than 127 bytes, the most the server accepts";
        kind = KERVALE_DATA_BINARY;
    } else if (!options.operands().empty()) {
        // Operands are joined with single spaces: "a" and "b c" give "a b c".
        for (const std::string& word : options.operands()) data += (data.empty() ? "" : " ") + word;
        if (data.size() > kMaxText) return fail("TEXT: longer than 254 bytes");
        kind = KERVALE_DATA_TEXT;
    }
    // A NUL is refused in every text source (--text, --nowrap or the operands); only --hex may
    // carry one.
    if (kind != KERVALE_DATA_BINARY && data.find('\0') != std::string::npos)
        return fail("text data cannot hold a NUL");
    // With no data option and no operands, kind stays 0 and dataLen stays 0. Otherwise dataLen
    // counts the kind byte too, so "hi" gives 3.
    if (kind != 0) {
        m.data[0] = static_cast<std::uint8_t>(kind);
        std::memcpy(m.data + 1, data.data(), data.size());
        m.dataLen = static_cast<std::uint8_t>(1 + data.size());
    }
    return true;
}

// The mode the server works in: as a server of this life read it, or as the file says now.
std::int16_t modeInForce(std::int16_t areaMode) {
    // kModeUnconfigured in the area means no server of this life has read the settings, so the
    // mode comes from settingsFromFile instead.
    return areaMode != kModeUnconfigured ? areaMode : settingsFromFile().mode;
}

}  // namespace

int sendCommand(int argc, char** argv) {
    ParsedOptions options;
    // A usage error or printed help ends the command with the status takeOptions gives.
    if (const std::optional<int> done = takeOptions("send", argc, argv, kOptions, kHelp, options)) return *done;
    LogMessage m;
    std::string refused, why;
    if (!buildMessage(options, m, refused, why)) return refuse(why);
    // Values that only the server refuses are sent only with --force; values that cannot fit were
    // already refused in buildMessage.
    if (!refused.empty() && !options.has("force")) return refuse(refused + " (--force sends it anyway)");

    // A root that is missing is made by the library, as for any client; one it cannot use is not.
    if (std::string root; !rootCanBeUsed(root)) {
        std::fprintf(stderr, "kervale send: the message was not taken: %s\n", escapedText(root).c_str());
        return kExitNotDone;
    }

    const Attachment attached;
    // GravaLog returns nothing, so a rise in this process's drop count across the call is how a
    // refusal is detected here.
    const std::uint64_t droppedBefore = droppedByThisProcess();
    GravaLog(&m);
    if (droppedByThisProcess() != droppedBefore) {
        std::fputs("kervale send: the message was not taken: no server could be had, or the server takes "
                   "nothing (dropped and counted; kervale status says why)\n",
                   stderr);
        return kExitNotDone;
    }
    const AreaOutlook area = lookAtArea();
    // A call that could not have "MutexLog" leaves its message in the slot while no server runs.
    if (!area.served)
        std::fputs("kervale send: warning: no server runs now (\"MutexLog\" is held by another process): the "
                   "message waits in the mail slot, and the next program that logs on this root starts a server, "
                   "which logs it first (kervale status says more)\n",
                   stderr);
    // An event alone in the selective mode waits for a fault in the shared area, which ends with
    // the last process that keeps it.
    else if (refused.empty() && m.level <= 2) {
        // refused being empty excludes forced messages. The mode is the server's when one set it,
        // else the file's, and the warning needs no other holder of the area.
        if (modeInForce(area.mode) == kModeSelective && area.others == platform::SharedMemory::OtherHolders::none)
            std::fputs("kervale send: warning: in the selective mode (XEVENTOS) this event is held until a fault "
                       "follows, and no other process keeps the shared area alive: it is lost when this command "
                       "ends. Keep a process running (kervale serve), send a fault, or set TIPO=TODOS in "
                       "QUENDAL.INI to write every event.\n",
                       stderr);
    }
    // kExitDone also covers a message left waiting in the mail slot, as the help's exit-status
    // text says.
    return kExitDone;
}

}  // namespace kervale::tools
