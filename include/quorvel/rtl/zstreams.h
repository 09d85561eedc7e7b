// zlib compression streams (RFC 1950 zlib format by default). TZCompressionStream deflates what
// is written to it into a destination stream as it goes; TZDecompressionStream inflates from a
// source stream piece by piece as it is read, so neither needs the whole data in memory.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Write-only, as TZCompressionStream, but for large outputs: once more than one block (256 KiB)
// was written, helper threads deflate the blocks side by side while the caller fills the next,
// each block primed with the 32 KiB before it, and the caller writes the results to Dest in
// order as one zlib (or raw deflate) stream, at the same level. A smaller output is deflated by
// the caller in Finish, with no thread, exactly as TZCompressionStream would. Only the zlib and
// raw formats are supported. A failure of Dest or of the compression is raised by a later Write
// or by Finish; the destructor finishes the data when Finish was not called, swallowing errors.
class TZThreadedCompressionStream : public TStream {
public:
    explicit TZThreadedCompressionStream(TStream& Dest, int Level = ZDefaultCompression,
                                         int WindowBits = ZWindowBitsZlib);
    ~TZThreadedCompressionStream() override;
    std::string ClassName() const override { return "TZThreadedCompressionStream"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Compresses what is left, writes every block and ends the compressed data. Idempotent.
    void Finish();

private:
    struct TJob;
    void Submit(bool Last);
    // Writes blocks to Dest in order: every finished one at the head, and more, waiting for
    // them, until no more than KeepInFlight are left.
    void WriteFinished(std::size_t KeepInFlight);
    void WriteOut(const void* Data, std::size_t Size);
    void WorkerLoop();
    void StopWorkers() noexcept;

    TStream& FDest;
    int FLevel;
    int FWindowBits;
    std::vector<std::uint8_t> FFilling;     // the block being filled
    std::size_t FFilled = 0;
    std::vector<std::uint8_t> FDictionary;  // the last 32 KiB before FFilling
    std::vector<std::shared_ptr<TJob>> FInFlight;  // submitted, not yet written, oldest first
    std::uint32_t FAdler = 1;
    std::int64_t FWritten = 0;
    bool FHeaderWritten = false;
    bool FFinished = false;
    bool FFailed = false;
    std::mutex FLock;  // guards FQueue, FStop and the jobs' results
    std::condition_variable FWork;  // a job was queued, or stop
    std::condition_variable FDone;  // a job finished
    std::vector<std::shared_ptr<TJob>> FQueue;  // waiting for a helper, oldest first
    bool FStop = false;
    std::vector<std::thread> FWorkers;  // started with the first block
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
