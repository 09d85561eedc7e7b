// Lists of strings: the abstract TStrings (what a property of type "string list" offers) and the
// TStringList that stores them and reports changes. Single-threaded objects.
#pragma once

#include <string>
#include <vector>

#include <quorvel/rtl/object.h>

namespace Rtl {

// An ordered list of strings with the platform's text form: Text is every line followed by the
// line break "\n" (no break after the last line when TrailingLineBreak is off). Descendants store
// the strings; this class builds everything else on Get/Count/Insert/Delete/Clear. Index errors
// raise EListError "List index out of bounds (N)".
class TStrings : public TObject {
public:
    std::string ClassName() const override { return "TStrings"; }

    virtual int Count() const = 0;
    int GetCount() const { return Count(); }
    virtual std::string Get(int Index) const = 0;
    std::string operator[](int Index) const { return Get(Index); }
    // Replaces the string at Index.
    virtual void Put(int Index, const std::string& S);
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;
    // Appends S; returns its index.
    virtual int Add(const std::string& S);
    void AddStrings(const TStrings& Strings);
    void AddStrings(const std::vector<std::string>& Strings);
    // Index of the first string equal to S (case-insensitive unless CaseSensitive), or -1.
    virtual int IndexOf(const std::string& S) const;
    void Move(int CurIndex, int NewIndex);
    void Exchange(int Index1, int Index2);

    // Replaces the content with Source's strings (one change notification). Assigning a list
    // to itself changes nothing.
    virtual void Assign(const TStrings& Source);
    void Assign(const std::vector<std::string>& Source);
    std::vector<std::string> ToVector() const;
    // Same strings in the same order (exact comparison).
    bool Equals(const TStrings& Other) const;

    // Lines joined by "\n", each followed by one when TrailingLineBreak is on (the default).
    std::string GetText() const;
    // Splits Value at "\r\n", "\n" or "\r"; a break at the very end adds no empty line.
    void SetText(const std::string& Value);

    bool GetTrailingLineBreak() const { return FTrailingLineBreak; }
    void SetTrailingLineBreak(bool Value) { FTrailingLineBreak = Value; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }

    // Nested calls: changes in between are reported once, when the outermost EndUpdate ends.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

protected:
    // Called with true by the outermost BeginUpdate and with false by the matching EndUpdate.
    virtual void SetUpdateState(bool Updating);
    // Compares two strings as IndexOf and sorting do.
    virtual int CompareStrings(const std::string& S1, const std::string& S2) const;
    // Raises EListError "List index out of bounds (Index)".
    [[noreturn]] static void IndexError(int Index);

private:
    int FUpdateCount = 0;
    bool FTrailingLineBreak = true;
    bool FCaseSensitive = false;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The string list used everywhere a component keeps lines (a dataset's SQL text). OnChanging
// fires before and OnChange after every change, once per BeginUpdate/EndUpdate bracket.
class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(const std::vector<std::string>& Strings);
    std::string ClassName() const override { return "TStringList"; }

    int Count() const override { return static_cast<int>(FList.size()); }
    std::string Get(int Index) const override;
    void Put(int Index, const std::string& S) override;
    void Insert(int Index, const std::string& S) override;
    void Delete(int Index) override;
    void Clear() override;
    // On a sorted list inserts in order and applies Duplicates.
    int Add(const std::string& S) override;
    int IndexOf(const std::string& S) const override;

    // Binary search of a sorted list: true when found; Index is where S is or would go.
    bool Find(const std::string& S, int& Index) const;
    void Sort();

    bool GetSorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates GetDuplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    void SetCaseSensitive(bool Value) override;

    const TNotifyEvent& GetOnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }
    const TNotifyEvent& GetOnChanging() const { return FOnChanging; }
    void SetOnChanging(TNotifyEvent Value) { FOnChanging = std::move(Value); }

protected:
    void SetUpdateState(bool Updating) override;
    virtual void Changed();
    virtual void Changing();

private:
    void InsertItem(int Index, const std::string& S);

    std::vector<std::string> FList;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    TNotifyEvent FOnChange;
    TNotifyEvent FOnChanging;
};

}  // namespace Rtl
