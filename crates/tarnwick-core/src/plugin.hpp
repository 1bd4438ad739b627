#pragma once
// Plug-in records shared by the plug-in subsystem. Here: the file map of a
// plug-in folder and its folder hash, the key under which an approval is
// stored ("plugins_trust" of a project or of the settings).

#include <map>
#include <string>
#include <string_view>

namespace tarnwick_core::plugin {

/// Relative path ("hooks/hooks.json", no leading "/") to full content, in
/// byte order of the paths. Only regular files are entries.
using FileMap = std::map<std::string, std::string>;

/// SHA-256 over, per entry in map order: path, 0x00, decimal content length,
/// 0x00, content; as 64 lower-case hexadecimal digits.
auto folder_hash(const FileMap& files) -> std::string;

/// Whether a plug-in is approved: the trust map holds exactly this hash under its name.
bool approved(const std::map<std::string, std::string>& trust, std::string_view name, std::string_view hash);

}  // namespace tarnwick_core::plugin
