/*
 * Wraps zlib so that compression and decompression behave as streams: one class is write-only and
 * pushes compressed bytes into a destination stream, the other is read-only and pulls compressed
 * bytes from a source stream. Each keeps its z_stream, a 64 KiB staging buffer and its counters in
 * a private TState behind F. The compressor feeds every Write through Deflate, which drains zlib's
 * output into Dest, and Flush or Finish end with a sync or final pass; after Dest fails, later
 * writes are refused. The decompressor refills from Source on demand, hands the unused tail back
 * to Source at stream end, and emulates Seek by restarting and reading forward. ZCompress and
 * ZDecompress do the same for whole byte arrays.
 */
#include <quorvel/rtl/zstreams.h>

#include <algorithm>
#include <vector>

#include <zlib.h>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

// Size of the staging buffer for compressed output when writing and for compressed input when
// reading; zlib is handed at most this many bytes per call on that side.
constexpr std::size_t BufferSize = 64 * 1024;
// zlib counts in uInt; larger requests are served in pieces of this size.
constexpr std::int64_t MaxPiece = 1 << 30;

// Prefers the text zlib left in Z.msg; without one, a few codes get fixed wording and any other
// code becomes "error " followed by its number.
std::string ZMessage(const z_stream& Z, int Rc) {
    if (Z.msg) return Z.msg;
    switch (Rc) {
        case Z_MEM_ERROR: return "out of memory";
        case Z_NEED_DICT: return "a preset dictionary is needed";
        case Z_STREAM_ERROR: return "inconsistent stream state";
        default: return "error " + std::to_string(Rc);
    }
}

}  // namespace

// ---- TZCompressionStream

struct TZCompressionStream::TState {
    explicit TState(TStream& D) : Dest(D), Buffer(BufferSize) {}
    TStream& Dest;
    z_stream Z{};
    std::vector<std::uint8_t> Buffer;
    // In counts uncompressed bytes accepted and is what Seek reports; Out counts compressed bytes
    // handed to Dest and is what CompressedSize returns.
    std::int64_t In = 0;
    std::int64_t Out = 0;
    // Set only after the Z_FINISH pass succeeded; from then on Write throws while Flush and Finish
    // return at once.
    bool Finished = false;
    bool Failed = false;  // Dest failed: what zlib produced is lost, the data cannot be completed
};

// Level and WindowBits go to deflateInit2 unchanged, with memory level 8. A failed init throws
// from the constructor, so the destructor's deflateEnd never runs for that object.
TZCompressionStream::TZCompressionStream(TStream& Dest, int Level, int WindowBits)
    : F(std::make_unique<TState>(Dest)) {
    const int Rc = deflateInit2(&F->Z, Level, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY);
    if (Rc != Z_OK) throw EZCompressionError("Cannot start compression: " + ZMessage(F->Z, Rc));
}

// Finishing here completes the data for callers that never called Finish, but errors are lost, so
// only an explicit Finish reports them.
TZCompressionStream::~TZCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // A destructor must not throw; callers that care call Finish() themselves.
    }
    deflateEnd(&F->Z);
}

// Repeats deflate while a pass filled the whole buffer, since zlib may still hold output; the loop
// ends on the first pass that leaves room. Any Dest exception or Z_STREAM_ERROR marks the stream
// failed before propagating, because the bytes zlib already produced cannot be produced again.
void TZCompressionStream::Deflate(int FlushMode) {
    int Rc;
    do {
        F->Z.next_out = F->Buffer.data();
        F->Z.avail_out = static_cast<uInt>(F->Buffer.size());
        Rc = deflate(&F->Z, FlushMode);
        if (Rc == Z_STREAM_ERROR) {
            F->Failed = true;
            throw EZCompressionError("Error compressing data: " + ZMessage(F->Z, Rc));
        }
        const std::size_t Have = F->Buffer.size() - F->Z.avail_out;
        if (Have > 0) {
            try {
                F->Dest.WriteBuffer(F->Buffer.data(), static_cast<std::int64_t>(Have));
            } catch (...) {
                F->Failed = true;
                throw;
            }
            F->Out += static_cast<std::int64_t>(Have);
        }
    } while (F->Z.avail_out == 0);
}

// The stream is write-only.
std::int64_t TZCompressionStream::Read(void*, std::int64_t) {
    throw EZCompressionError("Invalid stream operation");
}

// Splits Count into pieces of at most MaxPiece so each fits avail_in; 3 GiB goes to deflate as
// three 1 GiB pieces. With Z_NO_FLUSH, Deflate returns only after zlib consumed the whole piece. A
// zero or negative Count writes nothing and returns 0.
std::int64_t TZCompressionStream::Write(const void* Buffer, std::int64_t Count) {
    if (F->Finished) throw EZCompressionError("The compressed data is already finished");
    if (F->Failed) throw EZCompressionError("The compressed data is incomplete after a write error");
    auto* P = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t Left = Count;
    while (Left > 0) {
        const std::int64_t Piece = std::min(Left, MaxPiece);
        F->Z.next_in = const_cast<Bytef*>(P);
        F->Z.avail_in = static_cast<uInt>(Piece);
        Deflate(Z_NO_FLUSH);
        P += Piece;
        Left -= Piece;
        F->In += Piece;
    }
    return Count < 0 ? 0 : Count;
}

// A sync flush pushes out everything written so far, ending on a byte boundary, so a reader can
// decompress it all before more arrives; after Finish it does nothing.
void TZCompressionStream::Flush() {
    if (F->Finished) return;
    if (F->Failed) throw EZCompressionError("The compressed data is incomplete after a write error");
    // No new input is offered: the pass only drains what zlib holds.
    F->Z.avail_in = 0;
    Deflate(Z_SYNC_FLUSH);
}

// Finished is set only after the final pass succeeds, so a Finish that threw is not treated as
// complete.
void TZCompressionStream::Finish() {
    if (F->Finished) return;
    if (F->Failed) throw EZCompressionError("The compressed data is incomplete after a write error");
    F->Z.avail_in = 0;
    Deflate(Z_FINISH);
    F->Finished = true;
}

std::int64_t TZCompressionStream::CompressedSize() const { return F->Out; }

// Only position queries succeed: offset 0 from the current position or end, or an absolute offset
// equal to In. After writing 100 bytes, Seek(0, soCurrent) and Seek(100, soBeginning) both return
// 100; anything else throws.
std::int64_t TZCompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    if ((Origin != soBeginning && Offset == 0) || (Origin == soBeginning && Offset == F->In)) return F->In;
    throw EZCompressionError("Invalid stream operation");
}

// ---- TZDecompressionStream

struct TZDecompressionStream::TState {
    TState(TStream& S, int Bits) : Source(S), WindowBits(Bits), Buffer(BufferSize) {}
    TStream& Source;
    int WindowBits;
    z_stream Z{};
    std::vector<std::uint8_t> Buffer;
    std::int64_t Position = 0;    // uncompressed bytes handed out
    std::int64_t SourceStart = -1;  // where the data starts in Source; -1 when Source cannot tell
    // Once inflate reports Z_STREAM_END, every Read returns 0 until Restart.
    bool Ended = false;
    std::string Failure;  // once corrupt, always corrupt
};

// The Source position at construction is remembered so Restart can rewind to it; a Source whose
// GetPosition throws leaves -1, which makes backward seeking impossible.
TZDecompressionStream::TZDecompressionStream(TStream& Source, int WindowBits)
    : F(std::make_unique<TState>(Source, WindowBits)) {
    try {
        F->SourceStart = Source.GetPosition();
    } catch (const Exception&) {
        F->SourceStart = -1;
    }
    const int Rc = inflateInit2(&F->Z, WindowBits);
    if (Rc != Z_OK) throw EZDecompressionError("Cannot start decompression: " + ZMessage(F->Z, Rc));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&F->Z); }

// Returns as soon as at least one byte has been produced, so it may yield fewer than Count bytes;
// a request is capped at MaxPiece. When input runs out, it reads up to BufferSize bytes from
// Source, and a Source that ends before the compressed data does counts as truncation.
std::int64_t TZDecompressionStream::Read(void* Buffer, std::int64_t Count) {
    if (!F->Failure.empty()) throw EZDecompressionError(F->Failure);
    if (Count <= 0 || F->Ended) return 0;
    // Records the message so every later Read repeats it, then throws; the return type only lets
    // it be used in return statements.
    auto Fail = [this](std::string Msg) -> std::int64_t {
        F->Failure = std::move(Msg);
        throw EZDecompressionError(F->Failure);
    };
    const auto Wanted = static_cast<uInt>(std::min(Count, MaxPiece));
    F->Z.next_out = static_cast<Bytef*>(Buffer);
    F->Z.avail_out = Wanted;
    // True only while no byte has been produced in this call.
    while (F->Z.avail_out == Wanted) {
        if (F->Z.avail_in == 0) {
            const std::int64_t N = F->Source.Read(F->Buffer.data(), static_cast<std::int64_t>(F->Buffer.size()));
            if (N <= 0) return Fail("Compressed data is truncated");
            F->Z.next_in = F->Buffer.data();
            F->Z.avail_in = static_cast<uInt>(N);
        }
        const int Rc = inflate(&F->Z, Z_NO_FLUSH);
        if (Rc == Z_STREAM_END) {
            F->Ended = true;
            // Leave what follows the compressed data to the next reader of Source.
            if (F->Z.avail_in > 0) {
                try {
                    // Rewinds Source over the bytes read past the end; if Source read 65536 bytes
                    // and inflate used 65000, this seeks back 536. If Source cannot seek, the
                    // bytes stay consumed.
                    F->Source.Seek(-static_cast<std::int64_t>(F->Z.avail_in), soCurrent);
                    F->Z.avail_in = 0;
                } catch (const Exception&) {
                }
            }
            break;
        }
        // Z_BUF_ERROR with no input left means inflate made no progress for lack of input, so the
        // loop refills.
        if (Rc == Z_BUF_ERROR && F->Z.avail_in == 0) continue;  // needs more input
        if (Rc != Z_OK) return Fail("Error decompressing data: " + ZMessage(F->Z, Rc));
    }
    const std::int64_t Produced = Wanted - F->Z.avail_out;
    F->Position += Produced;
    return Produced;
}

std::int64_t TZDecompressionStream::Write(const void*, std::int64_t) {
    throw EZDecompressionError("Invalid stream operation");
}

// Rewinds Source to where the data began and resets inflate, discarding buffered input and any
// recorded failure; impossible when the start position was unknown.
void TZDecompressionStream::Restart() {
    if (F->SourceStart < 0) throw EZDecompressionError("Invalid stream operation");
    F->Source.SetPosition(F->SourceStart);
    inflateReset(&F->Z);
    F->Z.avail_in = 0;
    F->Position = 0;
    F->Ended = false;
    F->Failure.clear();
}

// soEnd is refused because the uncompressed length is unknown. A backward target restarts and
// reads forward from 0, so Position 100 with Seek(-40, soCurrent) decompresses 60 bytes again.
// Skipped data goes into a scratch buffer allocated only if reading is needed; reaching the end
// stops early, so the returned position can be below the target.
std::int64_t TZDecompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    if (Origin == soEnd) throw EZDecompressionError("Invalid stream operation");
    const std::int64_t Target = Origin == soBeginning ? Offset : F->Position + Offset;
    if (Target < 0) throw EZDecompressionError("Invalid stream operation");
    if (Target < F->Position) Restart();
    std::vector<std::uint8_t> Scratch;
    while (F->Position < Target) {
        if (Scratch.empty()) Scratch.resize(BufferSize);
        const auto Piece = std::min<std::int64_t>(Target - F->Position, static_cast<std::int64_t>(Scratch.size()));
        if (Read(Scratch.data(), Piece) == 0) break;
    }
    return F->Position;
}

// The inner scope destroys Z, running deflateEnd, before Out's bytes are taken; Finish is called
// explicitly so errors throw instead of being swallowed by the destructor.
TBytes ZCompress(const TBytes& Data) {
    TBytesStream Out;
    {
        TZCompressionStream Z(Out);
        Z.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
        Z.Finish();
    }
    return Out.Bytes();
}

// Out collects everything Z decompresses from a stream over Data; read errors, including
// truncation, propagate as exceptions.
TBytes ZDecompress(const TBytes& Data) {
    TBytesStream In(Data);
    TBytesStream Out;
    TZDecompressionStream Z(In);
    Out.CopyFrom(Z, 0);
    return Out.Bytes();
}

}  // namespace Rtl
