/*
 * Implements byte streams: generic TStream helpers built on Read, Write and Seek, a growable
 * in-memory stream, a byte-vector stream built on it, and a file stream over a POSIX descriptor.
 * ReadBuffer and WriteBuffer loop until the full count has moved or throw, and CopyFrom builds on
 * them. Failures surface as stream exceptions, with the system's error text appended where one
 * exists.
 */
#include <quorvel/rtl/streams.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

constexpr const char* SReadError = "Stream read error";
constexpr const char* SWriteError = "Stream write error";
constexpr std::int64_t CopyChunk = 64 * 1024;

std::string OsMessage(int Err) { return std::strerror(Err); }

// Resizes a memory stream's buffer, turning the library's allocation failures into the stream
// error that callers of a stream expect.
void Resize(TBytes& Data, std::int64_t NewSize) {
    // Turns the library's allocation failures while resizing into EStreamError.
    try {
        Data.resize(static_cast<std::size_t>(NewSize));
    } catch (const std::exception&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
}

}  // namespace

// ---- TStream

std::int64_t TStream::GetSize() {
    // Seeks to the end to learn the size and then back, so the position is left unchanged.
    const std::int64_t Pos = Seek(0, soCurrent);
    const std::int64_t Size = Seek(0, soEnd);
    Seek(Pos, soBeginning);
    return Size;
}

void TStream::SetSize(std::int64_t /*NewSize*/) {
    // A stream that cannot change its size keeps this refusal.
    throw EStreamError(ClassName() + " does not support changing its size");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    auto* P = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const std::int64_t N = Read(P, Count);
        // A result of 0 means the data ended before Count bytes, and it is reported as a read
        // error.
        if (N <= 0) throw EReadError(SReadError);
        P += N;
        Count -= N;
    }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    auto* P = static_cast<const std::uint8_t*>(Buffer);
    while (Count > 0) {
        const std::int64_t N = Write(P, Count);
        if (N <= 0) throw EWriteError(SWriteError);
        P += N;
        Count -= N;
    }
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    std::vector<std::uint8_t> Buf(static_cast<std::size_t>(CopyChunk));
    std::int64_t Copied = 0;
    // A Count of zero or less copies the whole source from its start and moves the source's
    // position.
    if (Count <= 0) {
        // Whole source: read until it reports its end rather than trusting its size, so sources
        // that cannot tell their size (decompression) copy completely too.
        Source.SetPosition(0);
        for (;;) {
            const std::int64_t N = Source.Read(Buf.data(), CopyChunk);
            if (N <= 0) break;
            WriteBuffer(Buf.data(), N);
            Copied += N;
        }
        return Copied;
    }
    while (Copied < Count) {
        const std::int64_t N = std::min(CopyChunk, Count - Copied);
        // A positive Count copies from the source's current position and throws if fewer bytes
        // remain.
        Source.ReadBuffer(Buf.data(), N);
        WriteBuffer(Buf.data(), N);
        Copied += N;
    }
    return Copied;
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    // Reading at or past the end returns 0, including after a seek beyond the end.
    if (Count <= 0 || FPosition >= FSize) return 0;
    const std::int64_t N = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(N));
    FPosition += N;
    return N;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    // Guards FPosition + Count against int64 overflow.
    if (Count > std::numeric_limits<std::int64_t>::max() - FPosition)
        throw EStreamError("Out of memory while expanding memory stream");
    const std::int64_t End = FPosition + Count;
    if (End > static_cast<std::int64_t>(FData.size())) {
        // Geometric growth keeps many small writes linear overall.
        const auto Wanted = std::max<std::int64_t>(End, static_cast<std::int64_t>(FData.size()) * 3 / 2);
        Resize(FData, std::max<std::int64_t>(Wanted, 256));
    }
    // The bytes between the old end and a position set beyond it are zeroed before the copy, so
    // the gap reads as zeros.
    if (FPosition > FSize)  // a seek past the end leaves a gap of zeros
        std::fill(FData.begin() + FSize, FData.begin() + FPosition, 0);
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = End;
    FSize = std::max(FSize, End);
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t Base = 0;
    switch (Origin) {
        case soBeginning: Base = 0; break;
        case soCurrent: Base = FPosition; break;
        case soEnd: Base = FSize; break;
    }
    const std::int64_t NewPos = Base + Offset;
    // Positions past the end are allowed; only negative ones are refused.
    if (NewPos < 0) throw EStreamError("Invalid stream position");
    FPosition = NewPos;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Invalid stream size");
    const std::int64_t Old = FSize;
    Resize(FData, NewSize);
    // Growth is zero-filled, and shrinking pulls the position back to the new end.
    if (NewSize > Old) std::fill(FData.begin() + Old, FData.end(), 0);
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    // Releases the buffer's memory, not only its contents.
    FData.shrink_to_fit();
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
    Clear();
    // Copies the whole source through Write, then rewinds to the start.
    CopyFrom(Source, 0);
    FPosition = 0;
}

// Only FSize bytes are written; capacity gained by growth is left out.
void TMemoryStream::SaveToStream(TStream& Dest) { Dest.WriteBuffer(FData.data(), FSize); }

// ---- TBytesStream

TBytesStream::TBytesStream(TBytes Data) {
    FSize = static_cast<std::int64_t>(Data.size());
    FData = std::move(Data);
}

// FData can be larger than FSize after growth, so only the first FSize bytes are copied.
TBytes TBytesStream::Bytes() const { return TBytes(FData.begin(), FData.begin() + FSize); }

// ---- TFileStream

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode) : FFileName(FileName) {
    // All bits of fmCreate must be set. The file is then created or truncated with mode 0666,
    // filtered by the umask.
    if ((Mode & fmCreate) == fmCreate) {
        FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + FileName + "\". " + OsMessage(errno));
        return;
    }
    int Flags = O_RDONLY;
    // Otherwise the low two bits select read, write or read-write access.
    switch (Mode & 0x0003) {
        case fmOpenWrite: Flags = O_WRONLY; break;
        case fmOpenReadWrite: Flags = O_RDWR; break;
        default: Flags = O_RDONLY; break;
    }
    FHandle = ::open(FileName.c_str(), Flags | O_CLOEXEC);
    if (FHandle < 0) throw EFOpenError("Cannot open file \"" + FileName + "\". " + OsMessage(errno));
}

TFileStream::TFileStream(const std::string& FileName, int Handle, TAdoptHandle)
    : FFileName(FileName), FHandle(Handle) {}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& FileName) {
    // O_EXCL makes creation fail when the file already exists.
    const int Fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) throw EFCreateError("Cannot create file \"" + FileName + "\". " + OsMessage(errno));
    // The creation mode is filtered by the umask; set it outright so that it never is wider
    // nor narrower than owner read/write.
    ::fchmod(Fd, 0600);
    return std::unique_ptr<TFileStream>(new TFileStream(FileName, Fd, TAdoptHandle{}));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    for (;;) {
        const ssize_t N = ::read(FHandle, Buffer, static_cast<std::size_t>(Count));
        // 0 means end of file; an EINTR retries the read.
        if (N >= 0) return N;
        if (errno != EINTR) throw EReadError(std::string(SReadError) + ". " + OsMessage(errno));
    }
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    auto* P = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t Done = 0;
    // Loops over partial writes, so the whole count is written or an exception is thrown.
    while (Done < Count) {
        const ssize_t N = ::write(FHandle, P + Done, static_cast<std::size_t>(Count - Done));
        if (N > 0) {
            Done += N;
        } else if (N < 0 && errno == EINTR) {
            continue;
        } else {
            // A full disk shows up here (ENOSPC, or a 0-byte write); it must never pass silently.
            const int Err = N < 0 ? errno : ENOSPC;
            throw EWriteError(std::string(SWriteError) + ". " + OsMessage(Err));
        }
    }
    return Done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    int Whence = SEEK_SET;
    if (Origin == soCurrent) Whence = SEEK_CUR;
    if (Origin == soEnd) Whence = SEEK_END;
    const off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    if (R < 0) throw EStreamError("Seek error on file \"" + FFileName + "\". " + OsMessage(errno));
    return R;
}

void TFileStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Invalid stream size");
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
        throw EStreamError("Cannot change the size of file \"" + FFileName + "\". " + OsMessage(errno));
    // ftruncate does not move the offset, so a position past the new end is pulled back to it.
    if (GetPosition() > NewSize) SetPosition(NewSize);
}

}  // namespace Rtl
