// Makes the connection component qvl runs its statements on, from the command line.
#pragma once

#include <memory>

#include <quorvel/core/client/connection.h>

#include "options.h"

namespace Qvl {

// A connected TGenericDatabase for --database, or a TQuorvelDatabase for --server with the
// credentials of Options (the package defaults for what is unset). Raises when the database or
// the server cannot be reached or refuses the credentials.
std::unique_ptr<Quorvel::TXDatabase> Connect(const TOptions& Options);

}  // namespace Qvl
