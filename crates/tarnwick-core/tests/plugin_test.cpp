// The folder hash that keys a plug-in's approval.

#include <tarnwick_core/plugin/plugin.hpp>

#include <gtest/gtest.h>

using tarnwick_core::plugin::FileMap;
using tarnwick_core::plugin::approved;
using tarnwick_core::plugin::folder_hash;

TEST(FolderHash, FramingOfPathLengthAndContent) {
  // sha256 of "a.txt\0" "3" "\0" "abc"
  EXPECT_EQ(folder_hash({{"a.txt", "abc"}}), "35d7079044e5c07bf7fd67f3d7302929e0a81439d6b6c7744e1d6c3433e9ef30");
  // The length of a 1000-byte file is fed as the four digits "1000".
  EXPECT_EQ(folder_hash({{"f", std::string(1000, 'x')}}), "ac9263663d88dfa3befba64ba05b79d539ebbbab7e73ef9afcbe528248f1e54b");
  // With no files nothing is fed to the hash, not even a count, so the result is the well-known
  // SHA-256 of zero bytes.
  EXPECT_EQ(folder_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Run together without framing, both maps would feed "abc". The NUL and the length keep them
  // apart: "ab", NUL, "1", NUL, "c" against "a", NUL, "2", NUL, "bc".
  EXPECT_NE(folder_hash({{"ab", "c"}}), folder_hash({{"a", "bc"}}));
  FileMap base{{"skills/review/SKILL.md", "x"}, {"hooks/hooks.json", "{}"}};
  auto h = folder_hash(base);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Each variant makes a single change to the base: other content, other case in a path, an added
  // empty file, an emptied file. The last two add no content bytes, so only the framing of path
  // and length can show them.
  for (auto change : {FileMap{{"skills/review/SKILL.md", "y"}, {"hooks/hooks.json", "{}"}},
                      FileMap{{"skills/review/skill.md", "x"}, {"hooks/hooks.json", "{}"}},
                      FileMap{{"skills/review/SKILL.md", "x"}, {"hooks/hooks.json", "{}"}, {"empty", ""}},
                      FileMap{{"skills/review/SKILL.md", ""}, {"hooks/hooks.json", "{}"}}})
    EXPECT_NE(folder_hash(change), h);
}

// The hash must be stored under the plug-in's own name. "other" offers the right hash "abc" but
// has no entry, so an approval cannot pass from one name to another.
TEST(FolderHash, ApprovalNeedsTheSameHash) {
  std::map<std::string, std::string> trust{{"lint", "abc"}};
  EXPECT_TRUE(approved(trust, "lint", "abc"));
  EXPECT_FALSE(approved(trust, "lint", "abd"));
  EXPECT_FALSE(approved(trust, "other", "abc"));
}

// Loading plug-in folders from disk and checking what they hold.

#include <sys/stat.h>
#include <unistd.h>

#include <tarnwick_core/lang/lang.hpp>
#include "session_fixture.hpp"

namespace {

using namespace tarnwick_core::plugin;
using session_test::TempDir;
using session_test::write_file;
using PK = Problem::Kind;
namespace fs = std::filesystem;

const std::string GOOD = R"({"name":"lint","version":"1.0","description":"x"})";

// Takes the map by value and sets the manifest last, so an entry under exactly that path is
// overwritten. A manifest path spelled in another case is a different key and stays beside it,
// which the "two manifests" case relies on.
FileMap with_manifest(FileMap more, const std::string& manifest = GOOD) {
  more[".claude-plugin/plugin.json"] = manifest;
  return more;
}

// Nothing is read from disk here. The folder is only a string, and it comes back in the results
// wherever ${CLAUDE_PLUGIN_ROOT} is replaced.
std::expected<Plugin, Problem> parse(const FileMap& files) { return parse_plugin("/p/lint", false, files); }

TEST(PluginFold, FoldingAndGitNames) {
  EXPECT_EQ(fold("Straße"), "strasse");
  EXPECT_EQ(fold("\u212A"), "k");
  for (const char* name : {".GIT", ".Git", "a/.g\u200Cit", "x/.git"}) EXPECT_EQ(git_name(name), ".git") << name;
  EXPECT_EQ(git_name("HEAD"), "head");
  // The folder is matched by its folded name, but the rest of the path keeps its own case. The
  // folder itself gives nothing, and neither does a folder of that name deeper down.
  EXPECT_EQ(under("Skills/review/SKILL.md", "skills"), "review/SKILL.md");
  EXPECT_FALSE(under("skills", "skills"));
  EXPECT_FALSE(under("a/skills/x", "skills"));
}

TEST(PluginParse, Refusals) {
  struct Case {
    const char* what;
    FileMap files;
    PK kind;
    std::string first;
    // Searched for as a substring, so an empty string accepts whatever reason is given; kind and
    // first are compared exactly.
    std::string second_part;
  };
  // "Bin/run" and "docs/Head" are matched without regard to case, yet the problem reports the path
  // as the plug-in spells it. The number 1e999 is valid JSON syntax but does not fit a double, so
  // it must fail as an overflow instead of becoming infinity. A numeric name leaves first empty
  // because there is no string to show.
  const Case cases[] = {
      {"no manifest", {{"README.md", "x"}}, PK::NoManifest, "", ""},
      {"two manifests", with_manifest({{".Claude-Plugin/plugin.json", GOOD}}), PK::Invalid, ".claude-plugin/plugin.json",
       "several files have this name in a different case"},
      {"not json", with_manifest({}, "{"), PK::Invalid, ".claude-plugin/plugin.json", ""},
      {"number beyond a double", with_manifest({}, R"({"name":"lint","version":1e999})"), PK::Invalid,
       ".claude-plugin/plugin.json", "number overflow"},
      {"hooks number beyond a double", with_manifest({{"hooks/hooks.json", "[-1e400]"}}), PK::Invalid, "hooks/hooks.json",
       "number overflow"},
      {"not an object", with_manifest({}, "[]"), PK::Invalid, ".claude-plugin/plugin.json", "not a JSON object"},
      {"upper-case name", with_manifest({}, R"({"name":"Lint"})"), PK::BadName, "Lint", ""},
      {"numeric name", with_manifest({}, R"({"name":5})"), PK::BadName, "", ""},
      {"hooks key", with_manifest({}, R"({"name":"lint","hooks":{}})"), PK::Invalid, ".claude-plugin/plugin.json",
       "the key \"hooks\" is not supported"},
      {"lsp file", with_manifest({{".lsp.json", "{}"}}), PK::Invalid, ".lsp.json", "Claude Code runs this file"},
      {"bin folder", with_manifest({{"Bin/run", "x"}}), PK::Invalid, "Bin/run", "Claude Code runs this file"},
      {"head file", with_manifest({{"docs/Head", "x"}}), PK::Invalid, "docs/Head", "a git repository inside the plugin"},
      {"command hooks", with_manifest({{"commands/a.md", "\n---\n'hooks' : x\n---\n"}}), PK::Invalid, "commands/a.md",
       "the frontmatter has \"hooks\""},
      {"skill bang", with_manifest({{"skills/s/SKILL.md", "run !`ls`"}}), PK::Invalid, "skills/s/SKILL.md",
       "it runs shell commands with \"!\""},
      {"fence bang", with_manifest({{"agents/a.md", "````!"}}), PK::Invalid, "agents/a.md", "it runs shell commands"},
      {"hooks not object", with_manifest({{"hooks/hooks.json", R"({"hooks":[]})"}}), PK::Invalid, "hooks/hooks.json",
       "\"hooks\" must be an object"},
      {"event not list", with_manifest({{"hooks/hooks.json", R"({"hooks":{"Stop":{}}})"}}), PK::Invalid, "hooks/hooks.json",
       "the event \"Stop\" must be a list"},
      {"hook with args",
       with_manifest({{"hooks/hooks.json", R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x","args":[]}]}]}})"}}),
       PK::Invalid, "hooks/hooks.json", "a hook of \"Stop\" is not valid"},
      {"servers list", with_manifest({{".mcp.json", R"({"mcpServers":[]})"}}), PK::Invalid, ".mcp.json",
       "\"mcpServers\" must be an object"},
      {"server clash", with_manifest({{".mcp.json", R"({"s":{"command":"b"}})"}}, R"({"name":"lint","mcpServers":{"s":{"command":"a"}}})"),
       PK::Invalid, ".mcp.json", "the server \"s\" is also in .claude-plugin/plugin.json"},
      {"bad server", with_manifest({{".mcp.json", R"({"s":{"command":"a","args":"x"}})"}}), PK::Invalid, ".mcp.json",
       "the server \"s\" is not valid"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.files);
    // error() may only be called on a result that holds no value, so this check has to be fatal.
    // It ends the whole test, and later cases in the table are then not tried.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().first, c.first) << c.what;
    EXPECT_NE(r.error().second.find(c.second_part), std::string::npos) << c.what << ": " << r.error().second;
  }
}

// Every YAML spelling of a "hooks" key in a skill's or command's front
// matter is refused, as is front matter no YAML reader takes; a "hooks" that
// is only text, or nested under another key, passes.
TEST(PluginParse, FrontMatterHooksInEverySpelling) {
  struct Case {
    const char* what;
    std::string matter;
    // No value means that the front matter must be accepted.
    std::optional<std::string> refused;  ///< a part of the reason
  };
  // The keys must be compared after YAML has resolved them: "\x6F" is "o", the split key joins
  // "ho" and "oks", and the merge pulls "hooks" up to the top level. In "two documents" the
  // trailing space keeps "--- " from ending the front matter, so the second document is still
  // seen. The alias bomb grows tenfold a line, from 10 items in a to 100000 in e, and f doubles
  // that to 200000.
  const Case cases[] = {
      {"plain", "hooks: x", "the frontmatter has \"hooks\""},
      {"flow mapping", "{description: d, hooks: {Stop: []}}", "the frontmatter has \"hooks\""},
      {"double-quoted key", "\"hooks\": x", "the frontmatter has \"hooks\""},
      {"escaped key", "\"ho\\x6Fks\": x", "the frontmatter has \"hooks\""},
      {"anchor and merge", "base: &b\n  hooks: x\nother:\n  k: v\n<<: *b", "the frontmatter has \"hooks\""},
      {"complex key", "? hooks\n: x", "the frontmatter has \"hooks\""},
      {"key split over lines", "? \"ho\\\n  oks\"\n: x", "the frontmatter has \"hooks\""},
      {"indented document", "  description: d\n  hooks: x", "the frontmatter has \"hooks\""},
      {"tagged key", "!!str hooks: x", "the frontmatter has \"hooks\""},
      {"not yaml", "description: [unclosed", "the frontmatter cannot be read"},
      {"two documents", "a: 1\n--- \nhooks: x", "the frontmatter cannot be read"},
      {"alias bomb", "a: &a [x,x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b,*b]\n"
                     "d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c,*c]\ne: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d,*d]\nf: [*e,*e]",
       "the frontmatter cannot be read"},
      {"hooks as text", "description: \"hooks: none here\"\nname: ñandú ✓", std::nullopt},
      {"nested", "settings:\n  hooks: x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Skills and commands must follow the same rule, so every spelling is tried in both. Agent
    // files differ: the next test accepts one with a top-level "hooks".
    for (const char* file : {"skills/s/SKILL.md", "commands/c.md"}) {
      auto r = parse(with_manifest({{file, "---\n" + c.matter + "\n---\nBody\n"}}));
      if (!c.refused) {
        EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text());
        continue;
      }
      ASSERT_FALSE(r) << c.what << " in " << file;
      EXPECT_EQ(r.error().kind, PK::Invalid) << c.what;
      EXPECT_NE(r.error().second.find(*c.refused), std::string::npos) << c.what << ": " << r.error().second;
    }
  }
}

TEST(PluginParse, WhatPassesAndWhatIsListed) {
  // Several files sit just outside a rule. readme.txt is not Markdown, so its "!" is not looked
  // at; the "!x" stands inside the fence and not on its opening line; skills/a/b lies too deep to
  // be listed as a skill; and .lsp.json is refused at the root but not under docs.
  FileMap files = with_manifest(
      {{".mcp.json", R"({"mcpServers":{"db":{"command":"${CLAUDE_PLUGIN_ROOT}/bin/x","env":{"${CLAUDE_PLUGIN_ROOT}":"v"}},)"
                     R"("web":{"url":"https://h.invalid","command":"ignored"}}})"},
       {"hooks/hooks.json", R"({"hooks":{"Stop":[{"matcher":"m","hooks":[{"type":"command","command":"${CLAUDE_PLUGIN_ROOT}/run"}]}],"Pre":[]}})"},
       {"commands/git/commit.md", "---\ndescription: commit\nsettings:\n  hooks: nested below another key\n---\n"},
       {"commands/deploy.MD", "ok"},
       {"commands/readme.txt", "!`x`"},
       {"agents/rev.md", "---\nhooks: x\n---\n"},
       {"skills/a/SKILL.md", "```sh\n!x\n"},
       {"skills/a/b/SKILL.md", "fine"},
       {"docs/.lsp.json", "{}"}},
      R"({"name":"lint","mcpServers":{"m":{"command":"node","args":["s.js"]}}})");
  auto r = parse(files);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "lint");
  // The hash covers the files as given, before ${CLAUDE_PLUGIN_ROOT} is replaced, so it does not
  // depend on where the plug-in lies.
  EXPECT_EQ(r->hash, folder_hash(files));
  ASSERT_EQ(r->mcp_servers.size(), 3u);
  // The manifest's servers come before those of .mcp.json, and the indexes below rely on that
  // order.
  EXPECT_EQ(r->mcp_servers[0].name, "m");
  // The root variable is replaced in the command but left alone when it is the name of an
  // environment variable.
  EXPECT_EQ(r->mcp_servers[1].transport, Transport(CommandTransport{"/p/lint/bin/x", {}, {{"${CLAUDE_PLUGIN_ROOT}", "v"}}}));
  // A server with both a url and a command is taken as a url server, and its command is dropped.
  EXPECT_EQ(r->mcp_servers[2].transport, Transport(UrlTransport{"https://h.invalid"}));
  // "Pre" has an empty list, so it is accepted but adds no hook.
  EXPECT_EQ(r->hooks, (std::vector<Hook>{{"Stop", "command", "/p/lint/run", "m"}}));
  // A command's name keeps its subfolder and loses its extension in either case, so "deploy.MD"
  // becomes "deploy".
  EXPECT_EQ(r->commands, (std::vector<std::string>{"deploy", "git/commit"}));
  EXPECT_EQ(r->agents, std::vector<std::string>{"rev"});
  EXPECT_EQ(r->skills, std::vector<std::string>{"a"});
  EXPECT_EQ(r->pieces(), (std::vector<Piece>{Piece::McpServers, Piece::Skills, Piece::Commands, Piece::Agents, Piece::Hooks}));
}

TEST(PluginProblem, Texts) {
  EXPECT_EQ((Problem{PK::BadName, "A\"b", ""}).text(), "the name \"A\\\"b\" must be non-empty and use only a-z, 0-9 and -");
  EXPECT_EQ((Problem{PK::NoManifest, "", ""}).text(), ".claude-plugin/plugin.json is missing");
  EXPECT_EQ((Problem{PK::TooLarge, "", ""}).text(), "the plugin is larger than 20 MB");
  EXPECT_EQ((Problem{PK::TooManyFiles, "", ""}).text(), "the plugin has more than 2000 files");
  // The override also reaches the texts built inside changed_notice. The English checks have to
  // stay above this line.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ((Problem{PK::Symlink, "a/b", ""}).text(), "a/b es un enlace simbólico; un plugin no puede tener enlaces");
  EXPECT_EQ(changed_notice({"a", "b"}), "Plugin cambiado desde su aprobación, no se cargó en esta sesión: a, b. Revísalo y apruébalo otra vez.");
  // With no changed plug-ins there is no notice at all, not an empty sentence.
  EXPECT_FALSE(changed_notice({}));
}

// Escaping works on code points, not bytes. U+0085 is a control character and is escaped, while
// "ñ", also two bytes in UTF-8, is kept as it is.
TEST(PluginLaunchParts, Toml) {
  EXPECT_EQ(toml_string("a\"b\\c\td"), "\"a\\\"b\\\\c\\u0009d\"");
  EXPECT_EQ(toml_string("\xc2\x85ñ"), "\"\\u0085ñ\"");
}

class PluginDisk : public ::testing::Test {
 protected:
  TempDir tmp;
  // Initialised from tmp, so it must stay declared after it: members are built in the order of
  // declaration.
  fs::path plugins = tmp.path / "plugins";
  // The folder's name and the plug-in's name are set apart so that tests can make them clash or
  // differ. The name is pasted into the JSON without escaping, so it must not hold quotes or
  // backslashes.
  fs::path make(const std::string& dir, const std::string& name) {
    write_file(plugins / dir / ".claude-plugin/plugin.json", "{\"name\":\"" + name + "\"}");
    return plugins / dir;
  }
};

TEST_F(PluginDisk, EmptyAndMissingFoldersGiveNothing) {
  EXPECT_EQ(discover(tmp.path / "none", tmp.path / "none"), Discovery{});
  // A missing folder is normal and gives no error, but a regular file where the plugins folder
  // should be is a read error.
  write_file(tmp.path / "file/plugins", "x");
  auto d = discover_user(tmp.path / "file");
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0].problem.kind, PK::Read);
}

TEST_F(PluginDisk, UserWinsThenSortOrderAndLinksAreRefused) {
  // "b" is made before "a" so that the order of creation cannot explain why "a" wins. The user's
  // folders come first, sorted by name, then the project's: "a" takes the name "same", "b" and the
  // project's "x" are duplicates, and the link is refused, which makes three errors.
  make("b", "same");
  make("a", "same");
  fs::path project = tmp.path / "proj";
  write_file(project / ".tarnwick/plugins/x/.claude-plugin/plugin.json", R"({"name":"same"})");
  write_file(plugins / "loose.txt", "ignored");
  fs::create_directory_symlink(plugins / "a", plugins / "c-link");
  auto d = discover(tmp.path, project);
  ASSERT_EQ(d.plugins.size(), 1u);
  // A loaded plug-in holds the resolved path, so the expected one is resolved too, in case the
  // temporary folder is itself reached through a link. Errors keep the path as it was found.
  EXPECT_EQ(d.plugins[0].folder, fs::canonical(plugins / "a"));
  ASSERT_EQ(d.errors.size(), 3u);
  EXPECT_EQ(d.errors[0].problem, (Problem{PK::DuplicateName, "same", ""}));
  EXPECT_EQ(d.errors[0].folder, plugins / "b");
  // When the plug-in folder itself is the link there is no path inside it to name, so the problem
  // says ".".
  EXPECT_EQ(d.errors[1].problem, (Problem{PK::Symlink, ".", ""}));
  EXPECT_EQ(d.errors[2].folder, project / ".tarnwick/plugins/x");
  EXPECT_TRUE(d.plugins[0].hash.size() == 64);
}

// Each bad entry is removed before the next is made, so every refusal has a single cause. The
// successful load near the end shows that nothing else in the folder was at fault.
TEST_F(PluginDisk, WalkRefusesLinksPipesGitAndControlCharacters) {
  fs::path p = make("p", "p");
  fs::create_symlink("/etc/hostname", p / "link");
  EXPECT_EQ(load(p, false).error(), (Problem{PK::Symlink, "link", ""}));
  fs::remove(p / "link");
  // Opening a pipe for reading normally blocks until something writes to it, so the walk has to
  // judge an entry by its type before it opens it.
  ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(load(p, false).error(), (Problem{PK::NotRegular, "pipe", ""}));
  fs::remove(p / "pipe");
  // The folder is empty, so a check over files alone would miss it; folder names have to be
  // checked as well.
  fs::create_directories(p / "x/.GIT");
  EXPECT_EQ(load(p, false).error().first, "x/.GIT");
  fs::remove_all(p / "x");
  EXPECT_TRUE(load(p, false));
  fs::path tab = make("t\tb", "tb");
  EXPECT_EQ(load(tab, false).error().kind, PK::ControlCharacter);
}

TEST_F(PluginDisk, LimitsOfFilesAndBytes) {
  fs::path p = make("many", "many");
  // 1999 empty files and the manifest make exactly 2000, which is still allowed. The empty folders
  // made next must not count, and one more file gives 2001.
  for (int i = 0; i < 1999; ++i) write_file(p / "f" / std::to_string(i), "");
  fs::create_directories(p / "empty/deeper");
  EXPECT_TRUE(load(p, false));
  write_file(p / "f/extra", "");
  EXPECT_EQ(load(p, false).error().kind, PK::TooManyFiles);
  fs::path big = make("big", "big");
  std::string manifest = session_test::read_file(big / ".claude-plugin/plugin.json");
  // The manifest's bytes count towards the limit, so the blob is made smaller by that much and the
  // total is exactly MAX_BYTES. One more byte is then too many.
  write_file(big / "blob", std::string(MAX_BYTES - manifest.size(), 'x'));
  EXPECT_TRUE(load(big, false));
  write_file(big / "one", "x");
  EXPECT_EQ(load(big, false).error().kind, PK::TooLarge);
}

TEST_F(PluginDisk, HashFollowsContentNotPlace) {
  // Both folders get the same plug-in name, so their manifests are the same byte for byte and only
  // the place differs.
  fs::path a = make("a", "one");
  fs::path b = make("b", "one");
  EXPECT_EQ(load(a, false)->hash, load(b, false)->hash);
  // Only files enter the hash, so an empty folder changes nothing, while the empty file added
  // below does.
  fs::create_directories(b / "empty");
  EXPECT_EQ(load(a, false)->hash, load(b, false)->hash);
  write_file(b / "new", "");
  EXPECT_NE(load(a, false)->hash, load(b, false)->hash);
  EXPECT_TRUE(holds_a_file(b).value());
  EXPECT_FALSE(holds_a_file(b / "empty").value());
}

// User plug-ins are checked against the first map and project plug-ins, those with true at the
// end, against the second. So "c" counts as changed: its "h3" matches the user's entry, but the
// project's entry says "old". "d" has no entry and is not approved, which is reported apart from a
// change.
TEST(PluginForLaunch, StatesAndArguments) {
  Plugin a{"a", "/u/a", "h1", {}, {}, {}, {}, {}, false};
  Plugin b{"b", "/u/it's", "h2", {}, {}, {}, {}, {}, false};
  Plugin c{"c", "/p/c", "h3", {}, {}, {}, {}, {}, true};
  Plugin d{"d", "/p/d", "h4", {}, {}, {}, {}, {}, true};
  Discovery found{{a, b, c, d}, {LoadError{Problem{PK::NoManifest, "", ""}, "/u/x"}}};
  auto r = for_launch(tarnwick_core::model::Agent::Cursor, found, {{"a", "h1"}, {"b", "h2"}, {"c", "h3"}}, {{"c", "old"}});
  // Paths are quoted for a shell. A single quote inside one closes the quoting, adds an escaped
  // quote and opens it again.
  EXPECT_EQ(r.args, (std::vector<std::string>{"--plugin-dir", "'/u/a'", "--plugin-dir", "'/u/it'\\''s'"}));
  EXPECT_EQ(r.changed, std::vector<std::string>{"c"});
  EXPECT_EQ(r.not_approved, std::vector<std::string>{"d"});
  EXPECT_EQ(r.errors.size(), 1u);
  // Gemini gets no arguments even for an approved plug-in.
  EXPECT_TRUE(for_launch(tarnwick_core::model::Agent::Gemini, found, {{"a", "h1"}}, {}).args.empty());
}

}  // namespace

// Approvals in the store and the review of a plug-in.

#include <tarnwick_core/store/store.hpp>

namespace {

using namespace tarnwick_core::plugin;
namespace fs = std::filesystem;

class PluginTrust : public ::testing::Test {
 protected:
  session_test::TempDir tmp;
  tarnwick_core::store::Store store;
  // Only the state in memory is filled here; the file first appears when a test's call writes it.
  void SetUp() override {
    store.path = tmp.path / "state.json";
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "App";
    p.path = tmp.path;
    store.state.projects.push_back(p);
  }
  // Reads the file again instead of looking at store.state, so a change that stayed in memory
  // would fail the test.
  tarnwick_core::store::State reread() { return tarnwick_core::store::read_state(store.path).value(); }
};

TEST_F(PluginTrust, UserApprovalsAreWrittenAndRevoked) {
  ASSERT_TRUE(approve_user_plugin(store, "lint", "h1"));
  // A second approval of the same name replaces the hash, so the older content is no longer
  // approved.
  ASSERT_TRUE(approve_user_plugin(store, "lint", "h2"));
  EXPECT_EQ(reread().settings.plugins_trust, (Trust{{"lint", "h2"}}));
  // Revoking a name that has no approval counts as success.
  ASSERT_TRUE(revoke_user_plugin(store, "absent"));
  ASSERT_TRUE(revoke_user_plugin(store, "lint"));
  EXPECT_TRUE(reread().settings.plugins_trust.empty());
}

TEST_F(PluginTrust, ProjectApprovalsAndAMissingProject) {
  ASSERT_TRUE(approve_project_plugin(store, "p1", "own", "h"));
  EXPECT_EQ(reread().projects[0].plugins_trust, (Trust{{"own", "h"}}));
  auto missing = approve_project_plugin(store, "nope", "own", "h");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "project with id nope does not exist");
  ASSERT_TRUE(revoke_project_plugin(store, "p1", "own"));
  EXPECT_TRUE(reread().projects[0].plugins_trust.empty());
}

// A write below a regular file cannot succeed. The approval must then not stay in memory either,
// or the running program would accept a plug-in that the file does not list.
TEST_F(PluginTrust, AFailedWriteLeavesTheApprovalsAsTheyWere) {
  session_test::write_file(tmp.path / "a-file", "");
  store.path = tmp.path / "a-file" / "state.json";  // a file where the state folder should be
  EXPECT_FALSE(approve_user_plugin(store, "lint", "h"));
  EXPECT_TRUE(store.state.settings.plugins_trust.empty());
  EXPECT_FALSE(approve_project_plugin(store, "p1", "own", "h"));
  EXPECT_TRUE(store.state.projects[0].plugins_trust.empty());
}

TEST(PluginReview, LaunchLines) {
  Plugin p;
  p.mcp_servers = {{"db", CommandTransport{"node", {"server.js", "it's"}, {{"LOG_LEVEL", "debug"}}}},
                   {"web", UrlTransport{"https://h.invalid/x"}}};
  p.skills = {"s"};
  auto r = review(p);
  // The line reads as a shell command: assignments come first with only their values quoted, then
  // every word in quotes. A url server shows its plain address.
  EXPECT_EQ(r.servers, (std::vector<std::pair<std::string, std::string>>{
                           {"db", "LOG_LEVEL='debug' 'node' 'server.js' 'it'\\''s'"}, {"web", "https://h.invalid/x"}}));
  EXPECT_EQ(r.skills, p.skills);
}

}  // namespace
