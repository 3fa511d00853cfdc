// The simulated phone of the demo app: its state, what its screen shows, and what it does when
// it is tapped, typed on, pressed or moved. Everything here is pure: an action takes the phone
// and returns the outcome; sleeping, locking and drawing happen in the server and the renderer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct AppEntry;  // phone_data.h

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

/// What a tap on an item does (see act); none: nothing.
enum class Verb { none, open, toggle, page, chat, contact, note, photo, focus, send, saveNote };

/// A tap's verb and what it acts on: an app's name, a switch's label, a Settings page's title,
/// a contact's name, a note's number or "new", a photo's number, a field's id.
struct Action {
  Verb verb = Verb::none;
  std::string what;
};

/// One thing on the screen. `label` is what tap, find and wait match; a tap does `action`.
struct Item {
  ItemKind kind = ItemKind::label;
  std::string label;
  std::string detail;    // a row's subtitle, a label's value, a bubble's sender, a field's text
  bool on = false;       // a toggle's state; a field's focus
  Action action;         // {Verb::open, "Settings"}, {Verb::focus, "note/title"}, ...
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

/// `text` with A-Z in lower case; labels, names and keys are compared this way.
std::string lowered(std::string_view text);

/// `text` in curly quotes, as the phone's messages quote what the caller gave.
std::string quoted(std::string_view text);

/// `words` with `separator` between them.
std::string joined(const std::vector<std::string>& words, std::string_view separator = ", ");

/// An outcome with the one text `text`: a success, or (fail) an error.
ToolOutcome say(std::string text);
ToolOutcome fail(std::string text);

/// The app named `name` (ignoring case); none when there is no such app.
const AppEntry* findApp(std::string_view name);

// What the phone does. Each changes `phone` and says what happened, or fails and says why.

/// The home screen, with the app search cleared.
ToolOutcome goHome(Phone& phone);
/// The page below the top one; already home: nothing changes.
ToolOutcome goBack(Phone& phone);
/// `app` in front, on its first page.
ToolOutcome openApp(Phone& phone, const AppEntry& app);
/// What tapping `item` of the screen in front does.
ToolOutcome act(Phone& phone, const Item& item);
/// Types `text` into the focused field, or into the one field on the screen when none is.
ToolOutcome typeText(Phone& phone, const std::string& text);
/// Presses `key` (home, back, enter or return, delete or backspace, in any case).
ToolOutcome pressKey(Phone& phone, std::string_view key);
/// Moves the list to later items, or earlier ones; says so when it is already at its end.
ToolOutcome moveList(Phone& phone, bool later);
/// Shows the next photo in the viewer, or the previous one; elsewhere nothing moves.
ToolOutcome turnPhoto(Phone& phone, bool next);

}  // namespace vt
