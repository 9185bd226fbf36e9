// The kervale command's one JSON writer: every JSON object the command prints (records, headers,
// updates, gaps, the status) is written through it, so every one is valid UTF-8 whatever bytes
// the log or the configuration hold. A byte that is not part of a well-formed UTF-8 character
// stands for the Latin-1 character of the same number ("\u00C7"); control characters are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kervale::tools {

// A JSON string with its quotes.
std::string jsonString(std::string_view bytes);

// Builds one JSON value, commas and nesting kept: begin an object, add fields, end it.
class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& beginObject(std::string_view key);  // as the value of a field
    JsonWriter& endObject();
    JsonWriter& beginArray(std::string_view key);
    JsonWriter& endArray();

    JsonWriter& field(std::string_view key, std::string_view text);
    JsonWriter& field(std::string_view key, const char* text) { return field(key, std::string_view(text)); }
    JsonWriter& field(std::string_view key, const std::string& text) { return field(key, std::string_view(text)); }
    JsonWriter& field(std::string_view key, std::int64_t number);
    JsonWriter& field(std::string_view key, std::uint64_t number);
    JsonWriter& field(std::string_view key, int number) { return field(key, static_cast<std::int64_t>(number)); }
    JsonWriter& field(std::string_view key, unsigned number) { return field(key, static_cast<std::uint64_t>(number)); }
    JsonWriter& field(std::string_view key, bool flag);
    JsonWriter& nullField(std::string_view key);
    // A string field, or null when the text is empty.
    JsonWriter& textOrNull(std::string_view key, std::string_view text);

    // Array elements.
    JsonWriter& element(std::string_view text);
    JsonWriter& beginObjectElement();

    const std::string& text() const { return out_; }

  private:
    void separate();
    void key(std::string_view name);

    std::string out_;
    std::vector<bool> empty_;  // per open object or array: nothing written in it yet
};

}  // namespace kervale::tools
