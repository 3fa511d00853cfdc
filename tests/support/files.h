// Test support: small file helpers shared by the tests.
#pragma once

#include <string>

namespace vt::test {

/// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

/// True when something (a link included) exists at `path`.
bool exists(const std::string& path);

}  // namespace vt::test
