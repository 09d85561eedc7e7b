// zlib compression streams (RFC 1950 zlib format by default). TZCompressionStream deflates what
// is written to it into a destination stream as it goes; TZDecompressionStream inflates from a
// source stream piece by piece as it is read, so neither needs the whole data in memory.
#pragma once

#include <memory>

#include <quorvel/rtl/streams.h>

namespace Rtl {

constexpr int ZDefaultCompression = -1;  // zlib's default level
constexpr int ZWindowBitsZlib = 15;      // zlib format (RFC 1950)
constexpr int ZWindowBitsRaw = -15;      // raw deflate (RFC 1951)

// Write-only: deflates into Dest, which must outlive the stream. Finish() writes the end of the
// compressed data; the destructor calls it when it was not called, but swallows its errors, so
// call Finish() where a failure of Dest (a full disk) must be seen. Read raises EZCompressionError,
// Seek only answers the count of bytes written so far (offset 0 from the current position).
class TZCompressionStream : public TStream {
public:
    explicit TZCompressionStream(TStream& Dest, int Level = ZDefaultCompression,
                                 int WindowBits = ZWindowBitsZlib);
    ~TZCompressionStream() override;
    std::string ClassName() const override { return "TZCompressionStream"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Pushes everything written so far to Dest as a complete deflate block (a sync flush),
    // so the reader can inflate it before more arrives.
    void Flush();
    // Ends the compressed data; later writes raise EZCompressionError. Idempotent.
    void Finish();
    // Compressed bytes given to Dest so far.
    std::int64_t CompressedSize() const;

private:
    struct TState;
    std::unique_ptr<TState> F;
    void Deflate(int FlushMode);
};

// Read-only: inflates from Source (which must outlive the stream), reading Source only as far as
// the caller's reads need. Corrupt data, or a Source that ends before the compressed data does
// (an empty one included), raises EZDecompressionError; bytes after the end of the compressed
// data are left unread in Source when it can seek back. Seek supports asking the position,
// skipping forward, and going back to the start when Source can seek.
class TZDecompressionStream : public TStream {
public:
    explicit TZDecompressionStream(TStream& Source, int WindowBits = ZWindowBitsZlib);
    ~TZDecompressionStream() override;
    std::string ClassName() const override { return "TZDecompressionStream"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

private:
    struct TState;
    std::unique_ptr<TState> F;
    void Restart();
};

// One-shot helpers over byte arrays (zlib format, default level).
TBytes ZCompress(const TBytes& Data);
// Raises EZDecompressionError on corrupt or truncated data.
TBytes ZDecompress(const TBytes& Data);

}  // namespace Rtl
