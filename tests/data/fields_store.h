// A dataset of one record whose field values live in a map: it lets the field and parameter
// tests look at the exact bytes a field writes, without a record-buffer engine in between.
// It keeps a second copy of the values for the old-value state, counts how often it was asked
// to describe its columns, and validates and reports writes the way a real dataset does.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/streams.h>

namespace FieldsTest {

class TStoreDataSet : public Data::TDataSet {
public:
    using TValues = std::map<const Data::TField*, std::optional<Rtl::TBytes>>;

    explicit TStoreDataSet(Rtl::TComponent* AOwner = nullptr) : Data::TDataSet(AOwner) {}
    ~TStoreDataSet() override { Close(); }

    // The stored bytes of Field (blob content for blob fields); nullopt when null.
    std::optional<Rtl::TBytes> Raw(const Data::TField* Field) {
        auto It = Current().find(Field);
        return It == Current().end() ? std::nullopt : It->second;
    }
    void SetRaw(const Data::TField* Field, std::optional<Rtl::TBytes> Bytes) { Current()[Field] = std::move(Bytes); }
    // Makes the current values the old values (as starting an edit does).
    void SaveOldValues() { FOld = FNew; }

    bool GetFieldData(Data::TField* Field, void* Buffer) override {
        const auto Bytes = Raw(Field);
        if (!Bytes || (Field->IsBlobField() && Bytes->empty())) return false;
        if (Buffer && !Bytes->empty()) std::memcpy(Buffer, Bytes->data(), Bytes->size());
        return true;
    }

    void SetFieldData(Data::TField* Field, const void* Buffer) override {
        Field->Validate(Buffer);
        if (!Buffer) {
            Current()[Field] = std::nullopt;
        } else {
            const auto* P = static_cast<const std::uint8_t*>(Buffer);
            Current()[Field] = Rtl::TBytes(P, P + Field->DataSize());
        }
        Field->Change();
    }

    std::unique_ptr<Rtl::TStream> CreateBlobStream(Data::TField* Field, Data::TBlobStreamMode Mode) override {
        return std::make_unique<TBlobStream>(*this, Field, Mode);
    }

    int DescribeCount = 0;
    // Columns that InternalInitFieldDefs reports.
    std::vector<std::pair<std::string, Data::TFieldType>> Columns;

protected:
    Data::TGetResult GetRecord(Data::TRecordBuffer, Data::TGetMode, bool) override { return Data::grEOF; }
    void InternalOpen() override { FOpen = true; }
    void InternalClose() override { FOpen = false; }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {
        ++DescribeCount;
        FieldDefs().Clear();
        for (const auto& [Name, Type] : Columns) FieldDefs().Add(Name, Type, Type == Data::ftString ? 10 : 0);
    }
    void InternalFirst() override {}
    void InternalLast() override {}

private:
    // Writes its content into the store when it goes away, as a dataset's blob stream does.
    class TBlobStream : public Rtl::TMemoryStream {
    public:
        TBlobStream(TStoreDataSet& Owner, Data::TField* Field, Data::TBlobStreamMode Mode)
            : FOwner(Owner), FField(Field), FMode(Mode) {
            if (Mode != Data::bmWrite) {
                if (const auto Bytes = Owner.Raw(Field); Bytes && !Bytes->empty())
                    WriteBuffer(*Bytes);
                SetPosition(0);
            }
        }
        ~TBlobStream() override {
            if (FMode == Data::bmRead) return;
            FOwner.SetRaw(FField, Rtl::TBytes(Memory(), Memory() + GetSize()));
        }

    private:
        TStoreDataSet& FOwner;
        Data::TField* FField;
        Data::TBlobStreamMode FMode;
    };

    TValues& Current() { return GetState() == Data::dsOldValue ? FOld : FNew; }

    TValues FNew;
    TValues FOld;
    bool FOpen = false;
};

// Hex text of bytes, "05 00 00 00", for readable failure messages.
inline std::string Hex(const Rtl::TBytes& Bytes) {
    static const char* Digits = "0123456789ABCDEF";
    std::string S;
    for (std::uint8_t B : Bytes) {
        if (!S.empty()) S += ' ';
        S += Digits[B >> 4];
        S += Digits[B & 15];
    }
    return S;
}

}  // namespace FieldsTest
