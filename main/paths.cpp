/*
 * Works on path text alone and never asks the file system, so links and ".." stay as written. The
 * bundle rules build on the plain ones: the executable's name is the last component less ".app",
 * so "/A/X.app/" gives "/A/X.app/Contents/MacOS/X".
 */
#include "paths.h"

namespace vt {

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The root keeps its only slash: "/" and "a" give "/a", not "//a".
  if (out != "/") out += '/';
  out += name;
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::optional<std::string> bundleBaseName(std::string_view path) {
  constexpr std::string_view suffix = ".app";
  std::string name = lastPathComponent(path);
  // A bare ".app" gives none rather than an empty name.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  name.resize(name.size() - suffix.size());
  return name;
}

std::optional<std::string> bundleExecutable(std::string_view path) {
  auto name = bundleBaseName(path);
  if (!name) return std::nullopt;
  return joinPath(joinPath(joinPath(path, "Contents"), "MacOS"), *name);
}

}  // namespace vt
