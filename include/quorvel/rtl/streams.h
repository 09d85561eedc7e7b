// Byte streams: the abstract TStream and its memory and file forms. Compression streams are in
// zstreams.h. Streams are single-threaded objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/rtl/object.h>
#include <quorvel/rtl/types.h>

namespace Rtl {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    std::string ClassName() const override { return "TStream"; }

    // Reads up to Count bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    // Writes up to Count bytes; returns how many were written.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Moves the position; returns the new position. Raises EStreamError where unsupported.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    // The default GetSize seeks to the end and back; the default SetSize raises EStreamError
    // (a stream that cannot resize must not pretend it did).
    virtual std::int64_t GetSize();
    virtual void SetSize(std::int64_t NewSize);
    std::int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }

    // Read or write exactly Count bytes, raising EReadError / EWriteError on short data. Both
    // keep calling Read/Write while they make progress, so streams that hand out data in pieces
    // (decompression, pipes) work.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    void WriteBuffer(const TBytes& Bytes) { WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size())); }

    // Copies Count bytes from Source (the whole of Source from position 0 when Count is 0);
    // returns the bytes copied. Raises EReadError when Source has fewer than Count.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count = 0);
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
public:
    std::string ClassName() const override { return "TMemoryStream"; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return FSize; }
    void SetSize(std::int64_t NewSize) override;

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    void Clear();
    void LoadFromStream(TStream& Source);
    void SaveToStream(TStream& Dest);

protected:
    TBytes FData;          // capacity; only the first FSize bytes are content
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

// A memory stream over a byte array that it owns; Bytes() has exactly Size() bytes.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(TBytes Data);
    std::string ClassName() const override { return "TBytesStream"; }
    // The content, trimmed to the stream's size.
    TBytes Bytes() const;
};

// Modes of TFileStream, as the platform combines them.
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,  // create or truncate, read/write
};

// A stream over a file; fmCreate creates or truncates it. Failing to open raises EFOpenError,
// failing to create EFCreateError, both with the system's message. Read and write failures of the
// system (a full disk included) raise EReadError / EWriteError from Read / Write themselves.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, std::uint16_t Mode);
    ~TFileStream() override;
    std::string ClassName() const override { return "TFileStream"; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }

    // Creates a file that must not exist yet, readable and writable by its owner only.
    static std::unique_ptr<TFileStream> CreateNew(const std::string& FileName);

private:
    struct TAdoptHandle {};
    TFileStream(const std::string& FileName, int Handle, TAdoptHandle);
    std::string FFileName;
    int FHandle = -1;
};

}  // namespace Rtl
