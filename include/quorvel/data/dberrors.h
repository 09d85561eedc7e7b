// Database errors of the data-access layer and the platform's fixed message texts.
#pragma once

#include <initializer_list>
#include <string>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {
class TComponent;
}

namespace Data {

// The failure of a dataset, field or parameter operation.
class EDatabaseError : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EDatabaseError"; }
};

// Raises EDatabaseError with Msg; when Component is given and has a name, the message reads
// "Name: Msg".
[[noreturn]] void DatabaseError(const std::string& Msg, Rtl::TComponent* Component = nullptr);

// Formats Fmt (each %s or %d takes the next argument, %% is a percent sign) and raises it as
// DatabaseError does.
[[noreturn]] void DatabaseErrorFmt(const std::string& Fmt, std::initializer_list<std::string> Args,
                                   Rtl::TComponent* Component = nullptr);

// The platform's small printf: %s and %d take the next argument, %% is a percent sign; a
// missing argument leaves the empty text.
std::string FormatMsg(const std::string& Fmt, std::initializer_list<std::string> Args);

// The platform's message texts.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s'";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldOutOfRange = "Value of field '%s' is out of range";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SInvalidFieldKind = "Invalid FieldKind";
inline constexpr const char* SInvalidCalcType = "Field '%s' cannot be a calculated or lookup field";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
inline constexpr const char* SInvalidVarByteArray = "Invalid variant type or size for field '%s'";
inline constexpr const char* SBcdOverflow = "BCD overflow";
inline constexpr const char* SParamTooBig = "Parameter '%s', cannot save data larger than %d bytes";
inline constexpr const char* SBadFieldType = "Field '%s' is of an unsupported type";
inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";
inline constexpr const char* SNoParameterType = "No parameter type for parameter '%s'";
// Text that does not convert into a field's type (Rtl::EConvertError; the boolean one is an
// EDatabaseError, as the platform raises it).
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SParamOutOfRange = "Value of parameter '%s' is out of range for type %s";
inline constexpr const char* SParamDataTooShort = "Parameter '%s' needs %d bytes of data, got %d";
// The texts of a boolean value.
inline constexpr const char* STextTrue = "True";
inline constexpr const char* STextFalse = "False";

}  // namespace Data
