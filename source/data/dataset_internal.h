// Helpers shared by the TDataSet sources.
#pragma once

#include <quorvel/data/dataset.h>

namespace Data::Detail {

// Runs Body, then Final whether Body failed or not; a failure of Final replaces Body's, as the
// platform's try/finally does.
template <typename TBody, typename TFinal>
void TryFinally(TBody&& Body, TFinal&& Final)
{
    try {
        Body();
    } catch (...) {
        Final();
        throw;
    }
    Final();
}

// Splits "A; B;C" into trimmed, non-empty names.
std::vector<std::string> SplitFieldNames(const std::string& FieldNames);

}  // namespace Data::Detail
