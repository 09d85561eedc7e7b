/*
 * Reads the parameter stream a client sends: a length-prefixed SQL text, then parameter records
 * until the input ends. Each record holds a name length and name, a type code, a null flag, a
 * value length and the value bytes. ReadParamRecords checks each record's lengths and type code,
 * then hands the value bytes to TValueDecoder, which picks a layout by type code and returns a
 * Variant. Every failure is reported through the reader's Malformed with the parameter's name, so
 * a wrong size or an unreadable value names the record it came from.
 */
#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/paramstream.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/utf.h>

namespace Quorvel {

namespace {

constexpr const char* SSqlText = "the SQL text";
constexpr const char* SParam = "a parameter";

// Turns the Value bytes of one record into the driver's value, by type code. Every read is
// checked against the bytes that arrived; a value longer than its type needs is read from its
// first bytes, as the currency rule reads "the double in the first 8 bytes".
class TValueDecoder {
public:
    // Keeps references to the name and the bytes, so it must be used within the statement that
    // makes it, as ReadParamRecords does.
    TValueDecoder(TWireReader& R, const std::string& Name, std::uint8_t Code, const Rtl::TBytes& V)
        : FReader(R), FName(Name), FCode(Code), FValue(V) {}

    Rtl::Variant Decode() const;

private:
    template <typename T>
    T Load() const {
        Need(sizeof(T));
        T Value;
        // memcpy reads from the start of the bytes with no alignment demand; any bytes beyond
        // sizeof(T) are ignored.
        std::memcpy(&Value, FValue.data(), sizeof(T));
        return Value;
    }
    void Need(std::size_t Count) const {
        if (FValue.size() < Count)
            FReader.Malformed("the value of parameter '" + FName + "' (type code " + std::to_string(FCode) +
                              ") has " + std::to_string(FValue.size()) + " bytes, its type needs " +
                              std::to_string(Count));
    }
    std::string Text() const { return std::string(FValue.begin(), FValue.end()); }
    // 8-bit text up to its zero byte (all of it without one).
    std::string ZeroTerminatedText() const {
        const auto End = std::find(FValue.begin(), FValue.end(), std::uint8_t{0});
        return std::string(FValue.begin(), End);
    }
    // UTF-16LE text up to its zero unit, as UTF-8.
    std::string ZeroTerminatedWideText() const {
        std::u16string Units;
        // Pairs the bytes low byte first; a last odd byte is ignored, and the text stops at the
        // first zero unit.
        for (std::size_t I = 0; I + 1 < FValue.size(); I += 2) {
            const char16_t U = static_cast<char16_t>(FValue[I] | (FValue[I + 1] << 8));
            if (U == 0) break;
            Units.push_back(U);
        }
        return Rtl::Utf16ToUtf8(Units);
    }
    Rtl::Variant VarBytes() const {
        // A two-byte count comes before the bytes: a count of 3 needs 5 value bytes and returns
        // bytes 2 to 4.
        const auto Count = Load<std::uint16_t>();
        Need(2 + std::size_t{Count});
        return Rtl::Variant(Rtl::TBytes(FValue.begin() + 2, FValue.begin() + 2 + Count));
    }
    [[noreturn]] void NoLayout() const {
        FReader.Malformed("parameter '" + FName + "' has type code " + std::to_string(FCode) +
                          ", which has no value layout");
    }

    TWireReader& FReader;
    const std::string& FName;
    std::uint8_t FCode;
    const Rtl::TBytes& FValue;
};

Rtl::Variant TValueDecoder::Decode() const {
    using namespace Data;
    switch (FCode) {
    case MemoTextTypeCode:
    case WideMemoTextTypeCode:
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftWideString:
    case ftFixedWideChar:
        return Rtl::Variant(Text());
    case ftMemo: return Rtl::Variant(ZeroTerminatedText());
    case ftWideMemo: return Rtl::Variant(ZeroTerminatedWideText());
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftBytes:
        return Rtl::Variant(FValue);
    case ftVarBytes: return VarBytes();
    case ftSmallint: return Rtl::Variant(static_cast<int>(Load<std::int16_t>()));
    case ftInteger:
    case ftAutoInc: return Rtl::Variant(static_cast<int>(Load<std::int32_t>()));
    case ftWord: return Rtl::Variant(static_cast<int>(Load<std::uint16_t>()));
    case ftLargeint: return Rtl::Variant(Load<std::int64_t>());
    case ftLongWord: return Rtl::Variant(static_cast<std::int64_t>(Load<std::uint32_t>()));
    case ftShortint: return Rtl::Variant(static_cast<int>(Load<std::int8_t>()));
    case ftByte: return Rtl::Variant(static_cast<int>(Load<std::uint8_t>()));
    // A 16-bit value; any nonzero value reads as true.
    case ftBoolean: return Rtl::Variant(Load<std::uint16_t>() != 0);
    case ftFloat:
    case ftExtended: return Rtl::Variant(Load<double>());
    case ftSingle: return Rtl::Variant(static_cast<double>(Load<float>()));
    case ftCurrency: return Rtl::Variant(Rtl::Currency::FromDouble(Load<double>()));
    case ftDate:
        // The 32-bit value is the date part of the time stamp, with the time part zero; ftTime
        // below loads the time part and sets the date to DateDelta.
        return Rtl::Variant::FromDateTime(Rtl::TimeStampToDateTime({0, Load<std::int32_t>()}));
    case ftTime:
        return Rtl::Variant::FromDateTime(Rtl::TimeStampToDateTime({Load<std::int32_t>(), Rtl::DateDelta}));
    case ftDateTime:
        // The double is a count of milliseconds, turned into a time stamp and then into a
        // date-time.
        return Rtl::Variant::FromDateTime(Rtl::TimeStampToDateTime(Rtl::MSecsToTimeStamp(Load<double>())));
    case ftTimeStamp:
    case ftOraTimeStamp:
        return Rtl::Variant::FromDateTime(Rtl::SQLTimeStampToDateTime(Load<Rtl::TSQLTimeStamp>()));
    case ftBCD:
    case ftFMTBcd:
        // The exact decimal text: the Variant has no decimal type, and a double would lose digits.
        return Rtl::Variant(Rtl::BcdToStr(Load<Rtl::TBcd>()));
    default: NoLayout();
    }
}

// Data type of a record's type code; raises for a code that names no type.
Data::TFieldType DataTypeOf(TWireReader& R, std::uint8_t Code, const std::string& Name) {
    // The two memo-as-text codes map to the memo types before the range test, so they pass
    // whatever their value.
    if (Code == MemoTextTypeCode) return Data::ftMemo;
    if (Code == WideMemoTextTypeCode) return Data::ftWideMemo;
    if (Code > Data::ftSingle)
        R.Malformed("parameter '" + Name + "' has the unknown type code " + std::to_string(Code));
    return static_cast<Data::TFieldType>(Code);
}

std::size_t ReadLength(TWireReader& R, const char* What) {
    const std::int32_t Length = R.ReadInt32(What);
    // A negative int32 is refused here, so the later size_t cast never turns it into a huge
    // length.
    if (Length < 0) R.Malformed("negative length " + std::to_string(Length) + " in " + What);
    return static_cast<std::size_t>(Length);
}

}  // namespace

std::string ReadParamStreamSql(TWireReader& R) {
    std::string Sql;
    R.AppendBytes(Sql, ReadLength(R, SSqlText), SSqlText);
    return Sql;
}

Morvith::TDBParams ReadParamRecords(TWireReader& R) {
    Morvith::TDBParams Params;
    // One buffer is reused for every record and cleared before each value.
    Rtl::TBytes Value;
    std::int32_t NameLength = 0;
    while (R.TryReadInt32(NameLength, SParam)) {
        if (NameLength < 0) R.Malformed("negative name length " + std::to_string(NameLength) + " in a parameter");
        std::string Name;
        R.AppendBytes(Name, static_cast<std::size_t>(NameLength), SParam);
        const std::uint8_t Code = R.ReadUInt8(SParam);
        const bool IsNull = R.ReadUInt8(SParam) != 0;
        const std::size_t ValueLength = ReadLength(R, SParam);
        // The type code is checked before any value bytes are read, so an unknown code fails at
        // its own record.
        const Data::TFieldType DataType = DataTypeOf(R, Code, Name);
        if (IsNull) {
            // A null record still carries value bytes, the empty value of its type that the writer
            // sends; they are skipped unread.
            R.Skip(ValueLength, SParam);
            Params.emplace_back(std::move(Name), DataType, Rtl::Variant::Null());
            continue;
        }
        Value.clear();
        R.AppendBytes(Value, ValueLength, SParam);
        Rtl::Variant V;
        try {
            V = TValueDecoder(R, Name, Code, Value).Decode();
        } catch (const EWireFormatError&) {
            throw;
        } catch (const Rtl::Exception& E) {
            // A value of the right size that is still no value of its type (a day before day 1,
            // a BCD nibble above 9, a currency out of range).
            R.Malformed("the value of parameter '" + Name + "' cannot be read: " + E.Message());
        }
        Params.emplace_back(std::move(Name), DataType, std::move(V));
    }
    return Params;
}

}  // namespace Quorvel
