// Prints what the decoder finds, in one of the output formats, and reports damage on stderr as
// "kervale COMMAND: PATH: line N (offset O): reason", or "lines N to M" for a run of lines damaged
// alike.
#pragma once

#include <cstdio>
#include <string>

#include "LogDecoder.h"

namespace kervale::tools {

enum class Format { text, json, csv };

class LogPrinter : public DecoderSink {
  public:
    LogPrinter(const char* command, Format format, std::FILE* out)
        : command_(command), format_(format), out_(out) {}

    // The file being decoded: its path for messages, its name in the output.
    void setFile(const std::string& path);
    // Whether header blocks and records are printed; damage is always reported.
    void setQuiet(bool quiet) { quiet_ = quiet; }

    void header(const HeaderBlock& block) override;
    void record(const Record& record) override;
    void damage(const Damage& damage) override;
    void update(const Record& record);  // a collapse update of a record already printed

    // Reports damage still held back (a run of damaged lines is reported once). Called at the end
    // of each file and before waiting for more.
    void flushDamage();

    int damageCount() const { return damages_; }
    // The last record decoded (printed or not), for collapse updates.
    bool haveLast() const { return haveLast_; }
    const Record& last() const { return last_; }

  private:
    const char* command_;
    Format format_;
    std::FILE* out_;
    std::string path_;
    std::string name_;
    bool quiet_ = false;
    int damages_ = 0;
    Damage held_;             // the first of a run of damaged lines with one reason
    std::uint64_t heldLast_ = 0;  // the run's last line
    bool holding_ = false;
    bool haveLast_ = false;
    Record last_;
};

}  // namespace kervale::tools
