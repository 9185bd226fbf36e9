/*
 * Turns a StatusReport into what kervale status prints: statusText builds one labelled line per
 * aspect, and statusJson builds a single nested object through JsonWriter. The anonymous helpers
 * word the parts that need it: the slot's waiting count, the server and its process, the counters
 * with their dropped total, and UTC times for the last failure. Both entry points only read the
 * report. The text form stops after the root line when the root is not usable, while the JSON form
 * writes every field whatever the root's state.
 */
#include "StatusFormat.h"

#include <cstdio>
#include <ctime>

#include "Json.h"
#include "RecordFormat.h"

namespace kervale::tools {

namespace {

// Gives ISO 8601 UTC with a trailing Z, e.g. 0 becomes 1970-01-01T00:00:00Z; when the seconds
// cannot be broken down the buffer stays as initialised and an empty string comes back. gmtime_s
// and gmtime_r take their arguments in opposite order and report success differently, hence the
// two tests.
std::string utcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32] = "";
#ifdef _WIN32
    const bool known = gmtime_s(&utc, &t) == 0;
#else
    const bool known = gmtime_r(&t, &utc) != nullptr;
#endif
    if (known) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Sum of the five drop reasons, shown as the dropped total ahead of its breakdown; e.g. 2 for no
// server and 1 for another user give 3.
std::uint64_t dropped(const SharedCounters& c) {
    return c.droppedNoServer + c.droppedServerFrozen + c.droppedLogUnwritable + c.droppedOtherUser +
           c.droppedInterrupting;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

std::string slotText(const StatusReport& r) {
    std::string text = r.slot;  // a name of the system's own
    // A negative count leaves the waiting part out entirely; 1 gives "1 message", any other count
    // the plural.
    if (r.waiting >= 0)
        text += ", " + number(static_cast<std::uint64_t>(r.waiting)) + " message" + (r.waiting == 1 ? "" : "s") +
                " waiting (room for " + number(r.slotCapacity) + ")";
    return text;
}

std::string serverText(const StatusReport& r) {
    if (!r.serverRunning) return "none: the next call starts one in the calling process";
    std::string text = "running";
    // A pid of 0 leaves the process part out, so the line reads only "running".
    if (r.hostPid != 0) text += " in process " + number(r.hostPid) + " (" + r.hostState + ")";
    return text;
}

std::string countersText(const StatusReport& r) {
    const SharedCounters& c = r.counters;
    // Without live counters the zeros in the report mean nothing, so no numbers are printed.
    if (!r.countersLive)
        return "none now: no process has the library loaded, and the next one starts them at zero "
               "(kervale serve keeps them)";
    // snprintf truncates rather than overflows if the line ever grows past 512 bytes.
    char line[512];
    std::snprintf(line, sizeof line,
                  "received %llu, logged %llu, rejected %llu, dropped %llu (no server %llu, server not "
                  "taking %llu, log not writable %llu, other user %llu, signal handler %llu), rotations %llu, "
                  "server starts %llu",
                  static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.logged),
                  static_cast<unsigned long long>(c.rejected), static_cast<unsigned long long>(dropped(c)),
                  static_cast<unsigned long long>(c.droppedNoServer),
                  static_cast<unsigned long long>(c.droppedServerFrozen),
                  static_cast<unsigned long long>(c.droppedLogUnwritable),
                  static_cast<unsigned long long>(c.droppedOtherUser),
                  static_cast<unsigned long long>(c.droppedInterrupting),
                  static_cast<unsigned long long>(c.rotations), static_cast<unsigned long long>(c.serverStarts));
    return line;
}

}  // namespace

std::string statusText(const StatusReport& r) {
    std::string out;
    const auto add = [&](const char* key, const std::string& value) {
        char label[24];
        // Pads each key to 14 columns plus a space so the values line up, e.g. "status:" (7
        // characters) is followed by 8 spaces; 24 bytes hold the 15 characters and the terminator.
        std::snprintf(label, sizeof label, "%-14s ", key);
        out += label + value + "\n";
    };
    // Only the not-logging case carries a reason, escaped because it may hold bytes from paths or
    // the system.
    add("status:", r.ok ? "ok" : "NOT LOGGING: " + escapedText(r.reason));
    if (!r.fix.empty()) add("fix:", escapedText(r.fix));
    add("root:", r.root.empty() ? "(none)" : escapedText(r.root));
    if (!r.rootUsable) return out;  // nothing else was looked at
    add("slot:", slotText(r));
    add("server:", serverText(r));
    char line[512];
    std::snprintf(line, sizeof line, "%s, window %d, limit %llu KB, folder %s%s", r.mode.c_str(), r.window,
                  static_cast<unsigned long long>(r.limitBytes / 1024), escapedText(r.logFolder).c_str(),
                  r.configured ? "" : " (from the file; no server of this life read it yet)");
    add("configuration:", line);
    for (const std::string& slip : r.configurationSlips)
        add("config file:", escapedText(r.configFile) + ": " + escapedText(slip));
    add("log:", r.logPath.empty() ? "(none)"
                                  : escapedText(r.logPath) + (r.logSize >= 0 ? ", " + std::to_string(r.logSize) + " bytes"
                                                                             : ", not created yet"));
    add("counters:", countersText(r));
    const SharedCounters& c = r.counters;
    if (r.countersLive)
        add("last failure:", c.failureText[0] == '\0' ? std::string("none")
                                                      : utcTime(c.failureTime) + " " + escapedText(c.failureText));
    if (!r.limit.empty()) add("limit:", escapedText(r.limit));
    return out;
}

std::string statusJson(const StatusReport& r) {
    JsonWriter json;
    json.beginObject().field("ok", r.ok).field("reason", r.reason).field("fix", r.fix);
    json.field("root", r.root).field("root_usable", r.rootUsable).field("root_problem", r.rootProblem);
    json.field("slot", r.slot).field("slot_problem", r.slotProblem);
    // A negative count is written as null rather than being cast to a huge unsigned number.
    if (r.waiting >= 0) json.field("slot_waiting", static_cast<std::uint64_t>(r.waiting));
    else json.nullField("slot_waiting");
    json.field("slot_capacity", r.slotCapacity);
    json.beginObject("server").field("running", r.serverRunning).field("pid", static_cast<std::uint64_t>(r.hostPid));
    json.field("state", r.hostState).endObject();
    json.beginObject("configuration").field("read_by_server", r.configured).field("mode", r.mode);
    json.field("window", r.window).field("limit_bytes", r.limitBytes).field("folder", r.logFolder);
    json.field("file", r.configFile).beginArray("not_read");
    for (const std::string& slip : r.configurationSlips) json.element(slip);
    json.endArray().endObject();
    json.beginObject("log").field("path", r.logPath).field("size", static_cast<std::int64_t>(r.logSize)).endObject();
    json.field("counters_live", r.countersLive).beginObject("counters");
    SharedCounters copy = r.counters;
    // Each entry of kCounterNames becomes one field, so the JSON keys and their order come from
    // that table.
    for (const CounterName& n : kCounterNames) json.field(n.name, counterField(copy, n.counter));
    json.endObject();
    const SharedCounters& c = r.counters;
    // The time is an empty string when no failure text was recorded, matching the text form's
    // "none".
    json.beginObject("last_failure").field("time", c.failureText[0] == '\0' ? std::string() : utcTime(c.failureTime));
    json.field("text", c.failureText).field("count", c.failureCount).endObject();
    json.field("limit", r.limit);
    return json.endObject().text();
}

}  // namespace kervale::tools
