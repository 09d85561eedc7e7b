/*
 * Turns data-layer parameters into TBindValue records for the drivers to bind, then lines those
 * values up with a statement's marker names. The field type chooses the bind kind. Only ftUnknown
 * and ftVariant fall back to the kind of the value itself; other types without a kind are refused.
 * Fill then stores the value in Int, Float or Text depending on the kind, and MakeBindValue
 * rewraps conversion errors as EDBParameterError naming the parameter.
 */
#include "bindvalues.h"

#include <limits>

#include <quorvel/morvith/errors.h>
#include <quorvel/rtl/sysutils.h>

#include "textvalues.h"

namespace Morvith {

using namespace Data;

namespace {

// ftOraClob is a blob type elsewhere but binds as text, and ftGuid gets its own kind. bkNull here
// means the type decides nothing.
TBindKind KindOfFieldType(TFieldType T)
{
    switch (T) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        case ftLongWord: case ftShortint: case ftByte:
            return bkInteger;
        case ftFloat: case ftSingle: case ftExtended:
            return bkFloat;
        case ftCurrency: case ftBCD: case ftFMTBcd:
            return bkNumeric;
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftMemo:
        case ftFmtMemo: case ftWideMemo: case ftOraClob:
            return bkText;
        case ftBlob: case ftBytes: case ftVarBytes: case ftGraphic: case ftParadoxOle:
        case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
            return bkBlob;
        case ftBoolean: return bkBoolean;
        case ftDate: return bkDate;
        case ftTime: return bkTime;
        case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: return bkDateTime;
        case ftGuid: return bkGuid;
        default: return bkNull;  // decided by the value (ftUnknown, ftVariant) or refused
    }
}

// For parameters whose field type says nothing (ftUnknown, ftVariant), the value's own type.
TBindKind KindOfVariant(const Rtl::Variant& V)
{
    switch (V.VarType()) {
        case Rtl::varBoolean: return bkBoolean;
        case Rtl::varInteger: case Rtl::varInt64: return bkInteger;
        case Rtl::varDouble: return bkFloat;
        case Rtl::varCurrency: return bkNumeric;
        case Rtl::varDate: return bkDateTime;
        case Rtl::varString: return bkText;
        case Rtl::varBytes: return bkBlob;
        default: return bkNull;
    }
}

// An exact decimal text for a numeric parameter: currency keeps its four places, text is taken
// as written (when it is a number), a double gives its shortest exact form.
std::string NumericText(TFieldType T, const Rtl::Variant& V)
{
    // Currency is checked before the variant's kind, so an ftCurrency parameter holding a double
    // or a string is still formatted through currency.
    if (T == ftCurrency || V.VarType() == Rtl::varCurrency) return Rtl::CurrToStr(V.ToCurrency());
    switch (V.VarType()) {
        case Rtl::varInteger: case Rtl::varInt64: case Rtl::varBoolean:
            return std::to_string(V.ToInt64());
        case Rtl::varString: {
            std::string S = Rtl::Trim(V.ToString());
            // Text is trimmed and must pass IsDecimalText, so "1,5" or "abc" throws EConvertError,
            // which MakeBindValue rewraps with the parameter name.
            if (!IsDecimalText(S)) throw Rtl::EConvertError("'" + S + "' is not a valid BCD value");
            return S;
        }
        default: return ShortestDouble(V.ToDouble());
    }
}

void Fill(TBindValue& B, const Rtl::Variant& V)
{
    switch (B.Kind) {
        case bkInteger: B.Int = V.ToInt64(); break;
        case bkBoolean: B.Int = V.ToBoolean() ? 1 : 0; break;
        case bkFloat: B.Float = V.ToDouble(); break;
        case bkNumeric: B.Text = NumericText(B.DataType, V); break;
        case bkText: case bkGuid: B.Text = V.ToString(); break;
        case bkBlob: {
            const Rtl::TBytes Bytes = V.ToBytes();
            // Blob bytes are copied into Text as raw characters. They may include zero bytes, so
            // readers must use the string's size.
            B.Text.assign(Bytes.begin(), Bytes.end());
            break;
        }
        case bkDate: B.Text = FormatIsoDate(V.ToDateTime()); break;
        case bkTime: B.Text = FormatIsoTime(V.ToDateTime()); break;
        case bkDateTime: B.Text = FormatIsoDateTime(V.ToDateTime()); break;
        case bkNull: break;
    }
}

}  // namespace

// Returns true for the 64-bit field types whatever the value, and otherwise whenever Int falls
// outside int32. An ftInteger holding 3000000000 counts as 64-bit.
bool TBindValue::Is64Bit() const
{
    return DataType == ftLargeint || DataType == ftLongWord || Int < std::numeric_limits<std::int32_t>::min() ||
           Int > std::numeric_limits<std::int32_t>::max();
}

TBindValue MakeBindValue(const TDBParam& Param)
{
    TBindValue B;
    B.Name = Param.Name();
    B.DataType = Param.DataType();
    const Rtl::Variant& V = Param.Value();
    // A clear value keeps the name and type but stays bkNull, with Int, Float and Text left at
    // their defaults.
    if (V.IsClear()) return B;
    B.Kind = KindOfFieldType(B.DataType);
    // Only types that say nothing fall back to the variant's kind. A type such as ftCursor is
    // refused even when it holds a value.
    if (B.Kind == bkNull) {
        if (B.DataType != ftUnknown && B.DataType != ftVariant)
            throw EDBParameterError("Parameter '" + B.Name + "' has type " + FieldTypeName(B.DataType) +
                                    ", which cannot be bound");
        B.Kind = KindOfVariant(V);
        if (B.Kind == bkNull)
            throw EDBParameterError("Parameter '" + B.Name + "' holds a value that cannot be bound");
    }
    try {
        Fill(B, V);
    } catch (const Rtl::Exception& E) {
        throw EDBParameterError("Parameter '" + B.Name + "': " + E.Message());
    }
    return B;
}

std::vector<TBindValue> MakeBindValues(const TDBParams& Params)
{
    std::vector<TBindValue> R;
    R.reserve(Params.size());
    // Values stay in parameter order. The first parameter that fails throws, and nothing is
    // returned.
    for (const TDBParam& P : Params) R.push_back(MakeBindValue(P));
    return R;
}

std::vector<const TBindValue*> MatchMarkersLoosely(const std::vector<std::string>& Names,
                                                   const std::vector<TBindValue>& Values)
{
    std::vector<const TBindValue*> R;
    R.reserve(Names.size());
    for (const std::string& Name : Names) {
        const TBindValue* Found = nullptr;
        // Linear search ignoring case, where the first equal name wins. The pointers point into
        // Values and stay valid only while that vector is left unchanged.
        for (const TBindValue& V : Values)
            if (Rtl::SameText(V.Name, Name)) {
                Found = &V;
                break;
            }
        R.push_back(Found);
    }
    return R;
}

std::vector<const TBindValue*> MatchMarkers(const std::vector<std::string>& Names,
                                            const std::vector<TBindValue>& Values)
{
    std::vector<const TBindValue*> R = MatchMarkersLoosely(Names, Values);
    for (std::size_t I = 0; I < R.size(); ++I)
        if (!R[I]) throw EDBParameterError("No value for parameter '" + Names[I] + "'");
    return R;
}

}  // namespace Morvith
