// TRemoteStatement: one driver statement of a client's database instance. It remembers the SQL
// text last given to the driver, turns a request's parameter records into driver parameters,
// runs the statement and writes its results as the binary result streams, appending the error
// entity when it fails while writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/morvith/interfaces.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Data {
class TDataSet;
class TFieldDefs;
}  // namespace Data

namespace Quorvel {

class TRemoteDatabase;
class TWireWriter;

class TRemoteStatement : public Rtl::TObject {
public:
    // Made only by TRemoteDatabase::CreateStatement. DB is the owning instance (not owned); it
    // outlives every use of the statement, since a request that holds a statement also holds
    // its instance.
    TRemoteStatement(TRemoteDatabase* DB, std::shared_ptr<Morvith::IDBDatasetStatement> AStatement);
    std::string ClassName() const override { return "TRemoteStatement"; }

    // 36 characters: a new GUID in upper-case hexadecimal without braces.
    const std::string& GetId() const { return FId; }
    // Local time of creation, then of the last lookup by id. Read and written under the owning
    // instance's lock.
    Rtl::TDateTime GetLastAccessed() const { return FLastAccessed; }
    void SetLastAccessed(Rtl::TDateTime Value) { FLastAccessed = Value; }
    TRemoteDatabase* GetDatabase() const { return FDB; }

    // Passes Sql to the driver when it differs from the text last passed (exact comparison).
    // Driver failures propagate.
    void ChangeSql(const std::string& Sql);

    // In the four operations Params is the request body positioned just after the SQL text and
    // Stream the output the module provides. A statement is used by one thread at a time.

    // Runs a command; answers the rows affected. Failures propagate and write nothing.
    int Execute(Rtl::TStream& Params);
    // Runs the query and writes the row stream.
    void GetData(Rtl::TStream& Params, Rtl::TStream& Stream);
    // Writes the field-definition stream without opening the query.
    void GetFields(Rtl::TStream& Params, Rtl::TStream& Stream);
    // Runs the query and writes the combined stream (definitions, marker -1, rows).
    void GetFieldsData(Rtl::TStream& Params, Rtl::TStream& Stream);
    // In GetData, GetFields and GetFieldsData a failure (of the connection check, the
    // parameters, the driver or the output) appends the error entity "Class: message" to what
    // was written and then propagates unchanged.

private:
    // Raises "Connect call required before Execute" when the instance's connection is closed.
    void CheckDBConnected();
    // Reads the parameter records to the end of Params and gives them to the driver, also when
    // there are none, so every run replaces all values of the last one.
    void UpdateParams(Rtl::TStream& Params);
    // The driver's dataset; raises when the driver has none.
    Data::TDataSet& Dataset();
    // Runs Body on a writer over Stream; on failure writes the error entity, then rethrows.
    template <typename TBody>
    void WriteResult(Rtl::TStream& Stream, TBody&& Body);

    std::string FId;
    std::shared_ptr<Morvith::IDBDatasetStatement> FStatement;
    TRemoteDatabase* FDB;
    Rtl::TDateTime FLastAccessed;
    std::string FLastSQL;
};

}  // namespace Quorvel
