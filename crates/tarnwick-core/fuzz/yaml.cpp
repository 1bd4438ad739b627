// The YAML reader on any text, as plug-ins' front matter and agents' config
// files reach it: no crash, no hang, and however many aliases a document
// unfolds to, the reader stops at its bound.

#include <tarnwick_core/yaml/yaml.hpp>

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"

namespace yaml = tarnwick_core::yaml;

namespace {

std::size_t count(const yaml::Node& node) {
  std::size_t n = 1;
  for (const yaml::Node& item : node.items) n += count(item);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = yaml::parse(text)) {
    if (count(*doc) > yaml::NODE_LIMIT) fuzz_support::fault("yaml", "the document unfolds past the node bound", text);
    (void)yaml::find(*doc, "hooks");
  }
  if (auto matter = yaml::front_matter(text)) {
    if (matter->size() > text.size()) fuzz_support::fault("yaml", "the front matter is longer than the text", text);
    (void)yaml::parse(*matter);
  }
  return 0;
}
