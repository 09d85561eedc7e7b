/*
 * Writes compact JSON text into FText while FStack checks the nesting. Every value passes through
 * BeforeValue, which places commas and checks that an object member has its name, and through
 * AfterValue. When the top-level value is complete, Flush sends the new text to FDest. Inside
 * objects each value needs a preceding WriteName.
 */
#include <quorvel/nubra/jsonwriter.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include <quorvel/nubra/exceptions.h>

namespace Nubra {

namespace {

std::string Quoted(const std::string& Text) {
    try {
        // nlohmann's dump produces the quoted and escaped form and raises on invalid UTF-8, which
        // is reported here as a writer error.
        return nlohmann::json(Text).dump();
    } catch (const nlohmann::json::exception&) {
        throw EJsonWriterException("JSON strings must be valid UTF-8");
    }
}

}  // namespace

void TJsonWriter::BeforeValue() {
    if (FStack.empty()) {
        // A second top-level value is refused once the first has completed.
        if (FRootDone) throw EJsonWriterException("A JSON document holds one top-level value only");
        return;
    }
    TFrame& Top = FStack.back();
    if (Top.Kind == ctObject) {
        // In an object, WriteName has already written the comma and consumes the pending name
        // here. In an array, a comma precedes every element except the first.
        if (!Top.NamePending) throw EJsonWriterException("A value inside a JSON object needs a name first");
        Top.NamePending = false;
    } else if (!Top.Empty) {
        FText += ',';
    }
    Top.Empty = false;
}

void TJsonWriter::AfterValue() {
    // Nested values only accumulate; text is flushed once the top-level value completes.
    if (!FStack.empty()) return;
    FRootDone = true;
    Flush();
}

void TJsonWriter::Emit(const std::string& Token) {
    BeforeValue();
    FText += Token;
    AfterValue();
}

void TJsonWriter::Open(TContainer Kind, char Bracket) {
    // BeforeValue runs before the bracket, so a comma or name check comes before a nested
    // container.
    BeforeValue();
    FText += Bracket;
    FStack.push_back({Kind});
}

void TJsonWriter::Close(TContainer Kind, char Bracket) {
    // The closing bracket must match the innermost open container, and an object cannot close
    // while a name awaits its value.
    if (FStack.empty() || FStack.back().Kind != Kind)
        throw EJsonWriterException(Kind == ctObject ? "No JSON object to end" : "No JSON array to end");
    if (FStack.back().NamePending) throw EJsonWriterException("A JSON member name has no value");
    FStack.pop_back();
    FText += Bracket;
    AfterValue();
}

void TJsonWriter::WriteBeginObject() { Open(ctObject, '{'); }
void TJsonWriter::WriteEndObject() { Close(ctObject, '}'); }
void TJsonWriter::WriteBeginArray() { Open(ctArray, '['); }
void TJsonWriter::WriteEndArray() { Close(ctArray, ']'); }

void TJsonWriter::WriteName(const std::string& Name) {
    if (FStack.empty() || FStack.back().Kind != ctObject)
        throw EJsonWriterException("A JSON name can only be written inside an object");
    TFrame& Top = FStack.back();
    if (Top.NamePending) throw EJsonWriterException("A JSON member name has no value");
    // The name is quoted before FText changes, so invalid UTF-8 leaves the text and the pending
    // state untouched.
    const std::string Token = Quoted(Name);
    if (!Top.Empty) FText += ',';
    FText += Token;
    FText += ':';
    Top.NamePending = true;
}

void TJsonWriter::WriteString(const std::string& Value) {
    // Quoting happens before Emit for the same reason: a refused string writes nothing.
    const std::string Token = Quoted(Value);
    Emit(Token);
}

void TJsonWriter::WriteInteger(std::int64_t Value) { Emit(std::to_string(Value)); }

void TJsonWriter::WriteDouble(double Value) {
    // Non-finite values are refused before Emit, since JSON has no form for them.
    if (!std::isfinite(Value)) throw EJsonWriterException("JSON has no infinite or NaN numbers");
    Emit(nlohmann::json(Value).dump());
}

void TJsonWriter::WriteBoolean(bool Value) { Emit(Value ? "true" : "false"); }

void TJsonWriter::WriteNull() { Emit("null"); }

void TJsonWriter::Flush() {
    // FFlushed counts the bytes already written, so each flush writes only the new tail. Without a
    // destination the text is only kept in FText.
    if (!FDest || FFlushed == FText.size()) return;
    FDest->WriteBuffer(FText.data() + FFlushed, static_cast<std::int64_t>(FText.size() - FFlushed));
    FFlushed = FText.size();
}

}  // namespace Nubra
