/*
 * Compresses in parallel into the zlib or raw deflate format. Writes fill a 256 KiB block; each
 * full block becomes a TJob that a pool of helper threads compresses as a raw deflate segment,
 * primed with the last 32 KiB before it and ended with a sync flush, so the segments concatenated
 * form one deflate stream. The writing thread keeps jobs in submission order in FInFlight and
 * writes finished outputs in that order, adding the zlib header before the first and combining
 * per-block Adler-32 sums into the trailer. FQueue and the job results are shared under FLock,
 * with FWork waking helpers and FDone waking the writer. Data that never fills a block is
 * compressed by one ordinary TZCompressionStream without threads.
 */
#include <quorvel/rtl/zstreams.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

// Amount of written data gathered before a block is handed to a helper.
constexpr std::size_t BlockSize = 256 * 1024;
// Only this much of a block's tail can be referenced by the next block's matches, so it is all a
// job keeps as its dictionary.
constexpr std::size_t DictionarySize = 32 * 1024;  // the deflate window

// Between 2 and 4 helpers whatever the hardware reports: an unknown count of 0 gives 2, and 16
// gives 4.
unsigned HelperCount() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// The two bytes that open a zlib stream (RFC 1950) of Level.
void ZlibHeader(int Level, std::uint8_t Out[2]) {
    // Maps Level onto the two-bit level field: 0 and 1 give 0, 2 to 5 give 1, 6 or the default
    // give 2, and 7 to 9 give 3.
    const int Flevel = Level == Z_DEFAULT_COMPRESSION || Level == 6 ? 2 : Level < 2 ? 0 : Level < 6 ? 1 : 3;
    const unsigned Cmf = 0x78;  // deflate, 32 KiB window
    unsigned Flg = static_cast<unsigned>(Flevel) << 6;
    // Makes Cmf*256+Flg a multiple of 31: with field 2, Flg is 128, 30848 % 31 is 3, 28 is added,
    // and the header is 0x78 0x9C.
    Flg += 31 - (Cmf * 256 + Flg) % 31;
    Out[0] = static_cast<std::uint8_t>(Cmf);
    Out[1] = static_cast<std::uint8_t>(Flg);
}

// A raw deflate stream kept by one helper for all its blocks.
class TBlockDeflater {
public:
    // Negative window bits give raw deflate, so a block's output has no header or trailer of its
    // own; the stream writes those once.
    explicit TBlockDeflater(int Level) {
        if (deflateInit2(&FZ, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EZCompressionError("Cannot start compression");
    }
    ~TBlockDeflater() { deflateEnd(&FZ); }
    TBlockDeflater(const TBlockDeflater&) = delete;
    TBlockDeflater& operator=(const TBlockDeflater&) = delete;

    // One block, primed with the bytes before it, ending on a byte boundary (or with the final
    // block when Last).
    std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& Dictionary, const std::vector<std::uint8_t>& Input,
                                      bool Last) {
        // Each block starts from a clean state; the dictionary lets its matches reach back into
        // the preceding block, keeping compression close to that of one stream. The first block
        // has none.
        if (deflateReset(&FZ) != Z_OK) throw EZCompressionError("Cannot restart compression");
        if (!Dictionary.empty() &&
            deflateSetDictionary(&FZ, Dictionary.data(), static_cast<uInt>(Dictionary.size())) != Z_OK)
            throw EZCompressionError("Cannot prime the compression");
        // Starts from deflateBound plus spare bytes for the flush marker and doubles the buffer
        // whenever deflate fills it.
        std::vector<std::uint8_t> Out(deflateBound(&FZ, static_cast<uLong>(Input.size())) + 64);
        FZ.next_in = const_cast<Bytef*>(Input.data());
        FZ.avail_in = static_cast<uInt>(Input.size());
        std::size_t Have = 0;
        for (;;) {
            FZ.next_out = Out.data() + Have;
            FZ.avail_out = static_cast<uInt>(Out.size() - Have);
            // A sync flush ends a middle block byte-aligned and not final, so the next block's
            // output can follow directly; only the last block uses Z_FINISH and carries the
            // final-block bit.
            const int Rc = deflate(&FZ, Last ? Z_FINISH : Z_SYNC_FLUSH);
            if (Rc == Z_STREAM_ERROR) throw EZCompressionError("Error compressing data");
            Have = Out.size() - FZ.avail_out;
            // Done once deflate left room, meaning all output is out, and for the last block only
            // once it reported Z_STREAM_END; otherwise deflate continues after the bytes already
            // in Out.
            if (FZ.avail_out != 0 && (!Last || Rc == Z_STREAM_END)) break;
            Out.resize(Out.size() * 2);
        }
        Out.resize(Have);
        return Out;
    }

private:
    z_stream FZ{};
};

}  // namespace

// One block of input handed to a helper. Size is the block length used for combining checksums;
// Dictionary is a copy of up to 32 KiB that preceded the block.
struct TZThreadedCompressionStream::TJob {
    std::vector<std::uint8_t> Input;
    std::size_t Size = 0;
    std::vector<std::uint8_t> Dictionary;
    bool Last = false;
    // Results, under the stream's lock.
    bool Done = false;
    std::vector<std::uint8_t> Output;
    // 1 is the Adler-32 of empty data.
    std::uint32_t Adler = 1;
    std::exception_ptr Error;
};

// Only the zlib and raw formats are accepted because the stream builds the header and trailer
// itself. No thread starts here; helpers start with the first full block.
TZThreadedCompressionStream::TZThreadedCompressionStream(TStream& Dest, int Level, int WindowBits)
    : FDest(Dest), FLevel(Level), FWindowBits(WindowBits), FFilling(BlockSize) {
    if (WindowBits != ZWindowBitsZlib && WindowBits != ZWindowBitsRaw)
        throw EZCompressionError("Threaded compression writes the zlib or the raw deflate format only");
}

// Helpers are joined even when Finish failed, because each runs a lambda bound to this object.
TZThreadedCompressionStream::~TZThreadedCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // A destructor must not throw; callers that care call Finish() themselves.
    }
    StopWorkers();
}

std::int64_t TZThreadedCompressionStream::Read(void*, std::int64_t) {
    throw EZCompressionError("Invalid stream operation");
}

// Same position queries as the single-threaded stream, measured by FWritten.
std::int64_t TZThreadedCompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    if ((Origin != soBeginning && Offset == 0) || (Origin == soBeginning && Offset == FWritten)) return FWritten;
    throw EZCompressionError("Invalid stream operation");
}

// Copies into the current block and submits it each time it fills: 600 KiB into an empty block
// submits two blocks and leaves 88 KiB buffered. Submit may wait for earlier blocks, and an
// exception from it leaves FWritten unchanged for this call.
std::int64_t TZThreadedCompressionStream::Write(const void* Buffer, std::int64_t Count) {
    if (FFinished) throw EZCompressionError("The compressed data is already finished");
    if (FFailed) throw EZCompressionError("The compressed data is incomplete after a write error");
    const auto* P = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t Left = Count;
    while (Left > 0) {
        const std::size_t Take = std::min<std::size_t>(static_cast<std::size_t>(Left), FFilling.size() - FFilled);
        std::memcpy(FFilling.data() + FFilled, P, Take);
        FFilled += Take;
        P += Take;
        Left -= static_cast<std::int64_t>(Take);
        if (FFilled == FFilling.size()) Submit(false);
    }
    FWritten += Count < 0 ? 0 : Count;
    return Count < 0 ? 0 : Count;
}

// Every failure here leaves the stream failed. The job takes a copy of the previous block's tail
// before FDictionary is overwritten with this block's tail, which the next job needs. The block's
// buffer is swapped into the job without copying and a fresh one allocated. FInFlight is used only
// by the writing thread; FQueue is shared with helpers.
void TZThreadedCompressionStream::Submit(bool Last) {
    // Whatever fails from here on (no thread to start, no memory, Dest) leaves data behind that
    // can never be written: the stream must not end as if it were complete.
    try {
        auto Job = std::make_shared<TJob>();
        Job->Size = FFilled;
        Job->Last = Last;
        Job->Dictionary = FDictionary;
        const std::size_t Keep = std::min(FFilled, DictionarySize);
        FDictionary.assign(FFilling.begin() + static_cast<std::ptrdiff_t>(FFilled - Keep),
                           FFilling.begin() + static_cast<std::ptrdiff_t>(FFilled));
        Job->Input.swap(FFilling);
        Job->Input.resize(FFilled);
        FFilling.resize(BlockSize);
        FFilled = 0;
        if (FWorkers.empty())
            for (unsigned I = HelperCount(); I > 0; --I) FWorkers.emplace_back([this] { WorkerLoop(); });
        FInFlight.push_back(Job);
        {
            std::lock_guard Guard(FLock);
            FQueue.push_back(std::move(Job));
        }
        FWork.notify_one();
        // Enough blocks in flight to keep every helper busy; more would only cost memory.
        WriteFinished(2 * FWorkers.size());
    } catch (...) {
        FFailed = true;
        throw;
    }
}

// A Dest failure marks the stream failed, since the compressed bytes are lost.
void TZThreadedCompressionStream::WriteOut(const void* Data, std::size_t Size) {
    try {
        FDest.WriteBuffer(Data, static_cast<std::int64_t>(Size));
    } catch (...) {
        FFailed = true;
        throw;
    }
}

// Writes finished jobs strictly in submission order. If the oldest is unfinished and no more than
// KeepInFlight jobs are pending, it returns; otherwise it waits for that job, so 0 drains
// everything. A failed job is removed before its exception is rethrown. adler32_combine merges the
// running sum with the block's sum and length.
void TZThreadedCompressionStream::WriteFinished(std::size_t KeepInFlight) {
    while (!FInFlight.empty()) {
        const std::shared_ptr<TJob> Job = FInFlight.front();
        {
            std::unique_lock Lock(FLock);
            if (!Job->Done && FInFlight.size() <= KeepInFlight) return;
            FDone.wait(Lock, [&] { return Job->Done; });
        }
        FInFlight.erase(FInFlight.begin());
        if (Job->Error) {
            FFailed = true;
            std::rethrow_exception(Job->Error);
        }
        if (!FHeaderWritten && FWindowBits == ZWindowBitsZlib) {
            std::uint8_t Header[2];
            ZlibHeader(FLevel, Header);
            WriteOut(Header, 2);
        }
        // Also set for the raw format, so Finish knows blocks have already been written.
        FHeaderWritten = true;
        WriteOut(Job->Output.data(), Job->Output.size());
        FAdler = static_cast<std::uint32_t>(adler32_combine(FAdler, Job->Adler, static_cast<z_off_t>(Job->Size)));
    }
}

// Each helper creates its own deflater on first use and keeps it for later jobs. Compression runs
// with the lock released so helpers work in parallel; failures are stored in the job for the
// writer to rethrow. notify_all is needed because the writer waits for one particular job.
void TZThreadedCompressionStream::WorkerLoop() {
    std::unique_ptr<TBlockDeflater> Deflater;
    std::unique_lock Lock(FLock);
    for (;;) {
        FWork.wait(Lock, [this] { return FStop || !FQueue.empty(); });
        // Reached only when stopping with an empty queue, so a helper finishes the job it holds
        // first.
        if (FQueue.empty()) return;
        const std::shared_ptr<TJob> Job = FQueue.front();
        FQueue.erase(FQueue.begin());
        Lock.unlock();
        std::vector<std::uint8_t> Output;
        std::uint32_t Adler = 1;
        std::exception_ptr Error;
        try {
            if (!Deflater) Deflater = std::make_unique<TBlockDeflater>(FLevel);
            Output = Deflater->Deflate(Job->Dictionary, Job->Input, Job->Last);
            Adler = static_cast<std::uint32_t>(adler32(1, Job->Input.data(), static_cast<uInt>(Job->Input.size())));
        } catch (...) {
            Error = std::current_exception();
        }
        Lock.lock();
        Job->Output = std::move(Output);
        Job->Adler = Adler;
        Job->Error = Error;
        Job->Done = true;
        FDone.notify_all();
    }
}

// Queued jobs are dropped under the lock, then all helpers are woken and joined; a second call
// finds no helpers and does nothing.
void TZThreadedCompressionStream::StopWorkers() noexcept {
    {
        std::lock_guard Guard(FLock);
        FStop = true;
        FQueue.clear();
    }
    FWork.notify_all();
    for (auto& T : FWorkers) T.join();
    FWorkers.clear();
}

// No pending job and no header means no block was ever submitted, so everything written fits the
// current block and is compressed by an ordinary stream on this thread. Otherwise the final block,
// possibly empty, is submitted with Z_FINISH, all jobs are drained, and for zlib the Adler-32
// trailer is written.
void TZThreadedCompressionStream::Finish() {
    if (FFinished) return;
    if (FFailed) throw EZCompressionError("The compressed data is incomplete after a write error");
    if (FInFlight.empty() && !FHeaderWritten) {
        // Small: one ordinary stream, no threads.
        TZCompressionStream Whole(FDest, FLevel, FWindowBits);
        try {
            Whole.WriteBuffer(FFilling.data(), static_cast<std::int64_t>(FFilled));
            Whole.Finish();
        } catch (...) {
            FFailed = true;
            throw;
        }
        FFinished = true;
        return;
    }
    // After exactly 512 KiB, two full blocks are already submitted and this final block is empty,
    // yet it still produces the closing deflate block.
    Submit(true);
    WriteFinished(0);
    if (FWindowBits == ZWindowBitsZlib) {
        // The trailer stores the Adler-32 most significant byte first.
        const std::uint8_t Trailer[4] = {static_cast<std::uint8_t>(FAdler >> 24), static_cast<std::uint8_t>(FAdler >> 16),
                                         static_cast<std::uint8_t>(FAdler >> 8), static_cast<std::uint8_t>(FAdler)};
        WriteOut(Trailer, 4);
    }
    FFinished = true;
    StopWorkers();
}

}  // namespace Rtl
