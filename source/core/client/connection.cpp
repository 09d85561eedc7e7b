/*
 * Gives the base behaviour of the data-access classes. The provider base raises the abstract error
 * for every query operation, while CanExecute answers false and Execute returns 0, so derived
 * providers may leave those two alone. TXDatabase defers a Connected value of true met while the
 * component is being read and applies it in Loaded, once all properties are in place. SetConnected
 * runs BeforeConnect, DoConnect and AfterConnect in that order, and runs only DoDisconnect when
 * switched off. Connection state, transactions and SQL execution are left to derived classes.
 */
#include <quorvel/core/client/connection.h>

#include <exception>

#include <quorvel/rtl/exceptions.h>

namespace Quorvel {

// ---- TXDatasetProvider: the base answers only CanExecute and Execute.

bool TXDatasetProvider::GetActive() { Rtl::AbstractError(); }
bool TXDatasetProvider::GetEOF() { Rtl::AbstractError(); }
// Answering false lets callers find out that a provider cannot execute statements without running
// into the abstract error.
bool TXDatasetProvider::CanExecute() { return false; }
void TXDatasetProvider::ChangeSql(const std::string&) { Rtl::AbstractError(); }
void TXDatasetProvider::Next() { Rtl::AbstractError(); }
void TXDatasetProvider::Close() { Rtl::AbstractError(); }
bool TXDatasetProvider::IsNull(int) { Rtl::AbstractError(); }
void TXDatasetProvider::GetData(int, Rtl::TBytes&, int) { Rtl::AbstractError(); }
void TXDatasetProvider::BlobToStream(int, Rtl::TStream&) { Rtl::AbstractError(); }
const TXFieldDefList& TXDatasetProvider::GetFieldDefs(Data::TParams*) { Rtl::AbstractError(); }
void TXDatasetProvider::Open(Data::TParams*) { Rtl::AbstractError(); }
int TXDatasetProvider::Execute(Data::TParams*) { return 0; }
int TXDatasetProvider::FieldByName(const std::string&) { Rtl::AbstractError(); }

// ---- TXDatabase

void TXDatabase::Loaded() {
    Rtl::TComponent::Loaded();
    // FStreamedConnected is set only by SetConnected while csReading is on, so a component that
    // was not streamed as connected does nothing more here.
    if (!FStreamedConnected) return;
    try {
        SetConnected(true);
    } catch (const std::exception& E) {
        // A designer keeps loading the form and shows the failure; a program fails to load.
        if (!ComponentState().Contains(Rtl::csDesigning)) throw;
        // In the designer the failure is reported through the exception handler and loading goes
        // on, with the component left disconnected.
        Rtl::HandleException(E);
    }
}

bool TXDatabase::GetConnected() { return false; }

void TXDatabase::SetConnected(bool Value) {
    // While the component is being read, the request is only remembered. Connecting then waits for
    // Loaded, after every other property has been read.
    if (Value && ComponentState().Contains(Rtl::csReading)) {
        FStreamedConnected = true;
        return;
    }
    // The base GetConnected returns false, so with it, switching off returns here and switching on
    // always connects.
    if (Value == GetConnected()) return;
    if (Value) {
        // If BeforeConnect or DoConnect throws, AfterConnect is not called and the exception
        // reaches the caller.
        if (FBeforeConnect) FBeforeConnect(this);
        DoConnect();
        if (FAfterConnect) FAfterConnect(this);
    } else {
        // Disconnecting raises no events; it only calls DoDisconnect.
        DoDisconnect();
    }
}

// Both hooks do nothing in the base class, so a base TXDatabase connects and disconnects with no
// effect.
void TXDatabase::DoConnect() {}
void TXDatabase::DoDisconnect() {}

// Creating providers, the SQL dialect, transactions and direct execution must all come from a
// derived class.
std::unique_ptr<TXDatasetProvider> TXDatabase::CreateProvider() { Rtl::AbstractError(); }
std::string TXDatabase::GetSqlDialect() { Rtl::AbstractError(); }
void TXDatabase::BeginTransaction() { Rtl::AbstractError(); }
void TXDatabase::Commit() { Rtl::AbstractError(); }
void TXDatabase::Rollback() { Rtl::AbstractError(); }
bool TXDatabase::InTransaction() { Rtl::AbstractError(); }
int TXDatabase::ExecSQL(const std::string&, Data::TParams*) { Rtl::AbstractError(); }

}  // namespace Quorvel
