// The event contract (Event.h), run against each backend: a named event is shared by the
// processes that open it and lives while one of them holds it; unnamed events are private.
#include "Event.h"

#include <gtest/gtest.h>

#include "ContractSupport.h"

namespace kervale::platform {
namespace {

using contract::ChildProcess;
using contract::kProcessBound;
using contract::runChild;

// Opens the event named by the first argument and returns 2 if that fails, so the parent can tell
// a failed open from a set. The child then exits and lets go of its handle, so the event stays set
// afterwards only because the parent still holds it.
KERVALE_CONTRACT_ROLE(setEvent) {
    Event event;
    if (!event.openNamed(args.at(0).c_str())) return 2;
    event.set();
    return 0;
}

// The parent is signalled after the open and before the wait. Exit code 3 means the wait did not
// end signalled within kProcessBound.
KERVALE_CONTRACT_ROLE(waitForEvent) {
    Event event;
    if (!event.openNamed(args.at(0).c_str())) return 2;
    parent.signal();
    return event.wait(kProcessBound) == WaitResult::signalled ? 0 : 3;
}

// Sets the event and is killed while it holds it.
KERVALE_CONTRACT_ROLE(setEventAndDie) {
    Event event;
    if (!event.openNamed(args.at(0).c_str())) return 2;
    event.set();
    contract::dieAbruptly();
}

class EventContract : public contract::ContractTest {
  protected:
    // Each test gets its own name from the place, so one test never sees an event left by another.
    const std::string name = place.objectName("EventServLog");
};

TEST_F(EventContract, ANamedEventIsSharedBetweenProcessesAndStaysSetUntilReset) {
    Event event;
    ASSERT_TRUE(event.openNamed(name.c_str()));
    EXPECT_FALSE(event.isSet());

    // Once the child has ended, the parent's handle alone keeps the event alive and set. Repeated
    // waits and isSet calls leave it set; only reset clears it, so wait(20) then times out.
    EXPECT_EQ(runChild("setEvent", {name}), 0);
    EXPECT_EQ(event.wait(kInfinite), WaitResult::signalled);
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.isSet());
    event.reset();
    EXPECT_EQ(event.wait(20), WaitResult::timeout);

    ChildProcess waiter;
    ASSERT_TRUE(waiter.start("waitForEvent", {name}));
    // The set may come before the child's wait has begun, so the child passes only because the
    // event stays set for a late waiter.
    ASSERT_TRUE(waiter.await());  // waiting, or about to
    event.set();
    EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(EventContract, ANamedEventLivesWhileHeldAndStartsAgainNotSignalled) {
    {
        Event first;
        ASSERT_TRUE(first.openNamed(name.c_str()));
        first.set();
        Event second;
        ASSERT_TRUE(second.openNamed(name.c_str()));
        EXPECT_TRUE(second.isSet());
    }
    // Both earlier handles have closed, so the name is free again and this open starts a new event
    // that is not signalled.
    Event again;
    ASSERT_TRUE(again.openNamed(name.c_str()));
    EXPECT_FALSE(again.isSet());
}

TEST_F(EventContract, AKilledHolderLeavesNoSignalledEvent) {
    EXPECT_EQ(runChild("setEventAndDie", {name}), contract::kKilled);
    // The killed child was the event's only holder, so its set died with it.
    Event event;
    ASSERT_TRUE(event.openNamed(name.c_str()));
    EXPECT_FALSE(event.isSet());
}

TEST_F(EventContract, UnnamedEventsArePrivateAndWakeWaitingThreads) {
    Event first;
    Event second;
    ASSERT_TRUE(first.createUnnamed());
    ASSERT_TRUE(second.createUnnamed());
    EXPECT_FALSE(first.isSet());
    // The thread may begin waiting before or after the set; either way it returns signalled.
    contract::TestThread waiter([&] { EXPECT_EQ(first.wait(kInfinite), WaitResult::signalled); });
    first.set();
    waiter.join();
    EXPECT_TRUE(first.isSet());
    EXPECT_FALSE(second.isSet());
    // A default Event that was never opened fails its wait at once instead of blocking.
    EXPECT_EQ(Event{}.wait(0), WaitResult::failed);
}

}  // namespace
}  // namespace kervale::platform
