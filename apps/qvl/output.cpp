/*
 * Renders qvl's results in two formats behind TResultWriter. For each result set the caller makes
 * a BeginResult call, any number of Row calls, then EndResult; a statement without a result set
 * gets StatementDone instead. The table writer buffers the whole result before printing, since
 * each column's width is the widest display width among its header and cells. The CSV writer
 * prints each row as it arrives. DisplayWidth decodes UTF-8 and looks each code point up in two
 * range tables to count terminal columns.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace Qvl {

namespace {

// Decodes one UTF-8 sequence at Text[At]; on a malformed one answers the byte itself, length 1.
char32_t DecodeUtf8(const std::string& Text, std::size_t At, std::size_t& Length) {
    const auto B = static_cast<unsigned char>(Text[At]);
    Length = 1;
    // Extra is the number of continuation bytes the lead byte announces, and -1 for a stray
    // continuation byte or an invalid lead. Example: "é" is C3 A9. C3 >> 5 is 6, so Extra is 1 and
    // C starts as C3 & 1F = 03; the loop then makes C (03 << 6) | 29 = E9, with Length 2.
    int Extra = B < 0x80 ? 0 : (B >> 5) == 0x6 ? 1 : (B >> 4) == 0xE ? 2 : (B >> 3) == 0x1E ? 3 : -1;
    // ASCII, an invalid lead, or a sequence cut short by the end of the text comes back as its
    // first byte with length 1.
    if (Extra <= 0 || At + Extra >= Text.size()) return B;
    char32_t C = B & (0x3F >> Extra);
    for (int I = 1; I <= Extra; ++I) {
        const auto Next = static_cast<unsigned char>(Text[At + I]);
        // Only the lead byte is consumed here, so the next call starts at the byte that broke the
        // sequence.
        if ((Next & 0xC0) != 0x80) return B;
        C = (C << 6) | (Next & 0x3F);
    }
    Length = static_cast<std::size_t>(Extra) + 1;
    return C;
}

struct TRange { char32_t First, Last; };

constexpr TRange ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

constexpr TRange Wide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

// A linear scan, so the tables need not be sorted.
template <std::size_t N>
bool InRanges(char32_t C, const TRange (&Ranges)[N]) {
    return std::any_of(std::begin(Ranges), std::end(Ranges), [C](const TRange& R) { return C >= R.First && C <= R.Last; });
}

// A cell as the table shows it: control characters made visible, so that one row stays one line.
std::string Visible(const std::string& Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (char Ch : Text) {
        const auto C = static_cast<unsigned char>(Ch);
        if (C >= 0x20 && C != 0x7F) { Out += Ch; continue; }
        switch (C) {
            case '\n': Out += "\\n"; break;
            case '\r': Out += "\\r"; break;
            case '\t': Out += "\\t"; break;
            default: {
                // Four characters plus the terminating NUL.
                char Hex[5];
                std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
                Out += Hex;
            }
        }
    }
    return Out;
}

class TTableWriter : public TResultWriter {
public:
    explicit TTableWriter(std::ostream& Out) : FOut(Out) {}

    // Widths start at each header's display width, so a column is never narrower than its name.
    void BeginResult(const std::vector<TColumn>& Columns) override {
        FColumns = Columns;
        FRows.clear();
        FWidths.assign(Columns.size(), 0);
        for (std::size_t I = 0; I < Columns.size(); ++I) FWidths[I] = DisplayWidth(Columns[I].Name);
    }

    void Row(const std::vector<TCell>& Cells) override {
        std::vector<std::string> Texts;
        Texts.reserve(Cells.size());
        // Cells beyond the column count are dropped, and a row with fewer cells than columns
        // prints fewer columns.
        for (std::size_t I = 0; I < Cells.size() && I < FWidths.size(); ++I) {
            Texts.push_back(Cells[I] ? Visible(*Cells[I]) : std::string("NULL"));
            FWidths[I] = std::max(FWidths[I], DisplayWidth(Texts.back()));
        }
        FRows.push_back(std::move(Texts));
    }

    void EndResult(std::int64_t RowCount) override {
        if (FPrinted) FOut << '\n';
        FPrinted = true;
        std::vector<std::string> Header;
        for (const auto& C : FColumns) Header.push_back(C.Name);
        PrintLine(Header);
        // Each column's dashes are its width plus two, which matches the space before and after
        // each cell in PrintLine: widths 3 and 5 give "-----+-------".
        for (std::size_t I = 0; I < FWidths.size(); ++I) FOut << (I ? "+" : "") << std::string(FWidths[I] + 2, '-');
        FOut << '\n';
        for (const auto& R : FRows) PrintLine(R);
        // The footer shows the count passed by the caller, not the number of rows collected.
        FOut << '(' << RowCount << " rows)\n";
        FOut.flush();
        FRows.clear();
    }

    void StatementDone(int RowsAffected) override {
        if (RowsAffected >= 0) FOut << RowsAffected << " rows affected\n";
        else FOut << "OK\n";
        FOut.flush();
    }

private:
    void PrintLine(const std::vector<std::string>& Texts) {
        std::string Line;
        for (std::size_t I = 0; I < Texts.size(); ++I) {
            // Row and BeginResult have already widened each column to fit its cells, so the min
            // only guards the unsigned subtraction.
            const std::string Pad(FWidths[I] - std::min(FWidths[I], DisplayWidth(Texts[I])), ' ');
            Line += I ? " | " : " ";
            if (FColumns[I].RightAligned) Line += Pad + Texts[I];
            else Line += Texts[I] + Pad;
        }
        while (!Line.empty() && Line.back() == ' ') Line.pop_back();
        FOut << Line << '\n';
    }

    std::ostream& FOut;
    std::vector<TColumn> FColumns;
    std::vector<std::size_t> FWidths;
    std::vector<std::vector<std::string>> FRows;
    bool FPrinted = false;  // a result was printed before: separate the next one
};

class TCsvWriter : public TResultWriter {
public:
    TCsvWriter(std::ostream& Out, std::ostream& Status) : FOut(Out), FStatus(Status) {}

    void BeginResult(const std::vector<TColumn>& Columns) override {
        std::vector<TCell> Names;
        // The header goes through Row, so column names follow the same quoting rules as values.
        for (const auto& C : Columns) Names.emplace_back(C.Name);
        Row(Names);
    }

    void Row(const std::vector<TCell>& Cells) override {
        for (std::size_t I = 0; I < Cells.size(); ++I) {
            if (I) FOut << ',';
            // NULL writes nothing between the commas, while WriteField quotes an empty text, so
            // the two stay distinguishable.
            if (Cells[I]) WriteField(*Cells[I]);
        }
        FOut << "\r\n";
    }

    void EndResult(std::int64_t) override { FOut.flush(); }

    void StatementDone(int RowsAffected) override {
        if (RowsAffected >= 0) FStatus << RowsAffected << " rows affected\n";
        else FStatus << "OK\n";
        FStatus.flush();
    }

private:
    void WriteField(const std::string& Text) {
        // Example: a"b is written as "a""b", and an empty text as "".
        if (!Text.empty() && Text.find_first_of(",\"\r\n") == std::string::npos) {
            FOut << Text;
            return;
        }
        FOut << '"';
        for (char C : Text) {
            if (C == '"') FOut << '"';
            FOut << C;
        }
        FOut << '"';
    }

    std::ostream& FOut;
    std::ostream& FStatus;
};

}  // namespace

// Example: "e" followed by U+0301 decodes to two code points; the second lies in ZeroWidth, so the
// width is 1 although the text is three bytes.
std::size_t DisplayWidth(const std::string& Text) {
    std::size_t Width = 0;
    for (std::size_t At = 0; At < Text.size();) {
        std::size_t Length = 1;
        const char32_t C = DecodeUtf8(Text, At, Length);
        At += Length;
        if (InRanges(C, ZeroWidth)) continue;
        Width += InRanges(C, Wide) ? 2 : 1;
    }
    return Width;
}

std::unique_ptr<TResultWriter> CreateTableWriter(std::ostream& Out) { return std::make_unique<TTableWriter>(Out); }

std::unique_ptr<TResultWriter> CreateCsvWriter(std::ostream& Out, std::ostream& Status) {
    return std::make_unique<TCsvWriter>(Out, Status);
}

}  // namespace Qvl
