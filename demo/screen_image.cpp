/*
 * Turns a laid-out `Screen` into a JPEG, held in a string. `screenJpeg` paints the screen onto a
 * Cairo surface under a process-wide lock, repacks the pixels as RGB bytes and hands them to
 * libjpeg. Painting runs from back to front: page colour, visible items, scroll bar, then the
 * status and title bars over whatever reached the top. Positions come from the layout in `Item`,
 * and the drawing helpers pass on the current font, colour and path through the shared `cairo_t`,
 * so each sets what it needs before it draws.
 */
#include "screen_image.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vt {

namespace {

// The colours of one appearance, as 0xRRGGBB. Both themes below are filled by position, so a new
// field must take the same place in each.
struct Theme {
  int page, panel, text, secondary, accent, separator, control, bubble;
};

constexpr Theme lightTheme{0xf2f2f7, 0xffffff, 0x000000, 0x8e8e93,
                           0x007aff, 0xd1d1d6, 0xe9e9ea, 0xe5e5ea};
constexpr Theme darkTheme{0x000000, 0x1c1c1e, 0xffffff, 0x8e8e93,
                          0x0a84ff, 0x38383a, 0x39393d, 0x3a3a3c};

enum class Align { left, center, right };

// Splits 0xRRGGBB into the 0 to 1 channels Cairo expects: 0x007aff gives 0, 122/255 and 1. The
// shift binds tighter than the `&`, so each channel is moved down before it is masked.
void setColor(cairo_t* cr, int rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0,
                        (rgb & 0xff) / 255.0, alpha);
}

// Scales each channel and rounds down: 0x4fc3f7 at 0.55 turns 79, 195, 247 into 43, 107, 135,
// which is 0x2b6b87. `factor` must stay within 0 to 1, or a channel could pass 255 and spill into
// its neighbour.
int darker(int rgb, double factor) {
  auto part = [&](int shift) { return static_cast<int>((rgb >> shift & 0xff) * factor) << shift; };
  return part(16) | part(8) | part(0);
}

// Only builds the path; the caller fills or strokes it. Starting a new sub-path keeps Cairo from
// drawing a line from the current point, such as the end of earlier text, to the first corner.
// Cairo joins the four arcs with the straight sides. `r` should be at most half the shorter side.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The advance in the font and size now selected on `cr`, so callers must set both before
// measuring. Unlike the ink width, it counts trailing spaces.
double textWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Shortens `text` with an ellipsis until it fits `maxWidth`, never splitting a UTF-8 sequence.
std::string fitted(cairo_t* cr, std::string text, double maxWidth) {
  if (textWidth(cr, text) <= maxWidth) return text;
  while (!text.empty()) {
    text.pop_back();
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.pop_back();
    if (!text.empty()) text.pop_back();
    // The ellipsis is measured along with the text, so the result fits as a whole.
    if (textWidth(cr, text + "\u2026") <= maxWidth) return text + "\u2026";
  }
  // Reached with an empty string, when not even the ellipsis alone fits.
  return text;
}

// Draws one line of text with its baseline at `y`; newlines show as spaces.
void drawText(cairo_t* cr, std::string text, double x, double y, double size, int color,
              Align align = Align::left, bool bold = false, double maxWidth = screenWidth) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  // Fitting needs the font set above, and alignment needs the width of the shortened text, so this
  // order matters. `x` is the left edge, centre or right edge of the text, depending on `align`.
  text = fitted(cr, text, maxWidth);
  double width = textWidth(cr, text);
  if (align == Align::center) x -= width / 2;
  if (align == Align::right) x -= width;
  // The colour, like the font, stays set on `cr` afterwards; a caller that draws a shape next must
  // choose its colour again.
  setColor(cr, color);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

void drawStatusBar(cairo_t* cr, const Screen& screen, const Theme& theme) {
  drawText(cr, screen.time, 18, 17, 13, theme.text, Align::left, true);
  // Battery, then Wi-Fi arcs or the airplane mark, from the right.
  setColor(cr, theme.text);
  cairo_set_line_width(cr, 1);
  // The half-point offsets centre the 1-point outline on pixel middles, so it covers whole pixels
  // instead of blurring over two.
  roundedRect(cr, screenWidth - 40.5, 7.5, 24, 11, 3);
  cairo_stroke(cr);
  // The charge is fixed at 82% of the 19-point interior, about 15.6 points, to match the Battery
  // page in phone_data.h.
  cairo_rectangle(cr, screenWidth - 38, 10, 19 * 0.82, 6);
  cairo_fill(cr);
  cairo_rectangle(cr, screenWidth - 16, 11, 2, 4);
  cairo_fill(cr);
  // Airplane mode wins: with both flags on, only its mark is shown, and with neither the space
  // stays blank.
  if (screen.airplane) {
    drawText(cr, "\u2708", screenWidth - 50, 18, 14, theme.text, Align::right);
  } else if (screen.wifi) {
    cairo_set_line_width(cr, 1.8);
    for (int i = 1; i <= 3; ++i) {
      // Quarter circles of radius 3.5, 7 and 10.5 around one centre. Cairo's y axis points down,
      // so the negative angles open upwards. Stroking inside the loop clears the path; otherwise
      // lines would join the arcs.
      cairo_arc(cr, screenWidth - 58, 18, i * 3.5, -3 * M_PI / 4, -M_PI / 4);
      cairo_stroke(cr);
    }
  }
}

void drawTitleBar(cairo_t* cr, const Screen& screen, const Theme& theme) {
  if (screen.canGoBack) drawText(cr, "\u2039 Back", 12, 54, 17, theme.accent);
  // Centred on 180 and at most 200 wide, the title stays between 80 and 280, clear of the Back
  // label at the left.
  drawText(cr, screen.title, screenWidth / 2.0, 54, 17, theme.text, Align::center, true, 200);
  setColor(cr, theme.separator);
  cairo_rectangle(cr, 0, 71.5, screenWidth, 0.5);
  cairo_fill(cr);
}

// Paints a landscape from one colour: a gradient sky, a pale sun and a dark ridge. Everything is
// placed by fractions of `w` and `h`, so the same picture serves both thumbnail and viewer.
void drawPhotoArt(cairo_t* cr, double x, double y, double w, double h, int color) {
  // Gradient points are in the same coordinates as the drawing, not relative to the rectangle,
  // hence `x` and `y` here.
  cairo_pattern_t* sky = cairo_pattern_create_linear(x, y, x, y + h);
  auto stop = [&](double at, int rgb) {
    cairo_pattern_add_color_stop_rgb(sky, at, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0,
                                     (rgb & 0xff) / 255.0);
  };
  stop(0, color);
  stop(1, darker(color, 0.55));
  cairo_rectangle(cr, x, y, w, h);
  cairo_set_source(cr, sky);
  cairo_fill(cr);
  cairo_pattern_destroy(sky);
  setColor(cr, 0xfff3b0, 0.9);
  cairo_arc(cr, x + w * 0.72, y + h * 0.3, h * 0.12, 0, 2 * M_PI);
  cairo_fill(cr);
  setColor(cr, darker(color, 0.35), 0.8);
  cairo_move_to(cr, x, y + h);
  cairo_line_to(cr, x + w * 0.3, y + h * 0.55);
  cairo_line_to(cr, x + w * 0.55, y + h * 0.8);
  cairo_line_to(cr, x + w * 0.75, y + h * 0.6);
  cairo_line_to(cr, x + w, y + h);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// A 51 by 31 pill; the radius is half its height, so the ends are semicircles. The knob's centre
// sits 15.5 from either end (51 - 15.5 = 35.5 when on), and its 13.5 radius leaves a 2-point rim.
void drawSwitch(cairo_t* cr, double x, double y, bool on, const Theme& theme) {
  setColor(cr, on ? 0x34c759 : theme.control);
  roundedRect(cr, x, y, 51, 31, 15.5);
  cairo_fill(cr);
  setColor(cr, 0xffffff);
  cairo_arc(cr, on ? x + 35.5 : x + 15.5, y + 15.5, 13.5, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Works in two stages. Icons, photos and bubbles stand directly on the page and return from the
// first switch; the other kinds get a panel with a separator line, and the second switch draws
// their contents on it.
void drawItem(cairo_t* cr, const Item& item, const Theme& theme) {
  const double x = item.x, y = item.y, w = item.width, h = item.height;
  const double middle = y + h / 2;
  switch (item.kind) {
    case ItemKind::icon: {
      double side = 64, left = x + (w - side) / 2, top = y + 14;
      setColor(cr, item.color);
      roundedRect(cr, left, top, side, side, 14);
      cairo_fill(cr);
      // Takes the first byte, so an app's name has to begin with an ASCII character.
      drawText(cr, item.label.substr(0, 1), left + side / 2, top + 43, 30, 0xffffff, Align::center,
               true);
      drawText(cr, item.label, x + w / 2, top + side + 20, 13, theme.text, Align::center);
      return;
    }
    case ItemKind::photo:
      // Height alone tells the viewer from a grid cell, so a layout change that makes cells taller
      // than 200 would drop their inset and caption.
      if (h > 200) {  // the photo viewer
        drawPhotoArt(cr, x, y, w, h, item.color);
        return;
      }
      drawPhotoArt(cr, x + 8, y + 8, w - 16, h - 36, item.color);
      drawText(cr, item.label, x + w / 2, y + h - 10, 13, theme.text, Align::center);
      return;
    case ItemKind::bubble: {
      bool mine = item.detail == "Me";
      // The font must match the one `drawText` uses below, or the bubble would not fit its text.
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 15);
      // The 28 is 14 points of padding on each side. Text 100 wide gets a bubble of 128; text 300
      // wide is held to 260, and `drawText` then shortens it to 232.
      double width = std::min(textWidth(cr, item.label) + 28, 260.0);
      double left = mine ? x + w - width - 12 : x + 12;
      setColor(cr, mine ? theme.accent : theme.bubble);
      roundedRect(cr, left, y + 8, width, h - 16, 18);
      cairo_fill(cr);
      drawText(cr, item.label, left + 14, middle + 5, 15, mine ? 0xffffff : theme.text, Align::left,
               false, width - 28);
      return;
    }
    default:
      break;
  }
  setColor(cr, theme.panel);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  setColor(cr, theme.separator);
  cairo_rectangle(cr, x + 16, y + h - 0.5, w - 16, 0.5);
  cairo_fill(cr);
  switch (item.kind) {
    case ItemKind::label: {
      // The label takes the row's width, less what its value needs on the right.
      double value = 0;
      if (!item.detail.empty()) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 16);
        // Capped at the same 170 that limits the value below, plus a 16-point gap. In a row 360
        // wide, a value of 100 reserves 116 and leaves the label 360 - 32 - 116 = 212.
        value = std::min(textWidth(cr, item.detail), 170.0) + 16;
      }
      drawText(cr, item.label, x + 16, middle + 6, 16, theme.text, Align::left, false,
               w - 32 - value);
      drawText(cr, item.detail, x + w - 16, middle + 6, 16, theme.secondary, Align::right, false,
               170);
      break;
    }
    case ItemKind::button:
      drawText(cr, item.label, x + w / 2, middle + 6, 17, theme.accent, Align::center, true);
      break;
    case ItemKind::toggle:
      if (item.detail.empty()) {
        drawText(cr, item.label, x + 16, middle + 6, 16, theme.text, Align::left, false, 260);
      } else {
        drawText(cr, item.label, x + 16, middle - 2, 16, theme.text, Align::left, false, 260);
        drawText(cr, item.detail, x + 16, middle + 16, 12, theme.secondary);
      }
      // 67 is the switch's width of 51 plus a 16-point margin, and 15.5 is half its height.
      drawSwitch(cr, x + w - 67, middle - 15.5, item.on, theme);
      break;
    case ItemKind::row:
      drawText(cr, item.label, x + 16, middle - 2, 16, theme.text, Align::left, true, 300);
      drawText(cr, item.detail, x + 16, middle + 17, 13, theme.secondary, Align::left, false, 300);
      drawText(cr, "\u203a", x + w - 16, middle + 7, 22, theme.secondary, Align::right);
      break;
    case ItemKind::field: {
      setColor(cr, theme.bubble);
      roundedRect(cr, x + 12, y + 8, w - 24, h - 16, 10);
      cairo_fill(cr);
      if (item.on) {
        setColor(cr, theme.accent);
        cairo_set_line_width(cr, 2);
        roundedRect(cr, x + 12, y + 8, w - 24, h - 16, 10);
        cairo_stroke(cr);
      }
      bool empty = item.detail.empty();
      // An empty field shows its label as a placeholder in the secondary colour.
      drawText(cr, empty ? item.label : item.detail, x + 24, middle + 6, 16,
               empty ? theme.secondary : theme.text, Align::left, false, w - 56);
      if (item.on) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 16);
        // The caret follows the text, but no further than the width the text may take: in a field
        // item 360 wide it stops at 329, inside the box that ends at 348. With only the
        // placeholder showing, it stands at the start.
        double caret = x + 25 + (empty ? 0 : std::min(textWidth(cr, item.detail), w - 56));
        setColor(cr, theme.accent);
        cairo_rectangle(cr, caret, middle - 11, 2, 22);
        cairo_fill(cr);
      }
      break;
    }
    default:
      break;
  }
}

void draw(cairo_t* cr, const Screen& screen) {
  const Theme& theme = screen.dark ? darkTheme : lightTheme;
  setColor(cr, theme.page);
  cairo_paint(cr);
  for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
    for (const auto& item : *items)
      if (item.visible) drawItem(cr, item, theme);
  // A list longer than its window gets a scroll bar that shows where the window is.
  int count = static_cast<int>(screen.list.size());
  if (count > screen.listCapacity && count > 0) {
    // The track lies between the fixed items: from the lowest edge of the top ones, or the title
    // bar, to the highest edge of the bottom ones, with 4 points spare at each end.
    double top = 72, bottom = screenHeight;
    for (const auto& item : screen.top) top = std::max(top, double(item.y + item.height));
    for (const auto& item : screen.bottom) bottom = std::min(bottom, double(item.y));
    double span = bottom - top - 8;
    setColor(cr, theme.secondary, 0.7);
    // Position and length are shares of the item count. With no fixed items the span is 560, so 16
    // items with 8 fitting and `scroll` at 4 give a bar 280 long that starts 140 down the track.
    // `span` is a double, so the divisions keep their fractions.
    roundedRect(cr, screenWidth - 6, top + 4 + span * screen.scroll / count, 3,
                span * screen.listCapacity / count, 1.5);
    cairo_fill(cr);
  }
  // The bars go last, over anything the list drew near them.
  setColor(cr, theme.page);
  cairo_rectangle(cr, 0, 0, screenWidth, 72);
  cairo_fill(cr);
  drawStatusBar(cr, screen, theme);
  drawTitleBar(cr, screen, theme);
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, which
// `onJpegError` casts to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. libjpeg does not expect this
// call to return, so it jumps back into `encodeJpeg`.
[[noreturn]] void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Encodes packed RGB rows as JPEG; empty on failure. Holds no objects with destructors across
// the setjmp, so the jump back on a libjpeg error skips nothing.
std::string encodeJpeg(const unsigned char* rgb, int width, int height) {
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.manager);
  // Set after `jpeg_std_error`, which fills in the default handlers and would overwrite it.
  error.manager.error_exit = onJpegError;
  // Returns 0 when first called and 1 after the jump. It comes before the first compressor call,
  // so an error in any of them has somewhere to land.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output and grows it as needed. `buffer` and `size` are final only after
  // `jpeg_finish_compress`, and the caller must free the memory.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Derives its settings from the input colour space, so that has to be set first; the quality
  // comes after, as this call would reset it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg advances `next_scanline` itself as rows are written. Rows are packed without
    // padding: at width 360, row 2 starts at byte 2160. The cast is needed because the API takes a
    // non-const pointer, though it only reads the row.
    auto row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info.next_scanline) * 3 *
                                              static_cast<std::size_t>(width));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

std::string screenJpeg(const Screen& screen) {
  // Cairo recycles its objects between threads through lock-free pools, and fontconfig keeps
  // process-wide caches; one picture at a time keeps them out of each other's way, at a cost of
  // a few milliseconds to a client that looks while another one does.
  static std::mutex drawing;
  std::lock_guard lock(drawing);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, screenWidth, screenHeight);
  // Cairo reports failure through a status on the object it returns, never a null pointer, so even
  // a failed surface is destroyed. The caller gets an empty string, as it does when encoding
  // fails.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr, screen);
  cairo_destroy(cr);
  // Completes any pending drawing, so the pixels read directly below are up to date.
  cairo_surface_flush(surface);
  // Cairo keeps each pixel as a native 32-bit 0x00RRGGBB; libjpeg wants packed RGB bytes.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(screenWidth) * screenHeight * 3);
  for (int row = 0; row < screenHeight; ++row)
    for (int column = 0; column < screenWidth; ++column) {
      std::uint32_t pixel;
      // Rows are stepped by the stride Cairo reports, since it may pad them beyond 4 bytes a
      // pixel.
      const auto offset = static_cast<std::ptrdiff_t>(row) * stride + std::ptrdiff_t{column} * 4;
      std::memcpy(&pixel, data + offset, 4);
      unsigned char* out = &rgb[(static_cast<std::size_t>(row) * screenWidth + column) * 3];
      // Shifting the whole value, rather than picking bytes from memory, gives the same result on
      // either byte order: 0x004fc3f7 becomes 4f, c3, f7.
      out[0] = static_cast<unsigned char>(pixel >> 16);
      out[1] = static_cast<unsigned char>(pixel >> 8);
      out[2] = static_cast<unsigned char>(pixel);
    }
  cairo_surface_destroy(surface);
  return encodeJpeg(rgb.data(), screenWidth, screenHeight);
}

}  // namespace vt
