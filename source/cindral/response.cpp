/*
 * Implements the response body stream and the response object that owns it. Bytes written to the
 * body collect in a growable buffer. With a sender and chunking allowed, they leave as chunks once
 * 64 KiB is pending; otherwise the whole body leaves at Finish with its length. A send failure
 * marks the body broken, so later writes and Finish fail at once. The response's setters refuse
 * changes once the sender reports the head sent.
 */
#include <cstring>

#include <quorvel/cindral/exceptions.h>

#include "response_body.h"

namespace Cindral {

namespace Detail {

std::int64_t TResponseBody::Read(void*, std::int64_t) {
    throw Rtl::EStreamError("The response body cannot be read");
}

// Only position queries succeed: offset 0 from the current position or the end, or an absolute
// seek to the current end. Example: after 10 bytes, Seek(10, soBeginning) and Seek(0, soEnd) both
// return 10.
std::int64_t TResponseBody::Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) {
    if (Offset == 0 && Origin != Rtl::soBeginning) return FWritten;
    if (Offset == FWritten && Origin == Rtl::soBeginning) return FWritten;
    throw Rtl::EStreamError("The response body cannot seek");
}

void TResponseBody::CheckOpen() const {
    if (FBroken) throw EHttpConnectionLost("The connection to the client was lost");
    if (FFinished) throw EHttpServerException("The response is already complete");
}

template <class F>
void TResponseBody::Guarded(F&& Send) {
    try {
        Send();
    } catch (...) {
        FBroken = true;
        throw;
    }
}

void TResponseBody::Append(const std::uint8_t* Data, std::size_t Size) {
    if (FLen + Size > FCap) {
        // Capacity starts at 4096 and doubles until the data fits. Example: FCap 4096, FLen 4000
        // and Size 10000 need 14000, so 8192 and then 16384. The new block is left uninitialized
        // because only the first FLen bytes are copied over.
        std::size_t NewCap = std::max<std::size_t>(FCap * 2, 4096);
        while (NewCap < FLen + Size) NewCap *= 2;
        auto NewBuf = std::make_unique_for_overwrite<std::uint8_t[]>(NewCap);
        if (FLen > 0) std::memcpy(NewBuf.get(), FBuf.get(), FLen);
        FBuf = std::move(NewBuf);
        FCap = NewCap;
    }
    std::memcpy(FBuf.get() + FLen, Data, Size);
    FLen += Size;
}

void TResponseBody::SendChunk(const std::uint8_t* Data, std::size_t Size) {
    Guarded([&] { FSender->SendChunk(FOwner, Data, Size); });
}

std::int64_t TResponseBody::Write(const void* Buffer, std::int64_t Count) {
    CheckOpen();
    if (Count <= 0) return 0;
    auto* Data = static_cast<const std::uint8_t*>(Buffer);
    auto Size = static_cast<std::size_t>(Count);
    // FWritten counts every accepted byte, sent or pending, and is what GetSize and Seek report.
    FWritten += Count;
    // Without streaming, the whole body stays in the buffer until Finish; while streaming, a write
    // that keeps the pending total below the threshold is only buffered.
    if (!Streaming() || FLen + Size < ChunkThreshold) {
        Append(Data, Size);
        return Count;
    }
    // Top the pending bytes up to one full chunk, then let a large remainder go uncopied.
    if (FLen > 0) {
        // Example with the 64 KiB threshold: FLen 60000 and Count 100000 take 5536 bytes to fill
        // one 65536-byte chunk, then the remaining 94464 bytes go out directly from the caller's
        // buffer.
        const std::size_t Take = ChunkThreshold - FLen;
        Append(Data, Take);
        Data += Take;
        Size -= Take;
        SendChunk(FBuf.get(), FLen);
        FLen = 0;
    }
    if (Size >= ChunkThreshold)
        SendChunk(Data, Size);
    else if (Size > 0)
        Append(Data, Size);
    return Count;
}

void TResponseBody::Flush() {
    CheckOpen();
    // Without streaming there is nothing partial to send; the body waits for Finish.
    if (!Streaming() || FLen == 0) return;
    SendChunk(FBuf.get(), FLen);
    FLen = 0;
}

void TResponseBody::Finish() {
    // A second Finish on an intact body does nothing; on a broken body CheckOpen throws the
    // connection-lost error.
    if (FFinished && !FBroken) return;
    CheckOpen();
    FFinished = true;
    // Without a sender the body simply stays in the buffer, readable through GetContentBytes.
    if (!FSender) return;
    if (Streaming()) {
        if (FLen > 0) SendChunk(FBuf.get(), FLen);
        FLen = 0;
        Guarded([&] { FSender->EndChunks(FOwner); });
    } else {
        Guarded([&] { FSender->SendWhole(FOwner, FBuf.get(), FLen); });
    }
}

// FBroken is kept, so a body whose connection failed stays failed.
void TResponseBody::Discard() {
    FLen = 0;
    FWritten = 0;
    FFinished = false;
}

}  // namespace Detail

THttpServerResponse::THttpServerResponse() : THttpServerResponse(nullptr) {}

THttpServerResponse::THttpServerResponse(Detail::IResponseSender* Sender)
    : FBody(std::make_unique<Detail::TResponseBody>(*this, Sender)) {}

THttpServerResponse::~THttpServerResponse() = default;

void THttpServerResponse::CheckNotSent() const {
    if (HeadersSent()) throw EHttpServerException("The response headers were already sent");
}

void THttpServerResponse::SetStatusCode(int Value) {
    // The range is checked before the sent check, so an out-of-range code always raises the
    // argument error.
    if (Value < 100 || Value > 999)
        throw Rtl::EArgumentOutOfRangeException("Invalid HTTP status code " + std::to_string(Value));
    CheckNotSent();
    FStatusCode = Value;
}

void THttpServerResponse::SetContentType(const std::string& Value) {
    CheckNotSent();
    FHeaders.SetValue("content-type", Value);
}

void THttpServerResponse::SetContentEncoding(const std::string& Value) {
    CheckNotSent();
    FHeaders.SetValue("content-encoding", Value);
}

void THttpServerResponse::SetContentLength(std::int64_t Value) {
    CheckNotSent();
    FContentLength = Value;
}

void THttpServerResponse::SetChunked(bool Value) {
    CheckNotSent();
    FChunked = Value;
}

Rtl::TStream& THttpServerResponse::GetContent() { return *FBody; }

THttpHeaders& THttpServerResponse::Headers() {
    // The reference outlives this check; a change made through it after the head left is
    // simply not sent, which is all a handler can be told at that point.
    CheckNotSent();
    return FHeaders;
}

bool THttpServerResponse::HeadersSent() const { return FBody->HeadSent(); }

void THttpServerResponse::Flush() { FBody->Flush(); }

Rtl::TBytes THttpServerResponse::GetContentBytes() const { return FBody->Pending(); }

void THttpServerResponse::Finish() { FBody->Finish(); }

// Succeeds only before the head left; it restores the status, length and chunked defaults and
// empties the headers and the pending body.
void THttpServerResponse::Reset() {
    CheckNotSent();
    FStatusCode = 200;
    FContentLength = -1;
    FChunked = false;
    FHeaders.Clear();
    FBody->Discard();
}

}  // namespace Cindral
