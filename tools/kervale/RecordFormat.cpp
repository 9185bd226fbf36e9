/*
 * Renders header blocks, records and gaps as text, JSON lines or CSV rows. Every byte string from
 * a log passes through escapedText before it reaches text or CSV output; escapedText keeps
 * printable ASCII and whole UTF-8 sequences, doubles backslashes and writes every other byte as
 * \xNN. JSON goes through JsonWriter instead. Times come from isoTimeFromStamp or
 * isoTimeFromTimeText, and text output falls back to the stamp itself when no usable time comes
 * back. Records of level 0x83 also carry the names rejectedFields finds in their data.
 */
#include "RecordFormat.h"

#include <cstdio>

#include "Json.h"
#include "Utf8.h"

namespace kervale::tools {

namespace {

// \xNN: a byte that text output does not show as it is.
void appendHexEscape(std::string& out, unsigned char c) {
    char text[8];
    // Two uppercase hex digits: byte 0x1B gives \x1B.
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    out += text;
}

std::string number(unsigned long long value) { return std::to_string(value); }

// A record's local time in the text form, "2026-12-11 10:17:45", or its stamp as it stands.
std::string readableTime(const Record& r) {
    const std::string iso = isoTimeFromStamp(r.stamp);
    // A result shorter than the 19 characters of date and seconds means no usable time, so the
    // escaped stamp is shown instead. Otherwise anything after the seconds is cut, and the
    // separator at index 10 becomes a space.
    if (iso.size() < 19) return escapedText(r.stamp);
    std::string text = iso.substr(0, 19);
    text[10] = ' ';
    return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string csvField(std::string_view bytes) {
    std::string out = "\"";
    // Escaping comes first and quotes are doubled after it. So a field a"b becomes "a""b", and a
    // newline becomes \x0A inside the quotes, which keeps each row on one line.
    for (const char c : escapedText(bytes)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string escapedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The backslash is doubled so that a literal \x41 in the data cannot be mistaken for an
        // escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            appendHexEscape(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8Sequence(bytes, i); n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        } else {
            appendHexEscape(out, c);
        }
        ++i;
    }
    return out;
}

std::string headerText(const HeaderBlock& b) {
    std::string out = b.full ? "== log begun " : "== server started ";
    out += escapedText(b.started);
    // The parsed time is added in parentheses only when isoTimeFromTimeText gives a non-empty
    // result.
    if (const std::string iso = isoTimeFromTimeText(b.started); !iso.empty())
        out += " (" + iso + ")";
    out += "  " + escapedText(b.banner) + "\n";
    if (b.full) {
        std::vector<std::string> machine;
        for (const std::string& line : b.machine) machine.push_back(escapedText(line));
        // When machineKnown is false, "none" is printed whatever the machine lines hold.
        out += "machine: " + (b.machineKnown ? joined(machine, "; ") : std::string("none")) + "\n";
    }
    std::vector<std::string> configuration;
    for (const std::string& line : b.configuration) configuration.push_back(escapedText(line));
    out += "configuration: " + joined(configuration, "; ") + "\n";
    // Machine lines and totals belong only to a full header; a server start shows just its time,
    // banner and configuration.
    if (b.full) {
        std::vector<std::string> totals;
        for (const Tally& t : b.tallies) totals.push_back(escapedText(t.unit) + " " + number(t.count));
        out += "totals: " + (totals.empty() ? std::string("none") : joined(totals, ", ")) + "\n";
    }
    return out;
}

std::string recordText(const Record& r) {
    char level[16];
    // The level name is padded to 9 columns so that the fields after it line up.
    std::snprintf(level, sizeof level, "%-9s", levelName(r.level));
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  " type=%03u unit=\"%s\" amount=%u code1=0x%02X code2=0x%02X value1=%u value2=%u",
                  r.type, escapedText(r.unit).c_str(), r.amount, r.code1, r.code2, r.value1,
                  r.value2);
    std::string out = readableTime(r) + " " + level + numbers;
    out += " label=\"" + escapedText(r.label) + "\"";
    out += " data=\"" + escapedText(r.data) + "\"";
    // Text shows repeats only when nonzero, while JSON and CSV always carry it.
    if (r.repeats != 0) out += " repeats=" + number(r.repeats);
    if (r.level == 0x83) out += " rejected=" + joined(rejectedFields(r.data), ",");
    if (!r.complete) out += " (damaged)";
    return out;
}

std::string headerJson(const HeaderBlock& b, std::string_view file, std::string_view log) {
    JsonWriter json;
    // A full block is the "header" event and any other block is "start"; "log" is added only when
    // an identity was passed.
    json.beginObject().field("event", b.full ? "header" : "start").field("file", file);
    if (!log.empty()) json.field("log", log);
    json.field("offset", b.offset).field("line", b.line);
    json.textOrNull("time", isoTimeFromTimeText(b.started));
    json.field("started", b.started).field("banner", b.banner);
    if (b.full) {
        json.beginArray("machine");
        for (const std::string& line : b.machine) json.element(line);
        json.endArray();
    }
    json.beginArray("configuration");
    for (const std::string& line : b.configuration) json.element(line);
    json.endArray();
    if (b.full) {
        json.beginArray("totals");
        for (const Tally& t : b.tallies)
            json.beginObjectElement().field("unit", t.unit).field("count", t.count).endObject();
        json.endArray();
    }
    return json.endObject().text();
}

std::string recordJson(const Record& r, std::string_view file, std::string_view event, std::string_view log) {
    JsonWriter json;
    json.beginObject().field("event", event).field("file", file);
    if (!log.empty()) json.field("log", log);
    json.field("offset", r.offset).field("line", r.line);
    json.textOrNull("time", isoTimeFromStamp(r.stamp)).field("stamp", r.stamp);
    json.field("type", r.type).field("level", levelName(r.level)).field("level_code", r.level);
    json.field("unit", r.unit).field("amount", r.amount);
    json.field("code1", r.code1).field("code2", r.code2);
    json.field("value1", r.value1).field("value2", r.value2);
    json.field("repeats", r.repeats).field("label", r.label);
    json.field("data_length", r.dataLength).field("data", r.data);
    json.field("pieces", r.pieces).field("complete", r.complete);
    if (r.level == 0x83) {
        json.beginArray("rejected");
        for (const std::string& name : rejectedFields(r.data)) json.element(name);
        json.endArray();
    }
    return json.endObject().text();
}

std::string gapText(const Gap& gap) {
    // logs(1) gives "1 whole log"; logs(3) gives "3 whole logs".
    const auto logs = [](std::int64_t n) { return n == 1 ? std::string("1 whole log") : std::to_string(n) + " whole logs"; };
    std::string text = "records were lost before they could be read: ";
    // restLost means the log being read left with its records from restFrom on unread. Then a
    // positive generations count adds whole logs lost after it, a negative one adds "perhaps", and
    // 0 adds nothing.
    if (gap.restLost) {
        text += "the log being read rotated out of " + escapedText(gap.file) + " (its records after offset " +
                std::to_string(gap.restFrom) + " are gone)";
        if (gap.generations > 0) text += ", and " + logs(gap.generations) + " after it";
        if (gap.generations < 0) text += ", perhaps with whole logs after it";
    } else {
        text += logs(gap.generations) + " rotated out of " + escapedText(gap.file) + " between two looks";
    }
    return text;
}

std::string gapJson(const Gap& gap) {
    JsonWriter json;
    json.beginObject().field("event", "gap").field("file", gap.file);
    if (gap.restLost) json.field("rest_from", gap.restFrom);
    else json.nullField("rest_from");
    // A negative generations count becomes null in JSON.
    if (gap.generations >= 0) json.field("generations", static_cast<std::uint64_t>(gap.generations));
    else json.nullField("generations");
    return json.endObject().text();
}

std::string csvHeading() {
    // The column order must match recordCsv field by field.
    return "event,file,offset,line,time,stamp,type,level,level_code,unit,amount,code1,code2,"
           "value1,value2,repeats,label,data_length,data,rejected,complete";
}

std::string recordCsv(const Record& r, std::string_view file, std::string_view event) {
    std::string out = csvField(event) + "," + csvField(file) + "," + number(r.offset) + "," +
                      number(r.line) + "," + csvField(isoTimeFromStamp(r.stamp)) + "," +
                      csvField(r.stamp) + "," + number(r.type) + "," +
                      csvField(levelName(r.level)) + "," + number(r.level) + "," +
                      csvField(r.unit) + "," + number(r.amount) + "," + number(r.code1) + "," +
                      number(r.code2) + "," + number(r.value1) + "," + number(r.value2) + "," +
                      number(r.repeats) + "," + csvField(r.label) + "," + number(r.dataLength) +
                      "," + csvField(r.data) + ",";
    // Rejected names are joined by spaces here and by commas in text output. For other levels the
    // column stays an empty quoted field.
    out += csvField(r.level == 0x83 ? joined(rejectedFields(r.data), " ") : std::string());
    out += r.complete ? ",true" : ",false";
    return out;
}

}  // namespace kervale::tools
