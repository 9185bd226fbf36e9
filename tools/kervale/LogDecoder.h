// Decodes a log file of the log server into header blocks and records.
//
// The file is never trusted: any bytes decode as far as they go, and what cannot be decoded is
// reported as damage with its position, never thrown, never read past the bytes given. Records
// are read by the record line's description (logserver/RecordLine.h) and found by their length,
// not by line: a record line states its data length, so wrapped pieces are joined back by their
// fixed width, an LF of the text (stored as CR LF) is a character of the data, and data holding
// line ends or text that looks like a record line stays data.
//
// The decoder is incremental: bytes are fed as they are read (a whole file, or what a follower
// finds appended). Only whole items are consumed; an item cut by the end of the bytes given waits
// for more, unless the caller says that the end of the file has been reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kervale::tools {

struct Tally {
    std::string unit;  // without the tally line's left padding
    std::uint32_t count = 0;
};

// The full header of a new log, or the start block appended when the server begins a new life
// on an existing log (no machine section, no totals).
struct HeaderBlock {
    bool full = false;
    std::uint64_t offset = 0;  // of the banner line
    std::uint64_t line = 0;    // 1-based
    std::string banner;
    std::string started;                     // the time text after "Inicio do Log:"
    bool machineKnown = false;               // false: "NAO EXISTE:" (or not a full header)
    std::vector<std::string> machine;        // "key=value" lines
    std::vector<std::string> configuration;  // the lines of the settings in force
    std::vector<Tally> tallies;              // full header only, as the block holds them now
};

struct Record {
    std::uint64_t offset = 0;  // of the first piece
    std::uint64_t line = 0;    // physical line of the first piece, 1-based
    int pieces = 1;            // physical lines the record takes (an LF of its data starts one too)
    unsigned type = 0;
    unsigned level = 0;
    std::string unit;  // without padding
    unsigned amount = 0;
    unsigned code1 = 0;
    unsigned code2 = 0;
    unsigned value1 = 0;
    unsigned value2 = 0;
    unsigned repeats = 0;  // repetitions beyond the tenth, counted by collapse updates
    std::string label;     // without padding
    std::string stamp;     // "dd/mm/yyyy hh:mm:ss", local time of the record
    unsigned dataLength = 0;  // as the line states it
    std::string data;         // the pieces joined; hex digits for binary data
    bool complete = true;     // false: damaged or cut short, decoded as far as it went
};

struct Damage {
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    std::string reason;
};

class DecoderSink {
  public:
    virtual ~DecoderSink() = default;
    virtual void header(const HeaderBlock&) {}
    virtual void record(const Record&) {}
    virtual void damage(const Damage&) {}
};

class LogDecoder {
  public:
    // Decodes `bytes`, which continue the file at offset(). Gives how many of them were consumed;
    // the caller keeps the rest and passes it again, followed by what it reads next. With atEnd
    // the bytes reach the end of the file and everything is consumed: a cut item is decoded as far
    // as it goes and reported.
    std::size_t decode(std::string_view bytes, bool atEnd, DecoderSink& sink);

    // Position in the file and physical line (1-based) of the first byte not consumed yet.
    std::uint64_t offset() const { return offset_; }
    std::uint64_t line() const { return line_; }

  private:
    enum class State {
        records, startLine, blank, section, machine, configuration, heading, tallyBlock
    };
    enum class Step { consumed, needMore };

    Step step(std::string_view rest, bool atEnd, DecoderSink& sink, std::size_t& used);
    Step recordAt(std::string_view rest, bool atEnd, DecoderSink& sink, std::size_t& used);
    Step tallyBlockAt(std::string_view rest, bool atEnd, DecoderSink& sink, std::size_t& used);
    void endBlock(DecoderSink& sink);
    void damage(DecoderSink& sink, std::uint64_t lineOffset, std::uint64_t line, std::string reason);

    State state_ = State::records;
    HeaderBlock block_;
    std::string head_;    // the buffers of a record's characters, kept from record to record
    std::string pieces_;
    std::string whole_;
    std::uint64_t offset_ = 0;
    std::uint64_t line_ = 1;
};

// Decodes the head of a record line (RecordLine.h: type to data length) from the bytes where the
// line begins, as the log stores them, into `out`. False, with `out` unchanged, when the bytes are
// too few or do not have the form of one.
bool parseRecordHead(std::string_view bytes, Record& out);

// Names of levels and of the fields that a rejection record lists.
const char* levelName(unsigned level);            // "event0" ... "fault2", "rejection", "unknown"
std::vector<std::string> rejectedFields(std::string_view data);  // "02 04" -> {"level", "amount"}

// A record's time stamp, or a header's time text, as ISO 8601 with the UTC offset that this
// machine's time zone gives for that local time ("2026-12-11T10:17:45+01:00"); "" when the text is
// not a valid time.
std::string isoTimeFromStamp(std::string_view stamp);
std::string isoTimeFromTimeText(std::string_view text);

}  // namespace kervale::tools
