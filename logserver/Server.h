// The server thread: receives the messages from the mail slot and hands each to the pipeline.
//
// Protocol between servers and clients (every process follows it, so it holds machine-wide):
//  - A server is running exactly while it owns the slot. "EventServLog" says so to clients: a
//    client that finds it set writes straight to the slot without taking "MutexLog".
//  - A server is started only by a caller that owns "MutexLog" and has found the slot
//    unreachable; it waits, still owning the mutex, until the new thread has created the slot,
//    mapped the area and set the event, or has given up.
//  - A server ends its life while it owns "MutexLog": it seals the slot (from then on every write
//    fails at its sender), handles the messages still waiting, closes the slot, unmaps the area
//    and resets the event, and only then releases the mutex. Where the slot keeps its messages
//    (POSIX) the reading after the stop is bounded and the next server reads what is left
//    first; elsewhere it reads everything.
//  - No client waits for "MutexLog" or a start beyond a bound: one that finds the mutex kept
//    by a frozen owner drops its message (counted) and later calls only try the mutex.
// So whoever owns "MutexLog" finds the slot reachable exactly when a live server runs, whatever
// the event says: an event left set by a killed host, or cleared under a running server, is
// corrected under the mutex (see ClientEntry). A write either reaches a server that will handle
// it or fails at the client, which then looks again under the mutex, starting a server if
// needed; no message is dropped by a stopping server.
#pragma once

#include "LibraryHandles.h"

namespace kervale {

// Bounds of the waits on a server thread.
inline constexpr std::uint32_t kServerEndWaitMs = 5000;
// A stopping server's wait for "MutexLog" (a client that owns it may be frozen), and, where the
// slot keeps its messages, how long it goes on reading after the stop.
inline constexpr std::uint32_t kEndLockWaitMs = 2000;
inline constexpr std::uint32_t kStopDrainMs = 250;
// While messages come, the server looks at its slot every kPollMs and handles what came as one
// pass, and writers need not wake it (POSIX: a send makes no system call). After kQuietMs without
// a message it sleeps until one wakes it: an idle machine costs no wakeup.
inline constexpr std::uint32_t kPollMs = 30;
inline constexpr std::uint32_t kQuietMs = 2000;

// Starts this process's server thread and waits until it runs or has given up, at most waitMs
// (a thread that starts later runs all the same). The caller owns "MutexLog" and has found the
// slot unreachable and "EventServLog" reset. True when it runs.
bool startServer(LibraryHandles& library, std::uint32_t waitMs);

// The exit takeover (ExitTakeover.h): for a server thread that the system has ended before its
// last steps, the calling thread takes over the work it held, then takes those steps (seal, what
// waits in the slot handled, close). Does nothing when the thread had taken them itself, or
// never owned the slot.
void takeOverEndedServer(LibraryHandles& library);

// Asks this process's server thread to stop, waking it if it sleeps for want of messages.
void requestStop(LibraryHandles& library);

}  // namespace kervale
