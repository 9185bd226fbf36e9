// How the kervale command prints decoded logs: plain text for people, JSON lines and CSV for
// programs. Whatever bytes a log holds, the output is safe to print: text and CSV show control
// bytes and bytes that are not UTF-8 as \xNN; JSON is valid UTF-8, bytes that are not UTF-8
// standing for the Latin-1 characters of the same number.
//
// JSON objects, one per line, carry "event": "header" (a new log), "start" (the server began a
// new life on an existing log), "record", "update" (a collapse update raised the repeat count of
// the record at the same offset), or "gap" (records that left the machine unread, follow only).
// The field names are part of the tool's interface.
#pragma once

#include <string>
#include <string_view>

#include "Json.h"
#include "LogDecoder.h"
#include "LogFollower.h"

namespace kervale::tools {

std::string escapedText(std::string_view bytes);  // text and CSV; JSON: Json.h

std::string headerText(const HeaderBlock& block);
std::string recordText(const Record& record);

// `log`, when not empty, names the log file whatever its name becomes ("log": device, inode and
// birth): with `offset` it tells a record apart from every other record of the machine.
std::string headerJson(const HeaderBlock& block, std::string_view file, std::string_view log = {});
std::string recordJson(const Record& record, std::string_view file, std::string_view event,
                       std::string_view log = {});

// A gap: what was lost, in a sentence, and as a JSON object ("event": "gap", "file", "rest_from"
// (null when no log was left part read), "generations" (null when it cannot be told)).
std::string gapText(const Gap& gap);
std::string gapJson(const Gap& gap);

std::string csvHeading();
std::string recordCsv(const Record& record, std::string_view file, std::string_view event);

}  // namespace kervale::tools
