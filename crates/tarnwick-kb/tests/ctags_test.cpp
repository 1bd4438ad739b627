// The definitions of a small four-language repository against
// universal-ctags' on (path, name, line), with method parents against ctags'
// scopes. Two differences are by design: the tags query drops a JavaScript
// `constructor`, and a const arrow function is a function here where ctags
// calls it a constant.
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_core/review/git_status.hpp>
#include <tarnwick_kb/build.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_kb::model;

void git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  // A commit needs an author and a committer; setting both here lets it work on a machine where
  // git has no identity configured.
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"},
               {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@t"}};
  auto r = platform::process::run(c);
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries
  // on.
  ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
}

using Tag = std::tuple<std::string, std::string, std::uint32_t, std::string>;  // path, name, line, category

TEST(CtagsCrossCheck, FunctionsClassesAndMethodsAgree) {
  char tmpl[] = "/tmp/kb-ctags-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the template is a writable
  // array.
  fs::path repo = ::mkdtemp(tmpl);
  for (const auto& e : fs::directory_iterator(fs::path(TW_TEST_DATA) / "ctags")) fs::copy(e.path(), repo);
  git(repo, {"init", "-q"});
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "fixture"});

  auto listed = tarnwick_core::git_status::index(repo);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<tarnwick_kb::build::FileInput> inputs;
  // Paths stay relative to the repository, so they match those ctags prints. The time can be 0
  // because no previous map is passed whose records might be reused.
  for (const auto& p : listed->paths) inputs.push_back({p, fs::file_size(repo / p), 0});
  auto reader = [&](const fs::path& p) -> std::expected<std::string, std::string> {
    std::ifstream in(repo / p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto map = tarnwick_kb::build::build_with_limit(inputs, nullptr, "t", 200000, reader);
  // Stops here if a file was skipped, before that turns into a long difference between the sets.
  ASSERT_EQ(map.files.size(), 5u);

  std::set<Tag> ours;
  // Parents are not part of Tag; they are matched separately by path and line.
  std::map<std::pair<std::string, std::uint32_t>, std::string> our_parents;
  for (const auto& f : map.files)
    for (const auto& s : f.symbols) {
      std::string cat = s.kind == SymbolKind::Function ? "function"
                        : s.kind == SymbolKind::Method  ? "method"
                        : s.kind == SymbolKind::Class   ? "class"
                                                        : "";
      if (cat.empty()) continue;
      ours.insert({f.path, s.name, s.line, cat});
      if (s.parent) our_parents[{f.path, s.line}] = *s.parent;
    }

  platform::process::Command c;
  // The n field adds the line number and K the kind's full name; the map option has .tsx files
  // read as TypeScript, and "-f -" sends the tags to standard output, one JSON object per line.
  c.argv = {"ctags", "--output-format=json", "--fields=+nKZ", "--map-TypeScript=+.tsx", "-f", "-"};
  for (const auto& p : listed->paths) c.argv.push_back(p.string());
  c.cwd = repo;
  auto out = platform::process::run(c);
  ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  std::set<Tag> theirs;
  std::map<std::pair<std::string, std::uint32_t>, std::string> their_scopes;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    std::string kind = j.value("kind", "");
    // The name for a method depends on the language: ctags says "member" for Python and "method"
    // for JavaScript.
    std::string cat = kind == "function" ? "function" : (kind == "method" || kind == "member") ? "method"
                      : kind == "class" ? "class" : "";
    std::string path = j["path"], name = j["name"];
    std::uint32_t l = j["line"];
    // By design: the query drops a JavaScript constructor, and a const arrow
    // function is a function here, a constant for ctags.
    if (path == "web.js" && name == "constructor") continue;
    // Has to come before the empty check, since "constant" maps to no category and the tag would
    // be dropped.
    if (path == "web.js" && name == "make" && kind == "constant") cat = "function";
    if (cat.empty()) continue;
    theirs.insert({path, name, l, cat});
    if (cat == "method" && j.contains("scope")) their_scopes[{path, l}] = j["scope"];
  }
  EXPECT_EQ(ours, theirs);
  // Indexing our_parents yields an empty string where we have no parent, so a missing one fails
  // the comparison. Only scopes that ctags reports are checked; a parent found on our side alone
  // goes unnoticed.
  for (const auto& [at, scope] : their_scopes) EXPECT_EQ(our_parents[at], scope) << at.first << ":" << at.second;
  // The EXPECT checks above do not end the test, so the folder is removed even when they fail.
  fs::remove_all(repo);
}

}  // namespace
