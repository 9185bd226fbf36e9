#include "LogDecoder.h"

#include "LogHeader.h"
#include "RecordLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kervale::tools {

namespace {

namespace layout = recordline;

constexpr std::string_view kBannerName = kervale::kBannerName;
constexpr std::string_view kStartLine = kervale::kStartLine;
constexpr std::string_view kMachineHeading = kervale::kMachineHeading;
constexpr std::string_view kNoMachine = kervale::kNoMachine;
constexpr std::string_view kConfigurationHeading = kervale::kConfigHeading;
constexpr std::string_view kTallyHeading = kervale::kTallyHeading;

// The tally block: spaces and CR LF, overwritten by 16-byte lines "%3.3s %10lu\r\n".
constexpr std::size_t kTallyBlockBytes = static_cast<std::size_t>(kervale::kTallyBlockBytes);
constexpr std::size_t kTallyLineBytes = 16;

// A header cannot hold more lines than these (the machine section lists at most 128 keys); past
// them the block is taken to be damaged rather than read on through the file.
constexpr std::size_t kMostMachineLines = 128;
constexpr std::size_t kMostConfigurationLines = 16;

// No line of a sound log is nearly this long; a longer one is cut here, so a follower never holds
// more than this of a line that never ends.
constexpr std::size_t kLongestLine = 64 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hexadecimal field of fixed width; with leadingSpaces, left padding by spaces is allowed ("%2X").
bool parseHex(std::string_view field, unsigned& out, bool leadingSpaces = false) {
    std::size_t i = 0;
    if (leadingSpaces)
        while (i + 1 < field.size() && field[i] == ' ') ++i;
    if (i == field.size()) return false;
    unsigned value = 0;
    for (; i < field.size(); ++i) {
        const int d = hexDigit(field[i]);
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    out = value;
    return true;
}

bool parseDecimal(std::string_view field, unsigned& out) {
    if (field.empty()) return false;
    unsigned value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    out = value;
    return true;
}

// A right-aligned text field without its padding.
std::string unpadded(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    return std::string(field.substr(i));
}

// "KEY      count\r\n": the key in three columns, a space, the count right-aligned in ten.
bool parseTallyLine(std::string_view line, Tally& out) {
    if (line.size() != kTallyLineBytes || line[3] != ' ' || line[14] != '\r' || line[15] != '\n')
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (line[i] == '\r' || line[i] == '\n') return false;
    std::size_t i = 4;
    while (i < 14 && line[i] == ' ') ++i;
    if (i == 14) return false;
    std::uint64_t count = 0;
    for (; i < 14; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        count = count * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    out.unit = unpadded(line.substr(0, 3));
    out.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
    return true;
}

// The local time of `t` in this machine's time zone (Windows: the system's, unless TZ is set).
bool localCivil(std::time_t t, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// The fields read as a time in UTC: seconds since 1970 (days from the civil date, proleptic
// Gregorian), so that their difference from the moment they describe is the zone's offset.
std::int64_t secondsAsUtc(const std::tm& civil) {
    std::int64_t year = civil.tm_year + 1900;
    const int month = civil.tm_mon + 1;
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + civil.tm_mday - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + civil.tm_hour * 3600 + civil.tm_min * 60 + civil.tm_sec;
}

// Formats the local time given by the fields, with the offset this machine's time zone gives it.
std::string isoTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
        return "";
    std::tm civil{};
    civil.tm_year = year - 1900;
    civil.tm_mon = month - 1;
    civil.tm_mday = day;
    civil.tm_hour = hour;
    civil.tm_min = minute;
    civil.tm_sec = second;
    civil.tm_isdst = -1;
    const std::time_t t = std::mktime(&civil);
    std::tm local{};
    long offset = 0;
    if (t != static_cast<std::time_t>(-1) && localCivil(t, local))
        offset = static_cast<long>(secondsAsUtc(local) - static_cast<std::int64_t>(t));
    const char sign = offset < 0 ? '-' : '+';
    const long magnitude = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", year, month, day,
                  hour, minute, second, sign, magnitude / 60, magnitude % 60);
    return text;
}

// Digits at [from, from + count) of text, or -1.
int digitsAt(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return -1;
    unsigned value = 0;
    return parseDecimal(text.substr(from, count), value) ? static_cast<int>(value) : -1;
}

// Where each field of a record line's head goes in a Record: a number or a text.
struct FieldTarget {
    const layout::Field& field;
    unsigned Record::*number;
    std::string Record::*text;
};
const FieldTarget kTargets[] = {
    {layout::kType, &Record::type, nullptr},       {layout::kLevel, &Record::level, nullptr},
    {layout::kUnit, nullptr, &Record::unit},       {layout::kAmount, &Record::amount, nullptr},
    {layout::kCode1, &Record::code1, nullptr},     {layout::kCode2, &Record::code2, nullptr},
    {layout::kValue1, &Record::value1, nullptr},   {layout::kValue2, &Record::value2, nullptr},
    {layout::kRepeats, &Record::repeats, nullptr}, {layout::kLabel, nullptr, &Record::label},
    {layout::kStamp, nullptr, &Record::stamp},     {layout::kDataLength, &Record::dataLength, nullptr},
};
static_assert(std::size(kTargets) == std::size(layout::kFields));

// The head of a record line, as characters.
bool parseHeadCharacters(std::string_view head, Record& out) {
    if (head.size() < layout::kHeadLength) return false;
    for (const std::size_t column : layout::kSeparatorColumns)
        if (head[column] != layout::kSeparator) return false;
    Record r = out;
    for (const FieldTarget& target : kTargets) {
        const layout::Field& f = target.field;
        const std::string_view text = head.substr(f.column, f.width);
        switch (f.kind) {
            case layout::FieldKind::paddedText: r.*target.text = unpadded(text); break;
            case layout::FieldKind::stamp: r.*target.text = std::string(text); break;
            case layout::FieldKind::decimal:
                if (!parseDecimal(text, r.*target.number)) return false;
                break;
            case layout::FieldKind::hex:
            case layout::FieldKind::paddedHex:
                if (!parseHex(text, r.*target.number, f.kind == layout::FieldKind::paddedHex)) return false;
                break;
        }
    }
    out = std::move(r);
    return true;
}

}  // namespace

const char* levelName(unsigned level) {
    switch (level) {
        case 0: return "event0";
        case 1: return "event1";
        case 2: return "event2";
        case 0x81: return "fault1";
        case 0x82: return "fault2";
        case 0x83: return "rejection";
        default: return "unknown";
    }
}

std::vector<std::string> rejectedFields(std::string_view data) {
    // Positions in the record's field order, as the converter numbers its defect codes.
    static constexpr const char* kFields[] = {
        nullptr, "type",  "level", "unit",  "amount", "code1",       "code2",
        "value1", "value2", "repeats", "label", "stamp", "data_length", "data_kind"};
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') ++i;
        std::size_t end = i;
        while (end < data.size() && data[end] != ' ') ++end;
        if (end == i) break;
        unsigned code = 0;
        const std::string_view token = data.substr(i, end - i);
        if (token.size() == 2 && parseHex(token, code) && code >= 1 && code < std::size(kFields))
            fields.emplace_back(kFields[code]);
        else
            fields.emplace_back(token.size() <= 8 ? std::string(token) : "?");
        i = end;
    }
    return fields;
}

std::string isoTimeFromStamp(std::string_view s) {
    // dd/mm/yyyy hh:mm:ss
    if (s.size() != 19 || s[2] != '/' || s[5] != '/' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return "";
    const int day = digitsAt(s, 0, 2), month = digitsAt(s, 3, 2), year = digitsAt(s, 6, 4);
    const int hour = digitsAt(s, 11, 2), minute = digitsAt(s, 14, 2), second = digitsAt(s, 17, 2);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return "";
    return isoTime(year, month, day, hour, minute, second);
}

std::string isoTimeFromTimeText(std::string_view s) {
    // Www Mmm dd hh:mm:ss yyyy
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (s.size() < 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != ' ')
        return "";
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (s.substr(4, 3) == kMonths[m]) month = m + 1;
    const int day = digitsAt(s, 8, 2), hour = digitsAt(s, 11, 2), minute = digitsAt(s, 14, 2);
    const int second = digitsAt(s, 17, 2), year = digitsAt(s, 20, 4);
    if (month == 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || year < 0) return "";
    return isoTime(year, month, day, hour, minute, second);
}

void LogDecoder::damage(DecoderSink& sink, std::uint64_t at, std::uint64_t line, std::string reason) {
    sink.damage(Damage{at, line, std::move(reason)});
}

void LogDecoder::endBlock(DecoderSink& sink) {
    sink.header(block_);
    block_ = HeaderBlock{};
    state_ = State::records;
}

std::size_t LogDecoder::decode(std::string_view bytes, bool atEnd, DecoderSink& sink) {
    std::size_t consumed = 0;
    while (consumed < bytes.size()) {
        std::size_t used = 0;
        const State before = state_;
        if (step(bytes.substr(consumed), atEnd, sink, used) == Step::needMore) break;
        // Every step consumes bytes or changes the state to one that will.
        if (used == 0 && state_ == before) used = 1;
        const std::string_view taken = bytes.substr(consumed, used);
        line_ += static_cast<std::uint64_t>(std::count(taken.begin(), taken.end(), '\n'));
        offset_ += used;
        consumed += used;
    }
    if (atEnd && consumed == bytes.size() && state_ != State::records) {
        damage(sink, offset_, line_, "header cut short by the end of the file");
        endBlock(sink);
    }
    return consumed;
}

LogDecoder::Step LogDecoder::step(std::string_view rest, bool atEnd, DecoderSink& sink,
                                  std::size_t& used) {
    if (state_ == State::records && rest[0] == '|') return recordAt(rest, atEnd, sink, used);
    if (state_ == State::tallyBlock) return tallyBlockAt(rest, atEnd, sink, used);

    // One line: its text without the line end.
    std::string_view text;
    const std::size_t feed = rest.find('\n');
    bool overlong = false;
    if (feed == std::string_view::npos) {
        if (rest.size() < kLongestLine && !atEnd) return Step::needMore;
        overlong = rest.size() >= kLongestLine;
        used = std::min(rest.size(), kLongestLine);
        text = rest.substr(0, used);
    } else if (feed >= kLongestLine) {
        overlong = true;
        used = kLongestLine;
        text = rest.substr(0, used);
    } else {
        used = feed + 1;
        text = rest.substr(0, feed);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    if (overlong) {
        damage(sink, offset_, line_, "line too long, cut into parts");
        if (state_ != State::records) endBlock(sink);
        return Step::consumed;
    }

    // A header line out of place ends the block as it stands; the line is then read again as
    // what it is.
    const auto outOfPlace = [&](const char* expected) {
        damage(sink, offset_, line_, std::string("header: expected ") + expected);
        endBlock(sink);
        used = 0;
        return Step::consumed;
    };
    Record probe;
    const bool looksLikeRecord = parseRecordHead(text, probe);

    switch (state_) {
        case State::records:
            if (startsWith(text, kBannerName)) {
                block_ = HeaderBlock{};
                block_.offset = offset_;
                block_.line = line_;
                block_.banner = std::string(text);
                state_ = State::startLine;
            } else {
                damage(sink, offset_, line_,
                       text.empty() ? "empty line where a record was expected"
                                    : "neither a record nor a header line");
            }
            return Step::consumed;
        case State::startLine:
            if (!startsWith(text, kStartLine)) return outOfPlace("the start line");
            block_.started = std::string(text.substr(kStartLine.size()));
            state_ = State::blank;
            return Step::consumed;
        case State::blank:
            if (!text.empty()) return outOfPlace("an empty line");
            state_ = State::section;
            return Step::consumed;
        case State::section:
            if (text == kMachineHeading) {
                block_.full = true;
                state_ = State::machine;
            } else if (text == kConfigurationHeading) {
                state_ = State::configuration;
            } else {
                return outOfPlace("the machine or configuration heading");
            }
            return Step::consumed;
        case State::machine:
            if (text == kConfigurationHeading) {
                state_ = State::configuration;
            } else if (looksLikeRecord || block_.machine.size() >= kMostMachineLines) {
                return outOfPlace("the configuration heading");
            } else if (text == kNoMachine && block_.machine.empty()) {
                block_.machineKnown = false;
            } else {
                block_.machineKnown = true;
                block_.machine.emplace_back(text);
            }
            return Step::consumed;
        case State::configuration:
            if (text.empty()) {
                if (block_.full)
                    state_ = State::heading;
                else
                    endBlock(sink);
            } else if (looksLikeRecord || block_.configuration.size() >= kMostConfigurationLines) {
                return outOfPlace("the end of the configuration");
            } else {
                block_.configuration.emplace_back(text);
            }
            return Step::consumed;
        case State::heading:
            if (!startsWith(text, kTallyHeading)) return outOfPlace("the totals heading");
            state_ = State::tallyBlock;
            return Step::consumed;
        case State::tallyBlock:
            break;
    }
    return Step::consumed;
}

LogDecoder::Step LogDecoder::tallyBlockAt(std::string_view rest, bool atEnd, DecoderSink& sink,
                                          std::size_t& used) {
    if (rest.size() < kTallyBlockBytes && !atEnd) return Step::needMore;
    const std::string_view block = rest.substr(0, std::min(rest.size(), kTallyBlockBytes));
    std::size_t i = 0;
    Tally tally;
    while (i + kTallyLineBytes <= block.size() && parseTallyLine(block.substr(i, kTallyLineBytes), tally)) {
        block_.tallies.push_back(tally);
        i += kTallyLineBytes;
    }
    const bool intact = block.size() == kTallyBlockBytes &&
                        block.find_first_not_of(' ', i) == kTallyBlockBytes - 2 &&
                        block.substr(kTallyBlockBytes - 2) == "\r\n";
    if (intact) {
        used = kTallyBlockBytes;
    } else {
        damage(sink, offset_ + i, line_ + i / kTallyLineBytes, "totals block damaged or cut short");
        used = i;  // the rest is read again as lines
    }
    endBlock(sink);
    return Step::consumed;
}

bool parseRecordHead(std::string_view bytes, Record& out) {
    std::string head;
    return layout::takeCharacters(bytes, layout::kHeadLength, true, head) != layout::kNeedMore &&
           parseHeadCharacters(head, out);
}

namespace {

// The characters of a record line read from its stored bytes as `width`-character pieces (the
// whole line when width is its length), each ended by a line end.
struct LineReading {
    explicit LineReading(std::string& into) : text(into) { text.clear(); }
    enum class Result { whole, needMore, broken } result = Result::broken;
    std::string& text;        // the characters read, pieces joined
    std::size_t bytes = 0;    // stored bytes of the whole pieces read, line ends included
    int pieces = 0;           // whole pieces read
    std::size_t nextHead = 0; // the first later piece that looks like a record line, or 0
    int piecesBeforeHead = 0;
    bool cutByEnd = false;    // broken because the bytes ended
};

void readLine(LineReading& r, std::string_view rest, std::size_t length, std::size_t width, bool atEnd) {
    using Result = LineReading::Result;
    while (r.text.size() < length) {
        const std::size_t at = r.bytes;
        if (at != 0 && r.nextHead == 0 && rest.substr(at, 1) == "|") {
            Record probe;
            if (parseRecordHead(rest.substr(at), probe)) {
                r.nextHead = at;
                r.piecesBeforeHead = r.pieces;
            }
        }
        const std::size_t piece = std::min(width, length - r.text.size());
        const std::size_t taken = layout::takeCharacters(rest.substr(at), piece, atEnd, r.text);
        if (taken == layout::kNeedMore) {
            r.cutByEnd = true;
            r.result = atEnd ? Result::broken : Result::needMore;
            if (atEnd) layout::takeCharacters(rest.substr(at), rest.size() - at, true, r.text);
            return;
        }
        const std::size_t end = at + taken;
        if (end + layout::kLineEndBytes > rest.size() &&
            rest.substr(end) == std::string_view(layout::kLineEnd).substr(0, rest.size() - end)) {
            r.cutByEnd = true;
            r.result = atEnd ? Result::broken : Result::needMore;
            return;
        }
        if (rest.substr(end, layout::kLineEndBytes) != layout::kLineEnd) return;  // broken
        r.bytes = end + layout::kLineEndBytes;
        ++r.pieces;
    }
    r.result = r.text.back() == layout::kSeparator ? Result::whole : Result::broken;
}

}  // namespace

LogDecoder::Step LogDecoder::recordAt(std::string_view rest, bool atEnd, DecoderSink& sink,
                                      std::size_t& used) {
    // A line that cannot be a record is skipped to its end.
    const auto skipLine = [&](const char* reason) {
        const std::size_t feed = rest.find('\n');
        if (feed == std::string_view::npos && !atEnd && rest.size() < kLongestLine)
            return Step::needMore;
        used = feed == std::string_view::npos ? std::min(rest.size(), kLongestLine) : feed + 1;
        damage(sink, offset_, line_, reason);
        return Step::consumed;
    };

    std::string& head = head_;  // the buffers of the decoder, kept from record to record
    head.clear();
    if (layout::takeCharacters(rest, layout::kHeadLength, atEnd, head) == layout::kNeedMore) {
        if (!atEnd && rest.size() < kLongestLine) return Step::needMore;
        return skipLine(rest.find('\n') != std::string_view::npos ? "record line cut short"
                                                                  : "record line cut by the end of the file");
    }
    Record record;
    if (!parseHeadCharacters(head, record))
        return skipLine(head.find('\n') != std::string::npos ? "record line cut short" : "not a record line");
    record.offset = offset_;
    record.line = line_;
    const std::size_t length = layout::kFixedLength + record.dataLength;

    // Wrapped in pieces, or one line (unwrapped text, or short enough not to wrap). A line whose
    // first piece ends where a piece would can be either (an unwrapped text may hold an LF
    // there): the pieces are tried first.
    using Result = LineReading::Result;
    LineReading pieces(pieces_);
    readLine(pieces, rest, length, std::min(length, layout::kWrapColumn), atEnd);
    LineReading whole(whole_);
    const bool triedPieces = length > layout::kWrapColumn;
    if (triedPieces && pieces.result == Result::broken)
        readLine(whole, rest, length, length, atEnd);
    const LineReading& reading =
        triedPieces && pieces.result == Result::broken && (whole.result != Result::broken || pieces.pieces == 0)
            ? whole
            : pieces;
    if (reading.result == Result::needMore) return Step::needMore;

    const auto physicalLines = [&](std::size_t bytes) {
        return static_cast<int>(std::count(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(bytes), '\n'));
    };
    const auto dataOf = [&](std::string_view text) {
        std::string_view data = text.substr(std::min(text.size(), layout::kHeadLength));
        return std::string(data.substr(0, record.dataLength));
    };
    if (reading.result == Result::whole) {
        record.data = dataOf(reading.text);
        used = reading.bytes;
        record.pieces = physicalLines(used);
        sink.record(record);
        return Step::consumed;
    }

    // Damaged: decoded as far as it goes. Where its pieces held together up to one that does not,
    // that piece (or the first later piece that looks like a record line) is read again as what
    // it is; otherwise the record ends at its first line end.
    record.complete = false;
    const char* reason = "record line not as long as its data length says";
    std::string text = reading.text;
    const bool piecesHeld = triedPieces && reading.pieces > 0;
    if (piecesHeld && reading.nextHead != 0) {
        used = reading.nextHead;
        text.resize(std::min(text.size(), static_cast<std::size_t>(reading.piecesBeforeHead) * layout::kWrapColumn));
        reason = "wrapped record: a piece is not as long as it should be";
    } else if (piecesHeld && !(reading.cutByEnd && atEnd)) {
        used = reading.bytes;
        text.resize(std::min(text.size(), static_cast<std::size_t>(reading.pieces) * layout::kWrapColumn));
        reason = "wrapped record: a piece is not as long as it should be";
    } else if (reading.cutByEnd && atEnd) {
        used = rest.size();
        reason = "record cut by the end of the file";
    } else {
        const std::size_t feed = rest.find('\n');
        if (feed == std::string_view::npos) {
            if (!atEnd && rest.size() < kLongestLine) return Step::needMore;
            used = std::min(rest.size(), kLongestLine);
        } else {
            used = feed + 1;
        }
        std::string_view line = rest.substr(0, used);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.back() == layout::kSeparator) line.remove_suffix(1);
        text = std::string(line);
        if (atEnd && used == rest.size() && rest.back() != '\n') reason = "record cut by the end of the file";
    }
    if (!text.empty() && text.size() == length && text.back() == layout::kSeparator) text.pop_back();
    record.data = dataOf(text);
    record.pieces = std::max(1, physicalLines(used));
    damage(sink, offset_, line_, reason);
    sink.record(record);
    return Step::consumed;
}

}  // namespace kervale::tools
