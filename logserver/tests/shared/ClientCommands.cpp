/*
 * Runs the commands that every test client shares. runSharedCommand matches one command name,
 * takes its arguments through `next` in the order they stand on the command line, calls GravaLog
 * through the entry it was given (or reads the shared counters, or takes the named mutex), and
 * prints a result line with say for the test that reads the output. A name it does not know
 * returns false with no argument taken, so the caller can try its own commands next. The timing
 * commands measure each call and count as slow those of kWaitedUs or more.
 */
#include "ClientCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "Counters.h"
#include "LibraryHandles.h"
#include "MessageScript.h"
#include "NamedMutex.h"
#include "TestMessage.h"

namespace kervale::testing {

namespace {

// Gives back what GravaLog returned; "send" prints it after the label, as "sent FIRST 1".
std::int32_t send(GravaLogEntry gravaLog, const std::string& label) {
    const LogMessage m = labelledMessage(label);
    return gravaLog(&m);
}

// Base 0 reads "13" as decimal, "0x0D" as hexadecimal and "015" as octal; stoul throws on text
// that begins with no number, and the cast keeps only the low 32 bits.
std::uint32_t number(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0));
}

// A message with chosen fields; `text` becomes text data, "-" for none.
std::int32_t sendFields(GravaLogEntry gravaLog, const std::string& type, const std::string& level,
                        const std::string& unit, const std::string& amount,
                        const std::string& label, const std::string& text) {
    // The level keeps only the low 8 bits of its number, so 300 becomes 44.
    LogMessage m = makeMessage({.type = number(type),
                                .level = static_cast<std::uint8_t>(number(level)),
                                .unit = unit,
                                .amount = number(amount),
                                .label = label});
    if (text != "-") m = withData(m, KERVALE_DATA_TEXT, text);
    return gravaLog(&m);
}

// A call that waited for one of the library's bounds (200 ms at the least) takes at least this
// long; one that did not would have to be kept off the processor as long, which a loaded machine
// does not do.
constexpr long long kWaitedUs = 150000;

// Microseconds that one call took.
long long timedSend(GravaLogEntry gravaLog, const std::string& label) {
    const auto start = std::chrono::steady_clock::now();
    send(gravaLog, label);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// std::endl flushes each line, so a test reading the pipe sees it at once.
void say(const std::string& line) { std::cout << line << std::endl; }

bool runSharedCommand(const std::string& command, const std::function<std::string()>& next,
                      GravaLogEntry gravaLog) {
    if (command == "send") {
        const std::string label = next();
        say("sent " + label + " " + std::to_string(send(gravaLog, label)));
    } else if (command == "message") {
        // The declarators are initialised one after another, so the six arguments are taken as
        // written: type, level, unit, amount, label, text.
        const std::string type = next(), level = next(), unit = next(), amount = next();
        const std::string label = next(), text = next();
        say("sent " + label + " " +
            std::to_string(sendFields(gravaLog, type, level, unit, amount, label, text)));
    } else if (command == "burst") {
        const std::string prefix = next();
        const int n = std::stoi(next());
        say("burst-start");
        // Labels count from 1: prefix "B" with n 3 sends B1, B2, B3; an n of 0 or less sends
        // nothing but still prints both lines.
        for (int k = 1; k <= n; ++k) send(gravaLog, prefix + std::to_string(k));
        say("burst-done");
    } else if (command == "timed-burst") {
        const std::string prefix = next();
        const int n = std::stoi(next());
        long long worst = 0;
        int slow = 0;
        for (int k = 1; k <= n; ++k) {
            const long long us = timedSend(gravaLog, prefix + std::to_string(k));
            worst = std::max(worst, us);
            // A call of 150000 µs or more counts as slow: one that waited for a library bound.
            if (us >= kWaitedUs) ++slow;
        }
        say("timed-done " + std::to_string(worst) + " " + std::to_string(slow));
    } else if (command == "paced") {
        const std::string prefix = next();
        const int n = std::stoi(next());
        const auto pause = std::chrono::microseconds(std::stol(next()));
        long long worst = 0;
        int slow = 0;
        std::string which;  // the slow calls, for a reader of a failure
        say("paced-start");
        for (int k = 1; k <= n; ++k) {
            const long long us = timedSend(gravaLog, prefix + std::to_string(k));
            worst = std::max(worst, us);
            // Each slow call adds " k:us" to the list, as " 3:201000" for the third call taking
            // 201 ms.
            if (us >= kWaitedUs) {
                ++slow;
                which += " " + std::to_string(k) + ":" + std::to_string(us);
            }
            std::this_thread::sleep_for(pause);
        }
        say("paced-done " + std::to_string(worst) + " " + std::to_string(slow) + which);
    } else if (command == "tallied") {
        const std::string prefix = next();
        const int n = std::stoi(next());
        const auto pause = std::chrono::microseconds(std::stol(next()));
        long long worst = 0;
        int slow = 0;
        for (int k = 1; k <= n; ++k) {
            const auto start = std::chrono::steady_clock::now();
            // Every message has type 13, level 0, unit TST, amount 1 and no text data; only the
            // label changes.
            sendFields(gravaLog, "13", "0", "TST", "1", prefix + std::to_string(k), "-");
            const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, us);
            if (us >= kWaitedUs) ++slow;
            // A pause of 0 sends back to back with no sleep.
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
        say("tallied-done " + std::to_string(worst) + " " + std::to_string(slow));
    } else if (command == "counters") {
        // The counters are opened before each read.
        openCounters();
        const SharedCounters c = readCounters();
        say("counters received=" + std::to_string(c.received) + " frozen=" +
            std::to_string(c.droppedServerFrozen) + " noServer=" + std::to_string(c.droppedNoServer) +
            " starts=" + std::to_string(c.serverStarts) + " lost=" + std::to_string(c.droppedSlotLost) +
            " unwritable=" + std::to_string(c.droppedLogUnwritable));
    } else if (command == "threads") {
        const int t = std::stoi(next());
        const std::string prefix = next();
        const int n = std::stoi(next());
        std::vector<std::thread> threads;
        // The lambda copies k, n, prefix and the entry, so each thread keeps its own k: with
        // prefix "T", thread 0 sends T0-1 to T0-n.
        for (int k = 0; k < t; ++k)
            threads.emplace_back([=] {
                for (int j = 1; j <= n; ++j)
                    send(gravaLog, prefix + std::to_string(k) + "-" + std::to_string(j));
            });
        // All threads are joined first, so "threads-done" means every message has been sent.
        for (std::thread& thread : threads) thread.join();
        say("threads-done");
    } else if (command == "script") {
        for (const LogMessage& m : messageScript()) gravaLog(&m);
        say("script-done");
    } else if (command == "hold") {
        say("holding");
        std::string line;
        // Blocks until a line (what proceed() sends) or the end of input arrives.
        std::getline(std::cin, line);
    } else if (command == "lock-mutex") {
        // Static, so the mutex stays held after this command returns; any lock result other than
        // failed counts as taken.
        static platform::NamedMutex mutex;  // kept until the process ends
        if (!mutex.open(kMutexName) || mutex.lock() == platform::LockResult::failed) {
            std::cerr << "cannot take the mutex" << std::endl;
            std::exit(2);
        }
        // Let go as the process ends normally, before the mutex itself goes.
        std::atexit([] { mutex.unlock(); });
        say("mutex-locked");
    } else {
        // Nothing was taken through `next`, so the caller sees the arguments untouched.
        return false;
    }
    return true;
}

}  // namespace kervale::testing
