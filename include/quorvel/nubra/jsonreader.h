// Reads a JSON document token by token: objects member by member (names, then values),
// arrays element by element, scalars by type, anything unwanted skipped whole. Malformed text
// and a token of another kind than asked for raise EJsonReaderException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>

namespace Nubra {

enum TJsonToken {
    jtBeginObject, jtEndObject, jtBeginArray, jtEndArray, jtName,
    jtString, jtNumber, jtBoolean, jtNull, jtEndOfDocument
};

class TJsonReader : public Rtl::TObject {
public:
    static constexpr std::int64_t MaxStreamSize = 64ll * 1024 * 1024;

    explicit TJsonReader(const std::string& Text);
    // Reads the rest of Source (at most MaxStreamSize bytes).
    explicit TJsonReader(Rtl::TStream& Source);
    ~TJsonReader() override;
    std::string ClassName() const override { return "TJsonReader"; }

    TJsonToken Peek() const;

    void ReadBeginObject();
    // Inside an object: another member follows. Inside an array: another element follows.
    bool HasNext() const;
    std::string ReadName();
    void ReadEndObject();  // raises unless every member was read or skipped
    void ReadBeginArray();
    void ReadEndArray();

    std::int64_t ReadInteger();  // integral numbers in the 64-bit signed range
    double ReadDouble();         // any number
    std::string ReadString();
    bool ReadBoolean();
    void ReadNull();
    // Skips the next value whole (object and array included), or a name with its value.
    void SkipValue();

    class TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace Nubra
