#include "Repetition.h"

#include <limits>

namespace kervale {

namespace {

constexpr std::int16_t kMaxRepeatCount = std::numeric_limits<std::int16_t>::max();

bool isEventLevel(std::uint8_t level) { return level <= 2; }

bool isFaultLevel(std::uint8_t level) {
    return level == 0x81 || level == 0x82 || level == kLevelRejection;
}

// The 16-bit count cannot take another repetition. Wrapping would print a negative count as a
// huge `repeats`, and saturating would hide repetitions, so the record gets a full line of its own
// instead, and the count restarts at the threshold: the next repetition collapses onto this new
// line with repeats 1. Each line then counts exactly the repetitions it stands for.
LineWriteResult restartCount(ServerState& state, LogRecord& record) {
    record.repeats = 0;
    const LineWriteResult result = writeLine(state, record, LineForm::full);
    if (result == LineWriteResult::ok) state.area->repeatCount = kRepeatThreshold;
    return result;
}

LineWriteResult collapse(ServerState& state, LogRecord& record) {
    record.repeats = static_cast<std::uint16_t>(state.area->repeatCount - kRepeatThreshold);
    return writeLine(state, record, LineForm::collapseUpdate);
}

// A full line that starts a new count.
LineWriteResult writeCounted(ServerState& state, LogRecord& record) {
    const LineWriteResult result = writeLine(state, record, LineForm::full);
    if (result == LineWriteResult::ok) state.area->repeatCount = 0;
    return result;
}

}  // namespace

bool queuesEqual(ServerState& state) {
    SharedArea& area = *state.area;
    const std::int16_t pending = area.pendingQueue.count;
    const std::int16_t flushed = area.flushedQueue.count;
    if (pending == 0) return flushed == 0;
    if (pending != flushed) return false;

    // One scan of each queue side by side, oldest with oldest.
    std::int16_t pendingAt = -1, flushedAt = -1;
    const bool firstPending = peekFirst(area, QueueId::pending, pendingAt, state.pendingScratch);
    const bool firstFlushed = peekFirst(area, QueueId::flushed, flushedAt, state.flushedScratch);
    if (!firstPending || !firstFlushed) return false;
    while (recordsEqual(state.pendingScratch, state.flushedScratch)) {
        const bool nextPending = peekNext(area, QueueId::pending, pendingAt, state.pendingScratch);
        const bool nextFlushed = peekNext(area, QueueId::flushed, flushedAt, state.flushedScratch);
        if (!nextPending || !nextFlushed) return true;
    }
    return false;
}

LineWriteResult flushPending(ServerState& state) {
    SharedArea& area = *state.area;
    while (dequeue(area, QueueId::flushed, nullptr)) {
    }
    LineWriteResult result = LineWriteResult::ok;
    // Every event is written and moved, also after a failed write.
    while (dequeue(area, QueueId::pending, &state.pendingScratch)) {
        result = writeLine(state, state.pendingScratch, LineForm::full);
        enqueueEvent(area, QueueId::flushed, state.pendingScratch);
    }
    return result;
}

LineWriteResult logDirect(ServerState& state, LogRecord& record) {
    SharedArea& area = *state.area;
    if (recordsEqual(record, area.lastRecord)) {
        if (area.repeatCount >= kMaxRepeatCount) return restartCount(state, record);
        ++area.repeatCount;
        if (area.repeatCount > kRepeatThreshold) return collapse(state, record);
        return writeLine(state, record, LineForm::full);
    }
    copyRecord(area.lastRecord, record);
    return writeCounted(state, record);
}

LineWriteResult handleFault(ServerState& state, LogRecord& record) {
    SharedArea& area = *state.area;
    if (recordsEqual(record, area.lastRecord)) {
        const bool countFull = area.repeatCount >= kMaxRepeatCount;
        if (!countFull) ++area.repeatCount;
        if (area.repeatCount > kRepeatThreshold) {
            // The same fault after the same events as last time: the events are dropped.
            if (queuesEqual(state)) {
                clearPending(area);
                return countFull ? restartCount(state, record) : collapse(state, record);
            }
            const LineWriteResult flushed = flushPending(state);
            if (flushed != LineWriteResult::ok) return flushed;
            return writeCounted(state, record);
        }
        const LineWriteResult flushed = flushPending(state);
        if (flushed != LineWriteResult::ok) return flushed;
        return writeLine(state, record, LineForm::full);
    }
    copyRecord(area.lastRecord, record);
    const LineWriteResult flushed = flushPending(state);
    if (flushed != LineWriteResult::ok) return flushed;
    return writeCounted(state, record);
}

LineWriteResult route(ServerState& state, LogRecord& record) {
    const bool selective = state.area->mode == kModeSelective;
    if (isEventLevel(record.level)) {
        if (!selective) return logDirect(state, record);
        enqueueEvent(*state.area, QueueId::pending, record);
        return LineWriteResult::ok;
    }
    if (isFaultLevel(record.level))
        return selective ? handleFault(state, record) : logDirect(state, record);
    return LineWriteResult::ok;
}

LineWriteResult routeRawCopy(ServerState& state, LogRecord& raw) {
    if (state.area->mode == kModeAll) return logDirect(state, raw);
    if (state.area->mode == kModeSelective) return handleFault(state, raw);
    return LineWriteResult::ok;
}

}  // namespace kervale
