// The last steps that a detach takes for a server thread that the system has ended in the middle
// of a message (at process exit on Windows), on a host's state without a thread or a slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DiskChanges.h"
#include "ExitTakeover.h"
#include "LibraryHandles.h"
#include "Pipeline.h"
#include "Server.h"
#include "TempRoot.h"
#include "TestMessage.h"

namespace kervale {
namespace {

using testing::labelledMessage;
using testing::logLabels;
using testing::readFile;
using Labels = std::vector<std::string>;

class ExitTakeoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\n");
        library->host.state.area = area.get();
        handleMessage(library->host.state, labelledMessage("FIRST"));
    }

    // The thread has taken `label` from the slot and begun to handle it.
    void cutShort(const std::string& label) {
        const LogMessage message = labelledMessage(label);
        std::memcpy(library->host.receiveBuffer, &message, sizeof message);
        library->host.takeover.begin(*area);
    }

    std::string log() const { return readFile(root.file("C/VANTEX/VANTEX.LOG")); }

    testing::TempRoot root;
    std::unique_ptr<SharedArea> area = std::make_unique<SharedArea>();
    std::unique_ptr<LibraryHandles> library = std::make_unique<LibraryHandles>();
};

TEST_F(ExitTakeoverTest, AMessageCutShortBeforeTheDiskChangedIsHandledAgain) {
    cutShort("AGAIN");
    // What the thread had done of it: the area changed (as if a new area life began, which
    // would add a start block), bytes buffered but not stored.
    area->started = 0;
    ASSERT_TRUE(library->host.state.log.open("C:/VANTEX/VANTEX.LOG", platform::OpenMode::existing));
    library->host.state.log.seekEnd();
    library->host.state.log.write("|half", 5);

    takeOverEndedServer(*library);
    const std::string text = log();
    EXPECT_EQ(logLabels(text), (Labels{"FIRST", "AGAIN"}));
    EXPECT_EQ(text.find("|half"), std::string::npos);
    EXPECT_EQ(text.find("Inicio do Log", text.find("Inicio do Log") + 1), std::string::npos)
        << "the area as it was before";
}

TEST_F(ExitTakeoverTest, AMessageCutShortAfterItsFirstStoreKeepsOnlyItsWholeLines) {
    cutShort("STORED");
    ASSERT_TRUE(library->host.state.log.open("C:/VANTEX/VANTEX.LOG", platform::OpenMode::existing));
    library->host.state.log.seekEnd();
    library->host.state.log.write("|whole|\r\n", 9);
    library->host.state.log.write("|cut", 4);
    platform::noteDiskChange();  // something reached the disk

    takeOverEndedServer(*library);
    const std::string text = log();
    EXPECT_EQ(text.substr(text.size() - 9), "|whole|\r\n");
    EXPECT_EQ(logLabels(text), (Labels{"FIRST"})) << "not handled a second time";
}

// Ended in the middle of a pass whose work is all buffered: the pass is handled again from its
// start, each message once, in order; the message being handled is among them.
TEST_F(ExitTakeoverTest, APassCutShortBeforeTheDiskChangedIsHandledAgainWhole) {
    for (const char* label : {"P1", "P2", "P3"}) {
        cutShort(label);
        handleInPass(library->host.state, labelledMessage(label));
    }
    ASSERT_TRUE(library->host.state.pass.open) << "nothing stored yet";
    area->started = 0;  // what the thread did to the area is undone

    takeOverEndedServer(*library);
    EXPECT_FALSE(library->host.state.log.isOpen());
    const std::string text = log();
    EXPECT_EQ(logLabels(text), (Labels{"FIRST", "P1", "P2", "P3"}));
    EXPECT_EQ(text.find("Inicio do Log", text.find("Inicio do Log") + 1), std::string::npos);
}

// Ended after part of a pass reached the disk: its whole lines stay, once, and a line cut short
// is dropped.
TEST_F(ExitTakeoverTest, APassCutShortAfterAStoreKeepsItsWholeLinesOnce) {
    for (const char* label : {"P1", "P2"}) {
        cutShort(label);
        handleInPass(library->host.state, labelledMessage(label));
    }
    ASSERT_TRUE(library->host.state.log.flush());  // the buffer was full
    cutShort("P3");
    handleInPass(library->host.state, labelledMessage("P3"));
    library->host.state.log.write("|cut", 4);

    takeOverEndedServer(*library);
    const std::string text = log();
    EXPECT_EQ(logLabels(text), (Labels{"FIRST", "P1", "P2", "P3"}));
    EXPECT_EQ(text.find("|cut"), std::string::npos);
}

TEST_F(ExitTakeoverTest, NothingIsDoneAgainWhenTheThreadHadFinishedItsMessage) {
    cutShort("DONE");
    library->host.takeover.holding(false);
    takeOverEndedServer(*library);
    EXPECT_EQ(logLabels(log()), (Labels{"FIRST"}));
}

// The takeover's count of disk changes: every change the log work makes is counted before it is
// made, and reading the log is not a change.
TEST_F(ExitTakeoverTest, TheLogWorkCountsItsDiskChangesAndNotItsReads) {
    BufferedFile& log = library->host.state.log;
    const std::uint64_t before = platform::diskChanges();
    ASSERT_TRUE(log.open("C:/VANTEX/OTHER.LOG", platform::OpenMode::truncate));
    ASSERT_TRUE(log.write("line\r\n", 6));
    EXPECT_EQ(platform::diskChanges(), before + 1) << "buffered, not stored yet";
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(platform::diskChanges(), before + 2);
    char text[8] = {};
    ASSERT_TRUE(log.seek(0));
    EXPECT_TRUE(log.readLine(text, sizeof text));
    ASSERT_TRUE(log.open("C:/VANTEX/OTHER.LOG", platform::OpenMode::existing));
    EXPECT_EQ(platform::diskChanges(), before + 2);
    ASSERT_TRUE(log.truncate(2));
    EXPECT_EQ(platform::diskChanges(), before + 3);
    log.close();
}

}  // namespace
}  // namespace kervale
