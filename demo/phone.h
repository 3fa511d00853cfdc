// The simulated phone of the demo app: its state, what its screen shows, and the tools that act
// on it. Everything here is pure: a tool call takes the phone and its arguments and returns the
// outcome; sleeping, locking and drawing happen in the server and the renderer.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

/// Size of the phone's screen in points; the picture has one pixel per point.
inline constexpr int screenWidth = 360;
inline constexpr int screenHeight = 640;

/// One page on the navigation stack: which page ("home", "settings", "chat", ...), what it
/// shows (a contact's name, a photo's number) and how far its list is scrolled.
struct Page {
  std::string name;
  std::string arg;
  int scroll = 0;
};

struct ChatMessage {
  std::string from;  // "Me" or the contact's name
  std::string text;
};

struct Chat {
  std::string with;
  std::vector<ChatMessage> messages;
};

struct Note {
  std::string title;
  std::string body;
};

struct Phone {
  std::vector<Page> pages;               // home at the bottom, never empty
  std::map<std::string, bool> switches;  // Settings toggles and alarms, by label
  std::vector<Chat> chats;               // most recent first
  std::vector<Note> notes;
  std::map<std::string, std::string> fields;  // text field contents, by field id
  std::string focus;                          // the focused field's id; empty when none
  int minutes = 10 * 60 + 8;                  // time of day shown, set by the caller
};

enum class ItemKind { label, button, toggle, field, row, icon, photo, bubble };

/// One thing on the screen. `label` is what tap, find and wait match; a tap does `action`.
struct Item {
  ItemKind kind = ItemKind::label;
  std::string label;
  std::string detail;    // a row's subtitle, a label's value, a bubble's sender, a field's text
  bool on = false;       // a toggle's state; a field's focus
  std::string action;    // "open:Settings", "toggle:Wi-Fi", "focus:note.title", ...
  int color = 0;         // an icon's or photo's colour, 0xRRGGBB
  bool visible = false;  // set by the layout; false for list items scrolled out of view
  int x = 0, y = 0, width = 0, height = 0;
};

/// What the phone shows: fixed items under the title bar, a scrolling list, fixed items at the
/// bottom. Items are laid out in screen points.
struct Screen {
  std::string app;  // "Home" or the app in front
  std::string title;
  bool canGoBack = false;
  bool dark = false;
  bool wifi = false;
  bool airplane = false;
  std::string time;   // "10:08"
  bool grid = false;  // the list is a grid of icons or photos
  std::vector<Item> top, list, bottom;
  int scroll = 0;        // index of the first list item in view
  int listCapacity = 0;  // how many list items (grid cells) fit at once
};

/// What a tool call did. `retryWithin` > 0: the awaited state is not there yet; call again
/// until that many seconds have passed, then answer with this outcome.
struct ToolOutcome {
  std::vector<std::string> texts;
  bool isError = false;
  bool picture = false;     // attach a picture of the screen after the texts
  double pauseSeconds = 0;  // wait this long before answering
  double retryWithin = 0;
};

/// A phone fresh out of the box: the home screen, a few chats, contacts, notes and alarms.
Phone newPhone();

/// The screen that `phone` shows now, laid out.
Screen screenOf(const Phone& phone);

/// The screen's text as read_page gives it: the title, then one line per item in view, then
/// `screens` - 1 further screenfuls of the list.
std::string screenText(const Screen& screen, int screens = 1);

/// The tools for tools/list: name, description and inputSchema of each.
boost::json::array toolList();

/// Runs tool `name` on `phone` with `arguments`. Unknown tools and bad arguments give an
/// outcome with isError and a text that says why.
ToolOutcome callTool(Phone& phone, std::string_view name, const boost::json::object& arguments);

}  // namespace vt
