// The vocabulary of the provider-support operations of a dataset (the PS... members of
// TDataSet): command kinds, index options, the update error a provider reports, and the table
// name a provider finds in a SELECT statement.
#pragma once

#include <string>
#include <string_view>

#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/component.h>

namespace Data {

// What kind of command a dataset's command text is.
enum TPSCommandType {
    ctUnknown, ctQuery, ctTable, ctStoredProc, ctSelect, ctInsert, ctUpdate, ctDelete, ctDDL
};

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = Rtl::TSet<TIndexOption>;

inline constexpr const char* SProviderSQLNotSupported = "SQL not supported: %s";
inline constexpr const char* SProviderExecuteNotSupported = "Execute not supported: %s";

// The failure of one change that a provider applied: the message of the original failure, the
// original's class name and message, and the error code of the previous failure of the same
// change (0 when none).
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(const std::string& Message, const std::string& Context, int ErrorCode, int PreviousError,
                 const std::string& OriginalClassName)
        : EDatabaseError(Message), FContext(Context), FErrorCode(ErrorCode), FPreviousError(PreviousError),
          FOriginalClassName(OriginalClassName)
    {
    }
    std::string ClassName() const override { return "EUpdateError"; }
    const std::string& GetContext() const { return FContext; }
    int GetErrorCode() const { return FErrorCode; }
    int GetPreviousError() const { return FPreviousError; }
    const std::string& GetOriginalClassName() const { return FOriginalClassName; }

private:
    std::string FContext;
    int FErrorCode;
    int FPreviousError;
    std::string FOriginalClassName;
};

// The first table named after the FROM of a SQL statement ("customer" for
// "select * from customer where id = :id"), qualified parts joined with '.', quotes removed.
// Empty when there is no FROM or a subquery follows it. Literals and comments are skipped.
std::string GetTableNameFromSQL(std::string_view SQL);

}  // namespace Data
