// The package manifest, the archive member rule, Claude Code's answers and
// user file on a host, and the local halves of a package (built and checked
// against real git in a temporary folder).

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <platform/process.hpp>
#include <tarnwick_core/checkpoint/cloud_agent.hpp>
#include <tarnwick_core/checkpoint/transfer_package.hpp>

namespace fs = std::filesystem;
namespace transfer = tarnwick_core::transfer;
namespace agent = tarnwick_core::cloud_agent;
using transfer::Manifest;
using transfer::TransferErrorKind;

namespace {

const std::string H40(40, 'a');
const std::string H64(64, 'b');

// A folder's content, one sorted line per entry: "name/" for a folder,
// "name=data" for a file, "name@" for anything else.
std::string tree_of(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_directory(st)) {
      lines.push_back(name + "/");
    } else if (fs::is_regular_file(st)) {
      std::ifstream in(it->path(), std::ios::binary);
      lines.push_back(name + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
    } else {
      lines.push_back(name + "@");
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(Manifest, ParsesAndRefusesLikeTheWriterWrites) {
  struct Case {
    std::string text;
    std::optional<std::string> detail;  // nothing: parses
  };
  const Case cases[] = {
      {"branch=f\nhead=" + H40 + "\nbase=\n", std::nullopt},
      {"branch=f\r\nhead=" + H40 + "\r\nbase=\r\n", std::nullopt},
      {"branch=f\nhead=" + H64 + "\nbase=" + H40 + "\nother=x\n", std::nullopt},
      {"branch=f\nhead=" + std::string(40, 'A') + "\nbase=", std::nullopt},
      {"branch=f\nhead=" + H40 + "\n", "no valid base"},
      {"branch=f\nhead=" + std::string(39, 'a') + "\nbase=\n", "no valid head"},
      {"branch=f\nhead=" + std::string(41, 'a') + "\nbase=\n", "no valid head"},
      {"branch=f\nhead=" + std::string(39, 'a') + "g\nbase=\n", "no valid head"},
      {"branch=\nhead=" + H40 + "\nbase=\n", "no branch"},
      {"branch=f\nbranch=g\nhead=" + H40 + "\nbase=\n", "repeated key branch"},
      {"branch=f\nhead=" + H40 + "\nbase=\n\n", "line without '=': \"\""},
      {"branch=f\nhead=" + H40 + "\nbase=zz\n", "no valid base"},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.text);
    if (!c.detail) {
      EXPECT_TRUE(m.has_value()) << c.text;
    } else {
      ASSERT_FALSE(m.has_value()) << c.text;
      EXPECT_EQ(m.error().kind, TransferErrorKind::BadManifest);
      EXPECT_EQ(m.error().value, *c.detail) << c.text;
    }
  }
}

TEST(Manifest, RoundTripsAndRefusesLineBreaks) {
  Manifest m{"feature", H40, std::nullopt, "A = B", std::nullopt};
  auto text = m.to_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "branch=feature\nhead=" + H40 + "\nbase=\nuser_name=A = B\n");
  EXPECT_EQ(Manifest::parse(*text), m);
  m.user_name = "two\nlines";
  auto bad = m.to_text();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().value, "user_name has a line break");
}

// Archives made member by member with Python's tarfile (names, kinds, pax
// and GNU long names, compression as a host could send them): the check
// reads every header and lets through only files and folders with safe names.
TEST(ArchiveMembers, CraftedArchivesAreReadHeaderByHeader) {
  std::string t = (fs::temp_directory_path() / "archive-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  // Python's tarfile writes the archives, all in one run: each a file name,
  // its members (name, kind, link target), its format and its open mode.
  auto make = [&dir](const std::vector<std::string>& archives) {
    std::string list = "[";
    for (const auto& a : archives) list += a + ",";
    list += "]";
    platform::process::Command py;
    py.argv = {"python3", "-c",
               "import io, os, sys, tarfile\n"
               "kinds = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'sym': tarfile.SYMTYPE,\n"
               "         'hard': tarfile.LNKTYPE, 'fifo': tarfile.FIFOTYPE, 'chr': tarfile.CHRTYPE}\n"
               "for file, members, form, mode in eval(sys.argv[2]):\n"
               "  with tarfile.open(os.path.join(sys.argv[1], file), mode, format=getattr(tarfile, form + '_FORMAT')) as t:\n"
               "    for name, kind, target in members:\n"
               "      i = tarfile.TarInfo(name); i.type = kinds[kind]; i.linkname = target\n"
               "      data = b'text' if kind == 'file' else b''\n"
               "      i.size = len(data); t.addfile(i, io.BytesIO(data))\n",
               dir.string(), list};
    auto made = platform::process::run(py);
    EXPECT_TRUE(made && made->ok()) << (made ? made->err : made.error().text());
  };
  struct Case {
    std::string members;
    std::string format;
    std::optional<std::string> unsafe;  // nothing: accepted
  };
  const std::string deep(120, 'd');
  const Case cases[] = {
      {"[('src', 'dir', ''), ('src/a.txt', 'file', ''), ('b c.md', 'file', '')]", "GNU", std::nullopt},
      {"[('" + deep + "/" + deep + "/x', 'file', '')]", "GNU", std::nullopt},
      {"[('" + deep + "/" + deep + "/x', 'file', '')]", "PAX", std::nullopt},
      {"[('ok', 'file', ''), ('../evil', 'file', '')]", "GNU", "../evil"},
      {"[('/tmp/evil', 'file', '')]", "PAX", "/tmp/evil"},
      {"[('a/../../evil', 'file', '')]", "USTAR", "a/../../evil"},
      {"[('.git/hooks/pre-commit', 'file', '')]", "GNU", ".git/hooks/pre-commit"},
      {"[('sub', 'dir', ''), ('sub/l', 'sym', '../../x')]", "GNU", "sub/l"},
      {"[('a', 'file', ''), ('l', 'sym', 'a')]", "GNU", "l"},
      {"[('h', 'hard', '/etc/passwd')]", "GNU", "h"},
      {"[('p', 'fifo', '')]", "GNU", "p"},
      {"[('d', 'chr', '')]", "GNU", "d"},
      // Past the 100 bytes of a plain header: GNU's long name, pax's path.
      {"[('" + deep + "/../../" + deep + "', 'file', '')]", "GNU", deep + "/../../" + deep},
      {"[('" + deep + "/../../" + deep + "', 'file', '')]", "PAX", deep + "/../../" + deep},
  };
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    archives.push_back("('" + std::to_string(i) + ".tar', " + cases[i].members + ", '" + cases[i].format + "', 'w')");
  archives.push_back("('z.tar', [('../evil', 'file', '')], 'GNU', 'w:gz')");
  archives.push_back("('two.tar', [('ok', 'file', ''), ('more', 'file', '')], 'GNU', 'w')");
  make(archives);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string label = c.format + " " + c.members.substr(0, 60);
    const fs::path archive = dir / (std::to_string(i) + ".tar");
    // Checked alone, then unpacked into a new folder and into one that holds
    // a file already: the same answer, and a refused archive leaves nothing.
    const fs::path fresh = dir / ("new-" + std::to_string(i)), kept = dir / ("kept-" + std::to_string(i));
    fs::create_directories(kept);
    std::ofstream(kept / "mine.txt") << "mine";
    for (auto r : {transfer::check_archive(archive), transfer::unpack_archive(archive, fresh),
                   transfer::unpack_archive(archive, kept)}) {
      if (!c.unsafe) {
        EXPECT_TRUE(r.has_value()) << label << ": " << r.error().value;
      } else {
        ASSERT_FALSE(r.has_value()) << label;
        EXPECT_EQ(r.error().kind, TransferErrorKind::UnsafeArchive) << label;
        EXPECT_EQ(r.error().value, *c.unsafe) << label;
      }
    }
    if (c.unsafe) {
      EXPECT_FALSE(fs::exists(fresh)) << label;
      EXPECT_EQ(tree_of(kept), "mine.txt=mine\n") << label;
    } else {
      EXPECT_NE(tree_of(fresh), "") << label;
      fs::remove(kept / "mine.txt");
      EXPECT_EQ(tree_of(fresh), tree_of(kept)) << label;
    }
  }
  for (const auto& outside : {dir / "evil", dir / deep}) EXPECT_FALSE(fs::exists(outside)) << outside;
  // What an accepted archive gives: its folders, and its files with their data.
  EXPECT_EQ(tree_of(dir / "new-0"), "b c.md=text\nsrc/\nsrc/a.txt=text\n");
  // What is not a plain tar archive is not read: compressed (tar would
  // unpack it by itself), cut short, not an archive, missing.
  {
    std::ifstream in(dir / "two.tar", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "cut.tar", std::ios::binary) << bytes.substr(0, 700);
  }
  std::ofstream(dir / "junk.tar") << "not an archive at all";
  // Unpacking them fails the same way; the archive cut short has written its
  // first member before the cut is found, and that is removed again.
  for (const char* name : {"z.tar", "cut.tar", "junk.tar", "missing.tar"}) {
    const fs::path fresh = dir / (std::string(name) + ".out");
    for (auto r : {transfer::check_archive(dir / name), transfer::unpack_archive(dir / name, fresh)}) {
      ASSERT_FALSE(r.has_value()) << name;
      EXPECT_EQ(r.error().kind, TransferErrorKind::Io) << name << ": " << r.error().value;
    }
    EXPECT_FALSE(fs::exists(fresh)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "evil"));
  fs::remove_all(dir);
}

// A link already in the destination never carries a member out of it, as a
// folder on the way or as the member itself; tar's own top folder ("./")
// names the destination and is passed over.
TEST(ArchiveMembers, UnpackingGoesNeitherThroughLinksNorOutside) {
  std::string t = (fs::temp_directory_path() / "unpack-XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());
  fs::create_directories(dir / "src/sub");
  std::ofstream(dir / "src/sub/f.txt") << "f";
  std::ofstream(dir / "src/top.txt") << "t";
  platform::process::Command tar;
  tar.argv = {"tar", "-C", (dir / "src").string(), "-cf", (dir / "dot.tar").string(), "."};
  ASSERT_TRUE(platform::process::run(tar)->ok());
  ASSERT_TRUE(transfer::check_archive(dir / "dot.tar").has_value());
  ASSERT_TRUE(transfer::unpack_archive(dir / "dot.tar", dir / "copy").has_value());
  EXPECT_EQ(tree_of(dir / "copy"), "sub/\nsub/f.txt=f\ntop.txt=t\n");
  // The same members into a destination whose "sub" or "top.txt" is a link.
  struct Case {
    const char* link;
    const char* target;
  };
  for (const Case& c : {Case{"sub", "outside"}, Case{"top.txt", "outside/top.txt"}}) {
    fs::remove_all(dir / "dest");
    fs::remove_all(dir / "outside");
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / c.target, dir / "dest" / c.link);
    auto r = transfer::unpack_archive(dir / "dot.tar", dir / "dest");
    ASSERT_FALSE(r.has_value()) << c.link;
    EXPECT_EQ(r.error().kind, TransferErrorKind::UnsafeArchive) << c.link;
    EXPECT_TRUE(r.error().value.starts_with(std::string("./") + c.link)) << r.error().value;
    EXPECT_EQ(tree_of(dir / "outside"), "") << c.link;
    EXPECT_EQ(tree_of(dir / "dest"), std::string(c.link) + "@\n") << c.link;
  }
  fs::remove_all(dir);
}

TEST(ArchiveMembers, OnlyRelativeNamesOutsideTheTopGitFolder) {
  for (const char* bad : {"../x", "/etc/x", ".git/hooks/post-checkout", ".Git/config", "./.git/x", "./", "a/../../b", ""})
    EXPECT_FALSE(transfer::safe_member_name(bad)) << bad;
  for (const char* good : {"sub/.git/config", "dir/", "a.txt", "./a", ".gitignore", "x/.GIT"})
    EXPECT_TRUE(transfer::safe_member_name(good)) << good;
}

TEST(ClaudeOnHost, AuthStatusAnswers) {
  EXPECT_EQ(agent::parse_auth_status("{\"loggedIn\": true}"), agent::AuthStatus::LoggedIn);
  EXPECT_EQ(agent::parse_auth_status(" {\"loggedIn\": false, \"x\": 1}\n"), agent::AuthStatus::LoggedOut);
  for (const char* bad : {"{\"loggedIn\": \"true\"}", "[]", "{}"}) {
    auto r = agent::parse_auth_status(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().detail, "no boolean loggedIn");
  }
  auto empty = agent::parse_auth_status("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, agent::CloudAgentErrorKind::BadAuthStatus);
}

TEST(ClaudeOnHost, FirstRunKeysAreMergedInOrderAndOnlyWhenMissing) {
  auto fresh = agent::merge_first_run_keys("  \n", "/w/repo");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->has_value());
  EXPECT_EQ(**fresh,
            "{\n  \"hasCompletedOnboarding\": true,\n  \"fullscreenUpsellSeenCount\": 3,\n  \"projects\": {\n    "
            "\"/w/repo\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  auto again = agent::merge_first_run_keys(**fresh, "/w/repo");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value()) << "nothing to write";
  auto kept = agent::merge_first_run_keys(
      "{\"z\": 1, \"fullscreenUpsellSeenCount\": 5, \"hasCompletedOnboarding\": \"true\", \"projects\": {}}", "/p");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_LT((*kept)->find("\"z\""), (*kept)->find("\"fullscreenUpsellSeenCount\": 5"));
  EXPECT_NE((*kept)->find("\"hasCompletedOnboarding\": true"), std::string::npos);
  auto low = agent::merge_first_run_keys("{\"fullscreenUpsellSeenCount\": 2.5}", "/p");
  ASSERT_TRUE(low.has_value() && low->has_value());
  EXPECT_NE((*low)->find("\"fullscreenUpsellSeenCount\": 3"), std::string::npos);
  struct Bad {
    const char* text;
    const char* detail;
  };
  for (const Bad& b : {Bad{"[1]", "the document is not an object"}, Bad{"{\"projects\": []}", "projects is not an object"},
                       Bad{"{\"projects\": {\"/p\": true}}", "the project entry is not an object"}}) {
    auto r = agent::merge_first_run_keys(b.text, "/p");
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().kind, agent::CloudAgentErrorKind::BadClaudeJson);
    EXPECT_EQ(r.error().detail, b.detail);
  }
}

class LocalPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-pkg-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    git("init -q -b main .");
    std::ofstream(repo_ / "a.txt") << "a\n";
    git("add -A");
    git("commit -q -m one");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string git(const std::string& args) {
    platform::process::Command c;
    c.argv = {"sh", "-c", "git -c user.name=t -c user.email=t@example.invalid -c commit.gpgsign=false " + args};
    c.cwd = repo_;
    c.timeout = std::chrono::seconds(60);
    auto out = platform::process::run(c);
    EXPECT_TRUE(out && out->ok()) << args;
    return out ? out->out : std::string();
  }
  fs::path root_, repo_;
};

TEST_F(LocalPackage, PackRecordsWhatWasSentAndLeavesTheIndexAlone) {
  std::ofstream(repo_ / "a.txt") << "a\nb\n";
  std::ofstream(repo_ / "u.txt") << "u\n";
  const std::string index_before = git("ls-files --stage");
  auto m = transfer::pack_local(repo_, "s1", {}, root_ / "pkg");
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  EXPECT_EQ(m->branch, "main");
  for (const char* f : {"manifest", "repo.bundle", "changes.patch", "untracked.tar"})
    EXPECT_TRUE(fs::exists(root_ / "pkg" / f)) << f;
  EXPECT_FALSE(fs::exists(root_ / "pkg/untracked.list"));
  EXPECT_FALSE(fs::exists(root_ / "pkg/extra"));
  EXPECT_EQ(git("ls-files --stage"), index_before);
  auto sent = transfer::sent_head(repo_, "s1");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent + "\n", git("rev-parse HEAD"));
  EXPECT_EQ(git("show -s --format=%B refs/tarnwick/sent/s1"), "tarnwick: state sent to the cloud\n\ntarnwick-index: real\n\n");
  EXPECT_EQ(git("show refs/tarnwick/sent/s1:u.txt"), "u\n");
}

TEST_F(LocalPackage, RefusalsComeBeforeAnythingIsWritten) {
  auto bad_id = transfer::pack_local(repo_, "-x", {}, root_ / "pkg");
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().kind, TransferErrorKind::BadSessionId);
  auto bad_name = transfer::pack_local(repo_, "s1", {{repo_ / "a.txt", ".."}}, root_ / "pkg");
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().kind, TransferErrorKind::BadExtraName);
  git("checkout -q --detach");
  auto detached = transfer::pack_local(repo_, "s1", {}, root_ / "pkg");
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error().kind, TransferErrorKind::DetachedHead);
  EXPECT_FALSE(fs::exists(root_ / "pkg"));
  auto missing = transfer::sent_head(repo_, "s1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, TransferErrorKind::MissingSnapshot);
}

TEST_F(LocalPackage, AReturnWithAnUnsafeMemberIsRefusedBeforeTheWorktreeChanges) {
  ASSERT_TRUE(transfer::pack_local(repo_, "s1", {}, root_ / "pkg").has_value());
  // A return package made by hand: the sent head, and an archive holding a link.
  fs::create_directories(root_ / "back/src");
  fs::create_symlink("/etc/passwd", root_ / "back/src/link");
  platform::process::Command tar;
  tar.argv = {"tar", "-C", (root_ / "back/src").string(), "-cf", (root_ / "back/untracked.tar").string(), "link"};
  ASSERT_TRUE(platform::process::run(tar)->ok());
  std::ofstream(root_ / "back/changes.patch") << "";
  const std::string head = git("rev-parse HEAD");
  std::ofstream(root_ / "back/manifest") << "branch=main\nhead=" << head << "base=" << head;
  auto r = transfer::unpack_return(root_ / "back", repo_, "s1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TransferErrorKind::UnsafeArchive);
  EXPECT_EQ(r.error().value, "link");
  EXPECT_FALSE(fs::exists(repo_ / "link"));
}

}  // namespace
