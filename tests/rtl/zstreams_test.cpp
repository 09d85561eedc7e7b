/*
 * Tests the zlib stream classes: TZCompressionStream and TZThreadedCompressionStream write a zlib
 * stream into a destination TStream, TZDecompressionStream reads one back from a source TStream,
 * and ZCompress and ZDecompress do both in one call. Results are checked against zlib's own
 * compress and uncompress, so a matching bug in both directions of the classes would still show.
 * TextBytes gives repetitive input and NoiseBytes incompressible input; TTrickleStream caps the
 * bytes each source read returns, which exposes buffering and how much of the source a reader
 * takes. Failure cases use /dev/full and corrupted or cut-off input.
 */
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/zstreams.h>

#include "rtl_test_util.h"

using namespace Rtl;
using RtlTest::BytesOf;
using RtlTest::NoiseBytes;

namespace {

// Plenty of repetition, so the compressed form is much shorter.
TBytes TextBytes(std::size_t N) {
    std::string S;
    // The loop may overshoot by up to one row, which resize trims to exactly N; for N = 0 it never
    // runs.
    for (std::size_t I = 0; S.size() < N; ++I) S += "row " + std::to_string(I % 97) + " of the result;";
    S.resize(N);
    return BytesOf(S);
}

// zlib's own one-shot decoder, independent of the stream classes.
TBytes Uncompress(const TBytes& Z, std::size_t Expected) {
    // The spare byte keeps the buffer non-empty when Expected is 0; output longer than Expected
    // either fails the Z_OK check or makes the comparison fail.
    TBytes Out(Expected + 1);
    uLongf Len = static_cast<uLongf>(Out.size());
    EXPECT_EQ(uncompress(Out.data(), &Len, Z.data(), static_cast<uLong>(Z.size())), Z_OK);
    // uncompress sets Len to the number of bytes written.
    Out.resize(Len);
    return Out;
}

TBytes Compress(const TBytes& Data) {
    // compressBound is the worst-case size, so compress cannot run out of room; it then sets Len
    // to the real length.
    uLongf Len = compressBound(static_cast<uLong>(Data.size()));
    TBytes Out(Len);
    EXPECT_EQ(compress(Out.data(), &Len, Data.data(), static_cast<uLong>(Data.size())), Z_OK);
    Out.resize(Len);
    return Out;
}

}  // namespace

TEST(ZStreams, CompressionWritesTheZlibFormatAtTheDefaultLevel) {
    // The sizes include empty input, which must still produce a full zlib stream with its header.
    for (std::size_t N : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300000}}) {
        const TBytes Data = TextBytes(N);
        const TBytes Z = ZCompress(Data);
        ASSERT_GE(Z.size(), 2u);
        EXPECT_EQ(Z[0], 0x78);  // deflate, 32K window
        EXPECT_EQ(Z[1], 0x9C);  // default level
        EXPECT_EQ(Uncompress(Z, N), Data) << N;
        // Both zlib's decoder and ZDecompress must restore the data.
        EXPECT_EQ(ZDecompress(Z), Data) << N;
    }
}

TEST(ZStreams, StreamsInSmallPiecesBothWays) {
    const TBytes Data = NoiseBytes(150000);  // incompressible: output flows while input arrives
    TBytesStream Packed;
    TZCompressionStream Z(Packed);
    std::size_t Pos = 0;
    // Piece cycles 1, 2, ..., 13 and then back to 1 (13 % 13 + 1 = 1), so the writes come in
    // uneven sizes.
    for (std::size_t Piece = 1; Pos < Data.size(); Piece = Piece % 13 + 1) {
        const std::size_t N = std::min(Piece, Data.size() - Pos);
        Z.WriteBuffer(Data.data() + Pos, static_cast<std::int64_t>(N));
        Pos += N;
    }
    EXPECT_GT(Packed.GetSize(), 0) << "output must reach the destination before Finish";
    // The position counts uncompressed bytes written, not bytes sent to Packed.
    EXPECT_EQ(Z.GetPosition(), static_cast<std::int64_t>(Data.size()));
    Z.Finish();
    Z.Finish();  // idempotent
    // After Finish, CompressedSize equals the number of bytes in the destination.
    EXPECT_EQ(Z.CompressedSize(), Packed.GetSize());
    // After Finish the stream takes no more writes.
    EXPECT_THROW(Z.WriteBuffer("x", 1), EZCompressionError);

    // The reader pulls from a source that delivers 5 bytes at a time and is read 3 bytes a time.
    RtlTest::TTrickleStream Source(Packed.Bytes(), 5);
    TZDecompressionStream U(Source);
    TBytes Out;
    std::uint8_t Buf[3];
    for (;;) {
        const std::int64_t N = U.Read(Buf, 3);
        // A Read returning 0 marks the end of the data.
        if (N == 0) break;
        Out.insert(Out.end(), Buf, Buf + N);
    }
    EXPECT_EQ(Out, Data);
    EXPECT_EQ(U.GetPosition(), static_cast<std::int64_t>(Data.size()));
    // Reading again at the end keeps returning 0.
    EXPECT_EQ(U.Read(Buf, 3), 0);
}

TEST(ZStreams, DecompressionReadsTheSourceOnlyAsFarAsNeeded) {
    const TBytes Data = TextBytes(2000000);
    RtlTest::TTrickleStream Source(Compress(Data), 4096);
    TZDecompressionStream U(Source);
    std::uint8_t Buf[100];
    U.ReadBuffer(Buf, 100);
    EXPECT_EQ(TBytes(Buf, Buf + 100), TBytes(Data.begin(), Data.begin() + 100));
    // One source read of 4096 bytes served the first 100 output bytes; no further piece was read
    // ahead.
    EXPECT_EQ(Source.Consumed(), 4096);
}

TEST(ZStreams, FlushMakesTheDataSoFarReadable) {
    TBytesStream Packed;
    TZCompressionStream Z(Packed);
    Z.WriteBuffer("first row", 9);
    // Flush pushes the compressed data so far into Packed without ending the stream, so a reader
    // can decode it before Finish.
    Z.Flush();
    TBytesStream SoFar(Packed.Bytes());
    TZDecompressionStream U(SoFar);
    char Buf[9];
    U.ReadBuffer(Buf, 9);
    EXPECT_EQ(std::string(Buf, 9), "first row");
}

TEST(ZStreams, CorruptOrTruncatedInputRaises) {
    const TBytes Data = TextBytes(5000);
    const TBytes Good = Compress(Data);
    // Each input is read through 7-byte source pieces, and CopyFrom with 0 reads to the end.
    auto Inflate = [](const TBytes& Z) {
        RtlTest::TTrickleStream Source(Z, 7);
        TZDecompressionStream U(Source);
        TBytesStream Out;
        Out.CopyFrom(U, 0);
        return Out.Bytes();
    };
    ASSERT_EQ(Inflate(Good), Data);

    // Every proper prefix, the empty one included, is incomplete data.
    for (std::size_t Len = 0; Len < Good.size(); ++Len)
        EXPECT_THROW(Inflate(TBytes(Good.begin(), Good.begin() + static_cast<long>(Len))), EZDecompressionError)
            << "prefix " << Len;

    TBytes BadHeader = Good;
    // A first byte of 0 is not a valid zlib header.
    BadHeader[0] = 0x00;
    EXPECT_THROW(Inflate(BadHeader), EZDecompressionError);
    TBytes BadChecksum = Good;
    // The zlib format ends with the Adler-32 checksum, so flipping the last byte breaks it.
    BadChecksum.back() ^= 0xFF;
    EXPECT_THROW(Inflate(BadChecksum), EZDecompressionError);
    EXPECT_THROW(Inflate(NoiseBytes(1000)), EZDecompressionError);

    // A failed stream stays failed.
    RtlTest::TTrickleStream Source(BadHeader, 100);
    TZDecompressionStream U(Source);
    char C;
    // The second Read raises as well instead of returning data.
    EXPECT_THROW(U.Read(&C, 1), EZDecompressionError);
    EXPECT_THROW(U.Read(&C, 1), EZDecompressionError);
}

TEST(ZStreams, BytesAfterTheCompressedDataStayInTheSource) {
    TBytes Body = Compress(BytesOf("payload"));
    // End is taken before the extra byte is appended, so it marks the end of the compressed data.
    const auto End = static_cast<std::int64_t>(Body.size());
    Body.push_back('X');
    TBytesStream Source(Body);
    TZDecompressionStream U(Source);
    TBytesStream Out;
    Out.CopyFrom(U, 0);
    EXPECT_EQ(Out.Bytes(), BytesOf("payload"));
    // The decompressor leaves the source just past the compressed data, so the trailing 'X' can
    // still be read.
    EXPECT_EQ(Source.GetPosition(), End);
}

TEST(ZStreams, DecompressionSeeksForwardAndBackToTheStart) {
    const TBytes Data = TextBytes(10000);
    TBytesStream Source(Compress(Data));
    TZDecompressionStream U(Source);
    // A forward seek returns the new position, and the next read starts at uncompressed offset
    // 5000.
    EXPECT_EQ(U.Seek(5000, soBeginning), 5000);
    char Buf[4];
    U.ReadBuffer(Buf, 4);
    EXPECT_EQ(std::string(Buf, 4), std::string(Data.begin() + 5000, Data.begin() + 5004));
    TBytesStream All;
    All.CopyFrom(U, 0);  // goes back to the start
    EXPECT_EQ(All.Bytes(), Data);
    // Seeking from the end raises.
    EXPECT_THROW(U.Seek(0, soEnd), EZDecompressionError);
    // The stream is read-only.
    EXPECT_THROW(U.Write("x", 1), EZDecompressionError);

    // Without a seekable source there is no way back.
    RtlTest::TTrickleStream Once(Compress(Data), 100);
    TZDecompressionStream V(Once);
    V.ReadBuffer(Buf, 4);
    // Going back to the start means repositioning the source, and TTrickleStream cannot do that.
    EXPECT_THROW(V.SetPosition(0), EStreamError);
}

TEST(ZStreams, DestinationFailureReachesTheWriter) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    TFileStream Full("/dev/full", fmOpenWrite);
    // A unique_ptr lets the destructor run inside EXPECT_NO_THROW through reset.
    auto Z = std::make_unique<TZCompressionStream>(Full);
    // Five bytes may stay buffered until Finish, so the write error can come from either call.
    EXPECT_THROW(
        {
            Z->WriteBuffer("small", 5);
            Z->Finish();
        },
        EWriteError);
    EXPECT_THROW(Z->Finish(), EZCompressionError);  // the data cannot be completed any more
    EXPECT_THROW(Z->WriteBuffer("more", 4), EZCompressionError);
    // Destroying the failed stream does not throw.
    EXPECT_NO_THROW(Z.reset());
    char C;
    TBytesStream Dummy;
    // The compression stream is write-only.
    EXPECT_THROW(TZCompressionStream(Dummy).Read(&C, 1), EZCompressionError);
}

TEST(ZStreams, ThreadedCompressionGivesOneValidStreamAtAnySize) {
    // Below one block, exactly one, and many, compressible and not, written in pieces that
    // straddle the blocks.
    const std::size_t Block = 256 * 1024;
    // Block is 262144 bytes; the sizes cover none, less than one block, exactly one, and three
    // blocks plus 17.
    for (std::size_t N : {std::size_t{0}, std::size_t{1000}, Block, 3 * Block + 17}) {
        for (const bool Noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << N << (Noise ? " noise" : " text"));
            const TBytes Data = Noise ? NoiseBytes(N) : TextBytes(N);
            TBytesStream Packed;
            TZThreadedCompressionStream Z(Packed);
            // Pieces of 70001 bytes do not divide 262144, so writes cross block boundaries.
            for (std::size_t Pos = 0; Pos < N; Pos += 70001)
                Z.WriteBuffer(Data.data() + Pos, static_cast<std::int64_t>(std::min<std::size_t>(70001, N - Pos)));
            // Seek with soCurrent and 0 reports the uncompressed bytes written.
            EXPECT_EQ(Z.Seek(0, soCurrent), static_cast<std::int64_t>(N));
            Z.Finish();
            Z.Finish();
            EXPECT_THROW(Z.WriteBuffer("x", 1), EZCompressionError);
            const TBytes Out = Packed.Bytes();
            const TBytes Single = ZCompress(Data);
            if (N < Block) {
                EXPECT_EQ(Out, Single);  // small: one ordinary stream
            } else {
                // At least the 2-byte header and the 4-byte Adler-32 trailer.
                ASSERT_GE(Out.size(), 6u);
                EXPECT_EQ(Out[0], 0x78);
                EXPECT_EQ(Out[1], 0x9C);  // default level
                EXPECT_EQ(Uncompress(Out, N), Data);  // zlib checks the Adler-32 too
                // Each block is primed with the one before, so the ratio holds up.
                EXPECT_LT(Out.size(), Single.size() + Single.size() / 10 + 64);
            }
        }
    }
}

TEST(ZStreams, ThreadedCompressionReportsADestinationFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    // 4000000 noise bytes span many blocks, so several helpers write before the error is seen.
    const TBytes Data = NoiseBytes(4000000);
    TFileStream Full("/dev/full", fmOpenWrite);
    {
        TZThreadedCompressionStream Z(Full);
        EXPECT_THROW(
            {
                Z.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
                Z.Finish();
            },
            EWriteError);
        // A second Finish after the failure raises EZCompressionError.
        EXPECT_THROW(Z.Finish(), EZCompressionError);  // the data cannot be completed any more
    }
    // Left without Finish: the destructor finishes, waits for the helpers and swallows the
    // failure.
    EXPECT_NO_THROW({
        TZThreadedCompressionStream Z(Full);
        Z.WriteBuffer(Data.data(), 300 * 1024);
    });
}
