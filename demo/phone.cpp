/*
 * Keeps a simulated phone as plain state (a stack of pages, field texts, switches, chats, notes)
 * and derives everything visible from it. screenOf builds a fresh Screen on each call: describe
 * fills in the items of the page on top of the stack and layout places them, so no stored screen
 * has to follow a change. An item carries an action, which act turns into a change of state;
 * typeText, pressKey, moveList and turnPhoto change it too, and report through say or fail. The
 * stack needs the home page at its bottom: newPhone puts it there, and goHome and openApp cut back
 * to it.
 */
#include "phone.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "phone_data.h"

namespace vt {

namespace {

constexpr int statusBarHeight = 24;
constexpr int titleBarHeight = 48;
constexpr int rowHeight = 56;
// moveList counts a grid row as 3 items, so the two must agree.
constexpr int gridColumns = 3;
constexpr int gridCellHeight = 120;
// However long a session runs, the phone's state stays small.
constexpr std::size_t longestField = 4096;
constexpr std::size_t mostMessages = 200;  // per conversation; older ones scroll away for good
// Limits new notes only; with 100 of them, an existing one can still be edited and saved.
constexpr std::size_t mostNotes = 100;

Item make(ItemKind kind, std::string label, std::string detail = {}, Action action = {}) {
  Item item;
  item.kind = kind;
  item.label = std::move(label);
  item.detail = std::move(detail);
  item.action = std::move(action);
  return item;
}

// The label is also the key in phone.switches, so settings and alarm times share one map. A key
// that is missing shows as off.
Item toggle(const Phone& phone, const std::string& label, std::string detail = {}) {
  Item item = make(ItemKind::toggle, label, std::move(detail), {Verb::toggle, label});
  auto found = phone.switches.find(label);
  item.on = found != phone.switches.end() && found->second;
  return item;
}

// What the field `id` holds; empty when nothing was typed into it.
std::string fieldText(const Phone& phone, const std::string& id) {
  auto found = phone.fields.find(id);
  return found == phone.fields.end() ? std::string() : found->second;
}

// The text goes into `detail` and the id into the action, where typeText picks it up when nothing
// is focused. `on` means focused here, not switched on.
Item field(const Phone& phone, std::string label, const std::string& id) {
  Item item = make(ItemKind::field, std::move(label), fieldText(phone, id), {Verb::focus, id});
  item.on = phone.focus == id;
  return item;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Points into phone.chats, so it holds only until that list changes. Null for a contact with no
// conversation yet.
const Chat* findChat(const Phone& phone, const std::string& with) {
  for (const auto& chat : phone.chats)
    if (chat.with == with) return &chat;
  return nullptr;
}

// What each page shows, in the order of the table below. A page without a title in the table
// names the screen after what it shows.

void showHome(const Phone& phone, const Page&, Screen& screen) {
  // A search at the foot of the home screen, as phones have, narrows the apps shown.
  std::string wanted = lowered(fieldText(phone, "home/search"));
  // An empty search is found at the start of every name, so it leaves all the apps.
  for (const auto& app : demoApps())
    if (lowered(app.name).find(wanted) != std::string::npos) {
      Item item =
          make(ItemKind::icon, std::string(app.name), {}, {Verb::open, std::string(app.name)});
      item.color = app.color;
      screen.list.push_back(item);
    }
  screen.bottom.push_back(field(phone, "Search", "home/search"));
}

void showSettings(const Phone& phone, const Page&, Screen& screen) {
  for (auto label : settingsSwitches()) {
    std::string detail;
    // at throws for a missing key; newPhone sets "Wi-Fi" on every phone it makes.
    if (label == "Wi-Fi" && phone.switches.at("Wi-Fi")) detail = "DemoNet";
    screen.list.push_back(toggle(phone, std::string(label), detail));
  }
  for (const auto& info : infoPages())
    screen.list.push_back(make(ItemKind::row, std::string(info.title), std::string(info.summary),
                               {Verb::page, std::string(info.title)}));
}

// One page name serves all the information pages; the argument picks one by its title.
void showInfo(const Phone&, const Page& page, Screen& screen) {
  screen.title = page.arg;
  for (const auto& info : infoPages())
    if (info.title == page.arg)
      for (const auto& [label, value] : info.lines)
        screen.list.push_back(make(ItemKind::label, std::string(label), std::string(value)));
}

// Keeps the order of phone.chats, in which sendMessage puts the latest conversation first. The
// preview is the last message.
void showMessages(const Phone& phone, const Page&, Screen& screen) {
  for (const auto& chat : phone.chats)
    screen.list.push_back(make(ItemKind::row, chat.with,
                               chat.messages.empty() ? "" : chat.messages.back().text,
                               {Verb::chat, chat.with}));
}

// A contact without a conversation gets an empty list but can still be written to. The name is
// part of the field's id, so each conversation keeps a draft of its own.
void showChat(const Phone& phone, const Page& page, Screen& screen) {
  screen.title = page.arg;
  if (const Chat* chat = findChat(phone, page.arg))
    for (const auto& message : chat->messages)
      screen.list.push_back(make(ItemKind::bubble, message.text, message.from));
  screen.bottom.push_back(field(phone, "Message", "chat/" + page.arg));
  screen.bottom.push_back(make(ItemKind::button, "Send", {}, {Verb::send, {}}));
}

// goHome and openApp erase the text of home/search but not of this field, so they leave the
// contacts narrowed for the next visit.
void showContacts(const Phone& phone, const Page&, Screen& screen) {
  screen.top.push_back(field(phone, "Search", "contacts/search"));
  std::string wanted = lowered(fieldText(phone, "contacts/search"));
  for (const auto& contact : demoContacts())
    if (lowered(contact.name).find(wanted) != std::string::npos)
      screen.list.push_back(make(ItemKind::row, std::string(contact.name),
                                 std::string(contact.phone),
                                 {Verb::contact, std::string(contact.name)}));
}

void showContact(const Phone&, const Page& page, Screen& screen) {
  screen.title = page.arg;
  for (const auto& contact : demoContacts())
    if (contact.name == page.arg) {
      screen.list.push_back(make(ItemKind::label, "Mobile", std::string(contact.phone)));
      screen.list.push_back(make(ItemKind::label, "Email", std::string(contact.email)));
    }
  // The chat is pushed over this page, so going back from it returns to the contact.
  screen.list.push_back(make(ItemKind::button, "Send Message", {}, {Verb::chat, page.arg}));
}

void showNotes(const Phone& phone, const Page&, Screen& screen) {
  // A note action's argument is either "new" or an index into phone.notes in decimal, which act
  // and saveNote turn back into a number.
  screen.top.push_back(make(ItemKind::button, "New Note", {}, {Verb::note, "new"}));
  for (std::size_t i = 0; i < phone.notes.size(); ++i)
    screen.list.push_back(make(ItemKind::row, phone.notes[i].title, firstLine(phone.notes[i].body),
                               {Verb::note, std::to_string(i)}));
}

void showNote(const Phone& phone, const Page& page, Screen& screen) {
  screen.title = page.arg == "new" ? "New Note" : "Edit Note";
  // Every note is edited through these same two fields; act fills them when a note is opened.
  screen.top.push_back(field(phone, "Title", "note/title"));
  screen.top.push_back(field(phone, "Body", "note/body"));
  screen.bottom.push_back(make(ItemKind::button, "Save", {}, {Verb::saveNote, {}}));
}

void showClock(const Phone& phone, const Page&, Screen& screen) {
  // Needs screen.time, which screenOf sets before it calls describe.
  screen.top.push_back(make(ItemKind::label, "Time", screen.time));
  for (const auto& alarm : demoAlarms())
    screen.list.push_back(toggle(phone, std::string(alarm.time), std::string(alarm.name)));
}

void showPhotos(const Phone&, const Page&, Screen& screen) {
  const auto& photos = demoPhotos();
  for (std::size_t i = 0; i < photos.size(); ++i) {
    Item item =
        make(ItemKind::photo, std::string(photos[i].name), {}, {Verb::photo, std::to_string(i)});
    item.color = photos[i].color;
    screen.list.push_back(item);
  }
}

void showPhoto(const Phone&, const Page& page, Screen& screen) {
  const auto& photos = demoPhotos();
  // The remainder keeps the index inside the list, which must not be empty. turnPhoto already
  // stops at both ends, so for its indexes this changes nothing.
  std::size_t index = static_cast<std::size_t>(std::stoi(page.arg)) % photos.size();
  screen.title = std::string(photos[index].name);
  Item picture = make(ItemKind::photo, std::string(photos[index].name));
  picture.color = photos[index].color;
  // layout keeps a height set beforehand for items in `top` only; in `list` and `bottom` it would
  // be overwritten.
  picture.height = 360;
  screen.top.push_back(picture);
  screen.list.push_back(make(ItemKind::label, "Photo",
                             std::to_string(index + 1) + " of " + std::to_string(photos.size())));
  screen.list.push_back(make(ItemKind::label, "Swipe left or right for more"));
}

// A page as the navigation stack names it: the app it belongs to, its title (empty: `show`
// gives it), whether its list is a grid of icons or photos, and what it shows.
struct PageDefinition {
  // Matched against Page::name in describe, so the `page` of each app that openApp opens must be
  // one of these names.
  std::string_view name;
  std::string_view app;
  std::string_view title;
  bool grid;
  void (*show)(const Phone& phone, const Page& page, Screen& screen);
};

// The pages: where openApp, act and the keys lead, and what each one shows.
constexpr PageDefinition pageDefinitions[] = {
    {"home", "Home", "Home", true, showHome},
    {"settings", "Settings", "Settings", false, showSettings},
    {"info", "Settings", "", false, showInfo},  // Battery, Storage, About
    {"messages", "Messages", "Messages", false, showMessages},
    {"chat", "Messages", "", false, showChat},
    {"contacts", "Contacts", "Contacts", false, showContacts},
    {"contact", "Contacts", "", false, showContact},
    {"notes", "Notes", "Notes", false, showNotes},
    {"note", "Notes", "", false, showNote},
    {"clock", "Clock", "Clock", false, showClock},
    {"photos", "Photos", "Photos", true, showPhotos},
    {"photo", "Photos", "", false, showPhoto},
};

// Fills in the contents of `screen` for the page on top of the stack.
void describe(const Phone& phone, const Page& page, Screen& screen) {
  // Describes the pages' order, not the stack's size; goBack checks the size itself.
  screen.canGoBack = page.name != "home";  // every other page lies over another
  // A name that is not in the table leaves the screen without app, title and items.
  for (const auto& definition : pageDefinitions)
    if (definition.name == page.name) {
      screen.app = definition.app;
      screen.title = definition.title;
      screen.grid = definition.grid;
      // Comes after the title is set, so that a page with an empty one in the table can put its
      // own there.
      definition.show(phone, page, screen);
    }
}

// Places every item; list items outside the scrolled window stay invisible.
void layout(Screen& screen) {
  // Top items stack downwards from below the two bars (24 + 48 = 72), bottom items upwards from
  // the foot, and the list gets what is left between them.
  int y = statusBarHeight + titleBarHeight;
  for (auto& item : screen.top) {
    item.height = item.height > 0 ? item.height : rowHeight;
    item.x = 0;
    item.y = y;
    item.width = screenWidth;
    item.visible = true;
    y += item.height;
  }
  int bottomY = screenHeight;
  // Goes backwards so that the last item ends at the foot: in a chat, Send is lowest and the
  // Message field lies above it.
  for (auto it = screen.bottom.rbegin(); it != screen.bottom.rend(); ++it) {
    it->height = rowHeight;
    bottomY -= rowHeight;
    it->x = 0;
    it->y = bottomY;
    it->width = screenWidth;
    it->visible = true;
  }
  int area = std::max(0, bottomY - y);
  int count = static_cast<int>(screen.list.size());
  int step = screen.grid ? gridColumns : 1;
  // Rows that fit only in part don't count: an area of 600 holds 600 / 56 = 10 rows, or 3 * (600 /
  // 120) = 15 grid cells. At least one row counts as fitting even in no space, so a list can still
  // be scrolled through.
  screen.listCapacity = screen.grid ? gridColumns * std::max(1, area / gridCellHeight)
                                    : std::max(1, area / rowHeight);
  // The furthest scroll still fills the window; grids scroll by whole rows.
  int maxScroll = std::max(0, count - screen.listCapacity);
  // Rounds up to whole rows, or the last items of a grid could not be reached: 20 items with room
  // for 15 give 5, and (5 + 2) / 3 * 3 = 6.
  maxScroll = (maxScroll + step - 1) / step * step;
  // Also makes sense of a scroll far past the end, such as the 1 << 20 that chats use for "the
  // newest": it becomes maxScroll. In a grid, a scroll of 4 becomes 3, the start of its row.
  screen.scroll = std::clamp(screen.scroll, 0, maxScroll) / step * step;
  for (int i = 0; i < count; ++i) {
    Item& item = screen.list[static_cast<std::size_t>(i)];
    // The place within the window; negative for items scrolled away above it.
    int slot = i - screen.scroll;
    item.visible = slot >= 0 && slot < screen.listCapacity;
    // Hidden items get no position or size here, so check `visible` before using those.
    if (!item.visible) continue;
    if (screen.grid) {
      item.width = screenWidth / gridColumns;
      item.height = gridCellHeight;
      // Read from left to right: slot 4 goes to column 4 % 3 = 1 and, below, to row 4 / 3 = 1.
      item.x = slot % gridColumns * item.width;
      item.y = y + slot / gridColumns * gridCellHeight;
    } else {
      item.x = 0;
      item.y = y + slot * rowHeight;
      item.width = screenWidth;
      item.height = rowHeight;
    }
  }
}

// What `label` and `detail` hold depends on the kind: in a bubble the label is the message and the
// detail its sender.
std::string itemText(const Item& item) {
  switch (item.kind) {
    case ItemKind::label:
      return item.detail.empty() ? item.label : item.label + ": " + item.detail;
    case ItemKind::button:
      return "[" + item.label + "]";
    case ItemKind::toggle:
      return item.label + ": " + (item.on ? "On" : "Off") +
             (item.detail.empty() ? "" : " (" + item.detail + ")");
    case ItemKind::field:
      return item.label +
             " field: " + (item.detail.empty() ? "(empty)" : "\u201c" + item.detail + "\u201d") +
             (item.on ? " (focused)" : "");
    case ItemKind::row:
      return item.detail.empty() ? item.label : item.label + " \u2014 " + item.detail;
    case ItemKind::icon:
      return item.label + " (app)";
    case ItemKind::photo:
      return "Photo: " + item.label;
    case ItemKind::bubble:
      return item.detail + ": " + item.label;
  }
  return item.label;
}

// Names a field from its id alone, for messages. Whatever is not recognised is called Body, so a
// field with a new id needs a line here.
std::string fieldName(std::string_view id) {
  if (id.starts_with("chat/")) return "Message";
  if (id == "contacts/search" || id == "home/search") return "Search";
  if (id == "note/title") return "Title";
  return "Body";
}

// How many items a search field leaves on the screen, for the message after a search.
std::string matches(const Phone& phone) {
  // Counts the whole list, hidden items included, on a screen built from the current text. Call it
  // after the text has changed and while the search is still focused, since the focus decides
  // between "1 app matches." and "3 contacts match."
  std::size_t count = screenOf(phone).list.size();
  std::string what = phone.focus == "home/search" ? "app" : "contact";
  return std::to_string(count) + " " + what + (count == 1 ? " matches." : "s match.");
}

void push(Phone& phone, Page page) {
  // The focus belongs to the page being covered. A caller that wants a field of the new page
  // focused must set it after this.
  phone.focus.clear();
  phone.pages.push_back(std::move(page));
}

// Expects a chat page on top of the stack, whose argument is the contact's name.
ToolOutcome sendMessage(Phone& phone) {
  const std::string with = phone.pages.back().arg;
  std::string& draft = phone.fields["chat/" + with];
  if (draft.empty()) return fail("The Message field is empty; type a message first.");
  auto chat = std::find_if(phone.chats.begin(), phone.chats.end(),
                           [&](const Chat& c) { return c.with == with; });
  // The first message to a contact starts the conversation at the end; the rotation below then
  // brings it to the front as it does an older one, and the others keep their order.
  if (chat == phone.chats.end()) chat = phone.chats.insert(phone.chats.end(), Chat{with, {}});
  // The conversation moves to the top of Messages, as the latest one.
  std::rotate(phone.chats.begin(), chat, chat + 1);
  const std::string reply = "Got it, thanks!";
  // Taken from the front, because after the rotation `chat` still marks the old place, where
  // another conversation may now be.
  auto& messages = phone.chats.front().messages;
  messages.push_back({"Me", draft});
  messages.push_back({with, reply});
  // Each sending adds two messages, so 200 become 202 and the oldest two go.
  if (messages.size() > mostMessages)
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - mostMessages));
  // Must be built before the draft is cleared, since it quotes it.
  ToolOutcome outcome = say("Sent " + quoted(draft) + " to " + with + ". " + with + " replied " +
                            quoted(reply) + ".");
  draft.clear();
  phone.pages.back().scroll = 1 << 20;  // the newest messages in view
  return outcome;
}

// Where this refuses, the page and both fields stay as they are, so nothing typed is lost.
ToolOutcome saveNote(Phone& phone) {
  Note note{phone.fields["note/title"], phone.fields["note/body"]};
  if (note.title.empty()) return fail("Give the note a title first: tap Title and type one.");
  // Refers into the top page, so its last use must come before pop_back.
  const std::string& which = phone.pages.back().arg;
  if (which == "new") {
    if (phone.notes.size() >= mostNotes) return fail("Notes is full; edit a note instead.");
    // The newest note goes first, which moves every other index up by one; showNotes writes the
    // new indexes when the list is next shown.
    phone.notes.insert(phone.notes.begin(), note);
  } else {
    phone.notes[std::stoul(which)] = note;
  }
  phone.pages.pop_back();
  phone.focus.clear();
  return say("Saved the note " + quoted(note.title) + ".");
}

}  // namespace

Phone newPhone() {
  Phone phone;
  phone.pages.push_back({"home", "", 0});
  // Every settings switch gets a key. screenOf reads "Airplane Mode" with at, which throws when it
  // is missing, so settingsSwitches must include that name.
  for (auto label : settingsSwitches()) phone.switches[std::string(label)] = false;
  for (auto label : {"Wi-Fi", "Mobile Data", "Location"}) phone.switches[label] = true;
  for (const auto& alarm : demoAlarms()) phone.switches[std::string(alarm.time)] = alarm.on;
  phone.chats = {
      {"Alice Archer",
       {{"Alice Archer", "Are we still on for lunch?"},
        {"Me", "Yes, 12:30"},
        {"Alice Archer", "See you at the usual place"}}},
      {"Ben Brooks", {{"Me", "Thanks for the book!"}, {"Ben Brooks", "Any time"}}},
      {"Carol Chen", {{"Carol Chen", "The photos are up"}}},
  };
  phone.notes = {{"Shopping list", "Milk\nEggs\nBread"},
                 {"Ideas", "A demo phone that vt can drive"},
                 {"Books to read", "Something with dragons"}};
  return phone;
}

Screen screenOf(const Phone& phone) {
  Screen screen;
  screen.dark = phone.switches.count("Dark Mode") != 0 && phone.switches.at("Dark Mode");
  screen.wifi = phone.switches.at("Wi-Fi");
  screen.airplane = phone.switches.at("Airplane Mode");
  char time[16];
  // `minutes` counts from midnight and wraps after a day: 605 gives 10:05, and 1500 gives 1:00.
  std::snprintf(time, sizeof time, "%d:%02d", phone.minutes / 60 % 24, phone.minutes % 60);
  screen.time = time;
  const Page& page = phone.pages.back();
  describe(phone, page, screen);
  // layout must see the page's scroll, and brings it into range in the screen only. The page keeps
  // what was asked for until moveList stores the corrected value.
  screen.scroll = page.scroll;
  layout(screen);
  return screen;
}

// Lists `screens` windows' worth of items from the scroll position on, at least one.
std::string screenText(const Screen& screen, int screens) {
  std::string out = screen.title + "\n";
  for (const auto& item : screen.top) out += itemText(item) + "\n";
  int count = static_cast<int>(screen.list.size());
  // With 40 items, scroll 10, room for 8 and two screens, this is 26: items 10 to 25 are listed,
  // with 10 more above and 14 more below.
  int end = std::min(count, screen.scroll + screen.listCapacity * std::max(1, screens));
  if (screen.scroll > 0) out += "(" + std::to_string(screen.scroll) + " more above)\n";
  for (int i = screen.scroll; i < end; ++i)
    out += itemText(screen.list[static_cast<std::size_t>(i)]) + "\n";
  if (end < count) out += "(" + std::to_string(count - end) + " more below)\n";
  if (count == 0 && screen.top.empty()) out += "(nothing here yet)\n";
  for (const auto& item : screen.bottom) out += itemText(item) + "\n";
  // Drops the last newline; the title's line means there is always one.
  out.pop_back();
  return out;
}

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through, so searches tell É
// from é.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string quoted(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : std::string(separator)) + word;
  return out;
}

ToolOutcome say(std::string text) { return {{std::move(text)}}; }

// The phone may already have changed when this is returned: typeText, for one, can have moved the
// focus.
ToolOutcome fail(std::string text) {
  ToolOutcome outcome{{std::move(text)}};
  outcome.isError = true;
  return outcome;
}

// Compares whole names, ignoring ASCII case. Null when there is no such app, which callers must
// check unless the name came from demoApps.
const AppEntry* findApp(std::string_view name) {
  for (const auto& app : demoApps())
    if (lowered(app.name) == lowered(name)) return &app;
  return nullptr;
}

ToolOutcome goHome(Phone& phone) {
  // Drops every page but home. Drafts live in `fields`, not in the pages, so they survive.
  phone.pages.resize(1);
  phone.pages[0].scroll = 0;
  phone.focus.clear();
  phone.fields.erase("home/search");
  return say("Went to the home screen.");
}

ToolOutcome goBack(Phone& phone) {
  // Keeps the home page from being popped, since screenOf needs a page on the stack.
  if (phone.pages.size() == 1) return say("Already on the home screen.");
  phone.pages.pop_back();
  phone.focus.clear();
  return say("Went back to " + screenOf(phone).title + ".");
}

ToolOutcome openApp(Phone& phone, const AppEntry& app) {
  // The app lies directly over home whatever was open before, so going back from it leads home and
  // not to the previous app. Unlike goHome, this keeps the home page's scroll.
  phone.pages.resize(1);
  phone.fields.erase("home/search");
  push(phone, {std::string(app.page), "", 0});
  return say("Opened " + std::string(app.name) + ".");
}

ToolOutcome act(Phone& phone, const Item& item) {
  // Refers into the item, which holds its own copy of the text, so changes to the phone below
  // don't disturb it.
  const std::string& what = item.action.what;
  switch (item.action.verb) {
    case Verb::open:
      // Never null for an item of the home screen, whose names come from the list that findApp
      // searches.
      return openApp(phone, *findApp(what));
    case Verb::toggle: {
      // A switch not in the map yet is created as off, so its first tap turns it on.
      bool on = !phone.switches[what];
      phone.switches[what] = on;
      std::string text = what + " is now " + (on ? "on" : "off");
      // Turning airplane mode off again doesn't bring the three back; they stay off until each is
      // switched on.
      if (what == "Airplane Mode" && on) {
        for (auto radio : {"Wi-Fi", "Bluetooth", "Mobile Data"}) phone.switches[radio] = false;
        text += "; Wi-Fi, Bluetooth and Mobile Data are off";
      } else if (on && (what == "Wi-Fi" || what == "Bluetooth" || what == "Mobile Data")) {
        // Switching one radio on ends airplane mode but leaves the other two off.
        phone.switches["Airplane Mode"] = false;
      }
      return say(text + ".");
    }
    case Verb::page:
      push(phone, {"info", what, 0});
      return say("Opened " + what + ".");
    case Verb::chat:
      push(phone, {"chat", what, 1 << 20});
      return say("Opened the conversation with " + what + ".");
    case Verb::contact:
      push(phone, {"contact", what, 0});
      return say("Opened " + what + ".");
    case Verb::note: {
      bool isNew = what == "new";
      const Note blank;
      // Refers into phone.notes, which push leaves alone, so it is still good for the copies
      // below.
      const Note& note = isNew ? blank : phone.notes[std::stoul(what)];
      push(phone, {"note", what, 0});
      // Replaces what the shared fields held, so unsaved text from a note left earlier is dropped
      // here.
      phone.fields["note/title"] = note.title;
      phone.fields["note/body"] = note.body;
      // Has to follow push, which clears the focus.
      if (isNew) phone.focus = "note/title";
      return say(isNew ? "New note: the Title field is focused."
                       : "Opened the note " + quoted(note.title) + ".");
    }
    case Verb::photo:
      push(phone, {"photo", what, 0});
      return say("Opened the photo " + item.label + ".");
    case Verb::focus:
      phone.focus = what;
      return say("The " + item.label + " field is focused; type to fill it.");
    case Verb::send:
      return sendMessage(phone);
    case Verb::saveNote:
      return saveNote(phone);
    case Verb::none:
      break;
  }
  return say("Tapped " + quoted(item.label) + "; nothing happens there.");
}

ToolOutcome typeText(Phone& phone, const std::string& text) {
  Screen screen = screenOf(phone);
  if (phone.focus.empty()) {
    // These point into `screen`, a copy that stays unchanged while the phone's focus moves.
    std::vector<const Item*> fields;
    for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
      for (const auto& item : *items)
        if (item.kind == ItemKind::field) fields.push_back(&item);
    // Guesses a target only when there is exactly one: a chat has just its Message field, but a
    // note has Title and Body, so there the caller must tap first.
    if (fields.size() != 1) {
      std::vector<std::string> names;
      names.reserve(fields.size());
      for (const auto* item : fields) names.push_back(item->label);
      return fail(names.empty()
                      ? "There is no text field on the " + screen.title + " screen."
                      : "No text field is focused; tap one first: " + joined(names) + ".");
    }
    // One field on the screen: it is the obvious target.
    phone.focus = fields.front()->action.what;
  }
  std::string& content = phone.fields[phone.focus];
  // Refuses the whole text rather than cutting it: with 4000 bytes in the field, 96 more fit and
  // 97 do not.
  if (content.size() + text.size() > longestField)
    return fail("The " + fieldName(phone.focus) + " field takes at most " +
                std::to_string(longestField) + " bytes.");
  content += text;
  ToolOutcome outcome =
      say("Typed " + quoted(text) + " into the " + fieldName(phone.focus) + " field.");
  // Counted after the text was added, so the number is for the new search.
  if (phone.focus.ends_with("/search")) outcome.texts.front() += " " + matches(phone);
  return outcome;
}

ToolOutcome pressKey(Phone& phone, std::string_view key) {
  std::string name = lowered(key);
  if (name == "home") return goHome(phone);
  if (name == "back") return goBack(phone);
  if (name == "enter" || name == "return") {
    if (phone.focus.empty()) return say("Nothing is focused; enter does nothing here.");
    if (phone.focus.starts_with("chat/")) return sendMessage(phone);
    if (phone.focus == "note/title") {
      phone.focus = "note/body";
      return say("The Body field is focused.");
    }
    if (phone.focus == "note/body") {
      std::string& body = phone.fields["note/body"];
      if (body.size() >= longestField) return fail("The Body field is full.");
      body += "\n";
      return say("New line in the Body field.");
    }
    // Only the search fields are left at this point. The count reads the focus, so it must come
    // before the focus is cleared.
    std::string result = "Search done: " + matches(phone);
    phone.focus.clear();
    return say(result);
  }
  if (name == "delete" || name == "backspace") {
    if (phone.focus.empty()) return say("Nothing is focused; delete does nothing here.");
    std::string& text = phone.fields[phone.focus];
    // Drop the whole last character, continuation bytes included.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.pop_back();
    // Removes the byte the loop stopped at, an ASCII character or the lead byte of a longer one:
    // of é (C3 A9) the loop took A9 and this takes C3.
    if (!text.empty()) text.pop_back();
    return say("Deleted a character from the " + fieldName(phone.focus) + " field.");
  }
  return fail("Unknown key " + quoted(key) + ". Keys: home, back, enter, delete.");
}

ToolOutcome moveList(Phone& phone, bool later) {
  Page& page = phone.pages.back();
  Screen before = screenOf(phone);
  // Moves by a window less one row, so that a row stays in view: 9 of 10 rows, or 12 of 15 grid
  // cells. It is never less than one row.
  int step = std::max(before.grid ? 3 : 1, before.listCapacity - (before.grid ? 3 : 1));
  // Starts from the corrected scroll; the page's own may still be 1 << 20 in a chat, and stepping
  // up from that would show no change.
  page.scroll = before.scroll + (later ? step : -step);
  Screen after = screenOf(phone);
  // Stores the value that layout brought into range, so the page doesn't keep a position past
  // either end.
  page.scroll = after.scroll;
  if (after.scroll == before.scroll)
    return say(static_cast<int>(before.list.size()) <= before.listCapacity
                   ? "Nothing to scroll on this screen."
               : later ? "Already at the end of the list."
                       : "Already at the top of the list.");
  // The list has items here, since an empty one cannot have scrolled. With 40 items, scroll 9 and
  // room for 10, the last one shown is 18.
  int last = std::min(static_cast<int>(after.list.size()), after.scroll + after.listCapacity) - 1;
  return say(std::string("Scrolled ") + (later ? "down" : "up") + ": now showing " +
             after.list[static_cast<std::size_t>(after.scroll)].label + " to " +
             after.list[static_cast<std::size_t>(last)].label + ".");
}

ToolOutcome turnPhoto(Phone& phone, bool next) {
  Page& page = phone.pages.back();
  if (page.name != "photo") return say("Nothing moves sideways on this screen.");
  int index = std::stoi(page.arg) + (next ? 1 : -1);
  int count = static_cast<int>(demoPhotos().size());
  // Stops at both ends instead of going round.
  if (index < 0 || index >= count)
    return say(next ? "This is the last photo." : "This is the first photo.");
  // Changes the page in place rather than pushing another, so going back leads to the page below
  // the photo, however many were turned.
  page.arg = std::to_string(index);
  return say("Showing " + std::string(demoPhotos()[static_cast<std::size_t>(index)].name) + ".");
}

}  // namespace vt
