// TDataSet: the searching operations. The base dataset cannot search; descendants that keep or
// fetch their records override Locate and Lookup.
#include <quorvel/data/dataset.h>

namespace Data {

bool TDataSet::Locate(const std::string&, const Rtl::Variant&, TLocateOptions)
{
    return false;
}

Rtl::Variant TDataSet::Lookup(const std::string&, const Rtl::Variant&, const std::string&)
{
    return Rtl::Variant::Null();
}

}  // namespace Data
