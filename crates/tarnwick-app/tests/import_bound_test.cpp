// The bound of a package import, through the import window's loader: a
// package whose manifest and headers declare a member past its size limit,
// and one whose members do not fit in the staging folder, are refused from
// their declarations alone, before anything is written. The staging folder
// of the second is a real tmpfs of 1 MiB, mounted in a user and mount
// namespace of a child process (no privilege needed).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/share/import_loader.hpp>
#include <tarnwick_core/lang/lang.hpp>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace loader = tarnwick::import_loader;

// A package of a manifest declaring `context_size` bytes of conversation (and
// a bundle of `bundle_size` when not 0) with headers that declare the same;
// the members' data is written only up to `written` bytes each, so a package
// that declares gibibytes stays a few bytes on disk.
void make_package(const fs::path& path, std::uint64_t context_size, std::uint64_t bundle_size, std::uint64_t written) {
  const std::string script = R"(import io, sys, tarfile, json
context, bundle, written = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
entries = [{"name": "context.md", "sha256": "a" * 64, "size": context}]
git = None
if bundle:
    entries.append({"name": "code.bundle", "sha256": "b" * 64, "size": bundle})
    git = {"remote_url": None, "branch": "b", "base_sha": "1" * 40, "head_sha": "2" * 40, "snapshot_sha": "3" * 40,
           "bundle_ref": "refs/tarnwick/share/x"}
manifest = json.dumps({"format_version": 1, "session_name": "S", "agent": "ClaudeCode", "created_at": "c",
                       "exported_at": "e", "git": git, "entries": entries}).encode()
out = open(sys.argv[1], "wb")
t = tarfile.open(fileobj=out, mode="w")
whole = True
def add(name, size):
    global whole
    i = tarfile.TarInfo(name); i.size = size
    out.write(i.tobuf(tarfile.GNU_FORMAT))
    out.write(b"x" * min(size, written))
    if size <= written: out.write(b"\0" * (-size % 512))
    else: whole = False
i = tarfile.TarInfo("manifest.json"); i.size = len(manifest)
t.addfile(i, io.BytesIO(manifest))
add("context.md", context)
if bundle:
    add("code.bundle", bundle)
if whole: out.write(b"\0" * 1024)
out.close()
)";
  const fs::path py = path.parent_path() / (path.stem().string() + ".py");
  std::ofstream(py) << script;
  platform::process::Command c;
  c.argv = {"python3", py.string(), path.string(), std::to_string(context_size), std::to_string(bundle_size),
            std::to_string(written)};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
}

// What the import window's loader answers when asked to read `package`.
std::string inspect_through_loader(const fs::path& package) {
  loader::ImportLoader imports;
  if (auto started = imports.request(loader::Inspect{package, {}}); !started) return "not started: " + started.error();
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    auto results = imports.take();
    if (!results.empty()) return results[0] ? std::string("inspected") : results[0].error();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "no answer";
}

std::size_t staging_folders(const fs::path& temp) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(temp))
    if (e.path().filename().string().starts_with("tarnwick-import-")) ++n;
  return n;
}

TEST(ImportBound, AMemberDeclaredPastItsLimitIsRefusedBeforeAnythingIsWritten) {
  tarnwick_core::lang::OverrideGuard en{tarnwick_core::lang::Lang::En};
  tw_test::TempHome tmp;
  auto temp = platform::paths::private_temp();
  ASSERT_TRUE(temp) << temp.error();
  const std::size_t before = staging_folders(*temp);
  // 4 GiB and one byte of bundle, 64 MiB and one byte of conversation: the
  // manifest and the headers agree, the package file is a few kilobytes.
  make_package(tmp.path() / "bundle.tarnwick", 10, 4294967297ull, 16);
  make_package(tmp.path() / "context.tarnwick", 67108865ull, 0, 16);
  ASSERT_LT(fs::file_size(tmp.path() / "bundle.tarnwick"), 65536u);
  EXPECT_EQ(inspect_through_loader(tmp.path() / "bundle.tarnwick"),
            "the entry \"code.bundle\" has 4294967297 bytes; the limit is 4294967296");
  EXPECT_EQ(inspect_through_loader(tmp.path() / "context.tarnwick"),
            "the entry \"context.md\" has 67108865 bytes; the limit is 67108864");
  EXPECT_EQ(staging_folders(*temp), before);
}

// In a child of its own: a user and mount namespace, a 1 MiB tmpfs over the
// private temporary folder, and the loader reading a package whose members
// declare 2 MiB. The child writes the loader's answer, then what the tmpfs
// holds, to `out`.
int child_with_small_staging(const fs::path& package, int out) {
  auto say = [out](const std::string& text) { return ::write(out, text.data(), text.size()) == ssize_t(text.size()); };
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return say(std::string("unshare: ") + std::strerror(errno)), 1;
  auto put = [](const char* file, const std::string& text) {
    int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return say("the namespace's id maps could not be written"), 1;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return say("mount private failed"), 1;
  auto temp = platform::paths::private_temp();
  if (!temp) return say(temp.error()), 1;
  if (::mount("tarnwick-test", temp->c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    return say(std::string("mount tmpfs: ") + std::strerror(errno)), 1;
  say(inspect_through_loader(package) + "\n");
  struct statvfs fsinfo {};
  ::statvfs(temp->c_str(), &fsinfo);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(*temp)) ++entries;
  say("entries " + std::to_string(entries) + ", used blocks " + std::to_string(fsinfo.f_blocks - fsinfo.f_bfree));
  return 0;
}

TEST(ImportBound, APackagePastTheStagingFoldersFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  tarnwick_core::lang::OverrideGuard en{tarnwick_core::lang::Lang::En};
  tw_test::TempHome tmp;
  const fs::path package = tmp.path() / "big.tarnwick";
  // The child mounts over the folder this process already uses.
  ASSERT_TRUE(platform::paths::private_temp());
  make_package(package, 2u << 20, 0, 2u << 20);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::_exit(child_with_small_staging(package, pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // The members together need the conversation's 2 MiB and the manifest;
  // the tmpfs has at most 1 MiB.
  const auto first = said.substr(0, said.find('\n'));
  std::uint64_t needed = 0, free = 0;
  char folder[4096] = {};
  ASSERT_EQ(std::sscanf(first.c_str(), "the package needs %lu bytes in %4095s which has %lu free", &needed, folder, &free), 3)
      << said;
  EXPECT_GT(needed, std::uint64_t(2u << 20)) << said;
  EXPECT_LE(free, std::uint64_t(1u << 20)) << said;
  // Nothing was made in the staging folder, nothing written to it.
  EXPECT_EQ(said.substr(said.find('\n') + 1), "entries 0, used blocks 0") << said;
}

}  // namespace
