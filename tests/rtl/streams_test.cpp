/*
 * Exercises the stream classes: the in-memory TMemoryStream and TBytesStream, the base-class
 * helpers ReadBuffer, WriteBuffer and CopyFrom, and TFileStream on real files in a per-test
 * temporary directory. The local ReadAll helper rewinds a stream and pulls GetSize bytes, so each
 * check sees the whole content wherever earlier steps left the position. TTrickleStream from the
 * shared test utilities returns at most a fixed number of bytes per call, which shows that
 * ReadBuffer and CopyFrom keep calling until they have everything. The file tests use POSIX umask,
 * stat and access to check modes and to find /dev/full.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/streams.h>

#include "rtl_test_util.h"

using namespace Rtl;
using RtlTest::BytesOf;

namespace {

// The string is sized from GetSize before the rewind, and ReadBuffer is used instead of Read, so a
// stream that delivers less than its size raises instead of leaving zero bytes at the end.
std::string ReadAll(TStream& S) {
    std::string R(static_cast<std::size_t>(S.GetSize()), '\0');
    S.SetPosition(0);
    S.ReadBuffer(R.data(), static_cast<std::int64_t>(R.size()));
    return R;
}

}  // namespace

TEST(MemoryStream, WritesReadsSeeksAndFillsGapsWithZeros) {
    TMemoryStream M;
    M.WriteBuffer("abc", 3);
    EXPECT_EQ(M.GetSize(), 3);
    EXPECT_EQ(M.Seek(5, soBeginning), 5);
    // Writing one byte at offset 5 makes the size 6, and the unwritten bytes at offsets 3 and 4
    // read back as zeros.
    M.WriteBuffer("z", 1);
    EXPECT_EQ(M.GetSize(), 6);
    EXPECT_EQ(ReadAll(M), std::string("abc\0\0z", 6));

    M.SetPosition(1);
    char Buf[10];
    EXPECT_EQ(M.Read(Buf, 10), 5);  // short read at the end is not an error for Read
    EXPECT_EQ(M.Read(Buf, 10), 0);
    // soEnd counts from the size, so 6 - 2 gives 4; soCurrent then adds 1 to give 5.
    EXPECT_EQ(M.Seek(-2, soEnd), 4);
    EXPECT_EQ(M.Seek(1, soCurrent), 5);
    // A target before the start raises EStreamError.
    EXPECT_THROW(M.Seek(-1, soBeginning), EStreamError);

    // Shrinking to 2 while the position is 5 pulls the position back to the new size.
    M.SetSize(2);
    EXPECT_EQ(M.GetPosition(), 2);
    M.SetSize(4);
    EXPECT_EQ(ReadAll(M), std::string("ab\0\0", 4));  // growing never shows old bytes
    M.Clear();
    EXPECT_EQ(M.GetSize(), 0);
    EXPECT_EQ(M.GetPosition(), 0);

    M.Seek(INT64_MAX - 2, soBeginning);  // a write there cannot be represented
    EXPECT_THROW(M.WriteBuffer("abcd", 4), EStreamError);
    // The refused write does not grow the stream.
    EXPECT_EQ(M.GetSize(), 0);
}

TEST(MemoryStream, LoadAndSaveCopyTheWholeContent) {
    TBytesStream Src(BytesOf("hello world"));
    Src.SetPosition(6);  // Load takes everything, wherever the source stands
    TMemoryStream M;
    M.LoadFromStream(Src);
    // The destination is rewound to 0 after loading, even though the source stood at 6.
    EXPECT_EQ(M.GetPosition(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(M.Memory()), 11), "hello world");
    TBytesStream Dst;
    M.SaveToStream(Dst);
    EXPECT_EQ(Dst.Bytes(), BytesOf("hello world"));
}

TEST(BytesStream, BytesIsTrimmedToTheSize) {
    TBytesStream B(BytesOf("12345"));
    EXPECT_EQ(B.GetSize(), 5);
    B.SetPosition(5);
    B.WriteBuffer("6", 1);  // growth reserves capacity beyond the size
    // Bytes returns exactly GetSize bytes, so the spare capacity added by growth never shows.
    EXPECT_EQ(B.Bytes(), BytesOf("123456"));
    B.SetSize(2);
    EXPECT_EQ(B.Bytes(), BytesOf("12"));
}

TEST(Stream, ReadAndWriteBufferFailOnShortData) {
    TBytesStream B(BytesOf("abc"));
    char Buf[4];
    // Only 3 of the 4 requested bytes exist, so ReadBuffer raises EReadError where Read would
    // return a short count.
    EXPECT_THROW(B.ReadBuffer(Buf, 4), EReadError);

    RtlTest::TTrickleStream Sink({}, 1);  // accepts no bytes
    EXPECT_THROW(Sink.WriteBuffer("x", 1), EWriteError);
    // A zero-length WriteBuffer succeeds even on a sink that takes nothing.
    EXPECT_NO_THROW(Sink.WriteBuffer("x", 0));
}

TEST(Stream, ReadBufferCollectsDataThatArrivesInPieces) {
    RtlTest::TTrickleStream T(BytesOf("abcdefghij"), 3);
    char Buf[10];
    T.ReadBuffer(Buf, 10);
    EXPECT_EQ(std::string(Buf, 10), "abcdefghij");
    // Ten bytes at 3 per call arrive as 3 + 3 + 3 + 1, which is four Read calls.
    EXPECT_EQ(T.ReadCalls, 4);
}

TEST(Stream, CopyFrom) {
    TBytesStream Src(BytesOf("0123456789"));
    TBytesStream Dst;

    Src.SetPosition(7);
    EXPECT_EQ(Dst.CopyFrom(Src, 0), 10);  // 0: the whole source from its start
    EXPECT_EQ(Dst.Bytes(), BytesOf("0123456789"));

    TBytesStream Part;
    Src.SetPosition(2);
    EXPECT_EQ(Part.CopyFrom(Src, 3), 3);  // n: n bytes from where the source stands
    EXPECT_EQ(Part.Bytes(), BytesOf("234"));
    // A counted copy advances the source by the count: 2 + 3 = 5.
    EXPECT_EQ(Src.GetPosition(), 5);

    Src.SetPosition(8);
    // From position 8 only 2 bytes remain, fewer than the 3 requested.
    EXPECT_THROW(Part.CopyFrom(Src, 3), EReadError);

    // A source that cannot tell its size and delivers in pieces is copied completely.
    RtlTest::TTrickleStream T(RtlTest::NoiseBytes(200000), 777);
    TBytesStream Big;
    EXPECT_EQ(Big.CopyFrom(T, 0), 200000);
    EXPECT_EQ(Big.Bytes(), RtlTest::NoiseBytes(200000));
}

TEST(Stream, DefaultSetSizeRefuses) {
    RtlTest::TTrickleStream T({}, 1);
    // SetSize on TTrickleStream raises EStreamError instead of resizing.
    EXPECT_THROW(T.SetSize(10), EStreamError);
}

// Each test gets its own TTempDir, and Dir.File builds paths inside it.
class FileStreamTest : public ::testing::Test {
protected:
    RtlTest::TTempDir Dir;
};

TEST_F(FileStreamTest, CreateTruncatesAndOpenModesRespectAccess) {
    const std::string Name = Dir.File("a.bin");
    {
        // Each block closes its handle at the closing brace, so the next open sees the written
        // content.
        TFileStream F(Name, fmCreate);
        F.WriteBuffer("old content", 11);
    }
    {
        TFileStream F(Name, fmCreate);  // truncates
        EXPECT_EQ(F.GetSize(), 0);
        F.WriteBuffer("new", 3);
    }
    {
        TFileStream F(Name, fmOpenReadWrite);
        EXPECT_EQ(ReadAll(F), "new");
        F.SetPosition(1);
        F.WriteBuffer("EW", 2);
        // After "EW" is written at offset 1 the position is 3; truncating to 2 leaves "nE" and
        // moves the position back to 2.
        F.SetSize(2);
        EXPECT_EQ(F.GetPosition(), 2);
    }
    {
        TFileStream F(Name, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(ReadAll(F), "nE");
        EXPECT_THROW(F.WriteBuffer("x", 1), EWriteError);  // read-only handle
    }
    {
        TFileStream F(Name, fmOpenWrite);
        char C;
        EXPECT_THROW(F.Read(&C, 1), EReadError);  // write-only handle
        F.WriteBuffer("X", 1);
    }
    TFileStream F(Name, fmOpenRead);
    EXPECT_EQ(ReadAll(F), "XE");
    EXPECT_EQ(F.FileName(), Name);
}

TEST_F(FileStreamTest, OpenAndCreateFailuresCarryTheSystemMessage) {
    try {
        TFileStream F(Dir.File("missing"), fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& E) {
        EXPECT_NE(E.Message().find("missing"), std::string::npos) << E.Message();
        EXPECT_NE(E.Message().find("No such file"), std::string::npos) << E.Message();
        EXPECT_EQ(E.ClassName(), "EFOpenError");
    }
    // A path under a directory that does not exist raises EFCreateError, not EFOpenError.
    EXPECT_THROW(TFileStream(Dir.File("no/such/dir"), fmCreate), EFCreateError);
}

TEST_F(FileStreamTest, CreateNewRefusesAnExistingFileAndIsPrivate) {
    const std::string Name = Dir.File("private.qvx");
    const mode_t Old = umask(0);  // even a permissive umask must not widen the mode
    std::unique_ptr<TFileStream> F;
    try {
        F = TFileStream::CreateNew(Name);
    } catch (...) {
        umask(Old);
        throw;
    }
    umask(Old);
    F->WriteBuffer("secret", 6);
    struct stat St{};
    ASSERT_EQ(stat(Name.c_str(), &St), 0);
    // Only the owner read and write bits may be set.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_THROW(TFileStream::CreateNew(Name), EFCreateError);
    EXPECT_EQ(ReadAll(*F), "secret");  // the refused second attempt left the first alone
}

TEST_F(FileStreamTest, FullDiskFailsLoudly) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    // On Linux, /dev/full opens for writing but each write fails with "No space left on device".
    TFileStream F("/dev/full", fmOpenWrite);
    try {
        // Plain Write raises on a failed write as well; it does not report the failure as a short
        // count.
        F.Write("data", 4);
        FAIL() << "a write to a full device reported success";
    } catch (const EWriteError& E) {
        EXPECT_NE(E.Message().find("No space left"), std::string::npos) << E.Message();
    }
    EXPECT_THROW(F.WriteBuffer("data", 4), EWriteError);
}
