#include "LineWriter.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "LogHeader.h"
#include "RecordLine.h"

namespace kervale {

namespace {

namespace layout = recordline;

constexpr int kPrefixLength = static_cast<int>(layout::kPrefixLength);
constexpr int kFixedLength = static_cast<int>(layout::kFixedLength);
constexpr int kMaxDataChars = static_cast<int>(layout::kMaxDataChars);
constexpr int kWrapColumn = static_cast<int>(layout::kWrapColumn);

// Only a damaged record has a type of 1000 or more: at most two digits more than the prefix
// allows, so the buffer still holds every line whole.
constexpr int kLineBuffer = static_cast<int>(layout::kMaxLineLength) + 2 + 1;

constexpr char kKindNoData = 4;
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;  // the position could not be taken

// Columns from the level to the second value, and of the label, with their separators: the
// fields that record equality compares, printed. The unit lies among them.
constexpr int kComparedFrom = static_cast<int>(layout::kLevel.column) - 1;
constexpr int kComparedTo = static_cast<int>(layout::kValue2.column + layout::kValue2.width) + 1;
constexpr int kLabelFrom = static_cast<int>(layout::kLabel.column) - 1;
constexpr int kLabelTo = static_cast<int>(layout::kLabel.column + layout::kLabel.width) + 1;
// The characters of the unit and of the label.
constexpr int kUnitText = static_cast<int>(layout::kUnit.column);
constexpr int kUnitTextEnd = static_cast<int>(layout::kUnit.column + layout::kUnit.width);
constexpr int kLabelText = static_cast<int>(layout::kLabel.column);
constexpr int kLabelTextEnd = static_cast<int>(layout::kLabel.column + layout::kLabel.width);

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
    // What is left is one character less, unless a NUL ended the text sooner: a converted record
    // holds none, but one from a damaged shared area may, and its line must state what it holds.
    record.dataLen = static_cast<std::uint8_t>(moved);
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
        line, sizeof line, layout::kPrefixFormat,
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
    return checkedLength(prefix + std::snprintf(line + prefix, room, layout::kDataFormat,
                                                static_cast<unsigned>(r.dataLen), data));
}

// Writes `length` characters of a line and its line end, as the log stores them (RecordLine.h).
bool writePiece(BufferedFile& log, const char* text, int length) {
    return layout::storeCharacters(std::string_view(text, static_cast<std::size_t>(length)),
                                 [&](const char* bytes, std::size_t count) { return log.write(bytes, count); });
}

LineWriteResult writeFullLine(ServerState& state, const LogRecord& record, char kind) {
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
    return ok ? LineWriteResult::ok : LineWriteResult::failed;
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
    for (const std::size_t column : layout::kSeparatorColumns)
        if (head[prefix.at(static_cast<int>(column))] != layout::kSeparator) return false;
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

LineWriteResult writeCollapseUpdate(ServerState& state, const LogRecord& record, char kind) {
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
    if (state.beforeOverwrite != nullptr) {
        state.beforeOverwrite(state, state.area->lastLinePos, head,
                              static_cast<std::size_t>(prefix.length));
    }
    log.seek(state.area->lastLinePos);
    return log.write(prefix.bytes, static_cast<std::size_t>(prefix.length)) ? LineWriteResult::ok
                                                                             : LineWriteResult::failed;
}

}  // namespace

LineWriteResult writeLine(ServerState& state, LogRecord& record, LineForm form) {
    const char kind = stripKind(record);
    switch (form) {
        case LineForm::full:
            return writeFullLine(state, record, kind);
        case LineForm::collapseUpdate:
            return writeCollapseUpdate(state, record, kind);
        default:
            return LineWriteResult::failed;
    }
}

}  // namespace kervale
