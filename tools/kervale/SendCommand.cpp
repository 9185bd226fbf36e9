// kervale send: logs one message through GravaLog, as a client module would.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Commands.h"
#include "RecordFormat.h"
#include "kervale.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale send [OPTIONS] [TEXT...]\n"
    "\n"
    "Logs one message through the log server of the machine root ($KERVALE_ROOT), starting the\n"
    "server when none runs. Words of TEXT are joined by spaces and sent as text data.\n"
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
    "  --force        send values the server refuses (it logs the message, then a rejection);\n"
    "                 each value must still fit its field in the message\n"
    "\n"
    "Numbers are decimal, or hex with 0x. A value that does not fit is an error (exit 2) and\n"
    "nothing is sent. Exit 0 once the message is handed to the server, which writes it\n"
    "shortly after (the server never reports back).\n";

constexpr std::size_t kMaxText = sizeof(LogMessage{}.data) - 1;  // the kind byte takes one
constexpr std::size_t kMaxBinary = 127;                          // the server's limit: dataLen 128

struct Problem {
    std::string text;
};

// A number in decimal or with 0x in hex, at most `most`.
bool parseNumber(std::string_view text, std::uint64_t most, std::uint64_t& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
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

int refuse(const std::string& why) {
    std::fprintf(stderr, "kervale send: %s; nothing sent\n", escapedText(why).c_str());
    return 2;
}

}  // namespace

int sendCommand(int argc, char** argv) {
    LogMessage m{};
    m.msgType = KERVALE_TYPE_13;
    bool force = false;
    std::string words;
    std::string data;
    int kind = 0;
    // Values the server refuses: reported unless --force.
    std::string refused;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (option == "--force") {
            force = true;
            continue;
        }
        if (option == "--") {
            for (++i; i < argc; ++i) words += (words.empty() ? "" : " ") + std::string(argv[i]);
            break;
        }
        if (option.empty() || option[0] != '-') {
            words += (words.empty() ? "" : " ") + option;
            continue;
        }
        if (i + 1 >= argc) return refuse(option + " needs a value");
        const std::string value = argv[++i];
        const std::string what = option + " " + value;
        std::uint64_t n = 0;
        if (option == "--type") {
            if (!parseNumber(value, 0xFFFFFFFFu, n)) return refuse(what + ": not a number from 0 to 4294967295");
            if (!isType(n)) refused = what + ": not a type the server accepts (13, 14, 15, 16, 20, 21)";
            m.msgType = static_cast<std::uint32_t>(n);
        } else if (option == "--level") {
            static constexpr struct { const char* name; unsigned level; } kNames[] = {
                {"event0", 0}, {"event1", 1}, {"event2", 2}, {"fault1", 0x81}, {"fault2", 0x82}};
            bool named = false;
            for (const auto& entry : kNames)
                if (value == entry.name) {
                    n = entry.level;
                    named = true;
                }
            if (!named && !parseNumber(value, 0xFF, n)) return refuse(what + ": not a level name nor a number from 0 to 255");
            if (!isLevel(n)) refused = what + ": not a level the server accepts (0, 1, 2, 0x81, 0x82)";
            m.level = static_cast<std::uint8_t>(n);
        } else if (option == "--unit") {
            if (value.size() > sizeof m.unit) return refuse(what + ": longer than 3 characters");
            std::memcpy(m.unit, value.data(), value.size());
        } else if (option == "--amount" || option == "--value1" || option == "--value2") {
            if (!parseNumber(value, 0xFFFFFFFFu, n)) return refuse(what + ": not a number from 0 to 4294967295");
            if (n > 0xFFFF) refused = what + ": above 65535, the largest the server accepts";
            std::uint32_t& field = option == "--amount" ? m.amount : option == "--value1" ? m.value1 : m.value2;
            field = static_cast<std::uint32_t>(n);
        } else if (option == "--code1" || option == "--code2") {
            if (!parseNumber(value, 0xFF, n)) return refuse(what + ": not a number from 0 to 255");
            (option == "--code1" ? m.code1 : m.code2) = static_cast<std::uint8_t>(n);
        } else if (option == "--label") {
            if (value.size() > sizeof m.label) return refuse(what + ": longer than 12 characters");
            std::memcpy(m.label, value.data(), value.size());
        } else if (option == "--text" || option == "--nowrap") {
            if (value.size() > kMaxText) return refuse(option + ": longer than 254 bytes");
            kind = option == "--text" ? KERVALE_DATA_TEXT : KERVALE_DATA_TEXT_NOWRAP;
            data = value;
        } else if (option == "--hex") {
            if (value.size() % 2 != 0) return refuse(option + ": an odd number of hex digits");
            data.clear();
            for (std::size_t k = 0; k < value.size(); k += 2) {
                std::uint64_t byte = 0;
                if (!parseNumber("0x" + value.substr(k, 2), 0xFF, byte))
                    return refuse(option + ": not hex digits");
                data += static_cast<char>(byte);
            }
            if (data.size() > kMaxText) return refuse(option + ": more than 254 bytes");
            if (data.size() > kMaxBinary)
                refused = option + ": more than 127 bytes, the most the server accepts";
            kind = KERVALE_DATA_BINARY;
        } else {
            return refuse("unknown option " + option + " (see kervale send --help)");
        }
    }
    if (!words.empty()) {
        if (kind != 0) return refuse("TEXT and a data option exclude each other");
        if (words.size() > kMaxText) return refuse("TEXT: longer than 254 bytes");
        kind = KERVALE_DATA_TEXT;
        data = words;
    }
    if (kind != KERVALE_DATA_BINARY && data.find('\0') != std::string::npos)
        return refuse("text data cannot hold a NUL");
    if (!refused.empty() && !force) return refuse(refused + " (--force sends it anyway)");

    if (kind != 0) {
        m.data[0] = static_cast<std::uint8_t>(kind);
        std::memcpy(m.data + 1, data.data(), data.size());
        m.dataLen = static_cast<std::uint8_t>(1 + data.size());
    }
    if (GravaLog(&m) != 1) {
        std::fputs("kervale send: GravaLog did not take the message\n", stderr);
        return 2;
    }
    return 0;
}

}  // namespace kervale::tools
