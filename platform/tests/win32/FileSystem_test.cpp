// Win32 files beyond their contract (contract/FileSystemContract.cpp): system paths used as
// they are, and a rename that never replaces.
#include "FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Win32Test.h"

namespace kervale::platform {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

class FileSystemTest : public ::testing::Test {
  protected:
    std::string path(const char* relative) const { return folder.file(relative); }

    TempFolder folder;
};

TEST_F(FileSystemTest, ARenameOntoAnExistingFileFails) {
    ASSERT_TRUE(writeFile(path("VANTEX.LOG"), "current"));
    ASSERT_TRUE(writeFile(path("VANTEX.ANT"), "previous"));
    EXPECT_FALSE(renameFile(path("VANTEX.LOG").c_str(), path("VANTEX.ANT").c_str()));
    EXPECT_EQ(readFile(path("VANTEX.ANT")), "previous");
    EXPECT_TRUE(std::filesystem::exists(path("VANTEX.LOG")));
}

TEST_F(FileSystemTest, PathsAreUsedAsTheyAreOnExistingDrives) {
    char out[64];
    EXPECT_TRUE(hostPath("C:/VANTEX/VANTEX.LOG", out, sizeof out));
    EXPECT_STREQ(out, "C:/VANTEX/VANTEX.LOG");
    EXPECT_TRUE(hostPath("/VANTEX.LOG", out, sizeof out));
    EXPECT_FALSE(hostPath("C:/VANTEX/VANTEX.LOG", out, 10));

    // Wine's prefix has drives C and Z; a drive character that is no letter never exists.
    for (const char* missing : {"Q:/VANTEX", "1:/VANTEX", "\x01:/VANTEX"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(hostPath(missing, out, sizeof out));
        EXPECT_FALSE(createDirectory(missing));
        File file;
        EXPECT_FALSE(file.open((std::string(missing) + "/VANTEX.LOG").c_str(), OpenMode::truncate));
    }
}

}  // namespace
}  // namespace kervale::platform
