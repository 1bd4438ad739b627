#pragma once
// Pemma's user defaults: one JSON object in $XDG_CONFIG_HOME/Pemma/defaults.json
// (the Mac's per-program defaults domain). Values are booleans, numbers,
// strings, arrays, dictionaries and data ({"$data":"<base64>"}). Every set is
// written through at once, atomically and owner-only; the change notice is
// posted to the main queue, never run inside the assignment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <platform/base64.hpp>

namespace pemma {

class MainQueue;

/// Base64 (standard alphabet, padded) of `bytes`, as "$data" values and
/// services' headers hold it.
inline std::string base64Encode(std::string_view bytes) { return platform::base64::encode(bytes); }
/// The bytes of a base64 text; none when it is not valid base64.
inline std::optional<std::string> base64Decode(std::string_view text) { return platform::base64::decode(text); }

class Defaults {
 public:
  /// Reads `file`; a missing file is an empty store. A file that does not
  /// parse as one JSON object is renamed aside ("defaults.corrupt-<time>.json")
  /// and logged, so the first write never overwrites it; the
  /// built-in defaults then apply.
  Defaults(std::filesystem::path file, MainQueue& queue);
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  /// "$XDG_CONFIG_HOME/Pemma/defaults.json".
  static std::filesystem::path standardPath();
  /// The process's store on the standard path and the main queue.
  static Defaults& shared();

  /// The value when the key holds that kind; another kind counts as absent.
  std::optional<bool> boolValue(std::string_view key) const;
  /// Any number (integers count).
  std::optional<double> doubleValue(std::string_view key) const;
  /// An integral number only.
  std::optional<std::int64_t> integerValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  /// The bytes of a data value.
  std::optional<std::string> dataValue(std::string_view key) const;
  /// Any stored value as JSON (arrays and dictionaries); none when absent.
  std::optional<nlohmann::json> value(std::string_view key) const;

  void setBool(std::string_view key, bool value);
  void setDouble(std::string_view key, double value);
  void setInteger(std::string_view key, std::int64_t value);
  void setString(std::string_view key, std::string_view value);
  void setData(std::string_view key, std::string_view bytes);
  void setValue(std::string_view key, const nlohmann::json& value);
  void remove(std::string_view key);

  /// Runs `fn` on the main queue after changes (several changes made in one
  /// turn give one call).
  void onChange(std::function<void()> fn);

  /// Where an unreadable file was moved at load, if it was.
  const std::optional<std::filesystem::path>& setAside() const { return setAside_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void save();
  void noteChange();

  std::filesystem::path path_;
  MainQueue& queue_;
  std::unique_ptr<nlohmann::json> values_;
  std::optional<std::filesystem::path> setAside_;
  bool writable_ = true;  ///< false when an unreadable file could not be moved aside
  bool noticePending_ = false;
  std::vector<std::function<void()>> observers_;
};

}  // namespace pemma
