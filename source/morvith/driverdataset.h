// The forward-only dataset that both drivers answer from GetDataset. The driver supplies the
// cursor (run, fetch, read a column of the current row); this class turns it into a TDataSet
// whose record buffers hold each row's values in their native formats, so that reading a field
// is one copy and fetching a row allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/data/dataset.h>

namespace Morvith {

// Longest declared text length kept in the record buffer as ftString (4 bytes a character);
// longer ones are memos, so that a record never grows beyond a few pages.
constexpr int MaxStringChars = 4000;

// One result column as a driver maps it.
struct TColumnInfo {
    std::string Name;
    Data::TFieldType DataType = Data::ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
};

class TDriverDataSet : public Data::TDataSet {
public:
    TDriverDataSet();
    std::string ClassName() const override { return "TDriverDataSet"; }

    bool GetCanModify() const override { return false; }
    bool GetFieldData(Data::TField* Field, void* Buffer) override;
    // Only calculated and lookup fields take values, while they are being calculated.
    void SetFieldData(Data::TField* Field, const void* Buffer) override;
    // bmRead only: the blob of the current row, copied into a memory stream.
    std::unique_ptr<Rtl::TStream> CreateBlobStream(Data::TField* Field, Data::TBlobStreamMode Mode) override;

    // Forgets the field definitions (the statement's text changed); the dataset must be closed.
    void ResetFieldDefs();

protected:
    // --- the driver's cursor ---------------------------------------------------------------
    // The columns of the statement's result. Called with the result open (after OpenResult) or
    // closed (FieldDefs.Update); must not fetch rows in the closed case where that can be avoided.
    virtual void DescribeResult(std::vector<TColumnInfo>& Columns) = 0;
    // Runs the statement; the cursor sits before the first row.
    virtual void OpenResult() = 0;
    // Moves to the next row; false at the end.
    virtual bool FetchRow() = 0;
    // Ends the run; never throws.
    virtual void CloseResult() noexcept = 0;
    // Held around each fetch and the reading of the row it fetched, so that a driver can take its
    // connection's lock once per row rather than once per column.
    virtual void LockRow() {}
    virtual void UnlockRow() noexcept {}
    // Writes column Col (0-based) of the current row into Dest as a native value of Column's
    // type, DataSize bytes; false for null (Dest untouched).
    virtual bool ReadValue(int Col, const TColumnInfo& Column, int DataSize, std::uint8_t* Dest) = 0;
    // Whether column Col of the current row is null.
    virtual bool IsNull(int Col) = 0;
    // The content of blob column Col of the current row (text as UTF-8, bytes as they are);
    // false for null.
    virtual bool ReadBlob(int Col, const TColumnInfo& Column, std::string& Out) = 0;

    // --- TDataSet ---------------------------------------------------------------------------
    Data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(Data::TRecordBuffer& Buffer) override;
    int GetRecordSize() override { return FRecordSize; }
    Data::TGetResult GetRecord(Data::TRecordBuffer Buffer, Data::TGetMode GetMode, bool DoCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FCursorOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalHandleException() override;
    void ClearCalcFields(Data::TRecordBuffer Buffer) override;

private:
    // Where column values sit in a record buffer: after the row number and one null flag per
    // column, each non-blob value at Offset, DataSize bytes.
    struct TSlot {
        int Offset = 0;
        int DataSize = 0;
        int CopySize = 0;  // bytes GetFieldData copies: the smaller of DataSize and the field's
        bool Blob = false;
    };
    // Calculated and lookup fields follow the columns: a null flag byte, then DataSize bytes.
    struct TCalcSlot {
        const Data::TField* Field = nullptr;
        int Offset = 0;  // of the flag; the value follows it
        int DataSize = 0;
    };

    void BuildLayout();
    void ReadRow(Data::TRecordBuffer Buffer);
    bool AcceptRecord(Data::TRecordBuffer Buffer);
    Data::TRecordBuffer CurrentRecordBuffer() const;
    const TCalcSlot* FindCalcSlot(const Data::TField* Field) const;

    std::vector<TColumnInfo> FColumns;
    bool FColumnsKnown = false;
    std::vector<TSlot> FSlots;
    std::vector<TCalcSlot> FCalcSlots;
    int FRecordSize = 0;
    int FCalcOffset = 0;
    Data::TRecordBuffer FFilterBuffer = nullptr;  // the record OnFilterRecord is looking at
    bool FCursorOpen = false;
    std::int64_t FRowNo = 0;  // rows fetched so far in this run; the current row's number
    std::string FBlobScratch;
};

}  // namespace Morvith
