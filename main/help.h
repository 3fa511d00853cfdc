// What vt says about itself and about one of the app's tools. Values in, values out: nothing
// here writes or exits.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

namespace vt {

/// vt's own help, which needs no app: the usage line with `me`, the listing words, the
/// environment variables, the socket `path` in use, the exit statuses and where to read more.
std::string helpText(std::string_view me, std::string_view path);

/// The tool named `name` in `tools` (the `tools` array of a `tools/list` result; may be null);
/// null when there is none.
const boost::json::object* toolNamed(const boost::json::array* tools, std::string_view name);

/// The message line for a tool `name` that `tools` (the app's, as toolNamed takes them) lacks:
/// that the app has no such tool, and which of its tools' names it may be a slip for.
std::string unknownToolLine(std::string_view name, const boost::json::array& tools);

/// The help for `tool` (an element of the `tools` array): its name and title, its description,
/// its usage line with `me` as its input schema has it (the main argument as <key> when the
/// schema requires it, [key] when not, [key=value ...] when other arguments follow), and one line
/// for each argument of the schema (type, required or not, the bare word, allowed values,
/// default, description), nested ones as lines of their own. A long key, and the keys it is
/// nested in, are shortened with a "…": the output is linear in the schema.
std::string toolHelp(std::string_view me, const boost::json::object& tool);

}  // namespace vt
