// The body stream of a server response and the seam through which it leaves (the connection
// implements IResponseSender; a response without one keeps its body in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <quorvel/cindral/servermodule.h>

namespace Cindral::Detail {

class IResponseSender {
public:
    virtual ~IResponseSender() = default;
    // False when the peer cannot take a chunked body (HTTP/1.0, HEAD).
    virtual bool CanChunk() const = 0;
    virtual bool HeadSent() const = 0;
    // Sends Data as the next chunk, after the head when it has not left yet.
    virtual void SendChunk(const THttpServerResponse& Head, const std::uint8_t* Data, std::size_t Size) = 0;
    // Ends a chunked body (the head first when nothing left yet).
    virtual void EndChunks(const THttpServerResponse& Head) = 0;
    // Sends the head and the whole body with its length.
    virtual void SendWhole(const THttpServerResponse& Head, const std::uint8_t* Data, std::size_t Size) = 0;
};

class TResponseBody : public Rtl::TStream {
public:
    // Chunks are sent once this much is pending, and a write that large leaves uncopied.
    static constexpr std::size_t ChunkThreshold = 64 * 1024;

    TResponseBody(THttpServerResponse& Owner, IResponseSender* Sender) : FOwner(Owner), FSender(Sender) {}
    std::string ClassName() const override { return "TResponseBody"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return FWritten; }

    bool HeadSent() const { return FSender && FSender->HeadSent(); }
    void Flush();
    void Finish();
    void Discard();
    Rtl::TBytes Pending() const { return Rtl::TBytes(FBuf.get(), FBuf.get() + FLen); }

private:
    bool Streaming() const { return FSender && FOwner.GetChunked() && FSender->CanChunk(); }
    void CheckOpen() const;
    void Append(const std::uint8_t* Data, std::size_t Size);
    void SendChunk(const std::uint8_t* Data, std::size_t Size);
    // Runs a send, remembering a failure so that later writes fail at once.
    template <class F> void Guarded(F&& Send);

    THttpServerResponse& FOwner;
    IResponseSender* FSender;
    std::unique_ptr<std::uint8_t[]> FBuf;  // pending bytes (the whole body when not streaming)
    std::size_t FLen = 0;
    std::size_t FCap = 0;
    std::int64_t FWritten = 0;
    bool FFinished = false;
    bool FBroken = false;
};

}  // namespace Cindral::Detail
