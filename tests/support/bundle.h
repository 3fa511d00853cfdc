// Test support: temporary app bundles holding a copy of the built vt and the stand-in app
// (fake_app), which records its start in FAKE_APP_RECORD.start.
#pragma once

#include <filesystem>
#include <string>

#include "support/peer.h"

namespace vt::test {

/// What the app's executable is: the stand-in itself, or a "#!/bin/sh" script that notes the
/// name it was run by in <FAKE_APP_RECORD>.script and then becomes the stand-in.
enum class AppKind { binary, script };

/// Puts an app of `kind` at `file`.
void placeApp(const std::filesystem::path& file, AppKind kind);

/// Makes <dir>/Vantorel.app/Contents/MacOS/vt, and beside it the app "Vantorel" when `withApp`;
/// gives vt's path.
std::string makeBundle(const TempDir& dir, bool withApp = true, AppKind kind = AppKind::binary);

}  // namespace vt::test
