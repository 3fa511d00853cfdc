// JSON as vt writes it: compact, valid UTF-8, numbers that read back exactly.
#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace vt {

/// Appends `value` to `out` as compact JSON. Texts come out as valid UTF-8 with every control
/// character escaped; whole numbers up to 2^53 as plain integers; other numbers in their
/// shortest round-trip form; a number that is not finite (it has no JSON form) as null.
void appendJson(std::string& out, const boost::json::value& value);

}  // namespace vt
