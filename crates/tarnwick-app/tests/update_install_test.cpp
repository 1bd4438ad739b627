// The install job against a local HTTPS server serving real zips that the
// test makes (Python's zipfile) and signs with its own Ed25519 key: the
// swap of the program folder, the refusals that leave everything as it
// was, the restore after a failed rename and the start of the new copy.

#include <tarnwick_app/update/install.hpp>
#include <tarnwick_app/update/updater.hpp>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include "https_server.hpp"
#include "temp_home.hpp"

using namespace tarnwick::updater;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing program shows up as a failed
// comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// the mode is set. The mode is replaced as a whole, which makes it independent of the umask.
void spit(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0755)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// One zip entry: a file, a symbolic link, or a folder.
struct Entry {
  // Written into the zip as it stands, so a test can use "../x", an absolute path or a name that
  // is already there.
  std::string name;
  std::string content;
  // For "link" the content is the target of the link. Any value other than "link" or "dir" makes a
  // regular file with mode 0755.
  std::string kind = "file";
};

// Makes a zip with Python's zipfile, entries in the given order.
std::string make_zip(const std::vector<Entry>& entries) {
  // The entries travel to Python as JSON on standard input, so names and contents need no quoting
  // inside the script.
  nlohmann::json list = nlohmann::json::array();
  for (const Entry& e : entries) list.push_back({{"name", e.name}, {"content", e.content}, {"kind", e.kind}});
  platform::process::Command py;
  // create_system 3 marks the entries as made on Unix, where the upper 16 bits of external_attr
  // hold the file type and mode: 0o120777 is a symbolic link, 0o40755 a folder. Warnings are
  // silenced because zipfile warns about a repeated name, which one of the tests wants.
  py.argv = {"python3", "-c", R"PY(
import io, json, sys, zipfile, warnings
warnings.simplefilter("ignore")
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for e in json.load(sys.stdin):
        info = zipfile.ZipInfo(e["name"])
        info.create_system = 3
        if e["kind"] == "link":
            info.external_attr = (0o120777 << 16)
        elif e["kind"] == "dir":
            info.external_attr = (0o40755 << 16) | 0x10
        else:
            info.external_attr = (0o100755 << 16)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, e["content"])
sys.stdout.buffer.write(out.getvalue())
)PY"};
  py.stdin_data = list.dump();
  auto ran = platform::process::run(py);
  // ASSERT cannot be used in a function that returns a value. A failed run is recorded here and
  // yields an empty string, so the calling test goes on with an empty zip.
  EXPECT_TRUE(ran && ran->ok()) << (ran ? ran->err : ran.error().text());
  return ran ? ran->out : std::string();
}

// The four entries of a complete release. The tag goes into the contents of the programs, so a
// test can tell new files from old ones. The order matters to the start test, which replaces entry
// 1, the tarnwick script.
std::vector<Entry> release(const std::string& version, const std::string& tag) {
  return {{ZIP_VERSION, version + "\n"},
          {ZIP_TARNWICK, "#!/bin/sh\necho " + tag + "-tarnwick\n"},
          {ZIP_WINDOW, tag + "-window"},
          {ZIP_PEMMA, tag + "-pemma"}};
}

// An Ed25519 key pair made afresh for each fixture. The public half goes into the install
// configuration, so signatures made here are the ones the job accepts.
struct Signer {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  Signer() {
    // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure. Later
    // tests in the same process get 1, hence the comparison with 0 and not equality.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string sign_b64(const std::string& bytes) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk.data());
    // The 64 signature bytes become 88 base64 characters with padding; the macro also counts the
    // closing zero, so the buffer holds 89.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return b64;
  }
  std::string pk_hex() const {
    // 32 key bytes give 64 hex digits, plus the closing zero.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, pk.data(), pk.size());
    return hex;
  }
};

// A program folder, a cache and a server with the release on it.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(server.running());
    folder = home.path() / "prefix" / "bin";
    fs::create_directories(folder);
    programs = {folder, folder / "tarnwick", folder / "tarnwick-window", folder / "pemma"};
    spit(programs.tarnwick, "old-tarnwick");
    spit(programs.window, "old-window");
    spit(programs.pemma, "old-pemma");
    config.cache = home.path() / "cache" / "tarnwick";
    config.version = "0.1.46";
    // The server uses its own certificate, so the job is told to accept that one; otherwise the
    // download would fail before any check of the zip.
    config.ca_file = server.cert().string();
    config.key = signer.pk;
  }

  // Serves `zip` as the release `version`, signed over `signed_bytes`
  // (the zip itself unless given), and returns its manifest.
  Manifest publish(const std::string& zip, const std::string& version = "0.2.0",
                   std::optional<std::string> signed_bytes = std::nullopt) {
    // The digest is taken over `zip` and the signature over `signed_bytes`, so a caller can make a
    // manifest whose digest matches the served file while its signature belongs to other bytes.
    // Each call also changes what the server hands out under the one name r.zip.
    server.serve("r.zip", zip);
    Manifest m;
    m.version = version;
    m.notes = "n";
    m.zip_url = fmt::format("https://{}/r.zip", server.host());
    m.zip_sha256 = platform::sha256::hex(zip);
    m.signature = signer.sign_b64(signed_bytes.value_or(zip));
    return m;
  }

  // Checks the contents of the three programs and also counts the files in the folder, since a
  // leftover staged file would not change any of the contents.
  void expect_untouched() {
    EXPECT_EQ(slurp(programs.tarnwick), "old-tarnwick");
    EXPECT_EQ(slurp(programs.window), "old-window");
    EXPECT_EQ(slurp(programs.pemma), "old-pemma");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 3u) << "no staged file is left beside the programs";
  }

  tw_test::HttpsServer server;
  tw_test::TempHome home;
  tarnwick_core::lang::OverrideGuard english{tarnwick_core::lang::Lang::En};
  Signer signer;
  fs::path folder;
  Programs programs;
  // The key starts out as an error and gets its value in SetUp, where the signer's public key is
  // copied in.
  InstallConfig config{.key = std::unexpected(UpdateError{})};
};

}  // namespace

TEST_F(Install, ReplacesTheProgramsAndKeepsTheOldOnes) {
  // An earlier backup is emptied first.
  fs::create_directories(config.cache / "previous" / "tarnwick");
  spit(config.cache / "previous" / "tarnwick" / "stale", "x");
  Manifest m = publish(make_zip(release("0.2.0", "new")));
  auto done = install_files(m, programs, config);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(slurp(programs.tarnwick), "#!/bin/sh\necho new-tarnwick\n");
  EXPECT_EQ(slurp(programs.window), "new-window");
  EXPECT_EQ(slurp(programs.pemma), "new-pemma");
  // The mode is checked as well as the contents: a program put in place without its execute bits
  // could not be started.
  for (const fs::path& p : {programs.tarnwick, programs.window, programs.pemma})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0755)) << p;
  // The backup, the unpacked files and the archive are looked up through the same function for
  // cache and version that the other tests use. All three are still there after a successful
  // install.
  const InstallPaths paths = install_paths(config.cache, "0.2.0");
  EXPECT_EQ(slurp(paths.previous / "tarnwick"), "old-tarnwick");
  EXPECT_EQ(slurp(paths.previous / "tarnwick-window"), "old-window");
  EXPECT_EQ(slurp(paths.previous / "pemma"), "old-pemma");
  EXPECT_FALSE(fs::exists(paths.previous / "stale"));
  EXPECT_EQ(slurp(paths.unpack / "VERSION"), "0.2.0\n");
  EXPECT_TRUE(fs::exists(paths.archive));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(Install, RefusalsLeaveEverythingAsItWas) {
  const std::string good = make_zip(release("0.2.0", "new"));
  std::string tampered = good;
  // One flipped bit in the middle keeps the length the same but changes the digest and makes the
  // signature over the good zip invalid.
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    std::string what;
    Manifest manifest;
    std::string error;
  };
  // The signature in this manifest is right for the served zip; the digest is then replaced, so
  // the digest is the one thing wrong.
  Manifest sha = publish(good);
  sha.zip_sha256 = platform::sha256::hex("other");
  std::vector<Case> cases;
  cases.push_back({"digest", sha,
                   "the download did not pass verification: the zip SHA-256 does not match the manifest. Not installing."});
  // The manifest is left empty here and filled in the loop: publish() also changes the served
  // file, and calling it now would put the tampered zip in front of the digest case.
  cases.push_back({"signature", {}, ""});
  for (Case& c : cases) {
    if (c.what == "signature") {
      // A tampered archive whose manifest digest was changed to match.
      c.manifest = publish(tampered, "0.2.0", good);
      c.error = "the download did not pass verification: the zip ed25519 signature is not valid. Not installing.";
    } else {
      // Serves the good zip again, so that this case does not depend on what was published before
      // it.
      server.serve("r.zip", good);
    }
    auto done = install_files(c.manifest, programs, config);
    ASSERT_FALSE(done.has_value()) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    expect_untouched();
    // Neither a backup nor an unpack folder exists, which shows that both checks come before the
    // first of those steps.
    EXPECT_FALSE(fs::exists(config.cache / "previous")) << c.what;
    EXPECT_FALSE(fs::exists(install_paths(config.cache, "0.2.0").unpack)) << c.what;
  }
}

TEST_F(Install, HostileZipsAreRefusedBeforeAnythingIsWritten) {
  // Takes the entries by value, so `base` stays whole for the next case. The extra entry goes
  // last, which makes a repeated name come after the original.
  auto with = [](std::vector<Entry> entries, Entry extra) {
    entries.push_back(std::move(extra));
    return entries;
  };
  auto without = [](std::vector<Entry> entries, const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries;
  };
  const auto base = release("0.2.0", "new");
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  };
  // The link case keeps an expected name and changes the kind alone, so it is the kind that is
  // refused. In the last case the VERSION entry is "0.2.0" with two newlines: one is dropped
  // before the comparison, the other remains, and so the text differs from 0.2.0 and shows up in
  // the message.
  const Case cases[] = {
      {with(base, {"../x", "evil"}), "The update zip holds an unexpected entry ../x. Not installing."},
      {with(base, {"/tmp/abs", "evil"}), "The update zip holds an unexpected entry /tmp/abs. Not installing."},
      {with(without(base, ZIP_TARNWICK), {ZIP_TARNWICK, "/bin/sh", "link"}),
       "The update zip holds an unexpected entry tarnwick/tarnwick. Not installing."},
      {with(base, {ZIP_WINDOW, "again"}), "The update zip holds tarnwick/tarnwick-window twice. Not installing."},
      {with(base, {"tarnwick/README", "extra"}), "The update zip holds an unexpected entry tarnwick/README. Not installing."},
      {without(base, ZIP_VERSION), "The update zip does not contain tarnwick/VERSION."},
      {without(base, ZIP_PEMMA), "The update zip does not contain tarnwick/pemma."},
      {release("0.1.40", "old"), "the update zip is version 0.1.40 but the manifest says 0.2.0. Not installing."},
      {release("0.2.0\n", "new"), "the update zip is version 0.2.0\n but the manifest says 0.2.0. Not installing."},
  };
  for (const Case& c : cases) {
    // Digest and signature are right for every one of these zips, so the refusal comes from what
    // the zip holds and not from the earlier checks.
    Manifest m = publish(make_zip(c.entries));
    auto done = install_files(m, programs, config);
    ASSERT_FALSE(done.has_value()) << c.error;
    EXPECT_EQ(done.error(), c.error);
    expect_untouched();
    EXPECT_FALSE(fs::exists(install_paths(config.cache, "0.2.0").unpack)) << c.error;
    EXPECT_FALSE(fs::exists(config.cache / "previous")) << c.error;
  }
  // A folder entry for "tarnwick/" is fine.
  Manifest m = publish(make_zip(with(base, {"tarnwick/", "", "dir"})));
  // The refused cases left the program folder as it was, so this install starts from the old
  // programs and can succeed.
  auto done = install_files(m, programs, config);
  EXPECT_TRUE(done.has_value()) << done.error();
}

TEST_F(Install, AFailedRenamePutsBackWhatItReplaced) {
  Manifest m = publish(make_zip(release("0.2.0", "new")));
  // The third program cannot be renamed into place.
  int calls = 0;
  // Stands in for the system call and follows its contract here: 0 for success, otherwise the
  // errno value. Calls 1 and 2 put tarnwick and tarnwick-window in place, call 3 fails for pemma,
  // and the later calls, which restore the first two, go through.
  config.rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls == 3) return EBUSY;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  auto done = install_files(m, programs, config);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), fmt::format("Could not put the new version in {}: {}. The current version was restored.",
                                      programs.pemma.string(), std::strerror(EBUSY)));
  expect_untouched();
  // The restore fails too: the text says where the old programs are.
  calls = 0;
  // The first half ended with the old programs back, so the count starts over. Call 1 puts the new
  // tarnwick in place, call 2 fails for tarnwick-window, and call 3 is the attempt to put the old
  // tarnwick back, which fails too.
  config.rename = [&](const fs::path& from, const fs::path& to) {
    ++calls;
    if (calls == 2 || calls == 3) return EBUSY;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  done = install_files(m, programs, config);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(),
            fmt::format("Could not put the new version in {}: {}. Could not restore the current version either ({}): "
                        "it is in {}.",
                        programs.window.string(), std::strerror(EBUSY), std::strerror(EBUSY),
                        install_paths(config.cache, "0.2.0").previous.string()));
  // The folder is now mixed: tarnwick is the new one, and its old copy is found in the backup that
  // the message names.
  EXPECT_EQ(slurp(programs.tarnwick), "#!/bin/sh\necho new-tarnwick\n");
  EXPECT_EQ(slurp(install_paths(config.cache, "0.2.0").previous / "tarnwick"), "old-tarnwick");
}

TEST_F(Install, DownloadAndKeyFailures) {
  Manifest m = publish(make_zip(release("0.2.0", "new")));
  Manifest missing = m;
  missing.zip_url = "https://127.0.0.1:1/gone.zip";  // nothing listens there
  auto done = install_files(missing, programs, config);
  ASSERT_FALSE(done.has_value());
  // The beginning alone is compared, because the rest of the message comes from curl.
  EXPECT_TRUE(done.error().starts_with("Could not download " + missing.zip_url + ": curl " + missing.zip_url +
                                       " failed ("))
      << done.error();
  // Over the size cap.
  InstallConfig small = config;
  // The zip headers of four entries already take more than 100 bytes, so this otherwise good
  // archive exceeds the limit.
  small.max_archive = 100;
  done = install_files(m, programs, small);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("Could not download ")) << done.error();
  // A malformed key in the environment.
  setenv("TARNWICK_UPDATE_PUBLIC_KEY", "abcd", 1);
  // The variable is read during this call, so it can be unset right after and does not reach later
  // tests. The text "abcd" gives 2 bytes where a key needs 32; the error is kept in `key` and
  // appears when the install is tried.
  Config from_env = Config::from_environment();
  unsetenv("TARNWICK_UPDATE_PUBLIC_KEY");
  InstallConfig bad_key = config;
  bad_key.key = from_env.key;
  done = install_files(m, programs, bad_key);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "the download did not pass verification: the ed25519 public key is not valid. Not installing.");
  expect_untouched();
  // The key given in the environment is the one used.
  setenv("TARNWICK_UPDATE_PUBLIC_KEY", signer.pk_hex().c_str(), 1);
  from_env = Config::from_environment();
  unsetenv("TARNWICK_UPDATE_PUBLIC_KEY");
  // Stops the test here if the key was refused, since the next line reads the value.
  ASSERT_TRUE(from_env.key.has_value());
  EXPECT_EQ(*from_env.key, signer.pk);
  // No cache folder: no home.
  InstallConfig homeless = config;
  homeless.cache.clear();
  EXPECT_EQ(install_files(m, programs, homeless).error(), "Could not determine the home directory (HOME).");
}

TEST_F(Install, AnUnwritableProgramFolder) {
  // The permission bits do not hold root back, so the refusal could not be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  Manifest m = publish(make_zip(release("0.2.0", "new")));
  // Replacing a file by rename needs write permission on its folder, not on the file; 0555 takes
  // that away while the folder can still be read.
  fs::permissions(folder, fs::perms(0555));
  auto done = install_files(m, programs, config);
  // Put back before the first ASSERT: a failed one would leave the test with a folder whose
  // contents cannot be deleted.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with(fmt::format("No write permission in {}. tarnwick does not ask for a password",
                                                   folder.string())))
      << done.error();
  expect_untouched();
}

// Builds the folder one file at a time. The message moves from tarnwick-window to tarnwick to
// pemma, which fixes the order of the checks. No server is needed, since the search works on paths
// alone.
TEST(UpdateBundle, TheProgramFolder) {
  tw_test::TempHome home;
  tarnwick_core::lang::OverrideGuard english{tarnwick_core::lang::Lang::En};
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  const fs::path exe = bin / "tarnwick-window";
  auto missing = [](const std::string& name) {
    return fmt::format("This copy is not a whole program folder ({} is missing beside tarnwick-window): it does not "
                       "install itself. Download the new version from {}.",
                       name, DOWNLOAD_SITE);
  };
  EXPECT_EQ(bundle_at(exe, nullptr).error(), missing("tarnwick-window"));
  spit(exe, "w");
  EXPECT_EQ(bundle_at(exe, nullptr).error(), missing("tarnwick"));
  spit(bin / "tarnwick", "t");
  EXPECT_EQ(bundle_at(exe, nullptr).error(), missing("pemma"));
  const fs::path elsewhere = home.path() / "notch" / "pemma";
  fs::create_directories(elsewhere.parent_path());
  spit(elsewhere, "p");
  // With pemma still missing beside the window program, the second argument supplies its path, and
  // the folder counts as whole.
  auto found = bundle_at(exe, elsewhere.c_str());
  ASSERT_TRUE(found.has_value()) << found.error();
  // The path of pemma comes back with symbolic links resolved, so the expected value is resolved
  // too; a temporary folder may itself lie behind a link.
  EXPECT_EQ(found->pemma, fs::canonical(elsewhere));
  spit(bin / "pemma", "p");
  found = bundle_at(exe, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tarnwick, bin / "tarnwick");
  EXPECT_EQ(found->pemma, fs::canonical(bin / "pemma"));
  // The updater asks once and keeps the answer.
  Updater u(Config{"h", "", "0.1.46"});
  u.available = Manifest{};
  int asked = 0;
  // Counts how often it is asked. Its error text becomes the reason on the disabled button, and a
  // second look at the button must not raise the count.
  u.locate = [&]() -> std::expected<Programs, std::string> {
    ++asked;
    return std::unexpected(std::string("no"));
  };
  EXPECT_EQ(u.install_button(), (InstallButton{false, "no"}));
  EXPECT_EQ(u.install_button(), (InstallButton{false, "no"}));
  EXPECT_EQ(asked, 1);
}

TEST_F(Install, TheNewCopyStartsFromTheNewFiles) {
  const fs::path marker = home.path() / "started";
  auto entries = release("0.2.0", "new");
  // Entry 1 is the tarnwick script. It writes its process id, session id, argument count, working
  // folder and TW_MARK to a .tmp file and then renames it, so the marker appears with its whole
  // line and the waiting loop cannot read half of it.
  entries[1].content = fmt::format("#!/bin/sh\necho \"$$ $(ps -o sid= -p $$) $# $PWD $TW_MARK\" > {}.tmp\nmv {}.tmp {}\n",
                                   marker.string(), marker.string(), marker.string());
  Manifest m = publish(make_zip(entries));
  // Set around the install and removed afterwards: the new copy receives the environment as it is
  // when it starts.
  setenv("TW_MARK", "inherited", 1);
  // Unlike install_files(), which the other tests call, install() also starts the new program.
  auto done = install(m, programs, config);
  unsetenv("TW_MARK");
  ASSERT_TRUE(done.has_value()) << done.error();
  // Waits in steps of 10 ms, 3000 at most, so about 30 seconds, and stops as soon as the marker is
  // there.
  for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(marker));
  std::istringstream line(slurp(marker));
  std::string pid, sid, argc, cwd, mark;
  // Reading by words also drops the blanks that ps may put before the session id.
  line >> pid >> sid >> argc >> cwd >> mark;
  // A process that leads its own session has a session id equal to its process id, so it does not
  // belong to the session of the test.
  EXPECT_EQ(pid, sid) << "a session of its own";
  // The started copy is this process's child: reaped here.
  ::waitpid(std::stoi(pid), nullptr, 0);
  EXPECT_EQ(argc, "0");
  // The script changes no folder, so this is the one it was started in: that of the test process.
  EXPECT_EQ(cwd, fs::current_path().string());
  EXPECT_EQ(mark, "inherited");
  // Looks at the command without running it: the program is tarnwick, not tarnwick-window, and it
  // has no further arguments.
  auto command = relaunch_command(programs);
  EXPECT_EQ(command.argv, std::vector<std::string>{programs.tarnwick.string()});
  EXPECT_TRUE(command.new_session);
}
