// Boost.JSON in its header-only form, compiled once here: no extra shared library to load at
// start-up.
#include <boost/json/src.hpp>
