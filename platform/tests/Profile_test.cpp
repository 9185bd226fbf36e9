// The POSIX initialization-file reader beyond its contract (contract/ProfileContract.cpp): it
// reads at most 1 MiB, and only of a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Profile.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

constexpr char kFile[] = "TESTE.INI";

// What lies beyond the first MiB is never read: a key there gives the default, as does a key
// whose line the bound cuts; a file that is not a regular file gives the defaults at once.
TEST(ProfileBoundTest, AtMostOneMebibyteOfARegularFile) {
    testing::TempRoot root;
    const std::string path = root.file("C/WINDOWS/TESTE.INI");
    std::string content = "[S]\r\nA=1\r\n";
    while (content.size() < 1024 * 1024 - 4) content += ";" + std::string(60, '.') + "\r\n";
    content.resize(1024 * 1024 - 4);
    content += "\r\nC=12345\r\n";  // its line ends beyond the bound
    content += std::string(2 * 1024 * 1024, ';') + "\r\nB=2\r\n";
    testing::writeFile(path, content);
    char out[16];
    EXPECT_EQ(profileString("S", "A", "d", out, sizeof out, kFile), 1u);
    EXPECT_STREQ(out, "1");
    profileString("S", "B", "d", out, sizeof out, kFile);
    EXPECT_STREQ(out, "d");
    profileString("S", "C", "d", out, sizeof out, kFile);
    EXPECT_STREQ(out, "d");

    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // would block an open for reading
    EXPECT_EQ(profileInt("S", "A", 7, kFile), 7u);
    std::remove(path.c_str());
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    EXPECT_EQ(profileInt("S", "A", 7, kFile), 7u);
}

}  // namespace
}  // namespace kervale::platform
