// The diagnostic channel: off unless asked, one line per event, bounded repeats.
#include "Diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Process.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

using kervale::testing::readFile;
using kervale::testing::TempRoot;

// Each test points KERVALE_DEBUG at a file in its own temporary root and resets so the setting is
// read again; TearDown undoes both and removes the hook so the next test starts clean.
class DiagnosticsTest : public ::testing::Test {
  protected:
    TempRoot root;
    std::string channel = root.file("channel.txt");

    void SetUp() override {
        ::setenv("KERVALE_DEBUG", channel.c_str(), 1);
        resetDiagnostics();
    }
    void TearDown() override {
        ::unsetenv("KERVALE_DEBUG");
        resetDiagnostics();
        setFailureHook(nullptr);
    }

    int lineCount() const {
        const std::string text = readFile(channel);
        int lines = 0;
        for (char c : text) lines += c == '\n' ? 1 : 0;
        return lines;
    }
};

TEST_F(DiagnosticsTest, NothingIsWrittenUnlessAsked) {
    // An empty value, "0" and an unset variable all leave the channel off, so the file is never
    // made.
    for (const char* off : {"", "0"}) {
        ::setenv("KERVALE_DEBUG", off, 1);
        resetDiagnostics();
        EXPECT_FALSE(diagnosticsEnabled());
        diagnostic("something happened");
    }
    ::unsetenv("KERVALE_DEBUG");
    resetDiagnostics();
    diagnostic("something happened");
    EXPECT_FALSE(kervale::testing::fileExists(channel));
}

TEST_F(DiagnosticsTest, ALineNamesTheProcessAndAFailureCarriesTheSystemsText) {
    static std::string hooked;
    setFailureHook([](int, const char* text) { hooked = text; });
    diagnostic("server started in process %d", 7);
    failure(ENOENT, "cannot open %s", "/x/y");
    const std::string text = readFile(channel);
    // Every line starts with kervale[pid]: and a failure adds ': ' and the system's text for its
    // error number; the hook gets that text without the prefix or the newline.
    const std::string prefix = "kervale[" + std::to_string(currentProcessId()) + "]: ";
    EXPECT_EQ(text, prefix + "server started in process 7\n" + prefix +
                        "cannot open /x/y: No such file or directory\n");
    EXPECT_EQ(hooked, "cannot open /x/y: No such file or directory");
}

TEST_F(DiagnosticsTest, AFailingLoopCannotFloodTheChannel) {
    for (int k = 0; k < 1000; ++k) failure(EACCES, "cannot open %s", "/same/file");
    EXPECT_EQ(lineCount(), 1) << "the same text at most once per 10 seconds";
    // The texts in this loop all differ, so only the overall rate limit can hold them to 60 lines.
    for (int k = 0; k < 1000; ++k) diagnostic("event number %d", k);
    EXPECT_LE(lineCount(), 60) << "at most 60 lines a minute in all";
    EXPECT_GE(lineCount(), 30);
}

TEST_F(DiagnosticsTest, ALongTextIsCutToOneLine) {
    // 5000 characters become a single newline-ended line under 1000 bytes.
    const std::string longText(5000, 'x');
    diagnostic("%s", longText.c_str());
    const std::string text = readFile(channel);
    EXPECT_EQ(lineCount(), 1);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace kervale::platform
