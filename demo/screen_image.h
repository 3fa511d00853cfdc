// Pictures of the phone's screen: drawn with Cairo, encoded as JPEG with libjpeg.
#pragma once

#include <string>
#include <string_view>

#include "phone.h"

namespace vt {

/// A JPEG picture of `screen`, screenWidth by screenHeight pixels; empty if drawing failed.
std::string screenJpeg(const Screen& screen);

/// `bytes` in standard base64 with "=" padding.
std::string base64(std::string_view bytes);

}  // namespace vt
