// Win32 dynamic loading beyond its contract (contract/DynamicLibraryContract.cpp): the file name
// pattern, the system's error numbers, and a library that pins itself.
#include "DynamicLibrary.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace kervale::platform {
namespace {

std::string fileNameOf(const char* baseName) {
    char name[64];
    libraryFileName(baseName, name, sizeof name);
    return name;
}

TEST(DynamicLibraryTest, FileNamesEndInDll) { EXPECT_EQ(fileNameOf("nusquel"), "nusquel.dll"); }

TEST(DynamicLibraryTest, AResolvedEntryIsTheLibrarysOwn) {
    void* library = loadLibrary(fileNameOf("kvtestlib").c_str());
    ASSERT_NE(library, nullptr);
    void* entry = resolveEntry(library, "kvTestAnswer");
    ASSERT_NE(entry, nullptr);
    int (*answer)(int) = nullptr;
    std::memcpy(&answer, &entry, sizeof answer);
    EXPECT_EQ(answer(0), 42);
}

TEST(DynamicLibraryTest, FailuresCarryTheSystemsErrorNumber) {
    char reason[256];
    EXPECT_EQ(loadLibrary(fileNameOf("kvmissinglib").c_str()), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "(error 126)"), nullptr) << reason;  // module not found

    void* library = loadLibrary(fileNameOf("kvtestlib").c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(resolveEntry(library, "kvTestMissing"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "(error 127)"), nullptr) << reason;  // procedure not found
}

// A library that pins itself stays mapped however often it is released.
TEST(DynamicLibraryTest, APinnedLibraryStaysLoaded) {
    const std::string name = fileNameOf("kvtestlib");
    HMODULE library = ::LoadLibraryA(name.c_str());
    ASSERT_NE(library, nullptr);
    auto pin = reinterpret_cast<void (*)()>(
        reinterpret_cast<void*>(::GetProcAddress(library, "kvTestPin")));
    ASSERT_NE(pin, nullptr);
    pin();
    pin();
    for (int i = 0; i < 8; ++i) ::FreeLibrary(library);  // more than every load in this test program
    EXPECT_NE(::GetModuleHandleA(name.c_str()), nullptr);
}

}  // namespace
}  // namespace kervale::platform
