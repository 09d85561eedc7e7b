// TStrings text form, change notifications and the sorted TStringList.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/strings.h>

using namespace Rtl;

namespace {

using TLines = std::vector<std::string>;

TEST(StringsTest, SetTextSplitsAtEveryLineBreakKind)
{
    struct TCase {
        std::string Text;
        TLines Lines;
    };
    // A final line break adds no empty line; "\r\n" counts as one break, so "a\n\r\nb" is "a", an
    // empty line ended by "\r\n", then "b".
    const TCase Cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo", {"one", "two"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
    };
    // One list is reused for all cases, so each SetText has to replace the earlier content rather
    // than append to it.
    TStringList L;
    for (const TCase& C : Cases) {
        L.SetText(C.Text);
        EXPECT_EQ(L.ToVector(), C.Lines) << C.Text;
    }
}

TEST(StringsTest, GetTextEndsEveryLineUnlessTrailingBreakIsOff)
{
    TStringList L({"select *", "from t"});
    // By default every line, the last included, ends with "\n".
    EXPECT_EQ(L.GetText(), "select *\nfrom t\n");
    L.SetTrailingLineBreak(false);
    EXPECT_EQ(L.GetText(), "select *\nfrom t");
    L.Clear();
    EXPECT_EQ(L.GetText(), "");
}

TEST(StringsTest, ChangesAreReportedOncePerUpdateBracket)
{
    TStringList L;
    int Changing = 0, Changed = 0;
    L.SetOnChanging([&](TObject* Sender) {
        // Sender is the list itself.
        EXPECT_EQ(Sender, &L);
        ++Changing;
    });
    L.SetOnChange([&](TObject*) { ++Changed; });

    L.Add("a");
    EXPECT_EQ(Changing, 1);
    EXPECT_EQ(Changed, 1);

    // Without an update bracket, a single Add already fires each event once.
    L.SetText("x\ny\nz");  // clears and adds three: one notification
    EXPECT_EQ(Changed, 2);

    L.BeginUpdate();
    L.BeginUpdate();
    L.Add("b");
    L.Delete(0);
    L.EndUpdate();
    EXPECT_EQ(Changed, 2);
    // Nested BeginUpdate calls hold notifications back until the outermost EndUpdate, which then
    // reports both edits as one change.
    L.EndUpdate();
    EXPECT_EQ(Changing, 3);
    EXPECT_EQ(Changed, 3);

    TStringList Other({"p", "q"});
    L.Assign(Other);
    EXPECT_EQ(Changed, 4);
    EXPECT_TRUE(L.Equals(Other));
    L.Assign(L);  // self-assignment changes nothing
    EXPECT_EQ(L.ToVector(), (TLines{"p", "q"}));
}

TEST(StringsTest, IndexErrorsRaiseListError)
{
    TStringList L({"a"});
    try {
        L.Get(1);
        FAIL();
    } catch (const EListError& E) {
        // The message includes the offending index.
        EXPECT_EQ(E.Message(), "List index out of bounds (1)");
    }
    EXPECT_THROW(L.Delete(-1), EListError);
    // Insert accepts indexes 0 to Count, so 2 on a one-item list is out of range while 1 appends.
    EXPECT_THROW(L.Insert(2, "x"), EListError);
    L.Insert(1, "b");
    L.Insert(0, "c");
    EXPECT_EQ(L.ToVector(), (TLines{"c", "a", "b"}));
    L.Put(1, "A");
    // Move takes the item at 0 out and puts it at 2, turning c, A, b into A, b, c.
    L.Move(0, 2);
    EXPECT_EQ(L.ToVector(), (TLines{"A", "b", "c"}));
}

TEST(StringsTest, IndexOfIgnoresCaseUnlessCaseSensitive)
{
    TStringList L({"Alpha", "beta"});
    EXPECT_EQ(L.IndexOf("ALPHA"), 0);
    EXPECT_EQ(L.IndexOf("gamma"), -1);
    L.SetCaseSensitive(true);
    EXPECT_EQ(L.IndexOf("ALPHA"), -1);
    EXPECT_EQ(L.IndexOf("beta"), 1);
}

TEST(StringsTest, SortedListKeepsOrderAndAppliesDuplicates)
{
    TStringList L({"pear", "Apple", "fig"});
    L.SetSorted(true);
    EXPECT_EQ(L.ToVector(), (TLines{"Apple", "fig", "pear"}));
    // On a sorted list Add returns the index where the string was placed.
    EXPECT_EQ(L.Add("banana"), 1);
    // Comparison ignores case, so "FIG" matches "fig".
    EXPECT_EQ(L.Add("FIG"), 2);  // dupIgnore: the existing index
    EXPECT_EQ(L.Count(), 4);
    EXPECT_EQ(L.IndexOf("PEAR"), 3);
    // A sorted list refuses an Insert at an explicit index.
    EXPECT_THROW(L.Insert(0, "x"), EListError);
    L.SetDuplicates(dupError);
    EXPECT_THROW(L.Add("apple"), EListError);
    L.SetDuplicates(dupAccept);
    L.Add("apple");
    EXPECT_EQ(L.Count(), 5);
}

}  // namespace
