// Path text rules shared by the start-up, the launch and the picture path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// `folder` and `name` joined with exactly one "/" between them.
std::string joinPath(std::string_view folder, std::string_view name);

/// The last component of `path` ("/opt/tools/vt" -> "vt", "a/b/" -> "b"); empty for "".
std::string lastPathComponent(std::string_view path);

/// `path` without its last component, the way a file URL drops it: "/a/b" -> "/a",
/// "/a" -> "/", "a" -> ".".
std::string parentPath(std::string_view path);

/// The name of the app bundle at `path` less its ".app" ("/A/Vantorel.app" -> "Vantorel"), which
/// is also its executable's name; none when the last component is not a bundle's name: one that
/// ends in ".app" with something before it.
std::optional<std::string> bundleBaseName(std::string_view path);

/// The executable that starting the bundle at `path` runs: Contents/MacOS/<its base name>; none
/// when `path` is not named as a bundle.
std::optional<std::string> bundleExecutable(std::string_view path);

}  // namespace vt
