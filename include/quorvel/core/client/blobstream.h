// The stream through which a TBaseXDataset's blob fields are read and written: an in-memory copy
// of the value in the blob slot of the record buffer that was active when it was made. Written
// content goes back into that slot when the stream is destroyed.
#pragma once

#include <quorvel/data/dataset.h>
#include <quorvel/rtl/streams.h>

namespace Data {
class TField;
}

namespace Quorvel {

class TBaseXDataset;

class TXBlobStream : public Rtl::TMemoryStream {
public:
    // Raises SFieldReadOnly / SNotEditing before the stream exists when Mode is not bmRead and
    // the field or the dataset's state does not allow writing.
    TXBlobStream(Data::TField* Field, Data::TBlobStreamMode Mode);
    // Stores a modified value into the record buffer's blob slot; never throws (a failure goes
    // to the application's exception handler and the record keeps its previous value).
    ~TXBlobStream() override;
    std::string ClassName() const override { return "TXBlobStream"; }

    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Empties the stream and marks it modified.
    void Truncate();

private:
    void ReadBlobData();
    void StoreBlobData();

    Data::TField* FField;
    TBaseXDataset* FDataSet;
    Data::TRecordBuffer FBuffer = nullptr;
    bool FModified = false;
};

}  // namespace Quorvel
