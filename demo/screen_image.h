// Pictures of the phone's screen: drawn with Cairo, encoded as JPEG with libjpeg.
#pragma once

#include <string>

#include "phone.h"

namespace vt {

/// A JPEG picture of `screen`, screenWidth by screenHeight pixels; empty if drawing failed.
std::string screenJpeg(const Screen& screen);

}  // namespace vt
