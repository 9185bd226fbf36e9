// The folder lock's contract (FolderLock.h), run against each backend: one owner at a time across
// processes, never a wait, free again once its owner lets go or ends, and kept while its owner
// names the same folder again.
#include "FolderLock.h"

#include <gtest/gtest.h>

#include "ContractSupport.h"

namespace kervale::platform {
namespace {

using contract::ChildProcess;
using contract::runChild;

int codeOf(FolderHold hold) { return 10 + static_cast<int>(hold); }

// Holds the folder until the parent says, then lets go.
KERVALE_CONTRACT_ROLE(holdFolderUntilTold) {
    FolderLock lock;
    if (lock.hold(args.at(0).c_str()) != FolderHold::held) return 2;
    parent.signal();
    parent.await();
    lock.release();
    return 0;
}

// Holds the folder and ends at once while it holds it, as a killed process does.
KERVALE_CONTRACT_ROLE(holdFolderAndDie) {
    FolderLock lock;
    if (lock.hold(args.at(0).c_str()) != FolderHold::held) return 2;
    contract::dieAbruptly();
}

// Tells through its exit code what one try gives.
KERVALE_CONTRACT_ROLE(tryFolder) {
    FolderLock lock;
    return codeOf(lock.hold(args.at(0).c_str()));
}

class FolderLockContract : public contract::ContractTest {};

TEST_F(FolderLockContract, OneOwnerAtATimeAndNeverAWait) {
    const std::string folder = place.systemPath("logs/");
    ChildProcess owner;
    ASSERT_TRUE(owner.start("holdFolderUntilTold", {folder}));
    ASSERT_TRUE(owner.await());
    FolderLock lock;
    EXPECT_EQ(lock.hold(folder.c_str()), FolderHold::busy);
    EXPECT_EQ(runChild("tryFolder", {folder}), codeOf(FolderHold::busy));
    owner.signal();
    EXPECT_EQ(owner.wait(), 0);

    EXPECT_EQ(lock.hold(folder.c_str()), FolderHold::held);
    EXPECT_EQ(runChild("tryFolder", {folder}), codeOf(FolderHold::busy));
    lock.release();
    EXPECT_EQ(runChild("tryFolder", {folder}), codeOf(FolderHold::held));
}

TEST_F(FolderLockContract, AnOwnerThatEndsWhileHoldingLetsGo) {
    const std::string folder = place.systemPath("logs/");
    EXPECT_EQ(runChild("holdFolderAndDie", {folder}), contract::kKilled);
    FolderLock lock;
    EXPECT_EQ(lock.hold(folder.c_str()), FolderHold::held);
}

TEST_F(FolderLockContract, TheSameFolderStaysHeldAndAnotherLetsItGo) {
    const std::string first = place.systemPath("logs/");
    const std::string second = place.systemPath("other/");
    FolderLock lock;
    ASSERT_EQ(lock.hold(first.c_str()), FolderHold::held);
    EXPECT_EQ(lock.hold(place.systemPath("logs").c_str()), FolderHold::held) << "written another way";
    EXPECT_EQ(runChild("tryFolder", {first}), codeOf(FolderHold::busy));
    EXPECT_EQ(lock.hold(second.c_str()), FolderHold::held);
    EXPECT_EQ(runChild("tryFolder", {first}), codeOf(FolderHold::held));
    EXPECT_EQ(runChild("tryFolder", {second}), codeOf(FolderHold::busy));
}

}  // namespace
}  // namespace kervale::platform
