// Date and time fields: ftDate, ftTime and ftDateTime over their day-number and millisecond
// layouts, and ftTimeStamp over the 16-byte TSQLTimeStamp.
#include <quorvel/data/fields.h>

#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/sysutils.h>

#include "data/fields_native.h"

namespace Data {

// Each subclass constructor runs after the base one and overwrites the ftDateTime type it set.
TDateTimeField::TDateTimeField(Rtl::TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }
TDateField::TDateField(Rtl::TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(Rtl::TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

// An empty buffer from ReadBuffer means null; otherwise Native::ReadDateTime decodes the bytes by
// the field's own type.
bool TDateTimeField::GetDateTime(Rtl::TDateTime& Value) const {
    const TValueBuffer Buffer = ReadBuffer();
    if (Buffer.empty()) return false;
    Value = Native::ReadDateTime(GetDataType(), Buffer.data());
    return true;
}

std::string TDateTimeField::GetAsString() const {
    Rtl::TDateTime V;
    if (!GetDateTime(V)) return std::string();
    switch (GetDataType()) {
        case ftDate: return Rtl::DateToStr(V);
        case ftTime: return Rtl::TimeToStr(V);
        default: return Rtl::DateTimeToStr(V);
    }
}

void TDateTimeField::SetAsString(const std::string& Value) {
    // Blank or whitespace-only text clears the field. Other text is parsed as a date, a time or
    // both according to the type, and parse errors raise from the Rtl routines.
    if (Rtl::Trim(Value).empty()) return Clear();
    switch (GetDataType()) {
        case ftDate: SetAsDateTime(Rtl::StrToDate(Value)); break;
        case ftTime: SetAsDateTime(Rtl::StrToTime(Value)); break;
        default: SetAsDateTime(Rtl::StrToDateTime(Value)); break;
    }
}

// The float value is the TDateTime number itself.
double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloat(double Value) { SetAsDateTime(Value); }

// A null value reads as 0 rather than raising.
Rtl::TDateTime TDateTimeField::GetAsDateTime() const {
    Rtl::TDateTime V = 0;
    GetDateTime(V);
    return V;
}

void TDateTimeField::SetAsDateTime(Rtl::TDateTime Value) {
    // The buffer starts zeroed, so any bytes the type's layout leaves unwritten stay zero.
    std::uint8_t Buffer[8] = {};
    Native::WriteDateTime(GetDataType(), Value, Buffer);
    SetData(Buffer);
}

// A null value gives a value-initialised time stamp instead of raising.
Rtl::TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
    Rtl::TDateTime V;
    if (!GetDateTime(V)) return Rtl::TSQLTimeStamp{};
    return Rtl::DateTimeToSQLTimeStamp(V);
}

void TDateTimeField::SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value) {
    SetAsDateTime(Rtl::SQLTimeStampToDateTime(Value));
}

Rtl::Variant TDateTimeField::GetAsVariant() const {
    Rtl::TDateTime V;
    if (!GetDateTime(V)) return Rtl::Variant::Null();
    return Rtl::Variant::FromDateTime(V);
}

// Strings are parsed by the field's own type; other variants are converted with ToDateTime.
void TDateTimeField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        default: SetAsDateTime(Value.ToDateTime()); break;
    }
}

// --- TSQLTimeStampField ------------------------------------------------------------------

TSQLTimeStampField::TSQLTimeStampField(Rtl::TComponent* AOwner) : TField(AOwner) {
    SetDataType(ftTimeStamp);
}

// A buffer of any other size, including the empty buffer of a null value, reads as null.
bool TSQLTimeStampField::GetTimeStamp(Rtl::TSQLTimeStamp& Value) const {
    const TValueBuffer Buffer = ReadBuffer();
    if (Buffer.size() != sizeof(Rtl::TSQLTimeStamp)) return false;
    std::memcpy(&Value, Buffer.data(), sizeof Value);
    return true;
}

std::string TSQLTimeStampField::GetAsString() const {
    Rtl::TSQLTimeStamp TS;
    if (!GetTimeStamp(TS)) return std::string();
    return Rtl::DateTimeToStr(Rtl::SQLTimeStampToDateTime(TS));
}

void TSQLTimeStampField::SetAsString(const std::string& Value) {
    if (Rtl::Trim(Value).empty()) return Clear();
    SetAsDateTime(Rtl::StrToDateTime(Value));
}

double TSQLTimeStampField::GetAsFloat() const { return GetAsDateTime(); }
void TSQLTimeStampField::SetAsFloat(double Value) { SetAsDateTime(Value); }

Rtl::TDateTime TSQLTimeStampField::GetAsDateTime() const {
    Rtl::TSQLTimeStamp TS;
    if (!GetTimeStamp(TS)) return 0.0;
    return Rtl::SQLTimeStampToDateTime(TS);
}

void TSQLTimeStampField::SetAsDateTime(Rtl::TDateTime Value) {
    SetAsSQLTimeStamp(Rtl::DateTimeToSQLTimeStamp(Value));
}

Rtl::TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
    Rtl::TSQLTimeStamp TS;
    if (!GetTimeStamp(TS)) return Rtl::TSQLTimeStamp{};
    return TS;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value) {
    // A time stamp outside the calendar is refused here rather than stored and sent on.
    Rtl::SQLTimeStampToDateTime(Value);
    SetData(&Value);
}

// The variant carries the converted TDateTime, not the raw time stamp.
Rtl::Variant TSQLTimeStampField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    return Rtl::Variant::FromDateTime(GetAsDateTime());
}

// As for the date and time fields, strings are parsed and other variants are converted through
// ToDateTime before being stored as a time stamp.
void TSQLTimeStampField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        default: SetAsDateTime(Value.ToDateTime()); break;
    }
}

}  // namespace Data
