/*
 * Tests the POSIX dynamic-loading functions with real system libraries. It covers the lib<name>.so
 * file name, loading through the library search and resolving entries by name. It also checks the
 * failure reason text and loading from the folder of the module that holds a given address.
 */
#include "DynamicLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kervale::platform {
namespace {

TEST(DynamicLibrary, FileNameFollowsThePlatformPattern) {
    char name[32];
    // "libnusquel.so" is 13 characters, so it needs 14 bytes and fits in 32.
    libraryFileName("nusquel", name, sizeof name);
    EXPECT_STREQ(name, "libnusquel.so");
}

TEST(DynamicLibrary, FileNameThatDoesNotFitIsEmptyNotCut) {
    char name[8];
    // Filling with 'x' first means the empty-string check passes only if the call itself wrote a
    // terminator at the start.
    std::memset(name, 'x', sizeof name);
    // The 14 bytes needed do not fit in 8, so the result must be empty rather than the cut
    // "libnusq".
    libraryFileName("nusquel", name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(loadLibrary(name), nullptr);
}

TEST(DynamicLibrary, LoadsThroughTheLibrarySearchAndResolvesEntries) {
    // A bare name without a slash, so it can only be found through the search.
    void* library = loadLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(resolveEntry(library, "cos"), nullptr);
    EXPECT_EQ(resolveEntry(library, "noSuchEntryHere"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryOrEntryGivesNullAndTheSystemsReason) {
    char reason[256];
    EXPECT_EQ(loadLibrary("libno-such-library-here.so"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    // The reason carries both the name that failed and the system's text.
    EXPECT_NE(std::strstr(reason, "libno-such-library-here.so"), nullptr) << reason;
    EXPECT_NE(std::strstr(reason, "No such file"), nullptr) << reason;

    void* library = loadLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(resolveEntry(library, "noSuchEntryHere"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "noSuchEntryHere"), nullptr) << reason;

    char small[8];
    EXPECT_EQ(loadLibrary("libno-such-library-here.so"), nullptr);
    // The reason is longer than 8 bytes, so it is cut to 7 characters plus the terminator.
    lastLoadFailure(small, sizeof small);
    EXPECT_EQ(std::strlen(small), sizeof small - 1) << "cut to fit";

    // Null inputs give null rather than failing.
    EXPECT_EQ(loadLibrary(nullptr), nullptr);
    EXPECT_EQ(resolveEntry(nullptr, "cos"), nullptr);
}

// A library beside a module is loaded from there; a name that is not there falls back to the
// search, and so does a null address. (The bridge's tests check that beside comes first.)
TEST(DynamicLibrary, LoadsBesideAModuleOrThroughTheSearch) {
    void* libm = loadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr);
    const void* inLibm = resolveEntry(libm, "cos");
    ASSERT_NE(inLibm, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(inLibm, &info), 0);
    std::string folder = info.dli_fname;
    ASSERT_NE(folder.rfind('/'), std::string::npos);
    // This strips the last path component from the file holding cos, e.g. "/lib/libm.so.6" becomes
    // "/lib".
    folder.resize(folder.rfind('/'));

    // The library is found beside the module holding cos, and the handle is the one already open.
    EXPECT_EQ(loadLibraryBeside(inLibm, "libm.so.6"), libm) << folder;
    // A name with a slash is used as given, not joined to the module's folder.
    EXPECT_EQ(loadLibraryBeside(inLibm, (folder + "/libm.so.6").c_str()), libm) << "a path as given";

    // The address lies in the test program, whose folder is not expected to hold libm.so.6.
    static const int inProgram = 0;
    EXPECT_NE(loadLibraryBeside(&inProgram, "libm.so.6"), nullptr) << "not beside: the search";
    EXPECT_EQ(loadLibraryBeside(&inProgram, "libno-such-library-here.so"), nullptr);
    EXPECT_EQ(loadLibraryBeside(nullptr, "libm.so.6"), libm);
    EXPECT_EQ(loadLibraryBeside(inLibm, ""), nullptr);
}

}  // namespace
}  // namespace kervale::platform
