// A driver result held in memory, for writing result streams of every field type: the real
// driver dataset machinery over a cursor whose rows are given as native value bytes. Real
// databases cannot produce every type of the wire table, which is why this fake exists.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <quorvel/data/fields.h>
#include <quorvel/morvith/errors.h>

#include "morvith/driverdataset.h"

namespace QuorvelTest {

using TValue = std::optional<Rtl::TBytes>;  // nullopt = null; blobs hold their content

class TFakeResult : public Morvith::TDriverDataSet {
public:
    std::vector<Morvith::TColumnInfo> Columns;
    std::vector<std::vector<TValue>> Rows;
    int FailFetchAt = -1;      // FetchRow raises when asked for this 0-based row
    int FailFieldRow = -1;     // GetFieldData raises for FailField on this row
    int FailField = -1;

    ~TFakeResult() override { Close(); }

    bool GetFieldData(Data::TField* Field, void* Buffer) override {
        if (FRow == FailFieldRow && Field->Index() == FailField) throw Morvith::EDBError("value failed");
        return TDriverDataSet::GetFieldData(Field, Buffer);
    }

protected:
    void DescribeResult(std::vector<Morvith::TColumnInfo>& Out) override { Out = Columns; }
    void OpenResult() override { FRow = -1; }
    bool FetchRow() override {
        ++FRow;
        if (FRow == FailFetchAt) throw Morvith::EDBError("fetch failed");
        return FRow < static_cast<int>(Rows.size());
    }
    void CloseResult() noexcept override {}
    bool ReadValue(int Col, const Morvith::TColumnInfo&, int DataSize, std::uint8_t* Dest) override {
        const TValue& V = Rows[static_cast<std::size_t>(FRow)][static_cast<std::size_t>(Col)];
        if (!V) return false;
        std::memset(Dest, 0, static_cast<std::size_t>(DataSize));
        std::memcpy(Dest, V->data(), std::min(V->size(), static_cast<std::size_t>(DataSize)));
        return true;
    }
    bool IsNull(int Col) override { return !Rows[static_cast<std::size_t>(FRow)][static_cast<std::size_t>(Col)]; }
    bool ReadBlob(int Col, const Morvith::TColumnInfo&, std::string& Out) override {
        const TValue& V = Rows[static_cast<std::size_t>(FRow)][static_cast<std::size_t>(Col)];
        if (!V) return false;
        Out.assign(V->begin(), V->end());
        return true;
    }

private:
    int FRow = -1;
};

}  // namespace QuorvelTest
