#pragma once
// Spoken words turned into things on this computer: the newest file whose
// name holds every word (one level of subfolders below the user's folders,
// no hidden names, no links), the installed application a name means, and
// a contact's address from the user's vCards. The folders and the
// application list come from the desktop (Pemma/Voice); these are the
// searches over them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

namespace FileLookup {
/// The newest regular file, at depth 1 or 2 in the folders (searched in
/// order; the first found wins a tie), whose normalised name holds each
/// spoken word or whose extension is one. Dot names are passed over,
/// symbolic links neither followed nor matched.
std::optional<std::filesystem::path> findIn(std::string_view spoken, const std::vector<std::filesystem::path>& folders);
}  // namespace FileLookup

namespace AppLookup {
struct Candidate {
  std::string name;         ///< as shown
  std::string desktopFile;  ///< the entry's path
  bool operator==(const Candidate&) const = default;
};
/// The first candidate whose normalised name equals the spoken one, else
/// starts with it, else holds it.
std::optional<Candidate> pick(std::string_view spoken, const std::vector<Candidate>& candidates);
}  // namespace AppLookup

namespace ContactLookup {
struct Contact {
  std::string fullName;               ///< FN
  std::vector<std::string> names;     ///< N as "given family" and "family given"
  std::vector<std::string> nicknames; ///< NICKNAME, split at commas
  std::optional<std::string> email;   ///< the first EMAIL
  bool operator==(const Contact&) const = default;
};
/// The cards of a vCard 3.0 or 4.0 text: folded lines joined, escapes read.
std::vector<Contact> parseVCards(std::string_view text);
/// The cards of the folder's "*.vcf" files (regular files up to 1 MiB, at
/// most 200, in name order); none when the folder is missing.
std::vector<Contact> readFolder(const std::filesystem::path& folder);
/// Whether the spoken name's words are, in order, the beginnings of words
/// of the contact's full name, N or a nickname (case and accents ignored).
bool matches(const Contact& contact, std::string_view spoken);
/// A spoken text with "@" (spaces taken out), else the first address of
/// the first contact matching the best candidate name that finds one.
std::optional<std::string> email(std::string_view spoken, const std::vector<Contact>& contacts);
}  // namespace ContactLookup

}  // namespace pemma
