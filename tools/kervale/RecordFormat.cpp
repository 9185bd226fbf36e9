#include "RecordFormat.h"

#include <cstdio>

namespace kervale::tools {

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i] (2 to 4), or 0.
std::size_t utf8Sequence(std::string_view bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

// \xNN in text, \u00NN in JSON.
void appendHexEscape(std::string& out, unsigned char c, bool json) {
    char text[8];
    if (json)
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
    else
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    out += text;
}

std::string number(unsigned long long value) { return std::to_string(value); }

std::string jsonOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// A record's local time in the text form, "2026-12-11 10:17:45", or its stamp as it stands.
std::string readableTime(const Record& r) {
    const std::string iso = isoTimeFromStamp(r.stamp);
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

std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        if (out.size() > 1) out += ',';
        out += jsonString(item);
    }
    return out + "]";
}

std::string csvField(std::string_view bytes) {
    std::string out = "\"";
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
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            appendHexEscape(out, c, false);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8Sequence(bytes, i); n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        } else {
            appendHexEscape(out, c, false);
        }
        ++i;
    }
    return out;
}

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendHexEscape(out, c, true);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8Sequence(bytes, i); n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        } else {
            appendHexEscape(out, c, true);  // the Latin-1 character of that number
        }
        ++i;
    }
    return out + "\"";
}

std::string headerText(const HeaderBlock& b) {
    std::string out = b.full ? "== log begun " : "== server started ";
    out += escapedText(b.started);
    if (const std::string iso = isoTimeFromTimeText(b.started); !iso.empty())
        out += " (" + iso + ")";
    out += "  " + escapedText(b.banner) + "\n";
    if (b.full) {
        std::vector<std::string> machine;
        for (const std::string& line : b.machine) machine.push_back(escapedText(line));
        out += "machine: " + (b.machineKnown ? joined(machine, "; ") : std::string("none")) + "\n";
    }
    std::vector<std::string> configuration;
    for (const std::string& line : b.configuration) configuration.push_back(escapedText(line));
    out += "configuration: " + joined(configuration, "; ") + "\n";
    if (b.full) {
        std::vector<std::string> totals;
        for (const Tally& t : b.tallies) totals.push_back(escapedText(t.unit) + " " + number(t.count));
        out += "totals: " + (totals.empty() ? std::string("none") : joined(totals, ", ")) + "\n";
    }
    return out;
}

std::string recordText(const Record& r) {
    char level[16];
    std::snprintf(level, sizeof level, "%-9s", levelName(r.level));
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  " type=%03u unit=\"%s\" amount=%u code1=0x%02X code2=0x%02X value1=%u value2=%u",
                  r.type, escapedText(r.unit).c_str(), r.amount, r.code1, r.code2, r.value1,
                  r.value2);
    std::string out = readableTime(r) + " " + level + numbers;
    out += " label=\"" + escapedText(r.label) + "\"";
    out += " data=\"" + escapedText(r.data) + "\"";
    if (r.repeats != 0) out += " repeats=" + number(r.repeats);
    if (r.level == 0x83) out += " rejected=" + joined(rejectedFields(r.data), ",");
    if (!r.complete) out += " (damaged)";
    return out;
}

std::string headerJson(const HeaderBlock& b, std::string_view file) {
    std::string out = "{\"event\":";
    out += b.full ? "\"header\"" : "\"start\"";
    out += ",\"file\":" + jsonString(file);
    out += ",\"offset\":" + number(b.offset) + ",\"line\":" + number(b.line);
    out += ",\"time\":" + jsonOrNull(isoTimeFromTimeText(b.started));
    out += ",\"started\":" + jsonString(b.started) + ",\"banner\":" + jsonString(b.banner);
    if (b.full) out += ",\"machine\":" + jsonArray(b.machine);
    out += ",\"configuration\":" + jsonArray(b.configuration);
    if (b.full) {
        out += ",\"totals\":[";
        for (std::size_t i = 0; i < b.tallies.size(); ++i) {
            if (i != 0) out += ',';
            out += "{\"unit\":" + jsonString(b.tallies[i].unit) +
                   ",\"count\":" + number(b.tallies[i].count) + "}";
        }
        out += "]";
    }
    return out + "}";
}

std::string recordJson(const Record& r, std::string_view file, std::string_view event) {
    std::string out = "{\"event\":" + jsonString(event) + ",\"file\":" + jsonString(file);
    out += ",\"offset\":" + number(r.offset) + ",\"line\":" + number(r.line);
    out += ",\"time\":" + jsonOrNull(isoTimeFromStamp(r.stamp));
    out += ",\"stamp\":" + jsonString(r.stamp);
    out += ",\"type\":" + number(r.type);
    out += ",\"level\":" + jsonString(levelName(r.level)) + ",\"level_code\":" + number(r.level);
    out += ",\"unit\":" + jsonString(r.unit) + ",\"amount\":" + number(r.amount);
    out += ",\"code1\":" + number(r.code1) + ",\"code2\":" + number(r.code2);
    out += ",\"value1\":" + number(r.value1) + ",\"value2\":" + number(r.value2);
    out += ",\"repeats\":" + number(r.repeats) + ",\"label\":" + jsonString(r.label);
    out += ",\"data_length\":" + number(r.dataLength) + ",\"data\":" + jsonString(r.data);
    out += ",\"pieces\":" + number(static_cast<unsigned>(r.pieces));
    out += std::string(",\"complete\":") + (r.complete ? "true" : "false");
    if (r.level == 0x83) out += ",\"rejected\":" + jsonArray(rejectedFields(r.data));
    return out + "}";
}

std::string csvHeading() {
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
    out += csvField(r.level == 0x83 ? joined(rejectedFields(r.data), " ") : std::string());
    out += r.complete ? ",true" : ",false";
    return out;
}

}  // namespace kervale::tools
