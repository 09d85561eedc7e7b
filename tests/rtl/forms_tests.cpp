// The text form reader and writer with the published properties of a few sample components.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>
#include <quorvel/rtl/strings.h>

using namespace Rtl;

namespace {

enum TSampleKind { skNone, skSomething, skOther };

// A connection that, like a database component, defers Connected = True read from a form to
// Loaded and counts how often it really connects.
class TSampleDatabase : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TSampleDatabase"; }

    bool GetConnected() const { return FConnected; }
    // Appends the current component state on every call, so tests can see when the setter ran.
    // While csReading is set, True is only noted in FStreamedConnected and the real connect waits
    // for Loaded. False, or any call outside reading, takes the normal path. A repeated value
    // returns early, so ConnectCount counts only switches from false to true.
    void SetConnected(bool Value)
    {
        StatesSeenBySetter.push_back(ComponentState());
        if (ComponentState().Contains(csReading) && Value) {
            FStreamedConnected = true;
            return;
        }
        if (Value == FConnected) return;
        FConnected = Value;
        if (Value) ++ConnectCount;
    }
    const std::string& GetServerUri() const { return FServerUri; }
    void SetServerUri(const std::string& Value) { FServerUri = Value; }

    // Runs the base Loaded first, then counts the call. The "fail-in-loaded" URI throws before
    // connecting, which lets the malformed-text test check that an error raised in Loaded reaches
    // the caller with its message unchanged. Reading SampleText calls SetConnected twice: once
    // while reading (only noted) and once from here, which connects.
    void Loaded() override
    {
        TComponent::Loaded();
        ++LoadedCalls;
        if (FServerUri == "fail-in-loaded") throw EComponentError("cannot connect");
        if (FStreamedConnected) SetConnected(true);
    }

    // Inherit puts the base list first, and SampleText shows the writer's order: Tag before the
    // form's own properties, then these two in the order declared.
    static TPropertyList PublishedProperties()
    {
        return Inherit(TComponent::PublishedProperties(),
                       {
                           BooleanProperty("Connected", &TSampleDatabase::GetConnected, &TSampleDatabase::SetConnected),
                           StringProperty("ServerUri", &TSampleDatabase::GetServerUri, &TSampleDatabase::SetServerUri),
                       });
    }

    // Counters and the state log are public so that tests can read what happened during a read.
    int ConnectCount = 0;
    int LoadedCalls = 0;
    std::vector<TComponentState> StatesSeenBySetter;

private:
    bool FConnected = false;
    bool FStreamedConnected = false;
    std::string FServerUri;
};

// Holds a reference to a database, as a dataset does, and watches it.
class TSampleQuery : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TSampleQuery"; }

    TSampleDatabase* GetDatabase() const { return FDatabase; }
    // Drops the free notification on the old database before switching and registers it with the
    // new one. When the new database is deleted, Notification then clears FDatabase. A null on
    // either side skips that half.
    void SetDatabase(TSampleDatabase* Value)
    {
        if (FDatabase) FDatabase->RemoveFreeNotification(this);
        FDatabase = Value;
        if (FDatabase) FDatabase->FreeNotification(this);
    }
    TStrings& GetSQL() { return FSQL; }
    // Counts every call but copies only when the text differs. ReadsEveryKindOfValue expects
    // exactly one call for a two-line SQL.Strings, so the reader hands over the whole list at
    // once.
    void SetSQL(const TStrings& Value)
    {
        ++SetSQLCalls;
        if (Value.GetText() != FSQL.GetText()) FSQL.Assign(Value);
    }
    // Clears the pointer only for the database this query holds, after the base has handled the
    // notification. Without this, deleting Db1 would leave the query pointing at freed memory.
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        if (Operation == opRemove && AComponent == FDatabase) FDatabase = nullptr;
    }

    static TPropertyList PublishedProperties()
    {
        return Inherit(TComponent::PublishedProperties(),
                       {
                           StringsProperty("SQL", &TSampleQuery::GetSQL, &TSampleQuery::SetSQL),
                           ComponentProperty("Database", &TSampleQuery::GetDatabase, &TSampleQuery::SetDatabase),
                       });
    }

    int SetSQLCalls = 0;

private:
    // Not owned; the form that owns both components deletes the database.
    TSampleDatabase* FDatabase = nullptr;
    TStringList FSQL;
};

// A form with one property of every kind; its Loaded records what it saw.
class TSampleForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TSampleForm"; }

    std::string GetCaption() const { return FCaption; }
    void SetCaption(const std::string& Value) { FCaption = Value; }
    int GetCount() const { return FCount; }
    void SetCount(int Value) { FCount = Value; }
    double GetRatio() const { return FRatio; }
    void SetRatio(double Value) { FRatio = Value; }
    bool GetActive() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    TSampleKind GetKind() const { return FKind; }
    void SetKind(TSampleKind Value) { FKind = Value; }
    // The Lines property below is given only this getter, so reading fills the list returned here
    // in place.
    TStringList* GetLines() { return &FLines; }
    TSampleDatabase* GetDatabase() const { return FDatabase; }
    void SetDatabase(TSampleDatabase* Value) { FDatabase = Value; }

    // Counts first, then runs the test hook, so the hook sees a form whose values are all set.
    void Loaded() override
    {
        TComponent::Loaded();
        ++LoadedCalls;
        if (OnLoaded) OnLoaded(*this);
    }

    // One published property of each kind the reader handles. Kind's names follow the enum order,
    // and skNone is its declared default.
    static TPropertyList PublishedProperties()
    {
        return Inherit(TComponent::PublishedProperties(),
                       {
                           StringProperty("Caption", &TSampleForm::GetCaption, &TSampleForm::SetCaption),
                           IntegerProperty("Count", &TSampleForm::GetCount, &TSampleForm::SetCount),
                           FloatProperty("Ratio", &TSampleForm::GetRatio, &TSampleForm::SetRatio),
                           BooleanProperty("Active", &TSampleForm::GetActive, &TSampleForm::SetActive),
                           EnumProperty("Kind", &TSampleForm::GetKind, &TSampleForm::SetKind,
                                        {"skNone", "skSomething", "skOther"}, skNone),
                           StringsProperty("Lines", &TSampleForm::GetLines),
                           ComponentProperty("Database", &TSampleForm::GetDatabase, &TSampleForm::SetDatabase),
                       });
    }

    int LoadedCalls = 0;
    // Optional hook, called from Loaded; empty by default.
    std::function<void(TSampleForm&)> OnLoaded;

private:
    std::string FCaption;
    int FCount = 0;
    double FRatio = 0;
    bool FActive = false;
    TSampleKind FKind = skNone;
    TStringList FLines;
    TSampleDatabase* FDatabase = nullptr;
};

// A descendant that declares another default for an inherited property.
class TSampleDialog : public TSampleForm {
public:
    // Starts Active at true to match the default the class declares, so a new dialog writes no
    // Active line.
    explicit TSampleDialog(TComponent* AOwner) : TSampleForm(AOwner) { SetActive(true); }
    std::string ClassName() const override { return "TSampleDialog"; }
    // Redeclares Active with a default of true. DefaultsAreNotWrittenAndDescendantsMayChangeThem
    // shows that a dialog writes Active only when it is False.
    static TPropertyList PublishedProperties()
    {
        return Inherit(TSampleForm::PublishedProperties(),
                       {BooleanProperty("Active", &TSampleForm::GetActive, &TSampleForm::SetActive, true)});
    }
};

// Registered only so that the reader's refusal to create an abstract class can be tested.
class TSampleAbstract : public TComponent {
public:
    using TComponent::TComponent;
    virtual void Run() = 0;
};

class FormsTest : public ::testing::Test {
protected:
    // Registers each sample class once for the suite, under its ClassName, so the reader can
    // create it from an "object X: TClass" line. TUnregistered further down is left out on
    // purpose.
    static void SetUpTestSuite()
    {
        RegisterClass<TSampleForm>("TSampleForm");
        RegisterClass<TSampleDialog>("TSampleDialog");
        RegisterClass<TSampleDatabase>("TSampleDatabase");
        RegisterClass<TSampleQuery>("TSampleQuery");
        RegisterClass<TSampleAbstract>("TSampleAbstract");
    }
};

// The exact text the writer produces for the form built in WriteReadWriteGivesTheSameText. Each
// nesting level indents by two spaces, a quote is doubled, a line feed is written as #10, and
// non-ASCII text stays as it is.
const char* const SampleText = R"(object Form1: TSampleForm
  Tag = 7
  Caption = 'It''s'#10'café'
  Count = -42
  Ratio = 1.5
  Active = True
  Kind = skSomething
  Lines.Strings = (
    'first'
    ''
    'second')
  Database = Db1
  object Db1: TSampleDatabase
    Connected = True
    ServerUri = 'http://127.0.0.1/'
  end
  object Query1: TSampleQuery
    SQL.Strings = (
      'select *'
      'from t')
    Database = Db1
  end
end
)";

// Reads SampleText and checks every property kind, both child components and both references to
// Db1.
TEST_F(FormsTest, ReadsEveryKindOfValue)
{
    auto Root = ReadComponentFromText(SampleText);
    auto& Form = dynamic_cast<TSampleForm&>(*Root);
    EXPECT_EQ(Form.GetName(), "Form1");
    EXPECT_EQ(Form.GetTag(), 7);
    // The quoted parts and #10 join into one value: It's, a newline, then café.
    EXPECT_EQ(Form.GetCaption(), "It's\ncafé");
    EXPECT_EQ(Form.GetCount(), -42);
    EXPECT_EQ(Form.GetRatio(), 1.5);
    EXPECT_TRUE(Form.GetActive());
    EXPECT_EQ(Form.GetKind(), skSomething);
    // The empty middle line survives as an empty string.
    EXPECT_EQ(Form.GetLines()->ToVector(), (std::vector<std::string>{"first", "", "second"}));
    ASSERT_EQ(Form.ComponentCount(), 2);
    auto* Db = dynamic_cast<TSampleDatabase*>(Form.FindComponent("Db1"));
    auto* Query = dynamic_cast<TSampleQuery*>(Form.FindComponent("Query1"));
    ASSERT_TRUE(Db && Query);
    // Database = Db1 comes in the text before object Db1 is declared. The reader therefore
    // resolves references after the children exist.
    EXPECT_EQ(Form.GetDatabase(), Db);
    EXPECT_EQ(Query->GetDatabase(), Db);
    EXPECT_EQ(Query->GetSQL().GetText(), "select *\nfrom t\n");
    // SQL.Strings goes through SetSQL exactly once.
    EXPECT_EQ(Query->SetSQLCalls, 1);
    EXPECT_EQ(Db->GetServerUri(), "http://127.0.0.1/");
    // After a read, no component may still be marked csLoading or csReading.
    for (TComponent* C : {static_cast<TComponent*>(&Form), static_cast<TComponent*>(Db), static_cast<TComponent*>(Query)})
        EXPECT_TRUE((C->ComponentState() & TComponentState{csLoading, csReading}).Empty()) << C->GetName();
}

TEST_F(FormsTest, WriteReadWriteGivesTheSameText)
{
    // Builds in code the same form that SampleText describes.
    TSampleForm Form(nullptr);
    Form.SetName("Form1");
    Form.SetTag(7);
    Form.SetCaption("It's\ncafé");
    Form.SetCount(-42);
    Form.SetRatio(1.5);
    Form.SetActive(true);
    Form.SetKind(skSomething);
    // Three lines, the middle one empty; SetText adds no fourth line for the missing final
    // newline.
    Form.GetLines()->SetText("first\n\nsecond");
    auto* Db = new TSampleDatabase(&Form);
    Db->SetName("Db1");
    // Set outside reading, so this connects at once and is written as Connected = True.
    Db->SetConnected(true);
    Db->SetServerUri("http://127.0.0.1/");
    auto* Query = new TSampleQuery(&Form);
    Query->SetName("Query1");
    Query->GetSQL().SetText("select *\nfrom t");
    Query->SetDatabase(Db);
    Form.SetDatabase(Db);

    // The output must match SampleText byte for byte. Writing the read-back copy must then give
    // the same text again.
    std::string Text = WriteComponentToText(Form);
    EXPECT_EQ(Text, SampleText);
    auto Again = ReadComponentFromText(Text);
    EXPECT_EQ(WriteComponentToText(*Again), Text);
}

TEST_F(FormsTest, DefaultsAreNotWrittenAndDescendantsMayChangeThem)
{
    TSampleForm Form(nullptr);
    // An unnamed form with every property at its default writes only the class, with no name and
    // no colon.
    EXPECT_EQ(WriteComponentToText(Form), "object TSampleForm\nend\n");
    TSampleDialog Dialog(nullptr);
    Dialog.SetName("Dialog1");
    EXPECT_EQ(WriteComponentToText(Dialog), "object Dialog1: TSampleDialog\nend\n");
    Dialog.SetActive(false);
    // Changed from the descendant's default, so Active is now written.
    EXPECT_EQ(WriteComponentToText(Dialog), "object Dialog1: TSampleDialog\n  Active = False\nend\n");
    auto Read = ReadComponentFromText(WriteComponentToText(Dialog));
    EXPECT_FALSE(dynamic_cast<TSampleDialog&>(*Read).GetActive());
}

TEST_F(FormsTest, FloatsAndStringsSurviveTheRoundTrip)
{
    // Covers the smallest subnormal, the largest double, a value needing many digits and both
    // infinities. Each must read back exactly equal.
    const double Floats[] = {0.1, -2.0, 1e20, 5e-324, std::numeric_limits<double>::max(), 123456789.125,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // Quotes, control characters, text that looks like form syntax, and an embedded NUL. The NUL
    // case passes the length 10 because a plain literal would end at the NUL.
    const std::string Strings[] = {"''", "'", "#", "a\r\nb", std::string("nul\0inside", 10), "\t\x7f", "+", "( )",
                                   "end", "object X: TSampleForm"};
    TSampleForm Form(nullptr);
    for (double F : Floats) {
        Form.SetRatio(F);
        auto Read = ReadComponentFromText(WriteComponentToText(Form));
        EXPECT_EQ(dynamic_cast<TSampleForm&>(*Read).GetRatio(), F);
    }
    // NaN never equals itself, so it is checked with isnan instead of EXPECT_EQ.
    Form.SetRatio(std::nan(""));
    EXPECT_TRUE(std::isnan(dynamic_cast<TSampleForm&>(*ReadComponentFromText(WriteComponentToText(Form))).GetRatio()));
    for (const std::string& S : Strings) {
        Form.SetCaption(S);
        // The same string also goes through Lines twice, to test the list syntax.
        Form.GetLines()->Assign(std::vector<std::string>{S, S});
        auto Read = ReadComponentFromText(WriteComponentToText(Form));
        auto& R = dynamic_cast<TSampleForm&>(*Read);
        EXPECT_EQ(R.GetCaption(), S);
        EXPECT_EQ(R.GetLines()->ToVector(), (std::vector<std::string>{S, S}));
    }
}

TEST_F(FormsTest, AcceptsTheOtherSpellingsOfValues)
{
    // Property names and enum values in any case, a '+' continuation on the next line, #$ hex and
    // # decimal character codes, a $ hex integer, an integer for a float, an empty list written as
    // Lines = (), and a reference qualified with the root's name.
    auto Root = ReadComponentFromText("object F: TSampleForm\n"
                                      "  caption = 'ab' +\n"
                                      "    'c'#$41#66'd'\n"
                                      "  COUNT = $7F\n"
                                      "  Ratio = -3\n"
                                      "  Active = true\n"
                                      "  Kind = SKOTHER\n"
                                      "  Lines = ()\n"
                                      "  Database = F.Db\n"
                                      "  object Db: TSampleDatabase end\n"
                                      "end");
    auto& Form = dynamic_cast<TSampleForm&>(*Root);
    // 'ab' + 'c', then #$41 and #66, then 'd', give abcABd.
    EXPECT_EQ(Form.GetCaption(), "abcABd");
    // $7F is 127.
    EXPECT_EQ(Form.GetCount(), 127);
    EXPECT_EQ(Form.GetRatio(), -3.0);
    EXPECT_TRUE(Form.GetActive());
    EXPECT_EQ(Form.GetKind(), skOther);
    EXPECT_EQ(Form.GetDatabase(), Form.FindComponent("Db"));
}

TEST_F(FormsTest, LoadedRunsOnceAfterEveryPropertyAndReferenceIsSet)
{
    auto Form = ReadComponentFromText(SampleText);
    auto& F = dynamic_cast<TSampleForm&>(*Form);
    auto& Db = dynamic_cast<TSampleDatabase&>(*F.FindComponent("Db1"));
    EXPECT_EQ(F.LoadedCalls, 1);
    EXPECT_EQ(Db.LoadedCalls, 1);
    // Connected = True was only noted while reading, then carried out once in Loaded.
    EXPECT_EQ(Db.ConnectCount, 1);
    EXPECT_TRUE(Db.GetConnected());
    // Two calls: one while reading, which only notes the value, and one from Loaded, which
    // connects.
    ASSERT_EQ(Db.StatesSeenBySetter.size(), 2u);
    EXPECT_TRUE(Db.StatesSeenBySetter[0].Contains(csReading));
    EXPECT_TRUE(Db.StatesSeenBySetter[0].Contains(csLoading));
    EXPECT_FALSE(Db.StatesSeenBySetter[1].Contains(csReading));
}

TEST_F(FormsTest, LoadedOfTheRootSeesTheWholeFormRead)
{
    TSampleForm Root(nullptr);
    bool Checked = false;
    // The root's Loaded runs before its children's Loaded. By then every property and reference is
    // set, but the children still carry csLoading.
    Root.OnLoaded = [&](TSampleForm& F) {
        Checked = true;
        EXPECT_EQ(F.GetCaption(), "It's\ncafé");
        EXPECT_EQ(F.GetLines()->Count(), 3);
        auto* Query = dynamic_cast<TSampleQuery*>(F.FindComponent("Query1"));
        ASSERT_NE(Query, nullptr);
        EXPECT_EQ(Query->GetDatabase(), F.GetDatabase());
        EXPECT_NE(F.GetDatabase(), nullptr);
        for (TComponent* C : F.Components()) {
            EXPECT_FALSE(C->ComponentState().Contains(csReading));
            EXPECT_TRUE(C->ComponentState().Contains(csLoading));  // their Loaded comes next
        }
    };
    // Reads into an existing root instead of creating one; the root takes its name from the text.
    ReadComponentInto(Root, SampleText);
    EXPECT_TRUE(Checked);
    EXPECT_EQ(Root.GetName(), "Form1");
    EXPECT_EQ(Root.LoadedCalls, 1);
}

TEST_F(FormsTest, ReadIntoFillsComponentsTheRootAlreadyOwns)
{
    TSampleForm Root(nullptr);
    auto* Db = new TSampleDatabase(&Root);
    Db->SetName("Db1");
    // Db1 already exists under that name, so the reader fills it in and creates no second one.
    // Only Query1 is added, for a count of 2.
    ReadComponentInto(Root, SampleText);
    EXPECT_EQ(Root.ComponentCount(), 2);
    EXPECT_EQ(Root.FindComponent("Db1"), Db);
    EXPECT_EQ(Db->LoadedCalls, 1);
    EXPECT_EQ(Db->ConnectCount, 1);
    EXPECT_EQ(Root.GetDatabase(), Db);
}

TEST_F(FormsTest, ReadWithAnOwnerPassesDesigningOn)
{
    // Designing set on the owner must reach the form that is read and each component inside it.
    TComponent Designer(nullptr);
    Designer.SetDesigning(true);
    // With an owner, the read returns a reference and the owner holds the new form.
    TComponent& Form = ReadComponentFromText(SampleText, Designer);
    EXPECT_EQ(Form.Owner(), &Designer);
    EXPECT_TRUE(Form.ComponentState().Contains(csDesigning));
    EXPECT_TRUE(Form.FindComponent("Db1")->ComponentState().Contains(csDesigning));
}

TEST_F(FormsTest, DeletingAReferencedComponentClearsTheReference)
{
    // Query1's Database was set through SetDatabase, so deleting Db1 notifies the query and clears
    // it.
    auto Form = ReadComponentFromText(SampleText);
    auto* Query = dynamic_cast<TSampleQuery*>(Form->FindComponent("Query1"));
    delete Form->FindComponent("Db1");
    EXPECT_EQ(Query->GetDatabase(), nullptr);
}

// Builds Depth unnamed forms nested inside one another: Depth object lines followed by Depth end
// lines.
std::string Nested(int Depth)
{
    std::string Text;
    for (int I = 0; I < Depth; ++I) Text += "object TSampleForm\n";
    for (int I = 0; I < Depth; ++I) Text += "end\n";
    return Text;
}

TEST_F(FormsTest, MalformedTextRaisesWithTheLine)
{
    struct TCase {
        std::string Text;
        std::string Class;
        std::string Message;
    };
    const std::string H = "object Form1: TSampleForm\n";
    const TCase Cases[] = {
        {"", "EParserError", "'object' expected on line 1"},
        {H + "  Caption = 'abc\nend\n", "EParserError", "Unterminated string on line 2"},
        {H + "  Caption = 'abc", "EParserError", "Unterminated string on line 2"},
        {H + "  Count = 1\n", "EParserError", "'end' expected on line 3"},
        {H + "  object Db1: TSampleDatabase\n", "EParserError", "'end' expected on line 3"},
        {H + "end\nend\n", "EParserError", "End of text expected on line 3"},
        {H + "  Count 5\nend", "EParserError", "'=' expected on line 2"},
        {H + "  Count = @\nend", "EParserError", "Invalid character $40 on line 2"},
        {H + "  Count = 99999999999999999999\nend", "EParserError", "Integer out of range on line 2"},
        {H + "  Count = 12abc\nend", "EParserError", "Invalid number on line 2"},
        {H + "  Caption = #1114112\nend", "EParserError", "Invalid character code on line 2"},
        {H + "  Caption = #55296\nend", "EParserError", "Invalid character code on line 2"},
        {H + "  Caption = 'a' +\nend", "EParserError", "String expected on line 3"},
        {H + "  Lines.Strings = (\n    'a'\n", "EParserError", "')' expected on line 4"},
        {H + "  Lines.Strings = (1)\nend", "EParserError", "String expected on line 2"},
        {H + "  Kind = [skOther]\nend", "EParserError", "Unsupported property value on line 2"},
        {H + "  Count = )\nend", "EParserError", "Invalid property value on line 2"},
        {H + "  Count =\nend", "EParserError", "'end' expected on line 3"},  // "end" is read as the value
        {"object 1: TSampleForm\nend", "EParserError", "Identifier expected on line 1"},
        {"object A.B: TSampleForm\nend", "EParserError", "Identifier expected on line 1"},
        {Nested(MaxFormNesting + 1), "EParserError", "Objects nested too deeply on line 65"},
        {Nested(100000), "EParserError", "Objects nested too deeply on line 65"},
        {"object Form1: TNoSuchForm\nend", "EClassNotFound", "Class TNoSuchForm not found on line 1"},
        {H + "  object X: TNoSuchClass\n  end\nend", "EClassNotFound", "Class TNoSuchClass not found on line 2"},
        {H + "  object X: TSampleAbstract\n  end\nend", "EClassNotFound",
         "Cannot create an instance of abstract class TSampleAbstract on line 2"},
        {H + "  Colour = 1\nend", "EPropertyError", "Property Colour does not exist on line 2"},
        {H + "  Caption.Strings = ('a')\nend", "EPropertyError", "Property Caption.Strings does not exist on line 2"},
        {H + "  Name = 'X'\nend", "EPropertyError", "Property Name does not exist on line 2"},
        {H + "  Count = 'x'\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Count = 3000000000\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Count = 1.5\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Active = 1\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Kind = skMissing\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Caption = ('a')\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Database = 'Db1'\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  Database = Nobody\nend", "EPropertyError", "Unresolved reference to Nobody on line 2"},
        {H + "  Database = Other.Db1\n  object Db1: TSampleDatabase\n  end\nend", "EPropertyError",
         "Unresolved reference to Other.Db1 on line 2"},
        {H + "  Database = Form1\nend", "EPropertyError", "Invalid property value on line 2"},
        {H + "  object Db1: TSampleDatabase\n  end\n  object DB1: TSampleDatabase\n  end\nend", "EComponentError",
         "A component named DB1 already exists. on line 4"},
        {H + "  object Db1: TSampleDatabase\n    ServerUri = 'fail-in-loaded'\n  end\nend", "EComponentError",
         "cannot connect"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text.substr(0, 200));
        // Each case runs twice, without and with an owner. With an owner, nothing may remain
        // attached to it after the failure.
        for (bool WithOwner : {false, true}) {
            TComponent Owner(nullptr);
            try {
                if (WithOwner)
                    ReadComponentFromText(C.Text, Owner);
                else
                    ReadComponentFromText(C.Text);
                // Reached only if the read returns normally.
                ADD_FAILURE() << "no exception";
            } catch (const Exception& E) {
                EXPECT_EQ(E.ClassName(), C.Class);
                EXPECT_EQ(E.Message(), C.Message);
            }
            EXPECT_EQ(Owner.ComponentCount(), 0);  // everything the read created is gone again
        }
    }
}

// The read fails on Db2's unresolved reference, after Query1 and Db2 were created. Those two must
// be removed again, while the Db1 that was already there stays.
TEST_F(FormsTest, FailedReadIntoAnExistingRootKeepsWhatWasThereAndLeavesLoading)
{
    TSampleForm Root(nullptr);
    auto* Db = new TSampleDatabase(&Root);
    Db->SetName("Db1");
    EXPECT_THROW(ReadComponentInto(Root, "object Form1: TSampleForm\n"
                                         "  object Db1: TSampleDatabase\n  end\n"
                                         "  object Query1: TSampleQuery\n  end\n"
                                         "  object Db2: TSampleQuery\n    Database = Nobody\n  end\n"
                                         "end"),
                 EPropertyError);
    ASSERT_EQ(Root.ComponentCount(), 1);
    EXPECT_EQ(Root.Components(0), Db);
    for (TComponent* C : {static_cast<TComponent*>(&Root), static_cast<TComponent*>(Db)})
        EXPECT_TRUE((C->ComponentState() & TComponentState{csLoading, csReading}).Empty());
}

TEST_F(FormsTest, DamagedTextNeverCrashesTheReader)
{
    // Every prefix and a few byte substitutions at every position either read or raise an
    // Rtl::Exception; the sanitizers watch for anything worse.
    const std::string Text = SampleText;
    auto TryRead = [](const std::string& T) {
        try {
            ReadComponentFromText(T);
        } catch (const Exception&) {
        }
    };
    // Every prefix, from the empty text up to the whole text.
    for (std::size_t N = 0; N <= Text.size(); ++N) TryRead(Text.substr(0, N));
    // Each position is replaced by each of these characters in turn, one change per read.
    for (std::size_t I = 0; I < Text.size(); ++I)
        for (char C : {'\'', '#', '(', ')', '=', 'x', '\n', '\0', '-', '.'}) {
            std::string T = Text;
            T[I] = C;
            TryRead(T);
        }
}

// The writer needs each owned component's class to be registered. This message has no line number,
// unlike the reader's errors.
TEST_F(FormsTest, WritingAnUnregisteredOwnedComponentRaises)
{
    struct TUnregistered : TComponent {
        using TComponent::TComponent;
        std::string ClassName() const override { return "TUnregistered"; }
    };
    TSampleForm Form(nullptr);
    // Owned by Form, so Form's destructor deletes it.
    new TUnregistered(&Form);
    try {
        WriteComponentToText(Form);
        FAIL();
    } catch (const EClassNotFound& E) {
        EXPECT_EQ(E.Message(), "Class TUnregistered not found");
    }
}

}  // namespace
