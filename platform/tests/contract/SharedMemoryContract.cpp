// The shared area's contract (SharedMemory.h), run against each backend: shared by every holder,
// zero-filled in a new life, released by a process that dies.
#include "SharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ContractSupport.h"
#include "FaultInjection.h"

namespace kervale::platform {
namespace {

using contract::ChildProcess;
using contract::runChild;

constexpr std::size_t kSize = 7164;
constexpr unsigned char kParentByte = 0x5A;
constexpr unsigned char kChildByte = 0xA5;

bool allBytesAre(const void* view, std::size_t size, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(view);
    return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

// Finds the parent's bytes in the first half of the block and fills the second half.
KERVALE_CONTRACT_ROLE(answerInBlock) {
    SharedMemory area;
    if (!area.open(args.at(0).c_str(), kSize)) return 10;
    auto* view = static_cast<unsigned char*>(area.mapView());
    if (view == nullptr) return 11;
    const bool found = allBytesAre(view, kSize / 2, kParentByte);
    std::memset(view + kSize / 2, kChildByte, kSize - kSize / 2);
    area.unmapView(view);
    return found ? 0 : 12;
}

// Fills the block and waits, holding the block and a view of it, until it is killed.
KERVALE_CONTRACT_ROLE(fillBlockAndHold) {
    SharedMemory area;
    if (!area.open(args.at(0).c_str(), kSize)) return 10;
    void* view = area.mapView();
    if (view == nullptr) return 11;
    std::memset(view, kChildByte, kSize);
    parent.signal();
    parent.await();
    return 12;
}

class SharedMemoryContract : public contract::ContractTest {
  protected:
    // Opens the block as a new holder and expects a new life: all zero.
    void expectNewLife() {
        SharedMemory area;
        ASSERT_TRUE(area.open(name.c_str(), kSize));
        void* view = area.mapView();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(allBytesAre(view, kSize, 0));
        area.unmapView(view);
    }

    const std::string name = place.objectName("LogVarGlobal");
};

TEST_F(SharedMemoryContract, ANewBlockIsZeroFilledAndSharedWithAnotherProcess) {
    SharedMemory area;
    ASSERT_TRUE(area.open(name.c_str(), kSize));
    auto* view = static_cast<unsigned char*>(area.mapView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(allBytesAre(view, kSize, 0));

    std::memset(view, kParentByte, kSize / 2);
    EXPECT_EQ(runChild("answerInBlock", {name}), 0);
    EXPECT_TRUE(allBytesAre(view + kSize / 2, kSize - kSize / 2, kChildByte));
    area.unmapView(view);
}

TEST_F(SharedMemoryContract, AViewKeepsTheBlockAndANewLifeStartsZeroFilled) {
    void* kept = nullptr;
    {
        SharedMemory area;
        ASSERT_TRUE(area.open(name.c_str(), kSize));
        kept = area.mapView();
        ASSERT_NE(kept, nullptr);
        std::memset(kept, kParentByte, kSize);
    }  // the object is closed; the view still holds the block
    {
        SharedMemory again;
        ASSERT_TRUE(again.open(name.c_str(), kSize));
        void* view = again.mapView();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(allBytesAre(view, kSize, kParentByte));
        again.unmapView(view);
    }
    SharedMemory{}.unmapView(kept);  // the last holder goes

    expectNewLife();
}

TEST_F(SharedMemoryContract, ABlockHeldOnlyByAKilledProcessIsGone) {
    ChildProcess child;
    ASSERT_TRUE(child.start("fillBlockAndHold", {name}));
    ASSERT_TRUE(child.await());
    child.kill();
    EXPECT_EQ(child.wait(), contract::kKilled);

    expectNewLife();
}

TEST_F(SharedMemoryContract, AnInjectedFaultFailsOneMapping) {
    SharedMemory area;
    ASSERT_TRUE(area.open(name.c_str(), kSize));
    injectFault(Fault::mapView);
    EXPECT_EQ(area.mapView(), nullptr);
    void* view = area.mapView();
    EXPECT_NE(view, nullptr);
    area.unmapView(view);
    clearFaults();
}

}  // namespace
}  // namespace kervale::platform
