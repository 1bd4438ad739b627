#pragma once
// JSON as the installers read and write agents' files: a strict reader that
// refuses duplicate keys, comments, invalid UTF-8, trailing text and absurd
// nesting (so a rewrite never silently drops something the user wrote), a
// pretty writer with sorted keys for the files, optionally escaping "/" as
// "\/" (Claude Code's settings), and the compact writer of the wire.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace pemma::AgentJson {

/// The value of `text`; fails with a short reason ("duplicate key \"a\"",
/// "syntax error at byte 12") when the text is not one strict JSON value.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

/// Pretty-printed (two spaces, keys sorted), ending in a line feed; with
/// `escapeSlashes` every "/" in a string is written "\/". Numbers keep their
/// kind: integers stay integers, and floating-point values are written in
/// the shortest form that reads back as the same value.
std::string pretty(const nlohmann::json& value, bool escapeSlashes);

/// One line, no spaces, slashes as they are.
std::string compact(const nlohmann::json& value);

}  // namespace pemma::AgentJson
