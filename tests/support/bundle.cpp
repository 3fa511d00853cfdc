#include "support/bundle.h"

#include <fstream>

namespace vt::test {

namespace fs = std::filesystem;

void placeApp(const fs::path& file, AppKind kind) {
  if (kind == AppKind::binary) {
    fs::copy_file(FAKE_APP, file);
    return;
  }
  std::ofstream(file) << "#!/bin/sh\n"
                      << "printf %s \"$0\" >\"$FAKE_APP_RECORD.script\"\n"
                      << "exec '" << FAKE_APP << "'\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string makeBundle(const TempDir& dir, bool withApp, AppKind kind) {
  fs::path macos = fs::path(dir.path) / "Vantorel.app/Contents/MacOS";
  fs::create_directories(macos);
  fs::copy_file(vtExecutable(), macos / "vt");
  if (withApp) placeApp(macos / "Vantorel", kind);
  return (macos / "vt").string();
}

}  // namespace vt::test
