#pragma once
// A certificate authority made for one test and a server certificate it
// signed for the real host names a service uses (ca.pem, cert.pem and
// key.pem in the folder): the client trusts the authority through the
// service's CA-file setting, so addresses, Host and SNI stay the real ones.

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/process.hpp>

namespace pemma_test {

inline bool runOpenssl(std::vector<std::string> args, const std::filesystem::path& cwd, std::string* out = nullptr) {
  platform::process::Command c;
  c.argv = {"openssl"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = cwd;
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  if (out && r) *out = r->out;
  return r && r->ok();
}

/// ca.pem (named `authority`) and cert.pem/key.pem for `hosts` in `dir`,
/// valid two days; false when openssl could not make them.
inline bool makeTestAuthority(const std::filesystem::path& dir, const std::vector<std::string>& hosts,
                              const std::string& authority) {
  if (hosts.empty()) return false;
  std::string names;
  // An address (127.0.0.1) is named as one; anything else as a host name.
  for (const auto& h : hosts)
    names += (names.empty() ? "" : ",") + std::string(!h.empty() && std::isdigit((unsigned char)h[0]) ? "IP:" : "DNS:") + h;
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n";
  return runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=" + authority},
                    dir) &&
         runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem",
                     "-out", "server.csr", "-subj", "/CN=" + hosts.front()},
                    dir) &&
         runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "cert.pem", "-days", "2", "-extfile", "ext.cnf"},
                    dir);
}

}  // namespace pemma_test
