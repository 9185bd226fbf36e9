// The log as the benchmark programs watch it: the kervale command's follower (LogFollower.h),
// giving the label of every new record, across rotations, and counting torn lines (a record line
// that does not decode whole: cut, or glued to another).
#pragma once

#include <functional>
#include <string>

#include "LogFollower.h"

namespace kervale::bench {

class LogTail : private tools::FollowSink {
  public:
    explicit LogTail(const std::string& path) : follower_(path, previousOf(path), *this) {}
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    long torn() const { return torn_; }

    // Calls `label` with the label of every new record.
    void poll(const std::function<void(const std::string&)>& label) {
        label_ = &label;
        if (started_) {
            follower_.poll();
        } else {  // the first look reads what the log holds already
            follower_.start(tools::LogFollower::Start::atBeginning);
            started_ = true;
        }
        label_ = nullptr;
    }

  private:
    static std::string previousOf(const std::string& path) {
        return path.size() > 4 ? path.substr(0, path.size() - 4) + ".ANT" : std::string();
    }
    void record(const tools::Record& r) override {
        if (!r.complete) ++torn_;
        if (label_ != nullptr) (*label_)(r.label);
    }
    void damage(const tools::Damage&) override { ++torn_; }

    tools::LogFollower follower_;
    const std::function<void(const std::string&)>* label_ = nullptr;
    long torn_ = 0;
    bool started_ = false;
};

}  // namespace kervale::bench
