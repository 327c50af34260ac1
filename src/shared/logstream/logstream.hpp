#pragma once

// The live log printer: reads the tail frames of a job's log stream from a WebSocket on a task
// of its own and prints every line with its time and labels on the process's standard output.
//
//   auto streamer = logstream::NewLokiStreamer(printer, std::nullopt);
//   Err err = streamer.Run(ctx, *connection);
//   connection->Close();  // ends the reader's pending read
//   streamer.Wait();      // before the connection goes away

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/context/context.hpp"
#include "lib/context/task.hpp"
#include "lib/errors/errors.hpp"
#include "lib/log/log.hpp"
#include "lib/net/net.hpp"
#include "lib/outstream/outstream.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/printer/printer.hpp"

namespace zelkora::logstream {

// The element type of the printer that `job logs` builds; only its styler is used.
struct Stream {};

// One value pair of a stream: the timestamp text (nanoseconds since the epoch) and the line.
struct LokiValue {
    std::string Timestamp;
    std::string Line;
};

struct LokiStream {
    std::map<std::string, std::string> Stream;  // the labels
    std::vector<LokiValue> Values;
};

// One tail frame.
struct LokiTailMessage {
    std::vector<LokiStream> Streams;
    // Read and ignored: taken as they were sent, so that no value they hold can cost the frame.
    std::vector<codec::RawJSON> DroppedEntries;
};

// Made for one connection; neither moved nor reused once Run has started.
class LokiStreamer {
public:
    LokiStreamer(printer::Printer<Stream> pntr, log::Logger logger);
    ~LokiStreamer();
    LokiStreamer(LokiStreamer&&) = default;
    LokiStreamer& operator=(LokiStreamer&&) = delete;

    // Prints the stream until the context ends (a close frame with 1000 is sent; no error),
    // the peer closes with 1000 or 1001 (no error), a read fails (that failure) or a line
    // cannot be written (the connection is closed with 1000; no error for a closed pipe, the
    // write failure otherwise). Returns without waiting for the reading task.
    Err Run(const context::Context& ctx, net::WebSocket& connection);
    // Joins the reading task; close the connection first so that its pending read ends. A
    // task held in a write to a terminal that nobody reads after the context ended ends the
    // process with status 0, the status of an interrupted stream (outstream::JoinOrExit).
    void Wait();

    // Prints one frame, one write per line; a malformed frame is logged and skipped. Returns
    // the first write failure.
    Err printFrame(std::string_view bytes);
    // "{name=\"value\", ...}" with the names in ascending order and styled blue.
    std::string formatLabels(const std::map<std::string, std::string>& labels) const;

private:
    // The frame, or nothing (logged) when it is malformed.
    std::optional<LokiTailMessage> decodeFrame(std::string_view bytes);
    Err printMessage(const LokiTailMessage& frame);

    printer::Printer<Stream> pntr;
    log::Logger logger;
    // Reports a closed pipe, unlike outstream::Stdout(): the stream must end when its reader
    // goes away.
    outstream::FdWriter out_;
    context::Task reader_;
};

// Without a logger, the process-wide default logger as it stands now.
LokiStreamer NewLokiStreamer(printer::Printer<Stream> printer, std::optional<log::Logger> logger);

// "" is the zero time; a text of decimal digits is that many nanoseconds after the epoch, in
// UTC. Any other text, or a count beyond 64 bits, gives nothing.
std::optional<timefmt::Time> parseLokiTimestamp(std::string_view text);

}  // namespace zelkora::logstream

namespace zelkora::codec {

// A value pair is a JSON array whose first two elements are texts; missing ones are empty,
// later ones are ignored whatever they hold. Any other shape fails.
template <>
struct Codec<logstream::LokiValue> {
    static Node Encode(const logstream::LokiValue& v, Format f);
    static errors::Result<void> Decode(const Node& n, logstream::LokiValue& out, Format f,
                                       const DecodeOptions& o);
    // Straight from the text, without a tree: a log line costs one copy of itself. Only an
    // array is read so; any other shape is left to Decode.
    static bool Read(detail::JSONReader& r, logstream::LokiValue& out, const DecodeOptions& o);
    static bool IsEmpty(const logstream::LokiValue& v) {
        return v.Timestamp.empty() && v.Line.empty();
    }
};

template <>
struct Record<logstream::LokiStream> {
    using T = logstream::LokiStream;
    static constexpr auto fields = std::tuple{
        field("Stream", &T::Stream).json("stream"),
        field("Values", &T::Values).json("values"),
    };
};

template <>
struct Record<logstream::LokiTailMessage> {
    using T = logstream::LokiTailMessage;
    static constexpr auto fields = std::tuple{
        field("Streams", &T::Streams).json("streams"),
        field("DroppedEntries", &T::DroppedEntries).json("dropped_entries"),
    };
};

}  // namespace zelkora::codec
