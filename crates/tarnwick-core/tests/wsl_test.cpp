/*
 * Runs a table of paths through to_linux: drive paths land under /mnt, paths in the named distro's
 * share start at its root, and other forms give no result.
 */
#include <gtest/gtest.h>

#include <tarnwick_core/agent/wsl.hpp>

using tarnwick_core::wsl::to_linux;

TEST(Wsl, Table) {
  struct Case {
    std::string path, distro;
    std::optional<std::string> want;
  };
  // The distro is compared without regard to case, also beyond ASCII, but in full: Ubuntu does not
  // match Ubuntu-22.04. C:x gives nothing because no backslash follows the colon.
  const Case cases[] = {
      {"d:\\Work\\Repo", "Ubuntu", "/mnt/d/Work/Repo"},
      {"D:", "x", "/mnt/d"},
      {"D:\\", "x", "/mnt/d"},
      {"\\\\?\\C:\\x", "x", "/mnt/c/x"},
      {"\\\\?\\unc\\wsl$\\Debian\\srv", "Debian", "/srv"},
      {"\\\\WSL$\\Ubuntu\\tmp", "Ubuntu-22.04", std::nullopt},
      {"\\\\WSL$\\Ubuntu\\tmp", "UBUNTU", "/tmp"},
      {"\\\\wsl.localhost\\Ubuntu", "ubuntu", "/"},
      {"\\\\wsl$\\Ubuntu\\home\\me", "ubuntu", "/home/me"},
      {"C:/x", "x", std::nullopt},
      {"C:x", "x", std::nullopt},
      {"/home/me", "x", std::nullopt},
      {"", "x", std::nullopt},
      {"\\\\server\\share\\x", "x", std::nullopt},
      {"C:\\\xff", "x", std::nullopt},
      {"\\\\wsl$\\ÁRBOL\\x", "árbol", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_linux(c.path, c.distro), c.want) << c.path;
}
