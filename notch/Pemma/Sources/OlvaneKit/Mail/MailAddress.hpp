#pragma once
// The plain check of an e-mail address that plans, merges and accounts use
// before anything is sent.

#include <string_view>

namespace pemma::MailAddress {

/// Spaces and tabs cut from both ends; then no space, an "@" that is not
/// first, a dotted domain after it (no leading or trailing dot, no second
/// "@"), and no control character anywhere (so nothing can end a header).
bool isValid(std::string_view address);

}  // namespace pemma::MailAddress
