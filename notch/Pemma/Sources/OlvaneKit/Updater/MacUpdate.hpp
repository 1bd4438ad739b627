#pragma once
// The release check's pure rules: how two release versions compare, and
// where the project's releases are published.

#include <string>
#include <string_view>

namespace pemma::MacUpdate {

/// True when `version` is newer than `than`: dotted numbers compared field
/// by field, a missing field counting as 0 ("1.4" equals "1.4.0"); text after
/// a field's digits is ignored.
bool isNewer(std::string_view version, std::string_view than);

/// "<owner>/<repository>" of the releases (a build setting).
std::string_view releaseRepository();

}  // namespace pemma::MacUpdate
