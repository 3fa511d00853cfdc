// Where vt's JSON values take their memory: long texts (pictures) come straight from the system
// on large pages, the rest from the heap.
#pragma once

#include <boost/json/storage_ptr.hpp>

namespace vt {

/// The memory of every value the reader builds, for the life of the process.
boost::json::storage_ptr textMemory();

}  // namespace vt
