// The connection contract's base behaviour: connecting with its events, Connected read from a
// form and carried out by Loaded, and the abstract operations.
#include <gtest/gtest.h>

#include <quorvel/core/client/connection.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>

using namespace Quorvel;

namespace {

// A connection that records what the base makes it do; it publishes Connected (and a switch
// that makes connecting fail) so that forms can set them.
class TRecordingDatabase : public TXDatabase {
public:
    // Both events write to Log, so the test can see their order around DoConnect.
    explicit TRecordingDatabase(Rtl::TComponent* AOwner) : TXDatabase(AOwner) {
        SetBeforeConnect([this](Rtl::TObject* Sender) { Record("before", Sender); });
        SetAfterConnect([this](Rtl::TObject* Sender) { Record("after", Sender); });
    }
    std::string ClassName() const override { return "TRecordingDatabase"; }

    // Adds FailConnect and Connected, both defaulting to false, to TComponent's properties, so
    // form text can set them.
    static Rtl::TPropertyList PublishedProperties() {
        return Rtl::Inherit(Rtl::TComponent::PublishedProperties(),
                            {Rtl::BooleanProperty("FailConnect", &TRecordingDatabase::GetFailConnect,
                                                  &TRecordingDatabase::SetFailConnect, false),
                             Rtl::BooleanProperty("Connected", &TRecordingDatabase::GetConnected,
                                                  &TRecordingDatabase::SetConnected, false)});
    }

    // Only DoConnect and DoDisconnect change FConnected.
    bool GetConnected() override { return FConnected; }
    bool GetFailConnect() const { return FFailConnect; }
    void SetFailConnect(bool Value) { FFailConnect = Value; }
    // Lets the form tests see that a Connected value read from a form was held over for Loaded.
    bool StreamedConnected() const { return FStreamedConnected; }

    // One space-separated word per step, e.g. "before connect after ".
    std::string Log;

protected:
    void DoConnect() override {
        // Logged before the failure, so a failed connect still shows "connect ".
        Log += "connect ";
        if (FFailConnect) throw Rtl::Exception("cannot connect");
        FConnected = true;
    }
    void DoDisconnect() override {
        Log += "disconnect ";
        FConnected = false;
    }

private:
    void Record(const char* What, Rtl::TObject* Sender) {
        Log += What;
        // "(wrong sender)" flags an event that was raised with a sender other than this database.
        Log += Sender == this ? " " : "(wrong sender) ";
    }
    bool FConnected = false;
    bool FFailConnect = false;
};

class TConnectionContract : public ::testing::Test {
protected:
    // ReadComponentFromText creates the component by class name, so it must be registered first.
    // TearDown undoes this and drops the handler that one test installs.
    void SetUp() override { Rtl::RegisterClass<TRecordingDatabase>("TRecordingDatabase"); }
    void TearDown() override {
        Rtl::UnRegisterClass("TRecordingDatabase");
        Rtl::ApplicationHandleException = nullptr;
    }
};

// The base provider answers only CanExecute and Execute.
class TBareProvider : public TXDatasetProvider {
public:
    // CanExecute is protected; this wrapper lets the test call it.
    bool AskCanExecute() { return CanExecute(); }
};

}  // namespace

TEST_F(TConnectionContract, ConnectRaisesEventsAroundDoConnectOnly) {
    TRecordingDatabase Db(nullptr);
    Db.SetConnected(true);
    EXPECT_EQ(Db.Log, "before connect after ");
    // Repeating the current state, true or false, makes no call, so the log holds one connect and
    // one disconnect.
    Db.SetConnected(true);  // already connected: nothing
    Db.SetConnected(false);
    Db.SetConnected(false);
    EXPECT_EQ(Db.Log, "before connect after disconnect ");
}

TEST_F(TConnectionContract, FailingConnectSkipsAfterConnect) {
    TRecordingDatabase Db(nullptr);
    Db.SetFailConnect(true);
    EXPECT_THROW(Db.SetConnected(true), Rtl::Exception);
    EXPECT_EQ(Db.Log, "before connect ");

    TRecordingDatabase Vetoed(nullptr);
    // This handler replaces the recording one, and its throw stops the connect before DoConnect,
    // so Log stays empty.
    Vetoed.SetBeforeConnect([](Rtl::TObject*) { throw Rtl::Exception("no"); });
    EXPECT_THROW(Vetoed.SetConnected(true), Rtl::Exception);
    EXPECT_EQ(Vetoed.Log, "");
}

TEST_F(TConnectionContract, ConnectedFromAFormConnectsOnceInLoaded) {
    std::unique_ptr<Rtl::TComponent> C = Rtl::ReadComponentFromText(
        "object Db1: TRecordingDatabase\n"
        "  Connected = True\n"
        "end\n");
    auto& Db = dynamic_cast<TRecordingDatabase&>(*C);
    EXPECT_TRUE(Db.StreamedConnected());
    EXPECT_TRUE(Db.GetConnected());
    // The connect ran once, with both events, when loading finished.
    EXPECT_EQ(Db.Log, "before connect after ");
}

TEST_F(TConnectionContract, ConnectedFalseFromAFormDoesNothing) {
    std::unique_ptr<Rtl::TComponent> C = Rtl::ReadComponentFromText(
        "object Db1: TRecordingDatabase\n"
        "  Connected = False\n"
        "end\n");
    auto& Db = dynamic_cast<TRecordingDatabase&>(*C);
    EXPECT_FALSE(Db.StreamedConnected());
    EXPECT_EQ(Db.Log, "");
}

TEST_F(TConnectionContract, FailingConnectInLoadedPropagatesAtRunTime) {
    // With no designing owner, the failure in Loaded escapes ReadComponentFromText.
    EXPECT_THROW(Rtl::ReadComponentFromText("object Db1: TRecordingDatabase\n"
                                            "  FailConnect = True\n"
                                            "  Connected = True\n"
                                            "end\n"),
                 Rtl::Exception);
}

TEST_F(TConnectionContract, FailingConnectInLoadedIsShownInTheDesigner) {
    std::string Shown;
    Rtl::ApplicationHandleException = [&](const std::exception& E) { Shown = E.what(); };
    Rtl::TComponent Form(nullptr);
    // A designing owner sends the failure to ApplicationHandleException instead, and the read
    // still returns the component.
    Form.SetDesigning(true);
    Rtl::TComponent& C = Rtl::ReadComponentFromText("object Db1: TRecordingDatabase\n"
                                                    "  FailConnect = True\n"
                                                    "  Connected = True\n"
                                                    "end\n",
                                                    Form);
    auto& Db = dynamic_cast<TRecordingDatabase&>(C);
    EXPECT_EQ(Shown, "cannot connect");
    EXPECT_FALSE(Db.GetConnected());
    EXPECT_EQ(Db.Log, "before connect ");
}

TEST_F(TConnectionContract, AbstractOperationsRaiseTheAbstractError) {
    TXDatabase Db(nullptr);
    EXPECT_FALSE(Db.GetConnected());
    EXPECT_THROW(Db.CreateProvider(), Rtl::EAbstractError);
    EXPECT_THROW(Db.GetSqlDialect(), Rtl::EAbstractError);
    EXPECT_THROW(Db.BeginTransaction(), Rtl::EAbstractError);
    EXPECT_THROW(Db.Commit(), Rtl::EAbstractError);
    EXPECT_THROW(Db.Rollback(), Rtl::EAbstractError);
    EXPECT_THROW(Db.InTransaction(), Rtl::EAbstractError);
    EXPECT_THROW(Db.ExecSQL("x", nullptr), Rtl::EAbstractError);
    // SetConnected does not throw on the base class, although every other operation here does.
    Db.SetConnected(true);  // the base connects to nothing and stays unconnected
    EXPECT_FALSE(Db.GetConnected());

    TBareProvider P;
    // Of the base provider's calls, only these two have answers (false and 0); the rest raise
    // EAbstractError.
    EXPECT_FALSE(P.AskCanExecute());
    EXPECT_EQ(P.Execute(nullptr), 0);
    Rtl::TBytes Buffer(4);
    Rtl::TMemoryStream S;
    EXPECT_THROW(P.GetActive(), Rtl::EAbstractError);
    EXPECT_THROW(P.GetEOF(), Rtl::EAbstractError);
    EXPECT_THROW(P.ChangeSql("x"), Rtl::EAbstractError);
    EXPECT_THROW(P.Next(), Rtl::EAbstractError);
    EXPECT_THROW(P.Close(), Rtl::EAbstractError);
    EXPECT_THROW(P.IsNull(0), Rtl::EAbstractError);
    EXPECT_THROW(P.GetData(0, Buffer, 4), Rtl::EAbstractError);
    EXPECT_THROW(P.BlobToStream(0, S), Rtl::EAbstractError);
    EXPECT_THROW(P.GetFieldDefs(nullptr), Rtl::EAbstractError);
    EXPECT_THROW(P.Open(nullptr), Rtl::EAbstractError);
    EXPECT_THROW(P.FieldByName("x"), Rtl::EAbstractError);
}
