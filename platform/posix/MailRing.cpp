#include "posix/MailRing.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "CallFrame.h"
#include "Diagnostics.h"

namespace kervale::platform::posix {

namespace {

std::atomic_ref<std::uint64_t> seqOf(RingSlot& slot) { return shared(slot.seq); }

void futexWake(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A short pause of a producer that waits for room: a few yields, then sleeps of 100 µs.
void pause(unsigned& rounds) {
    if (++rounds < 16) {
        ::sched_yield();
        return;
    }
    const timespec wait{0, 100000};
    ::nanosleep(&wait, nullptr);
}

// The coarse clock is read in user space (vDSO), and it is the clock of time(): a message handed
// over is given the second that a server converting it at once would have stamped.
std::uint32_t wallClockSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || now.tv_sec <= 0 ||
        now.tv_sec > static_cast<time_t>(UINT32_MAX))
        return 0;
    return static_cast<std::uint32_t>(now.tv_sec);
}

}  // namespace

RingView ringAt(void* memory, std::uint32_t slots) {
    RingView view;
    view.slotCount = slots;
    view.header = static_cast<RingHeader*>(memory);
    view.note = static_cast<unsigned char*>(memory) + kRingNoteOffset;
    view.slots = reinterpret_cast<RingSlot*>(static_cast<unsigned char*>(memory) + kRingSlotsOffset);
    return view;
}

std::uint64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

bool ringGeometryMatches(const RingView& ring) {
    RingHeader& h = *ring.header;
    return shared(h.magic).load(std::memory_order_acquire) == kRingMagic &&
           shared(h.version).load(std::memory_order_relaxed) == kRingVersion &&
           shared(h.slotCount).load(std::memory_order_relaxed) == ring.slotCount &&
           shared(h.slotSize).load(std::memory_order_relaxed) == sizeof(RingSlot);
}

void stampGeometry(const RingView& ring) {
    RingHeader& h = *ring.header;
    shared(h.version).store(kRingVersion, std::memory_order_relaxed);
    shared(h.slotCount).store(ring.slotCount, std::memory_order_relaxed);
    shared(h.slotSize).store(static_cast<std::uint32_t>(sizeof(RingSlot)), std::memory_order_relaxed);
    shared(h.magic).store(kRingMagic, std::memory_order_release);
}

void initialiseRing(const RingView& ring) {
    RingHeader& h = *ring.header;
    std::memset(static_cast<void*>(&h), 0, sizeof h);
    std::memset(ring.note, 0, kRingNoteBytes);
    for (std::uint64_t p = 0; p < ring.slotCount; ++p) {
        std::memset(static_cast<void*>(&ring.slot(p)), 0, sizeof(RingSlot));
        seqOf(ring.slot(p)).store(p, std::memory_order_relaxed);
    }
    stampGeometry(ring);
}

std::uint32_t ownerThread(const LiveHeader& live) {
    // The robust mutex's lock word holds its owner's thread id; the kernel clears the id (and
    // sets FUTEX_OWNER_DIED) when that thread dies.
    const int word = shared(const_cast<int&>(live.owner.__data.__lock)).load(std::memory_order_acquire);
    return static_cast<std::uint32_t>(word) & FUTEX_TID_MASK;
}

void wakeReader(const RingView& ring, bool always, std::uint64_t nowMs) {
    RingHeader& h = *ring.header;
    if (!always && shared(h.sleeping).load(std::memory_order_relaxed) == 0) {
        // Awake, by its word. Its heartbeat says whether it really is: one that has stopped beating
        // is woken all the same (a word written over must not leave it asleep with messages).
        const std::uint64_t beat = shared(h.heartbeatMs).load(std::memory_order_relaxed);
        const std::uint64_t now = nowMs != 0 ? nowMs : monotonicMs();
        if (now < beat || now - beat <= kReaderBeatMs) return;
    } else if (!always && shared(h.sleeping).exchange(0) == 0) {
        return;  // another producer wakes it
    }
    shared(h.sleeping).store(0, std::memory_order_relaxed);
    shared(h.wake).fetch_add(1);
    futexWake(&h.wake);
}

namespace {

// What a slot at the tail (position p) holds for a producer: free, a message of the previous lap
// still in it (the ring is full), or anything else, which is damage unless the tail has moved
// since it was read (another producer claimed p meanwhile).
enum class SlotState { free, full, other };

SlotState stateAt(const RingView& ring, std::uint64_t p) {
    const std::uint64_t s = seqOf(ring.slot(p)).load(std::memory_order_acquire);
    if (s == p) return SlotState::free;
    const std::uint64_t lap = p - ring.slotCount;
    if (s == lap || s == lap + 1 || s == lap + kSkipped) return SlotState::full;
    return SlotState::other;
}

}  // namespace

Claim produce(const RingView& ring, const void* data, std::uint32_t size, const ProducerBounds& bounds) {
    if (size > kMaxMessageBytes || (data == nullptr && size > 0)) return Claim::tooLong;
    RingHeader& h = *ring.header;
    const std::uint64_t n = slotsFor(size);
    if (n > ring.slotCount) return Claim::tooLong;
    std::uint64_t deadline = 0;
    unsigned rounds = 0;
    std::uint64_t position = 0;
    bool reported = false;
    for (std::uint64_t attempt = 0;; ++attempt) {
        const std::uint64_t tail = shared(h.tail).load(std::memory_order_acquire);
        if ((tail & kSealedBit) != 0) return Claim::sealed;
        bool behind = false;  // a slot still holds a message of the previous lap: full
        bool other = false;
        for (std::uint64_t i = 0; i < n; ++i) {
            const SlotState state = stateAt(ring, tail + i);
            if (state == SlotState::full) behind = true;
            if (state == SlotState::other) other = true;
        }
        if (!behind && !other) {
            std::uint64_t seen = tail;
            if (shared(h.tail).compare_exchange_weak(seen, tail + n, std::memory_order_acq_rel)) {
                position = tail;
                break;
            }
            continue;
        }
        // A slot in another state: normally another producer has claimed it since the tail was
        // read, and looking again succeeds at once. Otherwise (the tail still reads the same: the
        // claim and the publish that the slot would show come after it) the slot is damaged.
        const bool damaged = other && shared(h.tail).load(std::memory_order_acquire) == tail;
        if (other && !damaged && (attempt & 255) != 255) continue;
        if (damaged) {
            if (shared(h.damagedTail).load(std::memory_order_relaxed) == tail + 1) return Claim::damaged;
            if (!reported) {
                reported = true;
                shared(h.repairWanted).store(1, std::memory_order_relaxed);
                wakeReader(ring, true);
                diagnostic("mail ring: a slot at its tail (position %llu) is damaged: its reader "
                           "is asked to repair it", static_cast<unsigned long long>(tail));
            }
        }
        const std::uint64_t head = shared(h.head).load(std::memory_order_acquire);
        if (behind && !damaged && shared(h.stalledHead).load(std::memory_order_relaxed) == head + 1)
            return Claim::full;
        const std::uint64_t now = monotonicMs();
        if (deadline == 0) {
            deadline = now + callTimeLeft(bounds.fullWaitMs);
        } else if (now >= deadline) {
            if (damaged) {
                shared(h.damagedTail).store(tail + 1, std::memory_order_relaxed);
                return Claim::damaged;
            }
            if (behind) shared(h.stalledHead).store(head + 1, std::memory_order_relaxed);
            return Claim::full;
        }
        if (behind || damaged) {
            // A full ring: its reader is behind, also one that looks only now and then.
            if (behind && (rounds & 15) == 0) wakeReader(ring, true);
            pause(rounds);
        }
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::uint32_t sentAt = wallClockSeconds();
    for (std::uint64_t i = 0; i < n; ++i) {
        RingSlot& slot = ring.slot(position + i);
        const std::uint32_t offset = static_cast<std::uint32_t>(i) * kSlotPayload;
        const std::uint32_t chunk = std::min(kSlotPayload, size - std::min(size, offset));
        if (chunk != 0) std::memcpy(slot.data, bytes + offset, chunk);
        slot.size = i == 0 ? size : 0;
        slot.sentAt = i == 0 ? sentAt : 0;
    }
    bool lost = false;
    for (std::uint64_t i = n; i-- > 0;) {  // the first slot last: the reader starts from it
        std::uint64_t expected = position + i;
        if (!seqOf(ring.slot(position + i)).compare_exchange_strong(expected, position + i + 1,
                                                                    std::memory_order_acq_rel))
            lost = true;  // the reader took the slot for an abandoned one
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);  // publish, then look at `sleeping`
    // A reader that looks only now and then (a server polling while messages come) is woken by
    // the one message that fills the ring's first half, so that a burst never waits for its look.
    const std::uint64_t head = shared(h.head).load(std::memory_order_relaxed);
    const std::uint64_t half = ring.slotCount / 2;
    const bool fillsHalf = position - head < half && position + n - head >= half;
    wakeReader(ring, fillsHalf, deadline == 0 ? bounds.nowMs : 0);
    return lost ? Claim::lost : Claim::written;
}

// ---- reader ---------------------------------------------------------------------------------

std::uint64_t RingReader::tail() const {
    return shared(ring_.header->tail).load(std::memory_order_acquire) & ~kSealedBit;
}

bool RingReader::resetRing(const char* why) {
    RingHeader& h = *ring_.header;
    const std::uint64_t base = 0;  // not the tail: it may be anything, up to the seal bit
    diagnostic("mail ring reset (%s): messages waiting in it are dropped", why);
    // What waited at the last sane look is what is known lost (a tail read now may be anything).
    if (lastTail_ > head_ && lastTail_ - head_ <= ring_.slotCount) lost_ += lastTail_ - head_;
    // What the note says of the messages no longer holds.
    std::memset(ring_.note, 0, kRingNoteBytes);
    for (std::uint64_t i = 0; i < ring_.slotCount; ++i) seqOf(ring_.slot(base + i)).store(base + i);
    shared(h.head).store(base);
    shared(h.stalledHead).store(0);
    shared(h.damagedTail).store(0);
    shared(h.repairWanted).store(0);
    shared(h.tail).store(base);
    head_ = base;
    lastTail_ = base;
    pending_ = 0;
    stuckAt_ = ~std::uint64_t{0};
    ++damaged_;
    return false;
}

bool RingReader::adopt(const RingView& ring) {
    ring_ = ring;
    pending_ = 0;
    stuckAt_ = ~std::uint64_t{0};
    std::uint64_t head = shared(ring.header->head).load(std::memory_order_acquire);
    const std::uint64_t last = tail();
    head_ = head;
    lastTail_ = head;
    if (last - head > ring.slotCount || head > (kSealedBit >> 1)) return resetRing("indexes out of range");
    lastTail_ = last;
    for (std::uint64_t p = head; p < last; ++p) {
        const std::uint64_t s = seqOf(ring.slot(p)).load(std::memory_order_acquire);
        if (s != p && s != p + 1 && s != p + kSkipped) return resetRing("slot state out of range");
    }
    repairFrom(last);
    return true;
}

void RingReader::indexesOutOfRange() {
    // A header that reads as a new ring's: the file lost its content and got its size back (the
    // server's watch may not have said so yet). Taken over again, what producers wrote since is
    // kept; anything else cannot be trusted.
    if (shared(ring_.header->head).load(std::memory_order_acquire) == 0 && tail() <= ring_.slotCount)
        restart();
    else
        resetRing("indexes out of range");
}

void RingReader::restart() {
    if (!ring_) return;
    // What waited at the last look is gone with the file's old content.
    if (lastTail_ > head_ && lastTail_ - head_ <= ring_.slotCount) lost_ += lastTail_ - head_;
    adopt(ring_);
}

std::uint32_t RingReader::repairFrom(std::uint64_t last) {
    // Every slot from the tail to a lap past the head has been released: it reads free, or, when
    // a reader's release was cut short after its commit, as released by the last lap's reader.
    // Anything else was written over, unless a producer has claimed the slot since the tail was
    // read (it never claims one that does not read free, so nobody else changes it meanwhile).
    std::uint32_t repaired = 0;
    const std::uint64_t slots = ring_.slotCount;
    for (std::uint64_t p = last; p < head_ + slots; ++p) {
        std::uint64_t s = seqOf(ring_.slot(p)).load(std::memory_order_acquire);
        if (s == p) continue;
        if (p < tail()) continue;
        const bool cutShort = s == p - slots + 1 || s == p - slots + kSkipped;
        if (seqOf(ring_.slot(p)).compare_exchange_strong(s, p, std::memory_order_acq_rel) && !cutShort)
            ++repaired;
    }
    if (repaired != 0) {
        damaged_ += repaired;
        diagnostic("mail ring: %u damaged slots ahead of its tail repaired", repaired);
    }
    return repaired;
}

std::uint32_t RingReader::repairAhead() {
    if (!ring_) return 0;
    RingHeader& h = *ring_.header;
    shared(h.repairWanted).store(0, std::memory_order_relaxed);
    // Only this reader moves the head: another value there was written from outside, and the
    // tail and slots beside it cannot be trusted either.
    if (shared(h.head).load(std::memory_order_acquire) != head_) {
        resetRing("its header was written over");
        return 0;
    }
    const std::uint64_t last = tail();
    if (last - head_ > ring_.slotCount) {
        resetRing("indexes out of range");
        return 0;
    }
    const std::uint32_t repaired = repairFrom(last);
    shared(h.damagedTail).store(0, std::memory_order_relaxed);
    return repaired;
}

void RingReader::skip(std::uint64_t slots, bool damagedSlot) {
    // The skipped slots follow the messages read, whose work may not be stored yet: they are
    // marked now (a late writer's publish fails) and leave the ring with those messages, at the
    // next release. A reader that dies before leaves the mark to the next one, who passes over.
    const std::uint64_t at = head_ + pending_;
    for (std::uint64_t i = 0; i < slots; ++i)
        seqOf(ring_.slot(at + i)).store(at + i + kSkipped, std::memory_order_release);
    pending_ += slots;
    stuckAt_ = ~std::uint64_t{0};
    if (damagedSlot) {
        ++damaged_;
        ++lost_;
        diagnostic("mail ring: a damaged slot was skipped (its message, if it held one, is lost)");
    } else {
        ++skipped_;
        diagnostic("mail ring: a slot left unfinished by its writer was skipped");
    }
}

void RingReader::release() {
    if (pending_ == 0 || !ring_) return;
    // The head first: once it has moved, the messages are released whatever happens to this
    // reader before the slots are freed (the next one frees them, see adopt).
    const std::uint64_t from = head_;
    head_ += pending_;
    pending_ = 0;
    shared(ring_.header->head).store(head_, std::memory_order_release);
    for (std::uint64_t p = from; p < head_; ++p) {
        // A producer that does not write the time leaves 0 here, never a time of the last lap.
        shared(ring_.slot(p).sentAt).store(0, std::memory_order_relaxed);
        seqOf(ring_.slot(p)).store(p + ring_.slotCount, std::memory_order_release);
    }
}

void RingReader::info(std::uint32_t& count, std::uint32_t& nextSize) {
    count = 0;
    nextSize = 0;
    if (!ring_) return;
    release();
    const std::uint64_t last = tail();
    if (last - head_ > ring_.slotCount) {
        indexesOutOfRange();
        return;
    }
    lastTail_ = last;
    for (std::uint64_t p = head_; p < last;) {
        const std::uint64_t s = seqOf(ring_.slot(p)).load(std::memory_order_acquire);
        std::uint64_t n = 1;
        std::uint32_t size = kSlotPayload;  // still being written: its size is not known yet
        if (s == p + 1) {
            size = shared(ring_.slot(p).size).load(std::memory_order_relaxed);
            const std::uint64_t wanted = slotsFor(size);
            if (size <= kMaxMessageBytes && wanted <= last - p) n = wanted;
        }
        if (count == 0) nextSize = std::min(size, kMaxMessageBytes);
        ++count;
        p += n;
    }
}

bool RingReader::ready() {
    if (!ring_) return false;
    release();
    const std::uint64_t last = tail();
    if (last == head_) return false;
    if (last - head_ > ring_.slotCount) return true;  // read resets it
    const std::uint64_t s = seqOf(ring_.slot(head_)).load(std::memory_order_acquire);
    if (s != head_) return true;  // published, or damaged (read skips it)
    return stuckAt_ == head_ && monotonicMs() - stuckSince_ >= kSkipAfterMs;
}

std::int32_t RingReader::read(void* buffer, std::uint32_t size) {
    if (!ring_) return -1;
    for (;;) {
        // After the messages read and not yet released.
        const std::uint64_t at = head_ + pending_;
        const std::uint64_t last = tail();
        if (last - head_ > ring_.slotCount || at > last) {
            indexesOutOfRange();
            return -1;
        }
        if (last == at) return -1;
        RingSlot& first = ring_.slot(at);
        const std::uint64_t s = seqOf(first).load(std::memory_order_acquire);
        if (s == at + kSkipped) {  // skipped by a reader that died before its release
            pending_ += 1;
            continue;
        }
        if (s != at && s != at + 1) {
            skip(1, true);
            continue;
        }
        std::uint64_t n = 1;
        std::uint32_t whole = 0;
        if (s == at + 1) {
            whole = shared(first.size).load(std::memory_order_relaxed);
            n = slotsFor(whole);
            if (whole > kMaxMessageBytes || n > last - at) {
                skip(1, true);
                continue;
            }
        }
        // Every slot of the message must be published; a claimed one that stays unpublished
        // past the bound belongs to a writer that died, and the message is skipped.
        bool published = s == at + 1;
        bool damagedSlot = false;
        for (std::uint64_t i = 1; i < n && published; ++i) {
            const std::uint64_t si = seqOf(ring_.slot(at + i)).load(std::memory_order_acquire);
            if (si != at + i + 1) published = false;
            if (si != at + i + 1 && si != at + i) damagedSlot = true;
        }
        if (damagedSlot) {
            skip(n, true);
            continue;
        }
        if (!published) {
            const std::uint64_t now = monotonicMs();
            if (stuckAt_ != at) {
                stuckAt_ = at;
                stuckSince_ = now;
                return -1;
            }
            if (now - stuckSince_ < kSkipAfterMs) return -1;
            if (n == 1) {
                // A writer that publishes meanwhile wins; one that publishes later fails and
                // sends its message again.
                std::uint64_t expected = at;
                if (!seqOf(first).compare_exchange_strong(expected, at + kSkipped)) continue;
            }
            skip(n, false);
            continue;
        }
        const std::uint32_t copied = std::min(whole, size);
        unsigned char* out = static_cast<unsigned char*>(buffer);
        for (std::uint32_t offset = 0, i = 0; offset < copied; offset += kSlotPayload, ++i)
            std::memcpy(out + offset, ring_.slot(at + i).data, std::min(kSlotPayload, copied - offset));
        sentAt_ = shared(first.sentAt).load(std::memory_order_relaxed);
        pending_ += n;
        stuckAt_ = ~std::uint64_t{0};
        return static_cast<std::int32_t>(copied);
    }
}

}  // namespace kervale::platform::posix
