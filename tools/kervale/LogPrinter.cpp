#include "LogPrinter.h"

#include "RecordFormat.h"

namespace kervale::tools {

void LogPrinter::setFile(const std::string& path) {
    path_ = path;
    const std::size_t slash = path.find_last_of('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    haveLast_ = false;
}

void LogPrinter::header(const HeaderBlock& block) {
    if (quiet_ || format_ == Format::csv) return;
    const std::string text = format_ == Format::json ? headerJson(block, name_) + "\n" : headerText(block);
    std::fputs(text.c_str(), out_);
}

void LogPrinter::record(const Record& record) {
    last_ = record;
    haveLast_ = true;
    if (quiet_) return;
    std::string line;
    switch (format_) {
        case Format::text: line = recordText(record); break;
        case Format::json: line = recordJson(record, name_, "record"); break;
        case Format::csv: line = recordCsv(record, name_, "record"); break;
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
}

void LogPrinter::update(const Record& record) {
    last_ = record;
    haveLast_ = true;
    if (quiet_) return;
    std::string line;
    switch (format_) {
        case Format::text:
            line = "update of line " + std::to_string(record.line) + ": " + recordText(record);
            break;
        case Format::json: line = recordJson(record, name_, "update"); break;
        case Format::csv: line = recordCsv(record, name_, "update"); break;
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
}

void LogPrinter::damage(const Damage& damage) {
    ++damages_;
    std::fprintf(stderr, "kervale %s: %s: line %llu (offset %llu): %s\n", command_,
                 escapedText(path_).c_str(), static_cast<unsigned long long>(damage.line),
                 static_cast<unsigned long long>(damage.offset), damage.reason.c_str());
}

}  // namespace kervale::tools
