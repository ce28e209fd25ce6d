// Component location port: where the component lives.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// The component's folder gives the settings file and the default log folder.
class ComponentLocation {
 public:
  ComponentLocation() = default;
  ComponentLocation(const ComponentLocation&) = delete;
  ComponentLocation& operator=(const ComponentLocation&) = delete;
  virtual ~ComponentLocation() = default;

  // The component's folder. Never fails.
  virtual std::filesystem::path Folder() const = 0;
  // The component's file name without extension: "OX_Quorvel". Never fails.
  virtual std::string BaseName() const { return "OX_Quorvel"; }
};

}  // namespace quorvel
