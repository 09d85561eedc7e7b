#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/paramstream.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/data/params.h>

namespace Quorvel {

namespace {

bool IsTextType(Data::TFieldType T) {
    switch (T) {
    case Data::ftString:
    case Data::ftFixedChar:
    case Data::ftGuid:
    case Data::ftWideString:
    case Data::ftFixedWideChar: return true;
    default: return false;
    }
}

// ValueLength of a null parameter: it still carries a value, the empty one of its type (zeros
// of a fixed-size type, the lone terminator of a raw memo, nothing for bytes and blobs).
std::size_t NullValueSize(Data::TFieldType T) {
    if (T == Data::ftMemo) return 1;
    if (T == Data::ftWideMemo) return 2;
    return static_cast<std::size_t>(std::max(Data::NativeDataSize(T, 0), 0));
}

void WriteParam(TWireWriter& W, const Data::TParam& P, const TParamStreamOptions& Options) {
    const Data::TFieldType T = P.GetDataType();
    std::uint8_t Code = static_cast<std::uint8_t>(T);
    if (Options.MemoAsText() && T == Data::ftMemo) Code = MemoTextTypeCode;
    if (Options.MemoAsText() && T == Data::ftWideMemo) Code = WideMemoTextTypeCode;

    W.WriteText(P.GetName());
    W.WriteUInt8(Code);
    W.WriteUInt8(P.IsNull() ? 1 : 0);

    if (IsTextType(T) || Code == MemoTextTypeCode || Code == WideMemoTextTypeCode) {
        W.WriteText(P.IsNull() ? std::string() : P.GetAsString());
        return;
    }
    const std::size_t Size = P.IsNull() ? NullValueSize(T) : static_cast<std::size_t>(std::max(P.GetDataSize(), 0));
    // Length and value go in together, so that a value that cannot convert leaves no length
    // without bytes behind it.
    std::uint8_t* Buf = W.Reserve(4 + Size);
    StoreInt32(Buf, static_cast<std::int32_t>(Size));
    if (Size > 0) {
        std::memset(Buf + 4, 0, Size);
        if (!P.IsNull()) P.GetData(Buf + 4);
    }
    W.Commit(4 + Size);
}

}  // namespace

void WriteParamStream(TWireWriter& W, std::string_view Sql, const Data::TParams* Params,
                      const TParamStreamOptions& Options) {
    W.WriteText(Sql);
    if (!Params) return;
    for (const auto& P : *Params) WriteParam(W, *P, Options);
}

}  // namespace Quorvel
