// The local connection: TGenericDatabase runs a dataset's statements on a driver connection that
// the application holds directly, and TGenericProvider is its cursor, reading the driver
// statement's own dataset column by column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvel/core/client/connection.h>
#include <quorvel/morvith/interfaces.h>
#include <quorvel/rtl/exceptions.h>

namespace Data {
class TDataSet;
}

namespace Quorvel {

// Raised when the component is used without a Connection.
class EGenericDatabaseException : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EGenericDatabaseException"; }
};

inline constexpr const char* SConnectionNotSet = "Connection property not set on TGenericDatabase component";
inline constexpr const char* SCannotCommit = "Cannot commit. Not in transaction.";
inline constexpr const char* SCannotRollback = "Cannot rollback. Not in transaction.";
inline constexpr const char* SNoDatasetStatement =
    "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Quorvel connection instance.";
inline constexpr const char* SQueryIsActive = "query is active!";

// A connection component over a driver connection assigned in code (Connection). Transactions
// nest: each BeginTransaction takes a new driver handle, and Commit/Rollback end the latest.
// It neither connects nor disconnects by itself; its providers need the driver connection open.
class TGenericDatabase : public TXDatabase {
public:
    explicit TGenericDatabase(Rtl::TComponent* AOwner);
    // Releases the transaction handles still open, latest first, without ending them (the driver
    // rolls back a handle released unended), and leaves the connection as it is.
    ~TGenericDatabase() override;
    std::string ClassName() const override { return "TGenericDatabase"; }

    const std::shared_ptr<Morvith::IDBConnection>& GetConnection() const { return FConnection; }
    // Only stores the reference; the previous connection is neither disconnected nor told.
    void SetConnection(std::shared_ptr<Morvith::IDBConnection> Value) { FConnection = std::move(Value); }

    bool GetConnected() override;
    // True: connects the driver connection (again, when already open); False: disconnects it.
    // Raises no BeforeConnect/AfterConnect.
    void SetConnected(bool Value) override;
    std::unique_ptr<TXDatasetProvider> CreateProvider() override;
    std::string GetSqlDialect() override;
    void BeginTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() override;
    // Runs SQL on a new driver statement; with Params (even an empty one) the statement gets a
    // parameter list, without it none.
    int ExecSQL(const std::string& SQL, Data::TParams* Params) override;

    // Raises EGenericDatabaseException when no Connection is set.
    void CheckConnection();

private:
    std::shared_ptr<Morvith::IDBConnection> FConnection;
    // Handles of the transactions begun here, the latest last.
    std::vector<std::shared_ptr<Morvith::IDBTransaction>> FTransactions;
};

// The cursor of TGenericDatabase: every operation is carried out on the driver statement's
// dataset, which the provider creates on first need and keeps for its life. Its database must
// outlive it.
class TGenericProvider : public TXDatasetProvider {
public:
    explicit TGenericProvider(TGenericDatabase* ADatabase);
    // Releases the driver statement without closing its dataset first.
    ~TGenericProvider() override;
    std::string ClassName() const override { return "TGenericProvider"; }

    // False without creating a statement while there is none.
    bool GetActive() override;
    bool GetEOF() override;

protected:
    bool CanExecute() override { return true; }

public:
    void ChangeSql(const std::string& ASql) override;
    void Next() override;
    void Close() override;
    bool IsNull(int Field) override;
    // When Size equals the driver field's data size the field writes straight into Buffer.
    // Otherwise it writes into the column's scratch buffer and min(Size, its data size) bytes
    // are copied; when Size is larger, the bytes of Buffer past the value are set to zero, as
    // the remote provider does. Nothing is written beyond Buffer.size().
    void GetData(int Field, Rtl::TBytes& Buffer, int Size) override;
    // Raises EGenericDatabaseException when the column is not a blob field.
    void BlobToStream(int Field, Rtl::TStream& Stream) override;
    // Leaves out columns without type and hidden columns; later calls return the same list until
    // Close or ChangeSql.
    const TXFieldDefList& GetFieldDefs(Data::TParams* Params) override;
    void Open(Data::TParams* Params) override;
    int Execute(Data::TParams* Params) override;
    int FieldByName(const std::string& Name) override;

private:
    friend class TGenericDatabase;  // ExecSQL runs its statement through a provider

    void CheckStatement();
    Morvith::IDBDatasetStatement& GetStatement();
    Data::TDataSet& StatementDataset() { return *GetStatement().GetDataset(); }
    // Hands the values of Params (nullptr: none) to the statement as a new parameter list.
    void AssignParamValues(Data::TParams* Params);
    void CheckNotActive();

    TGenericDatabase* FDatabase;                               // not owned
    std::shared_ptr<Morvith::IDBDatasetStatement> FIntStatement;
    TXFieldDefList FGenDefs;
    std::vector<Rtl::TBytes> FBuffers;  // per column of the open cursor, its field's DataSize
    std::string FTempSql;               // text from ChangeSql not yet given to the statement
};

}  // namespace Quorvel
