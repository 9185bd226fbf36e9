// The POSIX shared area beyond its contract (contract/SharedMemoryContract.cpp): names are per
// machine root.
#include "SharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "TempRoot.h"

namespace kervale::platform {
namespace {

// The size every view in this test is opened with and checked over.
constexpr std::size_t kSize = 7164;
constexpr char kName[] = "LogVarGlobal";

// Reports whether each of the first kSize bytes of the view is zero.
bool allZero(const void* view) {
    const auto* bytes = static_cast<const unsigned char*>(view);
    for (std::size_t i = 0; i < kSize; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(SharedMemoryTest, SeparateRootsNeverMeet) {
    testing::TempRoot first;
    SharedMemory one;
    ASSERT_TRUE(one.open(kName, kSize));
    void* view = one.mapView();
    ASSERT_NE(view, nullptr);
    std::memset(view, 1, kSize);
    {
        testing::TempRoot second;
        SharedMemory other;
        ASSERT_TRUE(other.open(kName, kSize));
        void* otherView = other.mapView();
        ASSERT_NE(otherView, nullptr);
        // The first area is filled with 1s, so a zero area under the second root shows that the
        // same name there reached a different area.
        EXPECT_TRUE(allZero(otherView));
        other.unmapView(otherView);
    }
    one.unmapView(view);
}

}  // namespace
}  // namespace kervale::platform
