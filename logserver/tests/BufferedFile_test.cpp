// The log file's buffered writes when the disk stores only part of them.
#include <gtest/gtest.h>

#include <string>

#include "BufferedFile.h"
#include "FaultInjection.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

// A store that keeps half of its bytes: what it added past the end is cut off again, the length
// and position follow the file, and nothing more is written until the file is closed; an
// overwrite inside the file keeps the length.
TEST(BufferedFileTest, AStoreCutShortLeavesNoFragmentAndRefusesLaterWrites) {
    struct Case {
        const char* name;
        std::int64_t at;  // where the write goes: -1 the end
        std::string after;
    };
    const Case cases[] = {
        {"an append", -1, "line one\r\nline two\r\n"},
        {"an overwrite", 5, "line ONE \rline two\r\n"},  // the first half of "ONE \r\nthree"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        writeFile(root.file("C/F.LOG"), "line one\r\nline two\r\n");
        BufferedFile file;
        ASSERT_TRUE(file.open("C:/F.LOG", platform::OpenMode::existing));
        c.at < 0 ? file.seekEnd() : file.seek(c.at);
        const std::string more = c.at < 0 ? "line three\r\n" : "ONE \r\nthree";
        EXPECT_TRUE(file.write(more.data(), more.size())) << "buffered";
        platform::injectFault(platform::Fault::fileShortWrite);
        EXPECT_FALSE(file.flush());
        EXPECT_TRUE(file.failed());
        EXPECT_EQ(file.length(), 20);
        EXPECT_LE(file.tell(), 20);
        EXPECT_FALSE(file.write("x\r\n", 3)) << "refused after a failure";
        EXPECT_FALSE(file.close());
        EXPECT_EQ(readFile(root.file("C/F.LOG")), c.after);

        ASSERT_TRUE(file.open("C:/F.LOG", platform::OpenMode::existing)) << "a new start";
        file.seekEnd();
        EXPECT_TRUE(file.write("line four\r\n", 11));
        EXPECT_TRUE(file.close());
        EXPECT_EQ(readFile(root.file("C/F.LOG")), c.after + "line four\r\n");
        platform::clearFaults();
    }
}

}  // namespace
}  // namespace kervale::testing
