/*
 * Parses one flat JSON object into a map from key to text. Reader is a cursor over the input view,
 * and readJsonFields drives it through '{', then a string key, ':' and a value for each member
 * separated by ',', then '}' with only whitespace after it. Each token reader skips whitespace
 * first. Nested objects and arrays are stepped over and stored as empty text, and any syntax it
 * cannot follow gives no result at all.
 */
#include "JsonFields.h"

#include <cstdint>

namespace kervale::tools {

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool done() {
        space();
        return at_ == s_.size();
    }

    // Appends to out instead of replacing it, so each caller passes a fresh string; input that
    // ends before the closing quote fails.
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && s_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8(code, out);
                    break;
                }
                default: out += e;  // \" \\ \/
            }
        }
        return false;
    }

    // A scalar as its text; an object or array skipped (out empty).
    bool value(std::string& out) {
        space();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == '"') return string(out);
        if (s_[at_] == '{' || s_[at_] == '[') return skipNested();
        // An unquoted value runs to the next comma, closing bracket or space, so 12, true and null
        // keep their text; an empty run fails.
        const std::size_t from = at_;
        while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '}' && s_[at_] != ']' && s_[at_] != ' ') ++at_;
        out.assign(s_.substr(from, at_ - from));
        return !out.empty();
    }

  private:
    bool hex4(std::uint32_t& code) {
        // Fails unless four characters remain. code is shifted left one digit at a time, so
        // callers start it at 0.
        if (at_ + 4 > s_.size()) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Encodes a code point in one to four bytes by its range; 0xE9 gives 0xC3 0xA9.
    static void utf8(std::uint32_t c, std::string& out) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    bool skipNested() {
        int depth = 0;
        while (at_ < s_.size()) {
            const char c = s_[at_];
            // Strings are read through string() so that brackets inside quotes leave the depth
            // unchanged.
            if (c == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
                continue;
            }
            ++at_;
            // The value ends when the bracket that opened it is closed, leaving at_ just past that
            // bracket.
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonFields> readJsonFields(std::string_view text) {
    Reader in(text);
    JsonFields fields;
    if (!in.take('{')) return std::nullopt;
    // An empty object is accepted only when nothing but whitespace follows it.
    if (in.take('}')) return in.done() ? std::optional<JsonFields>(fields) : std::nullopt;
    do {
        std::string key;
        std::string value;
        if (!in.string(key) || !in.take(':') || !in.value(value)) return std::nullopt;
        // A repeated key keeps its last value.
        fields[key] = value;
    } while (in.take(','));
    if (!in.take('}') || !in.done()) return std::nullopt;
    return fields;
}

}  // namespace kervale::tools
