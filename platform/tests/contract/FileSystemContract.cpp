// The file contract (FileSystem.h), run against each backend in a scratch folder of the test:
// bytes stored as given at the positions given, open modes, folders, renames, removals, the
// count of changes, and the fault seam.
#include "FileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ContractSupport.h"
#include "DiskChanges.h"
#include "FaultInjection.h"

namespace kervale::platform {
namespace {

using contract::readHostFile;
using contract::writeHostFile;

// Two views of one scratch path. systemPath goes to the backend under test and hostPath to the
// contract helpers that read and write directly, so each test checks the backend against the host.
class FileSystemContract : public contract::ContractTest {
  protected:
    std::string path(const char* relative) const { return place.systemPath(relative); }
    std::string host(const char* relative) const { return place.hostPath(relative); }
};

// Sizes the buffer from size(), reads from offset 0 and keeps only the bytes actually read. A
// negative read gives "<failed>".
std::string readAll(File& file) {
    std::string bytes(static_cast<std::size_t>(file.size()), '\0');
    const std::int64_t n = file.readAt(0, bytes.data(), bytes.size());
    return n < 0 ? "<failed>" : bytes.substr(0, static_cast<std::size_t>(n));
}

TEST_F(FileSystemContract, BytesAreStoredExactlyAsGiven) {
    // The explicit length of 16 keeps the embedded NUL and the bytes after it. CR LF and a bare LF
    // must come back unchanged.
    const std::string bytes("line\r\nbare\nend\0\xff\x1a", 16);
    File file;
    ASSERT_TRUE(file.open(path("LOG").c_str(), OpenMode::truncate));
    ASSERT_TRUE(file.writeAt(0, bytes.data(), bytes.size()));
    EXPECT_EQ(file.size(), 16);
    EXPECT_EQ(readAll(file), bytes);
    file.close();
    EXPECT_EQ(readHostFile(host("LOG")), bytes);
}

TEST_F(FileSystemContract, ReadsAndWritesGoWhereTheyAreToldTo) {
    File file;
    ASSERT_TRUE(file.open(path("LOG").c_str(), OpenMode::truncate));
    ASSERT_TRUE(file.writeAt(20, "xyz", 3));  // past the end: the gap reads as zeros
    EXPECT_EQ(file.size(), 23);
    ASSERT_TRUE(file.writeAt(2, "ab", 2));
    // Writing 3 bytes at 20 makes the size 23 with zeros in 0–19. "ab" at 2 then overwrites inside
    // the file, so the size stays 23.
    EXPECT_EQ(readAll(file), std::string("\0\0ab", 4) + std::string(16, '\0') + "xyz");

    char buffer[10] = {};
    // A read that runs past the end returns what is there (2 of 10). At the end or beyond it, a
    // read returns 0, not -1, so end of file is not a failure.
    EXPECT_EQ(file.readAt(21, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "yz");
    EXPECT_EQ(file.readAt(23, buffer, sizeof buffer), 0);
    EXPECT_EQ(file.readAt(1000, buffer, sizeof buffer), 0);
    EXPECT_TRUE(file.truncate(4));
    EXPECT_EQ(readAll(file), std::string("\0\0ab", 4));
}

// What changes the disk is counted, before it is made; reading and opening what exists are not.
TEST_F(FileSystemContract, OpenModes) {
    File file;
    // existing mode never creates the file. After a failed open, every call on the File fails:
    // size and readAt give -1, and writeAt and truncate give false.
    EXPECT_FALSE(file.open(path("LOG").c_str(), OpenMode::existing));
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(file.size(), -1);
    char byte = 0;
    EXPECT_EQ(file.readAt(0, &byte, 1), -1);
    EXPECT_FALSE(file.writeAt(0, "x", 1));
    EXPECT_FALSE(file.truncate(0));

    ASSERT_TRUE(createDirectory(path("").c_str()));
    ASSERT_TRUE(writeHostFile(host("LOG"), "kept"));
    ASSERT_TRUE(file.open(path("LOG").c_str(), OpenMode::existing));
    EXPECT_EQ(readAll(file), "kept");
    // Reopening an already open File with truncate empties the existing file.
    ASSERT_TRUE(file.open(path("LOG").c_str(), OpenMode::truncate));
    EXPECT_EQ(file.size(), 0);

    // Others may read the file while it is open.
    ASSERT_TRUE(file.writeAt(0, "seen", 4));
    // The host reads "seen" while the backend's file is still open, so the write is visible
    // without a close.
    EXPECT_EQ(readHostFile(host("LOG")), "seen");
}

TEST_F(FileSystemContract, DirectoriesAreCreatedWithTheirParents) {
    const std::string deep = path("VANTEX/a/b");
    EXPECT_FALSE(directoryExists(deep.c_str()));
    EXPECT_TRUE(createDirectory(deep.c_str()));
    EXPECT_TRUE(directoryExists(deep.c_str()));
    EXPECT_TRUE(directoryExists(path("VANTEX").c_str()));
    // Creating a folder that already exists succeeds, also with a trailing separator.
    EXPECT_TRUE(createDirectory((deep + "/").c_str()));  // existing, trailing separator

    ASSERT_TRUE(writeHostFile(host("FILE"), "x"));
    EXPECT_FALSE(directoryExists(path("FILE").c_str()));
    // A file on the path is neither a folder nor a parent for one.
    EXPECT_FALSE(createDirectory(path("FILE/sub").c_str()));
}

TEST_F(FileSystemContract, RenameAndRemove) {
    ASSERT_TRUE(createDirectory(path("").c_str()));
    ASSERT_TRUE(writeHostFile(host("VANTEX.LOG"), "current"));
    ASSERT_TRUE(writeHostFile(host("VANTEX.ANT"), "previous"));
    EXPECT_TRUE(removeFile(path("VANTEX.ANT").c_str()));
    EXPECT_FALSE(removeFile(path("VANTEX.ANT").c_str())) << "it did not exist";
    // The target's name was freed by the removal above. After the rename the source name is gone,
    // so neither an open nor a second rename finds it.
    EXPECT_TRUE(renameFile(path("VANTEX.LOG").c_str(), path("VANTEX.ANT").c_str()));
    EXPECT_EQ(readHostFile(host("VANTEX.ANT")), "current");
    File gone;
    EXPECT_FALSE(gone.open(path("VANTEX.LOG").c_str(), OpenMode::existing));
    EXPECT_FALSE(renameFile(path("VANTEX.LOG").c_str(), path("OTHER").c_str()));
}

// Each change is counted before it is attempted, also when it fails; reads, looks and opens of an
// existing file are not changes.
TEST_F(FileSystemContract, EveryChangeToTheDiskIsCountedAndNothingElse) {
    const std::string folder = path("SUB");
    const std::string log = path("SUB/LOG");
    const std::string old = path("SUB/OLD");
    File file;
    char byte = 0;
    std::int64_t length = 0;
    // Each step holds a label, an operation that returns true when it behaves as expected, and
    // whether it counts as a change. The steps share file and run in order: the folder is made
    // before the open, the write and truncate use that open file, and rename closes it first.
    const struct {
        const char* what;
        std::function<bool()> operation;
        bool change;
    } steps[] = {
        {"make a folder", [&] { return createDirectory(folder.c_str()); }, true},
        {"open truncating", [&] { return file.open(log.c_str(), OpenMode::truncate); }, true},
        {"write", [&] { return file.writeAt(0, "abc", 3); }, true},
        {"truncate", [&] { return file.truncate(1); }, true},
        {"read", [&] { return file.readAt(0, &byte, 1) == 1; }, false},
        {"look at the path", [&] { return file.isAt(log.c_str(), length); }, false},
        {"open an existing file", [&] { return file.open(log.c_str(), OpenMode::existing); }, false},
        {"look for a folder", [&] { return directoryExists(folder.c_str()); }, false},
        {"rename", [&] { file.close(); return renameFile(log.c_str(), old.c_str()); }, true},
        {"remove", [&] { return removeFile(old.c_str()); }, true},
        {"remove what is not there", [&] { return !removeFile(old.c_str()); }, true},
    };
    // Each step must raise diskChanges() by exactly 1 if it is a change and by 0 otherwise. The
    // failing removal of a missing file still counts, because the count comes before the attempt.
    for (const auto& step : steps) {
        const std::uint64_t before = diskChanges();
        EXPECT_TRUE(step.operation()) << step.what;
        EXPECT_EQ(diskChanges(), before + (step.change ? 1 : 0)) << step.what;
    }
}

TEST_F(FileSystemContract, InjectedFaultsFailOneOperationEach) {
    File file;
    ASSERT_TRUE(file.open(path("LOG").c_str(), OpenMode::truncate));
    ASSERT_TRUE(writeHostFile(host("FROM"), "x"));

    // Each injected fault fails only the next matching operation; the same call made again
    // succeeds.
    injectFault(Fault::fileOpen);
    EXPECT_FALSE(file.open(path("LOG").c_str(), OpenMode::existing));
    EXPECT_TRUE(file.open(path("LOG").c_str(), OpenMode::existing));

    injectFault(Fault::fileWrite);
    EXPECT_FALSE(file.writeAt(0, "x", 1));
    EXPECT_TRUE(file.writeAt(0, "x", 1));

    // Only "ab" of "abcd" is stored at offset 1 before the write reports failure, leaving "xab"
    // (size 3). truncate(1) then brings the file back to "x".
    injectFault(Fault::fileShortWrite);  // half stored, then a full disk
    EXPECT_FALSE(file.writeAt(1, "abcd", 4));
    EXPECT_EQ(readAll(file), "xab");
    EXPECT_TRUE(file.truncate(1)) << "a fragment is cut off again";
    EXPECT_EQ(readAll(file), "x");

    injectFault(Fault::fileRename);
    EXPECT_FALSE(renameFile(path("FROM").c_str(), path("TO").c_str()));
    EXPECT_TRUE(renameFile(path("FROM").c_str(), path("TO").c_str()));

    injectFault(Fault::directoryCreate);
    EXPECT_FALSE(createDirectory(path("DIR").c_str()));
    EXPECT_TRUE(createDirectory(path("DIR").c_str()));
    // Clears any fault still pending so none can carry into a later test.
    clearFaults();
}

}  // namespace
}  // namespace kervale::platform
