/*
 * Decompresses a zlib or gzip body from a source stream on demand. Read refills a 64 KiB input
 * buffer from the source whenever zlib has used it up, and inflates into the caller's buffer. The
 * stream only moves forward: its position counts decompressed bytes returned, and Seek answers
 * only the current-position query.
 */
#include "inflate_stream.h"

#include <climits>

#include <quorvel/rtl/exceptions.h>

namespace Cindral::Detail {

TInflateStream::TInflateStream(Rtl::TStream& Source) : FSource(Source), FInput(new Bytef[InputSize]) {
    // 15 window bits plus 32: accept both the zlib and the gzip wrapper.
    if (inflateInit2(&FZ, 15 + 32) != Z_OK) throw Rtl::EZDecompressionError("Cannot start decompression");
}

TInflateStream::~TInflateStream() { inflateEnd(&FZ); }

std::int64_t TInflateStream::Read(void* Buffer, std::int64_t Count) {
    if (FEnded || Count <= 0) return 0;
    FZ.next_out = static_cast<Bytef*>(Buffer);
    // zlib counts in uInt, so a request larger than UINT_MAX is only partly served.
    FZ.avail_out = static_cast<uInt>(std::min<std::int64_t>(Count, UINT_MAX));
    const uInt Wanted = FZ.avail_out;
    // Loops until at least one byte is produced, the data ends, or an error is thrown, so a Read
    // can return fewer bytes than asked.
    while (FZ.avail_out == Wanted) {
        if (FZ.avail_in == 0 && !FSourceEnded) {
            const std::int64_t N = FSource.Read(FInput.get(), InputSize);
            // A source read of 0 or less marks the input as ended; avail_in is then 0, and inflate
            // can still flush what it holds.
            if (N <= 0) FSourceEnded = true;
            FZ.next_in = FInput.get();
            FZ.avail_in = static_cast<uInt>(std::max<std::int64_t>(N, 0));
        }
        const int Rc = inflate(&FZ, Z_NO_FLUSH);
        // After the end marker, later Reads return 0 even if the source holds more bytes.
        if (Rc == Z_STREAM_END) {
            FEnded = true;
            break;
        }
        // Z_BUF_ERROR with no input left and none to come means the data stopped before its end
        // marker; otherwise it only means more input is needed.
        if (Rc == Z_BUF_ERROR && FSourceEnded && FZ.avail_in == 0)
            throw Rtl::EZDecompressionError("The compressed data ends early");
        if (Rc != Z_OK && Rc != Z_BUF_ERROR)
            throw Rtl::EZDecompressionError(std::string("Invalid compressed data: ") + (FZ.msg ? FZ.msg : "error"));
    }
    const std::int64_t Got = Wanted - FZ.avail_out;
    FPosition += Got;
    return Got;
}

std::int64_t TInflateStream::Write(const void*, std::int64_t) {
    throw Rtl::EStreamError("A decompression stream cannot be written");
}

std::int64_t TInflateStream::Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) {
    if (Offset == 0 && Origin == Rtl::soCurrent) return FPosition;
    throw Rtl::EStreamError("A decompression stream cannot seek");
}

}  // namespace Cindral::Detail
