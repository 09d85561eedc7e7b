#include <quorvel/core/client/tabledata.h>

#include <algorithm>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/path.h>

#include "core/client/blockbuffer.h"

namespace Quorvel {

TTableData::TTableData(std::int32_t AMemLimit)
    : FMemory(std::make_unique<TBlockBuffer>()), FMemLimit(AMemLimit) {}

TTableData::~TTableData() {
    FMemory.reset();
    FFile.reset();  // closed before it is deleted
    try {
        if (!FFileName.empty() && Rtl::TFile::Exists(FFileName)) Rtl::TFile::Delete(FFileName);
    } catch (...) {
        // A destructor must not throw; the file sits in the temporary directory at worst.
    }
}

std::int64_t TTableData::MemorySize() const { return FMemory->Size(); }

std::int64_t TTableData::MemoryRoom() const {
    if (!FFileName.empty()) return 0;
    return std::max<std::int64_t>(static_cast<std::int64_t>(FMemLimit) - 1 - FMemory->Size(), 0);
}

std::int32_t TTableData::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    if (Count <= MemoryRoom()) {
        FMemory->Append(Buffer, static_cast<std::size_t>(Count));
        return Count;
    }
    if (FFileName.empty()) {
        // The memory part grows in blocks that are filled as they come, so it holds no growth
        // reserve to give back: memory use stops here.
        const std::string Name = Rtl::TPath::Combine(
            Rtl::TPath::GetTempPath(), Rtl::TPath::ChangeExtension(Rtl::TPath::GetGUIDFileName(false), ".qvx"));
        // New and owner-only: the rows of a query are nobody else's business, and an existing
        // file of that name (planted or not) must never be written through.
        FFile = Rtl::TFileStream::CreateNew(Name);
        FFileName = Name;
    }
    if (!FFile) throw Rtl::EWriteError("The response buffer is no longer open for writing");
    // WriteBuffer raises on a short write (a full disk), so a truncated body never passes.
    FFile->WriteBuffer(Buffer, Count);
    return Count;
}

void TTableData::WriteFrom(Rtl::TStream& Source) {
    constexpr std::size_t Piece = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> Staging;
    for (;;) {
        // A piece that fits the memory part is read into it directly; it then holds less than
        // the limit, as a Write of that piece would have left it.
        if (MemoryRoom() >= static_cast<std::int64_t>(Piece)) {
            const TBlockBuffer::TSpace Space = FMemory->Space(static_cast<std::size_t>(MemoryRoom()));
            const auto N = Source.Read(Space.Data, static_cast<std::int64_t>(Space.Size));
            if (N <= 0) return;
            FMemory->Commit(static_cast<std::size_t>(N));
            continue;
        }
        if (!Staging) Staging.reset(new std::uint8_t[Piece]);
        const auto N = Source.Read(Staging.get(), Piece);
        if (N <= 0) return;
        Write(Staging.get(), static_cast<std::int32_t>(N));
    }
}

void TTableData::Reset() {
    FState = TDataState::Read;
    FMemory->Rewind();
    // The file stays open on the same descriptor: reopening by name would read whatever file
    // carries that name by then.
    if (FFile) FFile->SetPosition(0);
}

std::int32_t TTableData::Read(void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    auto N = static_cast<std::int32_t>(FMemory->Read(Buffer, static_cast<std::size_t>(Count)));
    if (FFile && N < Count) {
        // A file read may return less than asked; keep on until it is full or at its end.
        auto* P = static_cast<std::uint8_t*>(Buffer);
        while (N < Count) {
            const auto R = FFile->Read(P + N, Count - N);
            if (R <= 0) break;
            N += static_cast<std::int32_t>(R);
        }
    }
    return N;
}

std::int64_t TTableDataStream::Read(void* Buffer, std::int64_t Count) {
    std::int64_t Done = 0;
    auto* P = static_cast<std::uint8_t*>(Buffer);
    while (Done < Count) {
        const auto Want = static_cast<std::int32_t>(std::min<std::int64_t>(Count - Done, 1 << 30));
        const std::int32_t N = FData.Read(P + Done, Want);
        if (N <= 0) break;
        Done += N;
    }
    FPosition += Done;
    return Done;
}

std::int64_t TTableDataStream::Write(const void*, std::int64_t) {
    throw Rtl::EStreamError("The response buffer is read-only here");
}

std::int64_t TTableDataStream::Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) {
    if (Origin == Rtl::soCurrent && Offset == 0) return FPosition;
    throw Rtl::EStreamError("The response buffer reads forward only");
}

}  // namespace Quorvel
