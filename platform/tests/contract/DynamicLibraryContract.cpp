// The dynamic loading contract (DynamicLibrary.h), run against each backend with a library that
// the platform's search finds (contract::searchableLibrary).
#include "DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ContractSupport.h"

namespace kervale::platform {
namespace {

// The platform file name of baseName, taken from a 64-byte buffer; it is empty when the name does
// not fit.
std::string fileNameOf(const char* baseName) {
    char name[64];
    libraryFileName(baseName, name, sizeof name);
    return name;
}

class DynamicLibraryContract : public contract::ContractTest {
  protected:
    const contract::SearchableLibrary lib = contract::searchableLibrary();
};

// A cut name could load some other library: a name that does not fit is no name at all.
TEST_F(DynamicLibraryContract, AFileNameIsWholeOrEmptyNeverCut) {
    const std::string whole = fileNameOf(lib.baseName);
    EXPECT_EQ(whole, lib.fileName);
    // The sizes bracket the name's length. A size up to the length leaves no room for the
    // terminator and must give "". A 13-character name needs 14 bytes, so only size + 1 gives the
    // whole name.
    for (const std::size_t size : {std::size_t{1}, std::size_t{4}, whole.size() - 1, whole.size(),
                                   whole.size() + 1}) {
        SCOPED_TRACE(size);
        // The four extra 'x' bytes past size guard against writing beyond the given buffer.
        std::string out(size + 4, 'x');
        libraryFileName(lib.baseName, out.data(), size);
        EXPECT_EQ(std::string(out.c_str()), size > whole.size() ? whole : "");
        EXPECT_EQ(out.substr(size), "xxxx") << "written past the buffer";
    }
    char untouched = 'x';
    // With size 0, nothing is written, not even a terminator.
    libraryFileName(lib.baseName, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(loadLibrary(""), nullptr) << "an empty name loads nothing";
}

TEST_F(DynamicLibraryContract, LoadsThroughTheLibrarySearchAndResolvesEntries) {
    void* library = loadLibrary(lib.loadName);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(resolveEntry(library, lib.entryName), nullptr);
    // Loading an open library again returns the same handle.
    EXPECT_EQ(loadLibrary(lib.loadName), library) << "the same library, loaded once";
    EXPECT_EQ(resolveEntry(library, "kvNoSuchEntryHere"), nullptr);
    // A missing library, named in this platform's file form.
    EXPECT_EQ(loadLibrary(fileNameOf("kvmissinglib").c_str()), nullptr);
    EXPECT_EQ(loadLibrary(nullptr), nullptr);
    EXPECT_EQ(resolveEntry(nullptr, lib.entryName), nullptr);
    EXPECT_EQ(resolveEntry(library, nullptr), nullptr);
}

TEST_F(DynamicLibraryContract, FailuresCarryTheSystemsReasonCutToFit) {
    char reason[256];
    EXPECT_EQ(loadLibrary(fileNameOf("kvmissinglib").c_str()), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_GT(std::strlen(reason), 0u);
    // The reason must be the system's own text, not the generic "unknown reason".
    EXPECT_STRNE(reason, "unknown reason");

    void* library = loadLibrary(lib.loadName);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(resolveEntry(library, "kvNoSuchEntryHere"), nullptr);
    lastLoadFailure(reason, sizeof reason);
    EXPECT_GT(std::strlen(reason), 0u);
    EXPECT_STRNE(reason, "unknown reason");

    char small[8];
    EXPECT_EQ(loadLibrary(fileNameOf("kvmissinglib").c_str()), nullptr);
    lastLoadFailure(small, sizeof small);
    // An 8-byte buffer keeps 7 characters and the terminator.
    EXPECT_EQ(std::strlen(small), sizeof small - 1) << "cut to fit";
}

// The folder of the module at an address comes first; without one, the search.
TEST_F(DynamicLibraryContract, LoadsBesideAModuleOrThroughTheSearch) {
    void* library = loadLibrary(lib.loadName);
    ASSERT_NE(library, nullptr);
    const void* inLibrary = resolveEntry(library, lib.entryName);
    ASSERT_NE(inLibrary, nullptr);
    // The library's own folder holds the name, so the handle already open is returned.
    EXPECT_EQ(loadLibraryBeside(inLibrary, lib.loadName), library);
    // A null address falls back to the search.
    EXPECT_EQ(loadLibraryBeside(nullptr, lib.loadName), library);
    // A name found neither beside the module nor through the search gives null, as do an empty
    // name and a null name.
    EXPECT_EQ(loadLibraryBeside(inLibrary, fileNameOf("kvmissinglib").c_str()), nullptr);
    EXPECT_EQ(loadLibraryBeside(inLibrary, ""), nullptr);
    EXPECT_EQ(loadLibraryBeside(inLibrary, nullptr), nullptr);
}

}  // namespace
}  // namespace kervale::platform
