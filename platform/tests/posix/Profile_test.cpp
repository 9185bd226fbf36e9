// The POSIX initialization-file reader beyond its contract (contract/ProfileContract.cpp):
// corners where Wine differs from Windows, and it reads at most 1 MiB, only of a regular file.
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

// The value as the text call gives it, and a key-name list up to its two final NULs.
std::string text(const char* section, const char* key, std::uint32_t size = 64) {
    std::string out(size, '#');
    profileString(section, key, "dflt", out.data(), size, kFile);
    return out.c_str();
}

std::string list(const char* section, std::uint32_t& count) {
    std::string out(64, '#');
    count = profileString(section, nullptr, "", out.data(), 64, kFile);
    return out.substr(0, out.find(std::string("\0\0", 2)) + 2);
}

// Corners of the Windows results where Wine's calls give otherwise: a section name keeps its
// inner blanks, quotes are taken off before the value is cut to the buffer, a line without "="
// or without a name is no key, and an integer is read in decimal only.
TEST(ProfileCornerTest, TheReaderFollowsWindowsWhereWineDiffers) {
    testing::TempRoot root;
    testing::writeFile(root.file("C/WINDOWS/TESTE.INI"),
                       "  [ Vantex ]  \r\nChave=nao\r\n[VANTEX]\r\nChave=sim\r\n"
                       "Longo=\"0123456789\"\r\nK=0x10\r\n"
                       "[MAQUINA]\r\nB=2\r\nsem igual\r\n=anonimo\r\nLonga=x\r\n");
    EXPECT_EQ(text(" Vantex ", "Chave"), "nao");
    EXPECT_EQ(text("VANTEX", "Chave"), "sim");
    EXPECT_EQ(text("VANTEX", "Longo", 11), "0123456789");
    EXPECT_EQ(profileInt("VANTEX", "K", 99, kFile), 0u);
    std::uint32_t n = 0;
    EXPECT_EQ(list("MAQUINA", n), std::string("B\0Longa\0\0", 9));
    EXPECT_EQ(n, 8u);
}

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
