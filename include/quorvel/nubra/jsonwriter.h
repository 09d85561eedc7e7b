// Writes one JSON value token by token (objects, arrays, names, scalars). Calls out of order
// raise EJsonWriterException, so what is written is always well-formed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>

namespace Nubra {

class TJsonWriter : public Rtl::TObject {
public:
    // Keeps the text (GetText).
    TJsonWriter() = default;
    // Also writes the text to Dest once the top-level value is complete (or at Flush).
    explicit TJsonWriter(Rtl::TStream& Dest) : FDest(&Dest) {}
    std::string ClassName() const override { return "TJsonWriter"; }

    void WriteBeginObject();
    void WriteEndObject();
    void WriteBeginArray();
    void WriteEndArray();
    // The name of the next member; only inside an object, before each value.
    void WriteName(const std::string& Name);
    void WriteString(const std::string& Value);  // UTF-8; invalid UTF-8 raises
    void WriteInteger(std::int64_t Value);
    void WriteDouble(double Value);  // finite values only
    void WriteBoolean(bool Value);
    void WriteNull();

    // Everything written so far.
    const std::string& GetText() const { return FText; }
    // True once one complete top-level value was written.
    bool Complete() const { return FRootDone; }
    // Writes the text not yet given to the destination stream.
    void Flush();

private:
    enum TContainer { ctObject, ctArray };
    struct TFrame {
        TContainer Kind;
        bool Empty = true;
        bool NamePending = false;  // objects: a name was written, its value not yet
    };

    void BeforeValue();
    void AfterValue();
    void Emit(const std::string& Token);
    void Open(TContainer Kind, char Bracket);
    void Close(TContainer Kind, char Bracket);

    Rtl::TStream* FDest = nullptr;
    std::string FText;
    std::size_t FFlushed = 0;  // bytes of FText already written to FDest
    std::vector<TFrame> FStack;
    bool FRootDone = false;
};

}  // namespace Nubra
