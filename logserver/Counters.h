// Counters of what happened to the messages of one machine root, in a shared object of their own
// ("LogCounters"), so that they survive a change of the hosting process and a tool can read them
// without starting a server. A new life of the object (nobody held it) starts them at zero.
//
// What adds up: received = logged + rejected + droppedLogUnwritable, once every received message
// has been handled. droppedNoServer and droppedServerFrozen count calls whose message never
// reached a server; droppedOtherUser counts messages of another user refused by the slot;
// droppedInterrupting counts calls made from a signal handler that interrupted a call of their own
// thread and found no server to take their message at once.
// droppedSlotLost counts messages that the slot lost to another process's hand (its room or its
// messages written over, its file cut short, deleted or replaced under its server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kervale {

inline constexpr char kCountersName[] = "LogCounters";
inline constexpr std::size_t kCountersSize = 512;
inline constexpr std::uint32_t kCountersMagic = 0x3143564Bu;  // "KVC1"
inline constexpr std::size_t kFailureTextSize = 256;

struct alignas(8) SharedCounters {
    std::uint32_t magic;                  //   0: kCountersMagic once written
    std::uint32_t hostPid;                //   4: process that hosts the server now, 0 none
    std::uint64_t received;               //   8: messages a server took from the slot
    std::uint64_t logged;                 //  16: accepted by the pipeline (written, collapsed, held)
    std::uint64_t rejected;               //  24: failed the checks (a rejection line)
    std::uint64_t droppedNoServer;        //  32: no server could be found or started
    std::uint64_t droppedServerFrozen;    //  40: the server took nothing within the bound
    std::uint64_t droppedLogUnwritable;   //  48: no log could be opened or created, or its
                                          //      lines could not be stored (full disk, limit)
    std::uint64_t droppedOtherUser;       //  56: sent by another user, refused
    std::uint64_t rotations;              //  64
    std::uint64_t serverStarts;           //  72
    std::int64_t serverStartTime;         //  80: seconds since 1970 (UTC) of the last start
    std::uint32_t failureSeq;             //  88: odd while the last failure is being written
    std::uint32_t failureCount;           //  92: failures reported since the life began
    std::int64_t failureTime;             //  96: seconds since 1970 (UTC)
    char failureText[kFailureTextSize];   // 104: NUL-terminated
    std::uint64_t droppedInterrupting;    // 360
    std::uint32_t failurePid;             // 368: the process that met the last failure
    std::int32_t failureError;            // 372: its system error, 0 none (a limit: see Status.h)
    std::uint64_t droppedSlotLost;        // 376: lost in the slot to another process's hand
    std::uint64_t serverSleeps;           // 384: quiet spells after which a server slept until woken
    char spare[kCountersSize - 392];
};
static_assert(std::is_standard_layout_v<SharedCounters> && sizeof(SharedCounters) == kCountersSize);
static_assert(offsetof(SharedCounters, hostPid) == 4 && offsetof(SharedCounters, received) == 8 &&
              offsetof(SharedCounters, logged) == 16 && offsetof(SharedCounters, rejected) == 24 &&
              offsetof(SharedCounters, droppedNoServer) == 32 &&
              offsetof(SharedCounters, droppedServerFrozen) == 40 &&
              offsetof(SharedCounters, droppedLogUnwritable) == 48 &&
              offsetof(SharedCounters, droppedOtherUser) == 56 &&
              offsetof(SharedCounters, rotations) == 64 &&
              offsetof(SharedCounters, serverStarts) == 72 &&
              offsetof(SharedCounters, serverStartTime) == 80 &&
              offsetof(SharedCounters, failureSeq) == 88 &&
              offsetof(SharedCounters, failureCount) == 92 &&
              offsetof(SharedCounters, failureTime) == 96 &&
              offsetof(SharedCounters, failureText) == 104 &&
              offsetof(SharedCounters, droppedInterrupting) == 360 &&
              offsetof(SharedCounters, failurePid) == 368 && offsetof(SharedCounters, failureError) == 372 &&
              offsetof(SharedCounters, droppedSlotLost) == 376 &&
              offsetof(SharedCounters, serverSleeps) == 384);

enum class Counter {
    received,
    logged,
    rejected,
    droppedNoServer,
    droppedServerFrozen,
    droppedLogUnwritable,
    droppedOtherUser,
    rotations,
    serverStarts,
    droppedInterrupting,
    droppedSlotLost,
    serverSleeps
};

// Every count of the block, with the name tools print it under (stable: scripts read them).
struct CounterName {
    Counter counter;
    const char* name;
};
inline constexpr CounterName kCounterNames[] = {
    {Counter::received, "received"},
    {Counter::logged, "logged"},
    {Counter::rejected, "rejected"},
    {Counter::droppedNoServer, "dropped_no_server"},
    {Counter::droppedServerFrozen, "dropped_server_frozen"},
    {Counter::droppedLogUnwritable, "dropped_log_unwritable"},
    {Counter::droppedOtherUser, "dropped_other_user"},
    {Counter::rotations, "rotations"},
    {Counter::serverStarts, "server_starts"},
    {Counter::droppedInterrupting, "dropped_interrupting"},
    {Counter::droppedSlotLost, "dropped_slot_lost"},
    {Counter::serverSleeps, "server_sleeps"},
};

// The field of a block that holds one count.
std::uint64_t& counterField(SharedCounters& counters, Counter counter);

// Maps this process's view of the counters (called at attach) and makes it the receiver of the
// platform's failure reports. Until then, or when it fails, counts go to a process-local block.
void openCounters();
// Unmaps the view (detach); later counts go to the process-local block.
void closeCounters();

void count(Counter counter, std::uint64_t amount = 1);
// Messages that calls of this process dropped (droppedNoServer, droppedServerFrozen): never
// handed to a server. Counted in the process whether or not the shared block is mapped.
std::uint64_t droppedByThisProcess();

// Records that this process hosts the server from now (a server start) or no more (pid 0).
void setHost(unsigned long pid);
// Keeps `text` as the last failure of this process, with the time now and its system error.
// Never waits: a failure recorded while another process writes one may be left out.
void recordFailure(int systemError, const char* text);

// A consistent copy of a counters block (the mapped one by default).
SharedCounters readCounters(const SharedCounters* from = nullptr);

}  // namespace kervale
