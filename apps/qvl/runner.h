// Runs one statement through a TXDataset on the connection qvl was started with and hands its
// rows (or its count of rows affected) to a result writer.
#pragma once

#include <memory>
#include <string>

#include <quorvel/core/client/connection.h>

#include "output.h"

namespace Qvl {

// Whether Statement is opened as a query (its rows printed) rather than executed (its rows
// affected printed). Decided from the words of the text, never by trying: a trial run of a
// statement with side effects could not be undone, and drivers differ in what a statement without
// a result set looks like when it is opened. A query starts with SELECT, VALUES, TABLE, SHOW,
// EXPLAIN or PRAGMA, or is a WITH whose main statement is a SELECT, VALUES or TABLE; any
// statement with RETURNING is a query too.
bool IsQuery(const std::string& Statement);

class TRunner {
public:
    // Database is the connection every statement runs on; Progress shows the count of rows
    // fetched on standard error while a long result comes in.
    TRunner(std::unique_ptr<Quorvel::TXDatabase> Database, TResultWriter& Writer, bool Progress);
    ~TRunner();

    // Runs Statement; raises the connection's or the database's exception when it fails.
    void Run(const std::string& Statement);

private:
    void Query(const std::string& Statement);
    void Execute(const std::string& Statement);

    std::unique_ptr<Quorvel::TXDatabase> FDatabase;
    TResultWriter& FWriter;
    bool FProgress;
};

}  // namespace Qvl
