// The record line of the log, described once: the line writer (LineWriter.cpp) writes by it, and
// every reader of the log (the kervale command's decoder, the lnav format's test) reads by it.
//
// A full line is the prefix "|%03d|%2X|%3s|%04X|%02X|%02X|%04X|%04X|%04X|%12s|%s" (type, level,
// unit, amount, code1, code2, value1, value2, repeats, label, stamp: 70 characters for every
// record), then "|%02X|%s|" (the data length and the data, the kind byte removed) and its line
// end. The fields stand at fixed columns (kFields). A collapse update rewrites the prefix in
// place; the data length and what follows stay.
//
// A line longer than kWrapColumn characters is stored in pieces of kWrapColumn characters, each
// with its line end, the last one shorter; unwrapped text (kind 3) stays one line. The log is
// written as a text-mode file: every line end is CR LF, and so is an LF inside the text, while a
// CR alone stays as it is. So on disk CR LF stands for one LF character; pieces and lengths count
// characters, not bytes (storeCharacters and takeCharacters below go both ways).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kervale::recordline {

enum class FieldKind {
    decimal,      // zero-filled decimal digits
    hex,          // zero-filled upper-case hexadecimal digits
    paddedHex,    // upper-case hexadecimal digits, filled with spaces on the left ("%2X")
    paddedText,   // text, filled with spaces on the left (right-aligned)
    stamp         // "dd/mm/yyyy hh:mm:ss"
};

struct Field {
    const char* name;    // as the tools name it (JSON, CSV, lnav)
    std::size_t column;  // of its first character
    std::size_t width;
    FieldKind kind;
};

inline constexpr Field kType{"type", 1, 3, FieldKind::decimal};
inline constexpr Field kLevel{"level", 5, 2, FieldKind::paddedHex};
inline constexpr Field kUnit{"unit", 8, 3, FieldKind::paddedText};
inline constexpr Field kAmount{"amount", 12, 4, FieldKind::hex};
inline constexpr Field kCode1{"code1", 17, 2, FieldKind::hex};
inline constexpr Field kCode2{"code2", 20, 2, FieldKind::hex};
inline constexpr Field kValue1{"value1", 23, 4, FieldKind::hex};
inline constexpr Field kValue2{"value2", 28, 4, FieldKind::hex};
inline constexpr Field kRepeats{"repeats", 33, 4, FieldKind::hex};
inline constexpr Field kLabel{"label", 38, 12, FieldKind::paddedText};
inline constexpr Field kStamp{"stamp", 51, 19, FieldKind::stamp};
inline constexpr Field kDataLength{"data_length", 71, 2, FieldKind::hex};

// In the order of the line; each is preceded by a separator.
inline constexpr Field kFields[] = {kType,   kLevel,   kUnit,  kAmount, kCode1, kCode2,
                                    kValue1, kValue2, kRepeats, kLabel, kStamp, kDataLength};

inline constexpr char kSeparator = '|';
inline constexpr char kPrefixFormat[] = "|%03d|%2X|%3s|%04X|%02X|%02X|%04X|%04X|%04X|%12s|%s";
inline constexpr char kDataFormat[] = "|%02X|%s|";

// The prefix: type to stamp, what a collapse update rewrites.
inline constexpr std::size_t kPrefixLength = kStamp.column + kStamp.width;
// The head: the prefix, "|", the data length and "|"; the data begins after it.
inline constexpr std::size_t kHeadLength = kDataLength.column + kDataLength.width + 1;
// Every full line has these characters besides its data: the head and the closing "|".
inline constexpr std::size_t kFixedLength = kHeadLength + 1;
inline constexpr std::size_t kMaxDataChars = 254;  // 255 of printable data less the kind byte
inline constexpr std::size_t kMaxLineLength = kFixedLength + kMaxDataChars;
inline constexpr std::size_t kWrapColumn = 80;
inline constexpr char kLineEnd[] = "\r\n";
inline constexpr std::size_t kLineEndBytes = sizeof kLineEnd - 1;

static_assert(kPrefixLength == 70 && kHeadLength == 74 && kFixedLength == 75);
static_assert(kMaxLineLength == 329);

// Whether column `at` of a line's head holds a separator.
constexpr bool isSeparatorColumn(std::size_t at) {
    if (at == 0 || at == kHeadLength - 1) return true;
    for (const Field& f : kFields)
        if (at == f.column + f.width && f.column + f.width < kHeadLength) return true;
    return false;
}

// The columns of the head's separators, in order: one before each field and the one that closes
// the data length.
inline constexpr auto kSeparatorColumns = [] {
    std::array<std::size_t, std::size(kFields) + 1> columns{};
    std::size_t n = 0;
    for (std::size_t at = 0; at < kHeadLength; ++at)
        if (isSeparatorColumn(at)) columns[n++] = at;
    return columns;
}();
static_assert(kSeparatorColumns.back() == kHeadLength - 1);

namespace detail {

// Walks the prefix format and the data format as printf lays them out (the stamp's "%s" has the
// stamp's width) and checks that each conversion lands on its field's column with its width.
constexpr bool formatMatchesFields() {
    std::size_t column = 0;
    std::size_t field = 0;
    for (const char* format : {kPrefixFormat, kDataFormat}) {
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p != '%') {
                if (*p != kSeparator || !isSeparatorColumn(column)) return false;
                ++column;
                continue;
            }
            ++p;
            std::size_t width = 0;
            while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<std::size_t>(*p++ - '0');
            if (field == std::size(kFields)) return *p == 's' && format == kDataFormat;  // the data
            const Field& f = kFields[field++];
            if (width == 0 && f.kind == FieldKind::stamp) width = f.width;
            if (f.column != column || f.width != width) return false;
            column += width;
        }
    }
    return false;
}

}  // namespace detail

static_assert(detail::formatMatchesFields(), "the formats and the field table disagree");

// Stores `characters` of a line as the log holds them (each LF as CR LF) and ends them with a
// line end, through write(const char*, std::size_t), which gives false when it fails. Gives what
// the last write gave.
template <class Write>
bool storeCharacters(std::string_view characters, Write&& write) {
    while (!characters.empty()) {
        const std::size_t feed = characters.find('\n');
        const std::string_view run = characters.substr(0, feed);
        if (!run.empty()) write(run.data(), run.size());
        if (feed == std::string_view::npos) break;
        write(kLineEnd, kLineEndBytes);
        characters.remove_prefix(feed + 1);
    }
    return write(kLineEnd, kLineEndBytes);
}

inline constexpr std::size_t kNeedMore = static_cast<std::size_t>(-1);

// The other way: takes `count` characters from the stored bytes (CR LF is one LF, any other byte
// is itself) and appends them to `out`. Gives the bytes they took, or kNeedMore, with `out` as it
// was, when the bytes end first (a CR at their end may be the start of a CR LF: with atEnd it is
// taken as itself).
inline std::size_t takeCharacters(std::string_view bytes, std::size_t count, bool atEnd,
                                  std::string& out) {
    const std::size_t before = out.size();
    const auto needMore = [&] {
        out.resize(before);
        return kNeedMore;
    };
    std::size_t at = 0;
    std::size_t taken = 0;
    while (taken < count) {
        // A run without CR is taken whole.
        const std::size_t span = std::min(count - taken, bytes.size() - at);
        const std::size_t plain = std::min(span, bytes.substr(at, span).find('\r'));
        out.append(bytes.substr(at, plain));
        at += plain;
        taken += plain;
        if (taken == count) break;
        if (at >= bytes.size() || (at + 1 >= bytes.size() && !atEnd)) return needMore();
        const bool lineEnd = at + 1 < bytes.size() && bytes[at + 1] == '\n';
        out += lineEnd ? '\n' : '\r';
        at += lineEnd ? 2 : 1;
        ++taken;
    }
    return at;
}

}  // namespace kervale::recordline
