// Prints what the decoder and the follower find, in one of the output formats, and reports damage
// on stderr as "kervale COMMAND: PATH: line N (offset O): reason", or "lines N to M" for a run of
// lines damaged alike. A gap is a warning on stderr, and in JSON also a "gap" object.
#pragma once

#include <cstdio>
#include <string>

#include "LogFollower.h"

namespace kervale::tools {

enum class Format { text, json, csv };

class LogPrinter : public FollowSink {
  public:
    LogPrinter(const char* command, Format format, std::FILE* out)
        : command_(command), format_(format), out_(out) {}

    // The file being decoded: its path for messages, its name in the output.
    void setFile(const std::string& path);

    void header(const HeaderBlock& block) override;
    void record(const Record& record) override;
    void damage(const Damage& damage) override;
    // The followed file: its identity goes into JSON as "log", which a rotation does not change.
    void fileChanged(const std::string& path, const FileIdentity& identity) override {
        setFile(path);
        log_ = identityText(identity);
    }
    void update(const Record& record) override;  // a collapse update of a record already printed
    void gap(const Gap& gap) override;
    void waiting(const std::string& path) override;
    void notice(const std::string& text) override;

    // Reports damage still held back (a run of damaged lines is reported once). Called at the end
    // of each file and before waiting for more.
    void flushDamage();

    int damageCount() const { return damages_; }

  private:
    const char* command_;
    Format format_;
    std::FILE* out_;
    std::string path_;
    std::string name_;
    std::string log_;  // empty when not followed
    int damages_ = 0;
    Damage held_;             // the first of a run of damaged lines with one reason
    std::uint64_t heldLast_ = 0;  // the run's last line
    bool holding_ = false;
};

}  // namespace kervale::tools
