// Tail frames of the live log stream: the frame decoder and the printer of `job logs`, styled
// or plain (the first byte's low bit), writing to standard output, which the target points at
// a file in memory. Properties: a frame is never a write failure, and every decoded line
// appears in what was printed, each value ending its own line.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fuzz/fuzz.hpp"
#include "lib/log/log.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/logstream/logstream.hpp"
#include "shared/printer/printer.hpp"

namespace {

using namespace zelkora;

// What the printer wrote on standard output since the last call, which empties it.
std::string TakeOutput() {
    off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(std::max<off_t>(end, 0)), '\0');
    ssize_t got = text.empty() ? 0 : ::pread(STDOUT_FILENO, text.data(), text.size(), 0);
    text.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    FUZZ_CHECK(::ftruncate(STDOUT_FILENO, 0) == 0);
    ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int fd = ::memfd_create("stdout", 0);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        std::perror("memfd for standard output");
        std::abort();
    }
    ::close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view frame = fuzz::Text(data + 1, size - 1);
    bool noStyle = (data[0] & 1) != 0;

    outstream::StringWriter unused;
    auto streamer = logstream::NewLokiStreamer(
        printer::Printer<logstream::Stream>(unused, "table", noStyle, false, false, false),
        log::New({log::WithLevelValue(log::Level::Error)}));
    (void)TakeOutput();
    FUZZ_CHECK(streamer.printFrame(frame) == nullptr);
    std::string printed = TakeOutput();

    auto decoded = codec::FromJSON<logstream::LokiTailMessage>(frame);
    size_t lines = 0;
    if (decoded) {
        for (const auto& stream : decoded->Streams) {
            for (const auto& value : stream.Values) {
                FUZZ_CHECK(printed.find(value.Line) != std::string::npos);
                lines +=
                    1 + static_cast<size_t>(std::count(value.Line.begin(), value.Line.end(), '\n'));
                if (auto t = logstream::parseLokiTimestamp(value.Timestamp)) {
                    FUZZ_CHECK(!timefmt::FormatRFC3339(*t).empty());
                }
            }
        }
    }
    // Labels and unreadable timestamps are printed as sent and may add line feeds of their own.
    FUZZ_CHECK(static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n')) >= lines);
    FUZZ_CHECK(unused.str().empty());
    return 0;
}
