// The record of an unfinished pass, read from the mail slot's note by the server that takes the
// slot over: whatever another process of the user left there, the recovery must neither crash
// nor write outside the root or past the log, and the next message must still be handled.
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "LogFile.h"
#include "PassJournal.h"
#include "Pipeline.h"

using namespace kervale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kConfig[] = "[VANTEX]\r\nTIPO=TODOS\r\n";
    fuzz::putFile(fuzz::kConfigFile, kConfig, sizeof kConfig - 1);
    fuzz::Server server;
    LogMessage message;
    std::memset(&message, 0, sizeof message);
    message.msgType = 13;
    std::memcpy(message.unit, "LEI", 3);
    message.amount = 1;
    handleMessage(server.state, message);  // a log with a header, a tally block and a line

    PassJournal journal;
    std::memset(&journal, 0, sizeof journal);
    std::memcpy(&journal, data, size < sizeof journal ? size : sizeof journal);
    // The first byte decides whether the record is taken as one of an unreleased pass (the
    // undo) and whether it names the log that is there (unless its second bit is set; a record
    // naming another file leaves the log alone), and leaves every other field to the input.
    if (size > 0 && (data[0] & 1) != 0) journal.mark = kPassRecorded;
    if ((size == 0 || (data[0] & 2) == 0) && openLog(server.state)) {
        const platform::FileIdentity log = server.state.log.identity();
        journal.logDevice = log.device;
        journal.logIndex = log.index;
        journal.logBirth = log.birth;
        closeLog(server.state);
    }
    recoverPass(server.state, journal, journal.slotPosition);
    handleMessage(server.state, message);
    return 0;
}
