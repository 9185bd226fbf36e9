/*
 * Turns values into JSON text: jsonString quotes and escapes raw bytes, and JsonWriter appends to
 * one string while a stack holds, for each open object or array, whether anything has been written
 * in it yet. Every begin call pushes onto that stack and every end call pops it, so begins and
 * ends must pair, and values at the top level get no comma. For example, beginObject, field("a",
 * 1), field("b", true), endObject gives {"a":1,"b":true}.
 */
#include "Json.h"

#include <cstdio>

#include "Utf8.h"

namespace kervale::tools {

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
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
        } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
            if (const std::size_t n = c >= 0x80 ? utf8Sequence(bytes, i) : 0; n != 0) {
                out.append(bytes.substr(i, n));
                i += n;
                continue;
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::separate() {
    // An empty stack means a top-level value, which needs no comma; otherwise the innermost
    // container's flag decides whether a comma goes first.
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
}

void JsonWriter::key(std::string_view name) {
    separate();
    out_ += jsonString(name);
    out_ += ':';
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::beginObject(std::string_view name) {
    // key calls separate, so the comma for this member is written before its name.
    key(name);
    out_ += '{';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    if (!empty_.empty()) empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray(std::string_view name) {
    key(name);
    out_ += '[';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    if (!empty_.empty()) empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::field(std::string_view name, std::string_view text) {
    key(name);
    out_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::field(std::string_view name, std::int64_t number) {
    key(name);
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::field(std::string_view name, std::uint64_t number) {
    key(name);
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::field(std::string_view name, bool flag) {
    key(name);
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::nullField(std::string_view name) {
    key(name);
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::textOrNull(std::string_view name, std::string_view text) {
    return text.empty() ? nullField(name) : field(name, text);
}

JsonWriter& JsonWriter::element(std::string_view text) {
    separate();
    out_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::beginObjectElement() { return beginObject(); }

}  // namespace kervale::tools
