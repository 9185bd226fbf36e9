#include "LineWriter.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "LogHeader.h"
#include "PassJournal.h"

namespace kervale {

namespace {

// The line prefix: 11 separators and the fields type to stamp at their printed widths, which no
// converted record exceeds (type below 1000, bytes in 2 hex digits, 16-bit fields in 4, unit 3,
// label 12, stamp 19).
constexpr int kPrefixLength = 11 + 3 + 2 + 3 + 4 + 2 + 2 + 4 + 4 + 4 + 12 + 19;
static_assert(kPrefixLength == 70);

// After the prefix: "|", the data length, "|", the data and "|".
constexpr int kFixedLength = kPrefixLength + 5;
constexpr int kMaxDataChars = 254;  // 255 characters of printable data less the kind byte
constexpr int kMaxLineLength = kFixedLength + kMaxDataChars;
static_assert(kMaxLineLength == 329);

// Only a damaged record has a type of 1000 or more: at most two digits more than the prefix
// allows, so the buffer still holds every line whole.
constexpr int kLineBuffer = kMaxLineLength + 2 + 1;

constexpr int kWrapColumn = 80;
constexpr char kKindNoData = 4;
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;  // the position could not be taken

// Where the separators of a record line stand within its first kFixedLength characters.
constexpr int kSeparatorColumns[] = {0, 4, 7, 11, 16, 19, 22, 27, 32, 37, 50, 70, 73};
// Columns from the level to the second value, and of the label, with their separators: the
// fields that record equality compares, printed. The unit lies among them.
constexpr int kComparedFrom = 4, kComparedTo = 33;
constexpr int kLabelFrom = 37, kLabelTo = 51;
// The characters of the unit and of the label.
constexpr int kUnitText = 8, kUnitTextEnd = 11;
constexpr int kLabelText = 38, kLabelTextEnd = 50;

// Characters before the first NUL, looking at no more than `most` of them.
std::size_t boundedLength(const char* text, std::size_t most) {
    const void* nul = std::memchr(text, '\0', most);
    return nul == nullptr ? most : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
}

// Bounded copy of a text field: whatever the record holds, at most N - 1 characters and a NUL.
template <std::size_t N>
void boundedText(char (&out)[N], const char* text, std::size_t most) {
    const std::size_t n = boundedLength(text, most < N - 1 ? most : N - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The text fields of a record's prefix as they are printed. A record may come from the shared
// area, which another process can have damaged, so nothing in it is trusted to be terminated.
struct PrintedFields {
    char unit[4];
    char label[13];
    char stamp[20];

    explicit PrintedFields(const LogRecord& record) {
        boundedText(unit, record.unit, 3);
        boundedText(label, record.label, 12);
        boundedText(stamp, record.stamp, 19);
    }
};

// Removes the kind byte from the record, which keeps the stripped form. Gives the kind.
char stripKind(LogRecord& record) {
    if (record.dataLen == 0) return kKindNoData;
    const char kind = record.data[0];
    const std::size_t moved = boundedLength(record.data + 1, record.dataLen - 1u);
    std::memmove(record.data, record.data + 1, moved);
    record.data[moved] = '\0';
    --record.dataLen;
    return kind;
}

int checkedLength(int n) {
    assert(n >= 0 && n < kLineBuffer);
    if (n < 0) return 0;
    return n < kLineBuffer ? n : kLineBuffer - 1;
}

// A record line's fields from its type to its stamp: the part that a collapse update rewrites.
int formatPrefix(char (&line)[kLineBuffer], const LogRecord& r) {
    const PrintedFields f(r);
    return checkedLength(std::snprintf(
        line, sizeof line, "|%03d|%2X|%3s|%04X|%02X|%02X|%04X|%04X|%04X|%12s|%s",
        static_cast<int>(r.msgType), static_cast<unsigned>(r.level), f.unit,
        static_cast<unsigned>(r.amount), static_cast<unsigned>(r.code1),
        static_cast<unsigned>(r.code2), static_cast<unsigned>(r.value1),
        static_cast<unsigned>(r.value2), static_cast<unsigned>(r.repeats), f.label, f.stamp));
}

// The whole line: the prefix, then the data length and the data.
int formatFullLine(char (&line)[kLineBuffer], const LogRecord& r) {
    const int prefix = formatPrefix(line, r);
    char data[kMaxDataChars + 2];
    boundedText(data, r.data, r.dataLen);
    const std::size_t room = sizeof line - static_cast<std::size_t>(prefix);
    return checkedLength(prefix + std::snprintf(line + prefix, room, "|%02X|%s|",
                                                static_cast<unsigned>(r.dataLen), data));
}

// Writes `length` characters of a line and its line end. The log keeps the line ends of a
// text-mode file: every LF, also one inside a record's text, is stored as CR LF, so the pieces
// count characters while positions count the bytes on disk.
bool writePiece(BufferedFile& log, const char* text, int length) {
    const char* const end = text + length;
    while (text < end) {
        const void* lf = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
        const char* const stop = lf != nullptr ? static_cast<const char*>(lf) : end;
        log.write(text, static_cast<std::size_t>(stop - text));
        if (stop == end) break;
        log.write(kLineEnd, sizeof kLineEnd - 1);
        text = stop + 1;
    }
    return log.write(kLineEnd, sizeof kLineEnd - 1);
}

Status writeFullLine(ServerState& state, const LogRecord& record, char kind) {
    char line[kLineBuffer];
    const int length = formatFullLine(line, record);

    BufferedFile& log = state.log;
    log.seekEnd();  // also after a collapse update earlier in the same message
    const std::int64_t at = log.tell();
    state.area->lastLinePos =
        at < 0 || at >= kNoPosition ? kNoPosition : static_cast<std::uint32_t>(at);

    bool ok = true;
    if (kind == kKindTextNoWrap || length <= kWrapColumn) {
        ok = writePiece(log, line, length);
    } else {
        for (int from = 0; from < length; from += kWrapColumn) {
            const int rest = length - from;
            ok = writePiece(log, line + from, rest < kWrapColumn ? rest : kWrapColumn);
        }
    }
    return ok ? kOk : kWriteFailed;
}

// A line prefix as it lies on disk: a unit or a label may hold LFs, and every LF is stored as
// CR LF (see writePiece), so the columns after one lie a byte further on.
struct StoredPrefix {
    // At most 15 LFs: the unit's 3 characters and the label's 12.
    static constexpr int kMostBytes = kPrefixLength + 3 + 12;
    char bytes[kMostBytes];
    int length = 0;
    int offsetOf[kPrefixLength + 1];  // where each column lies; [kPrefixLength]: the end

    explicit StoredPrefix(const char (&prefix)[kLineBuffer]) {
        for (int column = 0; column < kPrefixLength; ++column) {
            offsetOf[column] = length;
            if (prefix[column] == '\n' && length < kMostBytes) bytes[length++] = '\r';
            if (length < kMostBytes) bytes[length++] = prefix[column];
        }
        offsetOf[kPrefixLength] = length;
    }

    // Where a column of a record line lies, after the prefix too.
    int at(int column) const {
        return column < kPrefixLength ? offsetOf[column] : length + (column - kPrefixLength);
    }
};

// Whether `prefix` may be written over the log at lastLinePos. The position is only a number in
// the shared area: it may belong to another file (after a rotation, or a log replaced from
// outside), or to a line whose write failed, or be unknown. Writing there blindly could break the
// header, leave a prefix without a line end, or open a gap, so the line is checked first, with one
// small read: it must lie after the tally block when that is known (no header line is touched),
// start a line (file start or after "\n"), carry the separators of a record line, show the fields
// that record equality compares as this record stores them (it is the line of an equal record,
// not some other line that happens to look like one; a unit or label holding CR or LF bytes
// included), and hold no line end elsewhere in the fixed part of a record line (so the update
// never reaches one). `head` receives the bytes that the update replaces.
bool collapseTargetValid(ServerState& state, const StoredPrefix& prefix,
                         char (&head)[StoredPrefix::kMostBytes + 5]) {
    const SharedArea& area = *state.area;
    const std::int64_t at = area.lastLinePos;
    if (area.lastLinePos == kNoPosition) return false;
    if (area.tallyPos != 0 && at < std::int64_t{area.tallyPos} + kTallyBlockBytes) return false;
    BufferedFile& log = state.log;
    // The fixed part: the prefix, "|", the data length, "|" and the first data character (or the
    // closing separator), which may begin a line end.
    const int fixedBytes = prefix.at(kFixedLength);
    if (at + fixedBytes > log.length()) return false;

    if (at > 0) {
        char before;
        if (!log.seek(at - 1) || !log.readExact(&before, 1) || before != '\n') return false;
    }
    if (!log.seek(at) || !log.readExact(head, static_cast<std::size_t>(fixedBytes))) return false;
    const auto sameAsPrefix = [&](int fromColumn, int toColumn) {
        const int from = prefix.at(fromColumn);
        const auto size = static_cast<std::size_t>(prefix.at(toColumn) - from);
        return std::memcmp(head + from, prefix.bytes + from, size) == 0;
    };
    if (!sameAsPrefix(kComparedFrom, kComparedTo) || !sameAsPrefix(kLabelFrom, kLabelTo))
        return false;
    for (const int column : kSeparatorColumns)
        if (head[prefix.at(column)] != '|') return false;
    // Line ends only inside the unit and the label, in the line and in the update alike.
    const auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
    for (int column = 0; column < kFixedLength - 1; ++column) {
        const bool ownText = (column >= kUnitText && column < kUnitTextEnd) ||
                             (column >= kLabelText && column < kLabelTextEnd);
        if (ownText) continue;
        for (int byte = prefix.at(column); byte < prefix.at(column + 1); ++byte) {
            if (lineEnd(head[byte]) || (byte < prefix.length && lineEnd(prefix.bytes[byte])))
                return false;
        }
    }
    return true;
}

Status writeCollapseUpdate(ServerState& state, const LogRecord& record, char kind) {
    // The record's own stamp: the time of the latest repetition, as its full line would show it.
    char line[kLineBuffer];
    // A line that cannot take the update gets the record as a full line instead. It keeps the
    // caller's repeats, so the run's count goes on rising on the new line, where later updates go.
    // A damaged type, too wide, has no place in the line either.
    if (formatPrefix(line, record) != kPrefixLength) return writeFullLine(state, record, kind);
    const StoredPrefix prefix(line);
    char head[StoredPrefix::kMostBytes + 5];
    if (!collapseTargetValid(state, prefix, head)) return writeFullLine(state, record, kind);

    BufferedFile& log = state.log;
    keepOverwritten(state, state.area->lastLinePos, head, static_cast<std::size_t>(prefix.length));
    log.seek(state.area->lastLinePos);
    return log.write(prefix.bytes, static_cast<std::size_t>(prefix.length)) ? kOk : kWriteFailed;
}

}  // namespace

Status writeLine(ServerState& state, LogRecord& record, std::int16_t form) {
    const char kind = stripKind(record);
    switch (form) {
        case kFullLine:
            return writeFullLine(state, record, kind);
        case kCollapseUpdate:
            return writeCollapseUpdate(state, record, kind);
        default:
            return kWriteFailed;
    }
}

}  // namespace kervale
