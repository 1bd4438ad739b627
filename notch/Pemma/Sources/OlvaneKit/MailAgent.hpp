#pragma once
// What the island chat adds to a request while it works on mail: the mail
// block after the user's text, and the instruction the model gets with it.
// The mail lives in Apple Mail; where that program does not run (always on
// this system) the block asks the user to open it.

#include <string>
#include <string_view>

namespace pemma::MailAgent {

/// Told to the model beside the usual instructions while mail mode is on.
extern const std::string_view MAIL_INSTRUCTION;

/// The request with its mail block appended: while Apple Mail does not run
/// (no program "com.apple.mail"), the block says Mail is closed and asks
/// the user to open it.
std::string decorate(const std::string& request);

}  // namespace pemma::MailAgent
