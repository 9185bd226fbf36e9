/*
 * Turns each event that the decoder or follower reports into one output line in the chosen format,
 * or into a message on stderr. Damage is not printed at once: consecutive lines with one reason
 * collect into a held run. Every event except update and waiting first calls flushDamage, so the
 * run is reported before anything that follows it. Standard output is flushed before damage and
 * gap warnings go to stderr, so the two streams stay in order on a terminal.
 */
#include "LogPrinter.h"

#include "RecordFormat.h"

namespace kervale::tools {

void LogPrinter::setFile(const std::string& path) {
    flushDamage();
    path_ = path;
    // name_ is the part after the last '/', or the whole path when it has none.
    const std::size_t slash = path.find_last_of('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

void LogPrinter::header(const HeaderBlock& block) {
    flushDamage();
    // CSV has no row for a header block, so header blocks are dropped.
    if (format_ == Format::csv) return;
    const std::string text = format_ == Format::json ? headerJson(block, name_, log_) + "\n" : headerText(block);
    std::fputs(text.c_str(), out_);
}

void LogPrinter::record(const Record& record) {
    flushDamage();
    std::string line;
    switch (format_) {
        case Format::text: line = recordText(record); break;
        case Format::json: line = recordJson(record, name_, "record", log_); break;
        case Format::csv: line = recordCsv(record, name_, "record"); break;
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
}

void LogPrinter::update(const Record& record) {
    std::string line;
    switch (format_) {
        case Format::text:
            line = "update of line " + std::to_string(record.line) + ": " + recordText(record);
            break;
        case Format::json: line = recordJson(record, name_, "update", log_); break;
        case Format::csv: line = recordCsv(record, name_, "update"); break;
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
}

void LogPrinter::gap(const Gap& gap) {
    flushDamage();
    std::fflush(out_);
    std::fprintf(stderr, "kervale %s: warning: %s\n", command_, gapText(gap).c_str());
    if (format_ == Format::json) std::fprintf(out_, "%s\n", gapJson(gap).c_str());
}

void LogPrinter::waiting(const std::string& path) {
    std::fprintf(stderr, "kervale %s: %s does not exist (yet); waiting for it\n", command_, escapedText(path).c_str());
}

void LogPrinter::notice(const std::string& text) {
    flushDamage();
    std::fprintf(stderr, "kervale %s: %s\n", command_, escapedText(text).c_str());
}

void LogPrinter::damage(const Damage& damage) {
    ++damages_;
    if (holding_ && damage.reason == held_.reason && damage.line <= heldLast_ + 1) {
        heldLast_ = damage.line;
        return;
    }
    flushDamage();
    held_ = damage;
    heldLast_ = damage.line;
    holding_ = true;
}

void LogPrinter::flushDamage() {
    if (!holding_) return;
    holding_ = false;
    std::fflush(out_);  // what was decoded before the damage comes first on a terminal
    char lines[64];
    if (heldLast_ > held_.line)
        std::snprintf(lines, sizeof lines, "lines %llu to %llu", static_cast<unsigned long long>(held_.line),
                      static_cast<unsigned long long>(heldLast_));
    else
        std::snprintf(lines, sizeof lines, "line %llu", static_cast<unsigned long long>(held_.line));
    std::fprintf(stderr, "kervale %s: %s: %s (offset %llu): %s\n", command_, escapedText(path_).c_str(),
                 lines, static_cast<unsigned long long>(held_.offset), held_.reason.c_str());
}

}  // namespace kervale::tools
