// POSIX dynamic loading beyond its contract (contract/DynamicLibraryContract.cpp): the file name
// pattern, dlerror's text, and what "beside a module" means for a path or the program.
#include "DynamicLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kervale::platform {
namespace {

TEST(DynamicLibrary, FileNameFollowsThePlatformPattern) {
    char name[32];
    libraryFileName("nusquel", name, sizeof name);
    EXPECT_STREQ(name, "libnusquel.so");
}

TEST(DynamicLibrary, TheReasonNamesWhatIsMissing) {
    char reason[256];
    EXPECT_EQ(loadLibrary("libno-such-library-here.so"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "libno-such-library-here.so"), nullptr) << reason;
    EXPECT_NE(std::strstr(reason, "No such file"), nullptr) << reason;

    void* library = loadLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(resolveEntry(library, "noSuchEntryHere"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "noSuchEntryHere"), nullptr) << reason;
}

// A path is used as given; a module whose folder lacks the file leaves it to the search.
TEST(DynamicLibrary, APathOrAModuleWithoutTheFileBesideIt) {
    void* libm = loadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr);
    const void* inLibm = resolveEntry(libm, "cos");
    ASSERT_NE(inLibm, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(inLibm, &info), 0);
    std::string folder = info.dli_fname;
    ASSERT_NE(folder.rfind('/'), std::string::npos);
    folder.resize(folder.rfind('/'));

    EXPECT_EQ(loadLibraryBeside(inLibm, (folder + "/libm.so.6").c_str()), libm) << "a path as given";

    static const int inProgram = 0;
    EXPECT_NE(loadLibraryBeside(&inProgram, "libm.so.6"), nullptr) << "not beside: the search";
    EXPECT_EQ(loadLibraryBeside(&inProgram, "libno-such-library-here.so"), nullptr);
}

}  // namespace
}  // namespace kervale::platform
