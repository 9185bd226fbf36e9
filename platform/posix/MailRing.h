// The Linux mail slot's ring: a bounded multi-producer, single-consumer queue of fixed slots in
// memory shared by every process of a machine root (a file of the root's private folder).
//
// Each slot carries a sequence number. For the ring position p that maps onto it, a slot reads
//   seq == p       free for p, or claimed for p and being written (p < tail)
//   seq == p + 1   published: the message at p may be read
//   seq == p + 2   skipped by the reader (left unfinished by its writer, or damaged): neither
//                  read nor free until the reader releases it with the messages before it
//   seq == p + N   released by the reader: free for the producer one lap later
// A producer claims one or more consecutive positions with one compare-and-swap on `tail`, copies
// its bytes and publishes each slot with a compare-and-swap of its sequence; the reader takes the
// oldest published message, and releases its slots only once it has done its work with them (it
// may read several first, and release them together), so that a reader that dies while handling
// messages leaves them in the ring for the next one. A release moves `head` first, which is its
// commit, then frees the slots; a reader that takes the ring over frees what a release cut short
// left behind the head. The top bit of `tail` seals the
// ring: a seal and a claim are one word, so every claim is either before the seal or refused.
//
// Every index and sequence read from the shared memory is masked before it is used, and checked
// before it is trusted: any process of the user may have written anything there. A slot ahead of
// the tail must read free (seq == p) or the previous lap's (the ring is full); a producer that
// finds anything else there asks the reader to repair it (repairAhead) and waits once, a bound,
// then gives up at once until the reader has (see produce).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kervale::platform::posix {

inline constexpr std::uint32_t kRingMagic = 0x474E524Bu;  // "KRNG"
inline constexpr std::uint32_t kRingVersion = 2;  // 2: the reader's note after the header
// 8192 slots of 312 bytes: 2.5 MB per machine root. That is about 120 ms of the server's flat-out
// pace (70,000 messages a second) and 8 s of a busy application's 1000 a second: enough for any
// burst and for a pause of the server, never for a frozen one (whose writers drop, see produce).
// A process whose file-size limit (RLIMIT_FSIZE) is below that makes a ring of fewer slots, down
// to kMinRingSlots; the header says how many, and every process maps the ring by it.
inline constexpr std::uint32_t kRingSlots = 8192;
inline constexpr std::uint32_t kMinRingSlots = 64;
inline constexpr std::uint32_t kSlotPayload = 296;
// A longer message spans consecutive slots; beyond this it is refused at its sender.
inline constexpr std::uint32_t kMaxMessageSlots = 256;
inline constexpr std::uint32_t kMaxMessageBytes = kMaxMessageSlots * kSlotPayload;
inline constexpr std::uint64_t kSealedBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kSkipped = 2;  // seq - p of a skipped slot, see above
// The reader beats (heartbeatMs) at every step of its loop and before and after each sleep; a
// beat older than this means it is asleep, frozen, busy with the disk, or gone.
inline constexpr std::uint64_t kReaderBeatMs = 100;
static_assert((kRingSlots & (kRingSlots - 1)) == 0 && (kMinRingSlots & (kMinRingSlots - 1)) == 0,
              "the ring's size is a power of two");

struct RingSlot {
    std::uint64_t seq;                   //   0: see above
    std::uint32_t size;                  //   8: the message's whole size, in its first slot
    // When the producer handed the message over, in its first slot: seconds since 1970 (UTC),
    // unsigned (good to 2106). 0: not said (a producer that leaves the word alone, which the
    // reader clears at every release).
    std::uint32_t sentAt;                //  12
    unsigned char data[kSlotPayload];    //  16: this slot's share of the message
};
static_assert(std::is_standard_layout_v<RingSlot> && sizeof(RingSlot) == 312);
static_assert(offsetof(RingSlot, size) == 8 && offsetof(RingSlot, sentAt) == 12 &&
              offsetof(RingSlot, data) == 16);

// One page. The producers' word (tail) and the reader's (head) lie on lines of their own.
struct RingHeader {
    std::uint32_t magic;          //   0: kRingMagic once initialised
    std::uint32_t version;        //   4: kRingVersion
    std::uint32_t slotCount;      //   8: a power of two, kMinRingSlots to kRingSlots
    std::uint32_t slotSize;       //  12: sizeof(RingSlot)
    std::uint32_t ownerPid;       //  16: process of the reader, for diagnostics and tools
    std::uint32_t reserved0;      //  20
    std::uint64_t heartbeatMs;    //  24: the reader's last sign of life (monotonic clock, ms)
    char pad0[128 - 32];
    std::uint64_t tail;           // 128: next position to claim; kSealedBit: sealed
    char pad1[192 - 136];
    std::uint64_t head;           // 192: oldest position not yet released by the reader
    std::uint64_t stalledHead;    // 200: head + 1 when a producer gave up on a full ring, 0 none
    std::uint32_t sleeping;       // 208: 1 while the reader sleeps on `wake`
    std::uint32_t wake;           // 212: futex word the reader sleeps on
    std::uint32_t repairWanted;   // 216: 1 when a producer found a slot ahead of the tail damaged
    std::uint32_t reserved1;      // 220
    std::uint64_t damagedTail;    // 224: tail + 1 when a producer gave up on a damaged slot, 0 none
    std::uint64_t fileInode;      // 232: inode of the file the reader found the ring in, 0 unknown
    char pad2[4096 - 240];
};
static_assert(std::is_standard_layout_v<RingHeader> && sizeof(RingHeader) == 4096);
static_assert(offsetof(RingHeader, heartbeatMs) == 24 &&
              offsetof(RingHeader, tail) == 128 && offsetof(RingHeader, head) == 192 &&
              offsetof(RingHeader, stalledHead) == 200 && offsetof(RingHeader, sleeping) == 208 &&
              offsetof(RingHeader, wake) == 212 && offsetof(RingHeader, repairWanted) == 216 &&
              offsetof(RingHeader, damagedTail) == 224 && offsetof(RingHeader, fileInode) == 232);

// The reader's mark, in a file of its own ("<name>.live") that only the reader writes (writers map
// it read-only), apart from the ring that every writer writes: a robust mutex held by the
// reader's thread while it owns the ring. The kernel marks it when that thread dies, so a
// producer learns from one load that nobody reads. Its links (the thread's robust list) must
// never be exposed to the writers' damage: an unlock follows them. Beside it, the reader names the
// ring file it reads, so that a tool can tell a ring put in its place (mailSlotProblem).
struct LiveHeader {
    pthread_mutex_t owner;        //   0
    char pad0[64 - sizeof(pthread_mutex_t)];
    std::uint64_t ringDevice;     //  64: the ring file the reader reads (0: none)
    std::uint64_t ringInode;      //  72
    char pad[4096 - 80];
};
static_assert(std::is_standard_layout_v<LiveHeader> && sizeof(LiveHeader) == 4096);
static_assert(sizeof(pthread_mutex_t) <= 64 && offsetof(LiveHeader, ringDevice) == 64 &&
              offsetof(LiveHeader, ringInode) == 72);

// The reader's note (see MailSlotServer::note) lies between the header and the slots: it lives as
// long as the messages, and is cleared whenever they are lost (a ring initialised or reset).
inline constexpr std::size_t kRingNoteBytes = 8192;
inline constexpr std::size_t kRingNoteOffset = sizeof(RingHeader);
inline constexpr std::size_t kRingSlotsOffset = kRingNoteOffset + kRingNoteBytes;
constexpr std::size_t ringBytes(std::uint32_t slots) { return kRingSlotsOffset + std::size_t{slots} * sizeof(RingSlot); }
inline constexpr std::size_t kRingBytes = ringBytes(kRingSlots);
static_assert(kRingSlotsOffset % 4096 == 0, "the slots start on a page");

// True for a slot count a ring may have.
constexpr bool validSlotCount(std::uint32_t slots) {
    return slots >= kMinRingSlots && slots <= kRingSlots && (slots & (slots - 1)) == 0;
}

// A mapped ring: the header, the reader's note, the slots. Its geometry is the mapping's, never
// read again from the header (which anybody may overwrite).
struct RingView {
    RingHeader* header = nullptr;
    unsigned char* note = nullptr;
    RingSlot* slots = nullptr;
    std::uint32_t slotCount = kRingSlots;

    explicit operator bool() const { return header != nullptr; }
    RingSlot& slot(std::uint64_t position) const { return slots[position & (slotCount - 1)]; }
};

// The ring of `slots` slots (validSlotCount) mapped at `memory` (ringBytes(slots) long).
RingView ringAt(void* memory, std::uint32_t slots = kRingSlots);

template <class T>
std::atomic_ref<T> shared(T& word) {
    return std::atomic_ref<T>(word);
}

std::uint64_t monotonicMs();

// Slots a message of `size` bytes takes (at least one).
constexpr std::uint32_t slotsFor(std::uint32_t size) {
    return size <= kSlotPayload ? 1 : (size + kSlotPayload - 1) / kSlotPayload;
}

// True when the header's geometry is this build's and the view's.
bool ringGeometryMatches(const RingView& ring);

// Writes a new, empty, unsealed ring of the view's geometry.
void initialiseRing(const RingView& ring);

// Writes the header's geometry fields (magic last), leaving the rest of the ring as it is.
void stampGeometry(const RingView& ring);

// The owner's thread id from the robust mutex, 0 when nobody owns the ring or its owner died.
std::uint32_t ownerThread(const LiveHeader& live);

// ---- producer side --------------------------------------------------------------------------

enum class Claim { written, sealed, full, lost, tooLong, damaged };

struct ProducerBounds {
    // Longest wait for room while the reader makes progress; within a call, no longer than the
    // call has left (CallFrame.h), asked only once the ring is found full.
    std::uint32_t fullWaitMs;
    std::uint64_t nowMs = 0;   // monotonicMs() when the caller has just read it, else 0
};

// Claims room for `size` bytes, copies them with the time of the hand-over (the wall clock, read
// without a system call) and publishes them; wakes the reader when it sleeps, and also when this
// message fills the ring's first half or the ring is full. `full` when no room came within
// the bound, or at once while an earlier producer has given up on the same full ring; `lost`
// when the reader skipped this producer's slots as abandoned before they were published;
// `damaged` when a slot at the tail reads neither free nor full: the reader is asked to repair it
// and waited for within the same bound (pausing, never spinning), and while it has not, later
// producers that meet the same damage give up at once.
Claim produce(const RingView& ring, const void* data, std::uint32_t size, const ProducerBounds& bounds);

// Wakes the reader if it sleeps. Also when its word says it does not, if its heartbeat has stopped
// (a sleeping flag written over would otherwise leave it asleep) or `always`. `nowMs` as in
// ProducerBounds.
void wakeReader(const RingView& ring, bool always = false, std::uint64_t nowMs = 0);

// ---- reader side ----------------------------------------------------------------------------

// The reader's own state (process-local): where it reads, what it has read but not released, and
// the claimed slot it has found unpublished and since when.
class RingReader {
  public:
    // Slots claimed but left unpublished for this long are taken for a dead producer's and
    // skipped.
    static constexpr std::uint64_t kSkipAfterMs = 100;

    // Takes over a ring: checks every index and the state of every slot that holds a message,
    // and resets a ring that cannot be trusted; slots ahead of the tail that were written over
    // are repaired (no message is there). Gives false when it had to reset (the messages in it
    // are gone).
    bool adopt(const RingView& ring);

    // Drops every message in the ring and starts it again, saying why. Counted as lost.
    void reset(const char* why) { resetRing(why); }

    // Takes the ring over again after its file lost its content (cut short, its header written
    // over): what waited at the last look is counted as lost, and whatever producers wrote into
    // it since is kept when its indexes hold together (see adopt).
    void restart();

    // Repairs the slots ahead of the tail that read neither free nor claimed (written over by
    // another process), and lets the producers that gave up on them in again. Gives how many.
    // Also resets the ring when its head is not the one this reader keeps (its header was
    // written over). Only the reader calls it, between its reads.
    std::uint32_t repairAhead();

    // Releases the messages read since the last release, if any.
    void release();

    // Count of messages between head and tail (a claimed, unpublished one counts as one) and the
    // size of the oldest (kSlotPayload while it is still being written).
    void info(std::uint32_t& count, std::uint32_t& nextSize);

    // Copies the oldest published message after those read and not yet released (up to `size`
    // bytes); -1 when none is ready. The message is released at the next call of release (info
    // and ready release first).
    std::int32_t read(void* buffer, std::uint32_t size);
    // The sentAt of the message the last read gave (0: not said).
    std::uint32_t sentAt() const { return sentAt_; }

    // True when the oldest message is published (or a claimed slot is due to be skipped).
    bool ready();

    // The oldest position not yet released: it only grows while the ring is not reset.
    std::uint64_t head() const { return head_; }
    // The position after the messages read (and the slots skipped) since the last release.
    std::uint64_t readPosition() const { return head_ + pending_; }
    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t damaged() const { return damaged_; }
    // Messages the ring lost since this reader took it: damaged slots skipped, and what waited at
    // the last look before a reset.
    std::uint64_t lost() const { return lost_; }

  private:
    bool resetRing(const char* why);
    void indexesOutOfRange();
    std::uint32_t repairFrom(std::uint64_t last);
    void skip(std::uint64_t slots, bool damagedSlot);
    std::uint64_t tail() const;

    RingView ring_{};
    std::uint64_t head_ = 0;
    std::uint64_t pending_ = 0;       // slots of the messages read, not yet released
    std::uint64_t stuckAt_ = ~std::uint64_t{0};
    std::uint64_t stuckSince_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t damaged_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t lastTail_ = 0;  // the tail at the last sane look
    std::uint32_t sentAt_ = 0;
};

}  // namespace kervale::platform::posix
