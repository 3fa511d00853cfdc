/*
 * Decodes a JPEG held in memory into RGB rows with libjpeg. Fatal errors leave the library by
 * longjmp and land in one clean-up branch of decodeJpeg, which then gives no picture.
 */
#include "support/jpeg.h"

// libjpeg's header uses FILE and size_t without declaring them.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>

namespace vt::test {
namespace {

// manager must stay first: error_exit gets a pointer to it and casts that to the whole struct.
struct DecodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

}  // namespace

std::optional<Picture> decodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info;
  DecodeError error;
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's default handler would end the process.
  error.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<DecodeError*>(common->err)->jump, 1);
  };
  error.manager.output_message = [](j_common_ptr) {};
  // Held by a pointer set before setjmp, so it is still valid after a jump, which runs no
  // destructors.
  Picture* picture = new Picture;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    delete picture;
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Must follow jpeg_read_header, which sets the default, and precede jpeg_start_decompress.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture->width = static_cast<int>(info.output_width);
  picture->height = static_cast<int>(info.output_height);
  picture->components = info.output_components;
  picture->pixels.resize(static_cast<std::size_t>(picture->width) * picture->height * 3);
  while (info.output_scanline < info.output_height) {
    // In a picture 10 wide, row 2 starts at byte 60.
    JSAMPROW row =
        &picture->pixels[static_cast<std::size_t>(info.output_scanline) * picture->width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  Picture out = std::move(*picture);
  delete picture;
  return out;
}

}  // namespace vt::test
