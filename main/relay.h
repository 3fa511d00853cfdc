// Relay mode: vt as an agent's stdio MCP server, copying bytes both ways unchanged.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>

namespace vt {

/// The "vantorel/client" notification naming the agent (`client`) and its phone (empty
/// when `phone` is none); texts made valid UTF-8.
boost::json::object announcement(const std::string& client,
                                 const std::optional<std::string>& phone);

/// Copies `from` to `to` in chunks of up to 64 KiB, each written out whole before the next
/// read; a non-blocking end is waited for, not taken as an end. Returns at the first end of
/// input, read error or failed write.
void copyStream(int from, int to);

/// Announces the agent when VT_CLIENT is set, then relays standard input to `fd` and `fd` to
/// standard output until either side ends; then ends the process with status 0.
[[noreturn]] void runRelay(int fd);

}  // namespace vt
