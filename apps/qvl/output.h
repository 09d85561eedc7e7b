// How results look: an aligned table for people, or CSV for programs. Writers receive cell texts
// (already converted from field values) and never see the dataset.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Qvl {

struct TColumn {
    std::string Name;
    bool RightAligned = false;  // numbers line up on their last digit
};

using TCell = std::optional<std::string>;  // nullopt stands for NULL

class TResultWriter {
public:
    virtual ~TResultWriter() = default;
    virtual void BeginResult(const std::vector<TColumn>& Columns) = 0;
    virtual void Row(const std::vector<TCell>& Cells) = 0;
    virtual void EndResult(std::int64_t RowCount) = 0;
    // Reports a statement without a result set; RowsAffected < 0 means the driver did not say.
    virtual void StatementDone(int RowsAffected) = 0;
};

// Collects a result and prints it as a table whose columns are as wide as their widest cell on
// the terminal (UTF-8 aware), followed by "(N rows)". Control characters show as \n, \t, \xHH.
std::unique_ptr<TResultWriter> CreateTableWriter(std::ostream& Out);
// Streams a result as CSV (RFC 4180, "\r\n" line ends) with a header row; NULL is an empty
// field, an empty text is "". Status lines go to Status so that Out holds only CSV.
std::unique_ptr<TResultWriter> CreateCsvWriter(std::ostream& Out, std::ostream& Status);

// Columns that Text takes on a terminal: combining marks take none, East Asian wide and
// full-width characters and most emoji take two; bytes that are not UTF-8 count one each.
std::size_t DisplayWidth(const std::string& Text);

}  // namespace Qvl
