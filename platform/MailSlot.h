// The mail slot: a named, machine-wide datagram channel with one reader (the server) and any
// number of writers. One write is one message; messages are read whole, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Handle.h"

namespace kervale::platform {

// Server side. Only one MailSlotServer of a name can exist on the machine at a time (per
// KERVALE_ROOT on POSIX): create fails while another owns the name (and when
// Fault::mailSlotCreate is due). Closing the slot, or the death of its owner's process, frees the
// name for the next create at once.
class MailSlotServer final {
    KERVALE_PLATFORM_HANDLE(MailSlotServer)

  public:
    bool create(const char* name);

    // Number of messages waiting and the size of the oldest (0 when none). Exact at the moment
    // of the call. False when the slot cannot be asked.
    bool info(std::uint32_t& count, std::uint32_t& nextSize);

    // Removes the oldest message and copies up to `size` bytes of it into `buffer`; the rest of a
    // longer message is discarded. Gives the number of bytes copied (0 for an empty message), or
    // -1 when no message is waiting or the read failed. Never writes past buffer + size.
    std::int32_t read(void* buffer, std::uint32_t size);

    // When the message that the last read gave was handed over by its sender: seconds since 1970
    // (UTC), by the sender's clock. POSIX: carried with every message (none for a message whose
    // sender did not say). Win32: always none; the slot carries the bare message, and other
    // programs may write to it.
    std::optional<std::int64_t> handedOverAt();

    // Tells the slot that the work of the messages read so far is done. POSIX: until then (or
    // the next info or waitForMessage) they stay in the slot, so that an owner that dies before
    // their work is stored leaves them to the next owner. Win32: a read removes its message.
    void release();

    // False once writers that open the slot by its name no longer reach this one (POSIX: its
    // ring file, or a file beside it, was deleted or replaced, or the folder above it). Its owner
    // should then seal it, read what waits and close it, so that the next server creates the
    // slot that writers reach. What waits in an unreachable slot is lost with it. Win32: true.
    bool reachable();

    // How many messages the slot lost since it was created: written over by another process,
    // or waiting in it when its file was cut short (POSIX; always 0 on Win32).
    std::uint64_t lostMessages();

    // Where the oldest message not yet released lies: a count that only grows, by at least one
    // per message released, while the messages last (0 on Win32, which keeps none).
    std::uint64_t releasedPosition();
    // Where the messages read so far end (releasedPosition once they are released).
    std::uint64_t readPosition();

    // kSlotNoteSize bytes for the owner's own record of its work with the messages read and not
    // yet released, kept for the next owner as long as those messages are: zero-filled when new
    // and whenever the messages waiting were lost. Only owners write it. Null on Win32 (and
    // while no slot is owned): its messages do not outlive their owner.
    static constexpr std::size_t kSlotNoteSize = 8192;
    void* note();

    // Returns as soon as a message is waiting, or after timeoutMs. kWaitUntilWoken: POSIX
    // sleeps until a message comes or wake is called; Win32's slot cannot be woken. Where no
    // wake can be counted on (Win32 always, POSIX while a sender's unfinished message holds the
    // others up), it returns after kUnwokenWaitMs at most.
    static constexpr std::uint32_t kWaitUntilWoken = 0xFFFFFFFE;  // not Win32's INFINITE
    static constexpr std::uint32_t kUnwokenWaitMs = 30;
    void waitForMessage(std::uint32_t timeoutMs);

    // Waits intervalMs (short: well under a second) whatever arrives meanwhile, for an owner that
    // looks at the slot again and again while messages come and handles what came as one pass.
    // POSIX: the owner stays awake for the writers, whose sends then make no system call; only
    // wake (or a change to the slot's files) ends the wait early. Win32: as waitForMessage.
    void pollWait(std::uint32_t intervalMs);

    // From another thread of the owner's process: ends a waitForMessage or pollWait now, or the
    // next one.
    // The caller keeps the slot from being closed meanwhile.
    void wake();

    // Refuses new messages from now on: every later write fails at its sender, while the
    // messages already waiting can still be read. A stopping server seals its slot before its
    // last drain, so that a message is either read or refused to its sender, never dropped.
    // Win32: writers are kept out by holding the slot for writing without sharing it; the seal
    // waits (bounded) for the writers that have it open, and takes what they send meanwhile.
    // POSIX: the slot stays sealed until its next owner creates it.
    void seal();

    // Gives the slot up. What is still waiting in it is lost on Win32; on POSIX it stays for the
    // next owner, who reads it first (see mailSlotKeepsMessages). A process forked from the
    // owner only drops its copy: the owner's slot is left as it is.
    void close();

    // Gives the slot up as an owner that died would (its thread ran out of memory): the messages
    // read and not yet released stay in the slot for the next owner, with the note (POSIX).
    // Win32: as close.
    void abandon();
};

// True when messages left in a slot whose owner has closed it or died wait there for the next
// owner (POSIX); false when they are lost with the slot (Win32).
bool mailSlotKeepsMessages();

// What a tool can tell of the slot `name` without creating, opening for good or taking anything.
struct MailSlotLook {
    bool served = false;         // a server owns it now
    unsigned long ownerPid = 0;  // the server's process, 0 when it cannot be told
    std::int64_t waiting = -1;   // messages waiting in it, -1 when it cannot be told
    std::uint32_t capacity = 0;  // the most it holds, 0 when it cannot be told
};
MailSlotLook lookAtMailSlot(const char* name);

enum class WriteResult {
    written,   // handed over whole
    noServer,  // no server owns the slot, or it is sealed: look for (or start) a server
    full,      // a server owns the slot but has taken nothing within the bound: dropped
    damaged    // the slot's room was written over by another process and its server has not
               // repaired it within the bound: dropped (POSIX only)
};

// Client side. open fails when no server owns the slot; write sends one whole message and fails
// when it could not be handed over whole (for instance because the server that owned the slot has
// gone since open).
// POSIX: open maps the slot, which stays mapped until close, so a send is one write into it.
// Win32: open only checks that the slot opens; each send opens it anew and closes it again.
class MailSlotClient final {
    KERVALE_PLATFORM_HANDLE(MailSlotClient)

  public:
    bool open(const char* name);  // also fails while the slot is sealed
    // Without a successful open, send gives noServer. An open client reaches a server that
    // creates the slot anew after the one it opened has gone.
    // Never waits more than a short bound (POSIX: 200 ms while the server takes nothing, or has
    // not repaired a damaged slot; at once while an earlier writer has found it so and nothing
    // has changed since). Safe to call from
    // several threads at once.
    WriteResult send(const void* data, std::uint32_t size);
    bool write(const void* data, std::uint32_t size) { return send(data, size) == WriteResult::written; }
    // True when a server owns the slot this client has open and takes messages now, as open would
    // find it, without opening anything again (POSIX: the same mapping). Safe from several
    // threads at once, as send is.
    bool reaches();
    void close();
};

// Client side, one shot, where the slot keeps its messages (mailSlotKeepsMessages): leaves one
// message in the slot of that name while no server owns it, for the next server to read first.
// Seal::lift, for a caller that owns "MutexLog" and is about to start a server: a seal that the
// last owner left is lifted, and the message waits for that server even if the start fails or
// outlasts the caller's wait. Seal::keep, for a caller that could not have "MutexLog" in time: a
// sealed slot (its server is stopping) takes nothing. noServer on Win32, while a live server owns
// the slot, when it is sealed and stays so, or when it cannot be opened; full when it has no room
// (bounded as a send).
enum class Seal { lift, keep };
WriteResult leaveInMailSlot(const char* name, const void* data, std::uint32_t size, Seal seal);

// Client side, one shot: sends one message to the slot of that name. False when no server owns the slot
// or the message could not be handed over whole. Only processes of the server's user may send:
// on POSIX others cannot open the slot at all.
bool sendToMailSlot(const char* name, const void* data, std::uint32_t size);

// For tools: whether the slot of that name is in a state that loses messages, said in `reason`
// (POSIX: a ring file of the wrong size, or one that its running server does not read because
// it was deleted or replaced under it). False, with "" in `reason`, when nothing is found
// (always on Win32). Opens nothing for writing and starts nothing.
bool mailSlotProblem(const char* name, char* reason, std::size_t reasonSize);

}  // namespace kervale::platform
