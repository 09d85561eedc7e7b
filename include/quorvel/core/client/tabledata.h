// The client's copy of one query answer: written once while the HTTP answer arrives, then read
// once by the provider. The first MemLimit bytes stay in memory; the rest goes to a temporary
// ".qvx" file (new, owner-only) that is deleted with the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/rtl/streams.h>

namespace Quorvel {

class TBlockBuffer;

class TTableData {
public:
    // Scoped, because its values share their names with the operations.
    enum class TDataState { Write, Read };

    // Creates no file; a limit of 0 or less sends every byte to the file.
    explicit TTableData(std::int32_t AMemLimit);
    // Closes and deletes the temporary file, if any. Never throws.
    ~TTableData();
    TTableData(const TTableData&) = delete;
    TTableData& operator=(const TTableData&) = delete;

    // Appends Count bytes and returns Count. A write that would bring the memory part to the
    // limit goes whole to the file, created on the first such write. Raises EFCreateError when
    // the file cannot be created and EWriteError when it cannot take every byte (a full disk):
    // a body is never kept truncated.
    std::int32_t Write(const void* Buffer, std::int32_t Count);
    // Writes everything Source gives until a read of 0, as Write would piece by piece, but
    // reading straight into the memory part while it has room. Raises what Source and Write raise.
    void WriteFrom(Rtl::TStream& Source);
    // Ends writing; reading starts at the first byte.
    void Reset();
    // Up to Count bytes, memory part first; 0 at the end of the body.
    std::int32_t Read(void* Buffer, std::int32_t Count);

    TDataState State() const { return FState; }
    // Empty until the buffer first spills.
    const std::string& FileName() const { return FFileName; }
    std::int64_t MemorySize() const;

private:
    // Bytes the memory part can still take: it always holds less than the limit.
    std::int64_t MemoryRoom() const;

    TDataState FState = TDataState::Write;
    std::unique_ptr<TBlockBuffer> FMemory;
    std::unique_ptr<Rtl::TFileStream> FFile;  // nil while no file exists
    std::string FFileName;
    std::int32_t FMemLimit;
};

// Reads a TTableData as a read-only stream, so that buffered readers can pull from it.
class TTableDataStream : public Rtl::TStream {
public:
    explicit TTableDataStream(TTableData& Data) : FData(Data) {}
    std::string ClassName() const override { return "TTableDataStream"; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override;

private:
    TTableData& FData;
    std::int64_t FPosition = 0;
};

}  // namespace Quorvel
