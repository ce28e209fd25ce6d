// The dashboard's page, script and style, embedded in the binary by embed.cmake.
#pragma once

#include <string_view>

namespace quorvel::station::dashboard {

struct Asset {
  std::string_view path;  // as requested: "/" for the page, "/dashboard.js", ...
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The file served under `path`, or nullptr.
const Asset* FindAsset(std::string_view path);

}  // namespace quorvel::station::dashboard
