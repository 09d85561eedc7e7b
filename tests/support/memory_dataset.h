// TMemoryDataSet: a small in-memory table for tests. Columns are declared with AddColumn, rows
// given as values with AddRow; every opening starts from those rows, and edits made while open
// (edit, insert, append, delete) last until it closes. Bidirectional, editable, filterable
// (OnFilterRecord), searchable (Locate/Lookup), with blob fields, bookmarks and record numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/dataset.h>
#include <quorvel/rtl/variant.h>

namespace QuorvelTest {

class TMemoryDataSet : public Data::TDataSet {
public:
    explicit TMemoryDataSet(Rtl::TComponent* AOwner = nullptr);
    ~TMemoryDataSet() override;
    std::string ClassName() const override { return "TMemoryDataSet"; }

    // Columns and rows of the table; the values convert through the fields (a Null or missing
    // value stays null).
    void AddColumn(const std::string& Name, Data::TFieldType DataType, int Size = 0, bool Required = false);
    void AddRow(std::vector<Rtl::Variant> Values);
    void ClearRows() { FSourceRows.clear(); }

    // Tests drive the platform's unidirectional check through this.
    void SetUniDirectional(bool Value) { Data::TDataSet::SetUniDirectional(Value); }
    // How many record requests (GetRecord calls) the dataset has answered since opening.
    int GetRecordCalls() const { return FGetRecordCalls; }

    // The window as data links see it, for tests.
    Data::TRecordBuffer ActiveBufferForTest() const { return ActiveBuffer(); }
    int BufferCountForTest() const { return GetBufferCount(); }
    int WindowRecordCount() const { return GetBufferRecordCount(); }

    bool GetFieldData(Data::TField* Field, void* Buffer) override;
    void SetFieldData(Data::TField* Field, const void* Buffer) override;
    std::unique_ptr<Rtl::TStream> CreateBlobStream(Data::TField* Field, Data::TBlobStreamMode Mode) override;

    bool Locate(const std::string& KeyFields, const Rtl::Variant& KeyValues, Data::TLocateOptions Options) override;
    Rtl::Variant Lookup(const std::string& KeyFields, const Rtl::Variant& KeyValues,
                        const std::string& ResultFields) override;

    int GetRecNo() override;
    void SetRecNo(int Value) override;
    int GetRecordCount() override;
    bool BookmarkValid(const Data::TBookmark& Bookmark) override;
    int CompareBookmarks(const Data::TBookmark& Bookmark1, const Data::TBookmark& Bookmark2) override;

protected:
    Data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(Data::TRecordBuffer& Buffer) override;
    int GetRecordSize() override { return FRecordSize; }
    Data::TGetResult GetRecord(Data::TRecordBuffer Buffer, Data::TGetMode GetMode, bool DoCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FIsOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FCurrent = -1; }
    void InternalLast() override { FCurrent = static_cast<int>(FRows.size()); }
    void InternalInitRecord(Data::TRecordBuffer Buffer) override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalRefresh() override {}
    void InternalGotoBookmark(const Data::TBookmark& Bookmark) override;
    void InternalSetToRecord(Data::TRecordBuffer Buffer) override;
    void GetBookmarkData(Data::TRecordBuffer Buffer, Data::TBookmark& Data) override;
    void SetBookmarkData(Data::TRecordBuffer Buffer, const Data::TBookmark& Data) override;
    Data::TBookmarkFlag GetBookmarkFlag(Data::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(Data::TRecordBuffer Buffer, Data::TBookmarkFlag Value) override;
    void ClearCalcFields(Data::TRecordBuffer Buffer) override;

private:
    class TBlobStream;
    struct TColumn {
        std::string Name;
        Data::TFieldType DataType;
        int Size;
        bool Required;
    };
    // One row: the value and null areas of a record buffer, and the blob values.
    struct TRow {
        int Id = 0;
        std::vector<std::uint8_t> Data;
        std::vector<Rtl::TBytes> Blobs;
    };

    void LayOut();
    Data::TRecordBuffer GetActiveRecBuf();
    Rtl::TBytes& BlobOf(Data::TRecordBuffer Buffer, Data::TField* Field);
    void RowToBuffer(const TRow& Row, Data::TRecordBuffer Buffer);
    void BufferToRow(Data::TRecordBuffer Buffer, TRow& Row);
    void CopyBuffer(Data::TRecordBuffer Source, Data::TRecordBuffer Dest);
    int IdOf(Data::TRecordBuffer Buffer);
    int PositionOfId(int Id) const;
    Data::TGetResult ReadRecord(Data::TRecordBuffer Buffer, Data::TGetMode GetMode);
    bool MatchRow(int Position, const std::vector<Data::TField*>& Fields, const Rtl::Variant& KeyValues,
                  Data::TLocateOptions Options);
    int FindRow(const std::string& KeyFields, const Rtl::Variant& KeyValues, Data::TLocateOptions Options);

    std::vector<TColumn> FColumns;
    std::vector<std::vector<Rtl::Variant>> FSourceRows;
    std::vector<TRow> FRows;
    int FNextId = 1;
    int FCurrent = -1;            // row position of the cursor; -1 before the first, size() after the last
    bool FIsOpen = false;
    int FGetRecordCalls = 0;

    // Record-buffer layout: value area, one blob pointer per blob field, one null byte per
    // field, then the row id (int32) and the bookmark flag (one byte).
    std::vector<int> FOffsets;    // per field index: value offset, or blob slot index for blobs
    int FDataSize = 0;
    int FBlobCount = 0;
    int FBlobsOffset = 0;
    int FNullsOffset = 0;
    int FInfoOffset = 0;
    int FRecordSize = 0;
    Data::TRecordBuffer FOldBuffer = nullptr;    // the record before the current edit
    bool FHasOldValues = false;
    Data::TRecordBuffer FWorkBuffer = nullptr;   // scratch record for loading and searching
    Data::TRecordBuffer FFilterBuffer = nullptr; // the record fields see in dsFilter state
};

}  // namespace QuorvelTest
