/*
 * Implements list operations such as replace, append, move, swap, search, bulk assign and
 * newline-delimited text conversion in TStrings, using only a few primitives (Count, Get, Insert,
 * Delete, Clear) that a derived class supplies. TStringList supplies those primitives over a
 * vector of strings. Compound edits sit inside BeginUpdate/EndUpdate, a nesting counter whose
 * outermost transitions call SetUpdateState. TStringList uses that hook so observers get one
 * notification pair per batch instead of one per element. A sorted TStringList places each added
 * string by binary search, lets its duplicates policy decide about equal strings, and refuses
 * positional Insert and Put.
 */
#include <quorvel/rtl/strings.h>

#include <algorithm>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>

namespace Rtl {

// ---- TStrings --------------------------------------------------------------------------------

void TStrings::IndexError(int Index)
{
    // Always throws, so each caller that runs the bounds check and then calls this only continues
    // past the call when the index was valid.
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TStrings::Put(int Index, const std::string& S)
{
    // A replace is built as delete then insert at the same index, so a derived class needs only
    // those two primitives. The catch closes the update bracket before rethrowing, so a failed
    // Delete or Insert does not leave the nesting count raised.
    BeginUpdate();
    try {
        Delete(Index);
        Insert(Index, S);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::Add(const std::string& S)
{
    // The new string goes at the current end, so its index is the count taken before the insert;
    // with 3 strings it is inserted at 3 and 3 is returned.
    int Index = Count();
    Insert(Index, S);
    return Index;
}

void TStrings::AddStrings(const TStrings& Strings)
{
    // The source is copied into a vector first, so adding a list to itself walks a fixed snapshot
    // rather than a list that grows while it is read.
    AddStrings(Strings.ToVector());
}

void TStrings::AddStrings(const std::vector<std::string>& Strings)
{
    BeginUpdate();
    try {
        // Each string goes through the virtual Add, so a sorted TStringList places it by order and
        // applies its duplicates policy.
        for (const std::string& S : Strings) Add(S);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::CompareStrings(const std::string& S1, const std::string& S2) const
{
    // Case-sensitive comparison is byte order from std::string::compare, reduced to -1, 0 or 1;
    // otherwise CompareText ignores ASCII case only.
    if (FCaseSensitive) return S1.compare(S2) < 0 ? -1 : (S1 == S2 ? 0 : 1);
    return CompareText(S1, S2);
}

int TStrings::IndexOf(const std::string& S) const
{
    // Linear scan that honours the case setting through CompareStrings; the first match wins, and
    // an empty list or no match gives -1.
    for (int I = 0, N = Count(); I < N; ++I)
        if (CompareStrings(Get(I), S) == 0) return I;
    return -1;
}

void TStrings::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex) return;
    BeginUpdate();
    try {
        // The string is copied before Delete removes it, and NewIndex applies to the shortened
        // list: moving 0 to 2 in [a,b,c] deletes to [b,c] and inserts to give [b,c,a].
        std::string S = Get(CurIndex);
        Delete(CurIndex);
        Insert(NewIndex, S);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Exchange(int Index1, int Index2)
{
    BeginUpdate();
    try {
        // Both values are read before either is overwritten. The outer bracket keeps the counter
        // above zero across both Puts and their own brackets, so SetUpdateState runs once on entry
        // and once on exit.
        std::string S1 = Get(Index1);
        std::string S2 = Get(Index2);
        Put(Index1, S2);
        Put(Index2, S1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Assign(const TStrings& Source)
{
    // Assigning a list to itself returns at once instead of clearing and refilling it with the
    // same strings.
    if (&Source == this) return;
    Assign(Source.ToVector());
}

void TStrings::Assign(const std::vector<std::string>& Source)
{
    BeginUpdate();
    try {
        // Clear and refill happen inside one bracket. Add is virtual, so a sorted target orders
        // the incoming strings rather than keeping the source order.
        Clear();
        for (const std::string& S : Source) Add(S);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::vector<std::string> TStrings::ToVector() const
{
    std::vector<std::string> Result;
    Result.reserve(static_cast<std::size_t>(Count()));
    for (int I = 0, N = Count(); I < N; ++I) Result.push_back(Get(I));
    return Result;
}

bool TStrings::Equals(const TStrings& Other) const
{
    if (Count() != Other.Count()) return false;
    // Exact, positional comparison that ignores the case-sensitivity setting used by IndexOf.
    for (int I = 0, N = Count(); I < N; ++I)
        if (Get(I) != Other.Get(I)) return false;
    return true;
}

std::string TStrings::GetText() const
{
    std::string Result;
    for (int I = 0, N = Count(); I < N; ++I) {
        Result += Get(I);
        // Lines are joined with '\n', and the last line gets one only when FTrailingLineBreak is
        // set: [a,b] gives "a\nb\n" or "a\nb", and an empty list gives "".
        if (FTrailingLineBreak || I + 1 < N) Result += '\n';
    }
    return Result;
}

void TStrings::SetText(const std::string& Value)
{
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    std::size_t I = 0;
    // Splits on LF, CR or CRLF, with CRLF counted as one break, so "a\r\nb" and "a\nb" both give
    // [a,b], while "a\n\nb" keeps an empty middle line.
    while (I < Value.size()) {
        char C = Value[I];
        if (C == '\n' || C == '\r') {
            Lines.push_back(Value.substr(Start, I - Start));
            I += (C == '\r' && I + 1 < Value.size() && Value[I + 1] == '\n') ? 2 : 1;
            Start = I;
        } else {
            ++I;
        }
    }
    // Only text after the last break becomes a final line, so a break at the very end adds no
    // empty line, and an empty string gives an empty list.
    if (Start < Value.size()) Lines.push_back(Value.substr(Start));
    Assign(Lines);
}

void TStrings::BeginUpdate()
{
    // Only the outermost BeginUpdate calls SetUpdateState(true), and it does so before the counter
    // rises; nested calls only move the counter.
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TStrings::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored, so the counter never goes below
    // zero.
    if (FUpdateCount == 0) return;
    --FUpdateCount;
    if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool)
{
}

// ---- TStringList -----------------------------------------------------------------------------

TStringList::TStringList(const std::vector<std::string>& Strings) : FList(Strings)
{
}

std::string TStringList::Get(int Index) const
{
    // Negative and too-large indexes both reach IndexError, which throws EListError naming the
    // index.
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return FList[static_cast<std::size_t>(Index)];
}

void TStringList::Put(int Index, const std::string& S)
{
    // A sorted list rejects positional writes, because the new string would not necessarily belong
    // at that index.
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    if (Index < 0 || Index >= Count()) IndexError(Index);
    Changing();
    FList[static_cast<std::size_t>(Index)] = S;
    Changed();
}

void TStringList::Insert(int Index, const std::string& S)
{
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    // Index may equal Count, which appends.
    if (Index < 0 || Index > Count()) IndexError(Index);
    InsertItem(Index, S);
}

void TStringList::InsertItem(int Index, const std::string& S)
{
    // Unchecked insert shared with Add. On a sorted list, Add calls this at the position Find
    // returns, which is why the sorted check sits in Insert and not here.
    Changing();
    FList.insert(FList.begin() + Index, S);
    Changed();
}

void TStringList::Delete(int Index)
{
    // Delete is allowed on a sorted list, because removing an element keeps the rest in order.
    if (Index < 0 || Index >= Count()) IndexError(Index);
    Changing();
    FList.erase(FList.begin() + Index);
    Changed();
}

void TStringList::Clear()
{
    // Clearing an already empty list fires no notifications.
    if (FList.empty()) return;
    Changing();
    FList.clear();
    Changed();
}

int TStringList::Add(const std::string& S)
{
    if (!FSorted) {
        InsertItem(Count(), S);
        return Count() - 1;
    }
    int Index = 0;
    // On a miss, Find still sets Index to the insertion point that keeps the list ordered.
    if (Find(S, Index)) {
        // dupIgnore returns the existing string's index without inserting, and dupError throws.
        // Any other setting inserts the new string before the first equal one.
        if (FDuplicates == dupIgnore) return Index;
        if (FDuplicates == dupError) throw EListError("String list does not allow duplicates");
    }
    InsertItem(Index, S);
    return Index;
}

int TStringList::IndexOf(const std::string& S) const
{
    // A sorted list uses binary search under the same comparison that ordered it.
    if (!FSorted) return TStrings::IndexOf(S);
    int Index = 0;
    return Find(S, Index) ? Index : -1;
}

bool TStringList::Find(const std::string& S, int& Index) const
{
    // Lower bound, so that with duplicates Index is the first equal string.
    int Lo = 0;
    int Hi = Count();
    while (Lo < Hi) {
        // For [a,b,b,c] searching b: mid 2 is not less, so Hi=2; mid 1 is not less, so Hi=1; mid 0
        // is less, so Lo=1. The result is index 1, the first b.
        int Mid = Lo + (Hi - Lo) / 2;
        if (CompareStrings(FList[static_cast<std::size_t>(Mid)], S) < 0)
            Lo = Mid + 1;
        else
            Hi = Mid;
    }
    Index = Lo;
    // True only when the slot at the lower bound holds an equal string; Index is set either way.
    return Lo < Count() && CompareStrings(FList[static_cast<std::size_t>(Lo)], S) == 0;
}

void TStringList::Sort()
{
    Changing();
    // stable_sort keeps strings that compare equal, such as case-insensitive ties, in their
    // existing relative order.
    std::stable_sort(FList.begin(), FList.end(),
                     [this](const std::string& A, const std::string& B) { return CompareStrings(A, B) < 0; });
    Changed();
}

void TStringList::SetSorted(bool Value)
{
    if (FSorted == Value) return;
    // Turning sorting on sorts at once. Turning it off leaves the current order as it is.
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (GetCaseSensitive() == Value) return;
    TStrings::SetCaseSensitive(Value);
    // A change of case sensitivity changes the ordering, so a sorted list is re-sorted to keep
    // Find's binary search valid.
    if (FSorted) Sort();
}

void TStringList::SetUpdateState(bool Updating)
{
    // BeginUpdate calls this before raising the counter, and EndUpdate calls it after lowering the
    // counter to zero. The zero checks in Changing and Changed therefore pass here, while the
    // calls made during the batch are held back.
    if (Updating)
        Changing();
    else
        Changed();
}

void TStringList::Changing()
{
    // Notifies only outside a batch and only when a handler is set.
    if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::Changed()
{
    if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

}  // namespace Rtl
