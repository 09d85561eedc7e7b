/*
 * Pulls JSON tokens one at a time from a document that is parsed completely up front into an
 * order-keeping nlohmann tree. TImpl walks that tree with a stack of frames, one per open
 * container, each holding an iterator and whether the current member's name has been read. Every
 * Read method calls Expect to check the next token, reads Current, then calls Advance. Inside an
 * object, each member takes two steps, ReadName and then the value, so callers must read names
 * before values.
 */
#include <quorvel/nubra/jsonreader.h>

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include <quorvel/nubra/exceptions.h>

namespace Nubra {

using TJson = nlohmann::ordered_json;  // keeps members in document order

namespace {

// These phrases fill the "expected ... but found ..." messages.
const char* TokenName(TJsonToken T) {
    switch (T) {
        case jtBeginObject: return "an object";
        case jtEndObject: return "the end of an object";
        case jtBeginArray: return "an array";
        case jtEndArray: return "the end of an array";
        case jtName: return "a member name";
        case jtString: return "a string";
        case jtNumber: return "a number";
        case jtBoolean: return "a boolean";
        case jtNull: return "null";
        case jtEndOfDocument: return "the end of the document";
    }
    return "?";
}

// Every kind that is not named here reports jtNumber, which covers integer, unsigned and floating
// values.
TJsonToken TokenOf(const TJson& V) {
    switch (V.type()) {
        case TJson::value_t::object: return jtBeginObject;
        case TJson::value_t::array: return jtBeginArray;
        case TJson::value_t::string: return jtString;
        case TJson::value_t::boolean: return jtBoolean;
        case TJson::value_t::null: return jtNull;
        default: return jtNumber;
    }
}

TJson Parse(const std::string& Text) {
    try {
        return TJson::parse(Text);
    } catch (const TJson::exception& E) {  // parse errors, and numbers beyond a double
        std::string Msg = E.what();
        // The library's bracketed exception id is cut off up to "] ", so the message starts with
        // its description.
        if (const auto Close = Msg.find("] "); Msg.rfind("[json.exception", 0) == 0 && Close != std::string::npos)
            Msg.erase(0, Close + 2);
        throw EJsonReaderException("Malformed JSON: " + Msg);
    }
}

// Reads in 64 KiB blocks until Read returns zero or less.
std::string ReadAll(Rtl::TStream& Source) {
    std::string Text;
    char Buf[64 * 1024];
    for (;;) {
        const std::int64_t N = Source.Read(Buf, sizeof Buf);
        if (N <= 0) return Text;
        // The limit is checked before each append, so the text never grows beyond MaxStreamSize.
        if (static_cast<std::int64_t>(Text.size()) + N > TJsonReader::MaxStreamSize)
            throw EJsonReaderException("JSON document larger than " + std::to_string(TJsonReader::MaxStreamSize) +
                                       " bytes");
        Text.append(Buf, static_cast<std::size_t>(N));
    }
}

}  // namespace

// A cursor over the parsed document: one frame per open container, plus the root frame.
class TJsonReader::TImpl {
public:
    explicit TImpl(TJson Root) : FRoot(std::move(Root)) {}

    TJsonToken Peek() const {
        // With no frame open the cursor is at the root, which reads as its own token once and then
        // as the end of the document.
        if (FStack.empty()) return FRootRead ? jtEndOfDocument : TokenOf(FRoot);
        const TFrame& F = FStack.back();
        // An exhausted iterator reports the closing token of its container.
        if (F.It == F.End) return F.Node->is_object() ? jtEndObject : jtEndArray;
        // Inside an object, a member shows its name first and its value only after Name sets
        // NameRead.
        if (F.Node->is_object() && !F.NameRead) return jtName;
        return TokenOf(*F.It);
    }

    bool HasNext() const {
        const TJsonToken T = Peek();
        return T != jtEndObject && T != jtEndArray && T != jtEndOfDocument;
    }

    void Expect(TJsonToken Wanted) const {
        // The error names both tokens, for example "expected a string but found a number".
        const TJsonToken Found = Peek();
        if (Found != Wanted)
            throw EJsonReaderException(std::string("JSON: expected ") + TokenName(Wanted) + " but found " +
                                       TokenName(Found));
    }

    // The value at the cursor (after Expect said what it is).
    const TJson& Current() const { return FStack.empty() ? FRoot : *FStack.back().It; }

    // Steps past the value at the cursor.
    void Advance() {
        if (FStack.empty()) {
            // Reading the root value moves the cursor to the end of the document.
            FRootRead = true;
            return;
        }
        TFrame& F = FStack.back();
        // Stepping past a value also resets NameRead, so the next member starts with its name.
        ++F.It;
        F.NameRead = false;
    }

    void Enter() {
        const TJson& Node = Current();
        // The frame points into FRoot, which is not changed after parsing, so its iterators stay
        // valid.
        FStack.push_back({&Node, Node.cbegin(), Node.cend(), false});
    }

    void Leave() {
        // The container's frame is popped and its parent steps past it, so the container counts as
        // one value.
        FStack.pop_back();
        Advance();
    }

    std::string Name() {
        TFrame& F = FStack.back();
        // Name only sets the flag and leaves the iterator in place; the member's value is read
        // from the same iterator next.
        F.NameRead = true;
        return F.It.key();
    }

    void SkipNameOrValue() {
        const TJsonToken T = Peek();
        if (T == jtEndObject || T == jtEndArray || T == jtEndOfDocument)
            throw EJsonReaderException(std::string("JSON: nothing to skip at ") + TokenName(T));
        // Advance moves the iterator past the whole element. Skipping at a name therefore skips
        // the entire member, and skipping a container skips everything inside it.
        if (T == jtName) FStack.back().NameRead = true;
        Advance();
    }

private:
    struct TFrame {
        const TJson* Node;
        TJson::const_iterator It;
        TJson::const_iterator End;
        bool NameRead;
    };

    TJson FRoot;
    bool FRootRead = false;
    std::vector<TFrame> FStack;
};

// The document is parsed in the constructor, so malformed text raises before any token can be
// read.
TJsonReader::TJsonReader(const std::string& Text) : FImpl(std::make_unique<TImpl>(Parse(Text))) {}
TJsonReader::TJsonReader(Rtl::TStream& Source) : FImpl(std::make_unique<TImpl>(Parse(ReadAll(Source)))) {}
TJsonReader::~TJsonReader() = default;

TJsonToken TJsonReader::Peek() const { return FImpl->Peek(); }
bool TJsonReader::HasNext() const { return FImpl->HasNext(); }

void TJsonReader::ReadBeginObject() {
    FImpl->Expect(jtBeginObject);
    FImpl->Enter();
}

void TJsonReader::ReadEndObject() {
    FImpl->Expect(jtEndObject);
    FImpl->Leave();
}

void TJsonReader::ReadBeginArray() {
    FImpl->Expect(jtBeginArray);
    FImpl->Enter();
}

void TJsonReader::ReadEndArray() {
    FImpl->Expect(jtEndArray);
    FImpl->Leave();
}

std::string TJsonReader::ReadName() {
    FImpl->Expect(jtName);
    return FImpl->Name();
}

std::int64_t TJsonReader::ReadInteger() {
    FImpl->Expect(jtNumber);
    const TJson& V = FImpl->Current();
    std::int64_t Result;
    if (V.is_number_unsigned()) {
        // Positive integers that JSON stores as unsigned are accepted up to the int64 maximum, so
        // 9223372036854775808 is out of range.
        const auto U = V.get<std::uint64_t>();
        if (U > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw EJsonReaderException("JSON: integer " + V.dump() + " is out of range");
        Result = static_cast<std::int64_t>(U);
    } else if (V.is_number_integer()) {
        Result = V.get<std::int64_t>();
    } else {
        // Floating values such as 1.0 or 1.5 are refused rather than truncated.
        throw EJsonReaderException("JSON: expected an integer but found " + V.dump());
    }
    // The cursor advances only after a successful read, so a refused number stays at the cursor.
    FImpl->Advance();
    return Result;
}

double TJsonReader::ReadDouble() {
    FImpl->Expect(jtNumber);
    // get<double> also converts integer values, so ReadDouble accepts 3 as well as 3.0.
    const double Result = FImpl->Current().get<double>();
    FImpl->Advance();
    return Result;
}

std::string TJsonReader::ReadString() {
    FImpl->Expect(jtString);
    std::string Result = FImpl->Current().get<std::string>();
    FImpl->Advance();
    return Result;
}

bool TJsonReader::ReadBoolean() {
    FImpl->Expect(jtBoolean);
    const bool Result = FImpl->Current().get<bool>();
    FImpl->Advance();
    return Result;
}

void TJsonReader::ReadNull() {
    FImpl->Expect(jtNull);
    FImpl->Advance();
}

void TJsonReader::SkipValue() { FImpl->SkipNameOrValue(); }

}  // namespace Nubra
