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
constexpr int gridColumns = 3;
constexpr int gridCellHeight = 120;

Item make(ItemKind kind, std::string label, std::string detail = {}, std::string action = {}) {
  Item item;
  item.kind = kind;
  item.label = std::move(label);
  item.detail = std::move(detail);
  item.action = std::move(action);
  return item;
}

Item toggle(const Phone& phone, const std::string& label, std::string detail = {}) {
  Item item = make(ItemKind::toggle, label, std::move(detail), "toggle:" + label);
  auto found = phone.switches.find(label);
  item.on = found != phone.switches.end() && found->second;
  return item;
}

Item field(const Phone& phone, std::string label, const std::string& id) {
  auto found = phone.fields.find(id);
  Item item = make(ItemKind::field, std::move(label),
                   found == phone.fields.end() ? std::string() : found->second, "focus:" + id);
  item.on = phone.focus == id;
  return item;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const Chat* findChat(const Phone& phone, const std::string& with) {
  for (const auto& chat : phone.chats)
    if (chat.with == with) return &chat;
  return nullptr;
}

// Fills in the contents of `screen` for the page on top of the stack.
void describe(const Phone& phone, const Page& page, Screen& screen) {
  const std::string& name = page.name;
  if (name == "home") {
    screen.app = "Home";
    screen.title = "Home";
    screen.grid = true;
    for (const auto& app : demoApps())
      screen.list.push_back([&] {
        Item item =
            make(ItemKind::icon, std::string(app.name), {}, "open:" + std::string(app.name));
        item.color = app.color;
        return item;
      }());
    return;
  }
  screen.canGoBack = true;
  if (name == "settings") {
    screen.app = screen.title = "Settings";
    for (auto label : settingsSwitches()) {
      std::string detail;
      if (label == "Wi-Fi" && phone.switches.at("Wi-Fi")) detail = "DemoNet";
      screen.list.push_back(toggle(phone, std::string(label), detail));
    }
    for (const auto& info : infoPages())
      screen.list.push_back(make(ItemKind::row, std::string(info.title), std::string(info.summary),
                                 "page:" + std::string(info.title)));
  } else if (name == "info") {
    screen.app = "Settings";
    screen.title = page.arg;
    for (const auto& info : infoPages())
      if (info.title == page.arg)
        for (const auto& [label, value] : info.lines)
          screen.list.push_back(make(ItemKind::label, std::string(label), std::string(value)));
  } else if (name == "messages") {
    screen.app = screen.title = "Messages";
    for (const auto& chat : phone.chats)
      screen.list.push_back(make(ItemKind::row, chat.with,
                                 chat.messages.empty() ? "" : chat.messages.back().text,
                                 "chat:" + chat.with));
  } else if (name == "chat") {
    screen.app = "Messages";
    screen.title = page.arg;
    if (const Chat* chat = findChat(phone, page.arg))
      for (const auto& message : chat->messages)
        screen.list.push_back(make(ItemKind::bubble, message.text, message.from));
    screen.bottom.push_back(field(phone, "Message", "chat/" + page.arg));
    screen.bottom.push_back(make(ItemKind::button, "Send", {}, "send"));
  } else if (name == "contacts") {
    screen.app = screen.title = "Contacts";
    screen.top.push_back(field(phone, "Search", "contacts/search"));
    auto search = phone.fields.find("contacts/search");
    std::string wanted = search == phone.fields.end() ? "" : lowered(search->second);
    for (const auto& contact : demoContacts())
      if (lowered(contact.name).find(wanted) != std::string::npos)
        screen.list.push_back(make(ItemKind::row, std::string(contact.name),
                                   std::string(contact.phone),
                                   "contact:" + std::string(contact.name)));
  } else if (name == "contact") {
    screen.app = "Contacts";
    screen.title = page.arg;
    for (const auto& contact : demoContacts())
      if (contact.name == page.arg) {
        screen.list.push_back(make(ItemKind::label, "Mobile", std::string(contact.phone)));
        screen.list.push_back(make(ItemKind::label, "Email", std::string(contact.email)));
      }
    screen.list.push_back(make(ItemKind::button, "Send Message", {}, "chat:" + page.arg));
  } else if (name == "notes") {
    screen.app = screen.title = "Notes";
    screen.top.push_back(make(ItemKind::button, "New Note", {}, "note:new"));
    for (std::size_t i = 0; i < phone.notes.size(); ++i)
      screen.list.push_back(make(ItemKind::row, phone.notes[i].title,
                                 firstLine(phone.notes[i].body), "note:" + std::to_string(i)));
  } else if (name == "note") {
    screen.app = "Notes";
    screen.title = page.arg == "new" ? "New Note" : "Edit Note";
    screen.top.push_back(field(phone, "Title", "note/title"));
    screen.top.push_back(field(phone, "Body", "note/body"));
    screen.bottom.push_back(make(ItemKind::button, "Save", {}, "save-note"));
  } else if (name == "clock") {
    screen.app = screen.title = "Clock";
    screen.top.push_back(make(ItemKind::label, "Time", screen.time));
    for (const auto& alarm : demoAlarms())
      screen.list.push_back(toggle(phone, std::string(alarm.time), std::string(alarm.name)));
  } else if (name == "photos") {
    screen.app = screen.title = "Photos";
    screen.grid = true;
    const auto& photos = demoPhotos();
    for (std::size_t i = 0; i < photos.size(); ++i) {
      Item item =
          make(ItemKind::photo, std::string(photos[i].name), {}, "photo:" + std::to_string(i));
      item.color = photos[i].color;
      screen.list.push_back(item);
    }
  } else if (name == "photo") {
    const auto& photos = demoPhotos();
    std::size_t index = static_cast<std::size_t>(std::stoi(page.arg)) % photos.size();
    screen.app = "Photos";
    screen.title = std::string(photos[index].name);
    Item picture = make(ItemKind::photo, std::string(photos[index].name));
    picture.color = photos[index].color;
    picture.height = 360;
    screen.top.push_back(picture);
    screen.list.push_back(make(ItemKind::label, "Photo",
                               std::to_string(index + 1) + " of " + std::to_string(photos.size())));
    screen.list.push_back(make(ItemKind::label, "Swipe left or right for more"));
  }
}

// Places every item; list items outside the scrolled window stay invisible.
void layout(Screen& screen) {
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
  screen.listCapacity = screen.grid ? gridColumns * std::max(1, area / gridCellHeight)
                                    : std::max(1, area / rowHeight);
  // The furthest scroll still fills the window; grids scroll by whole rows.
  int maxScroll = std::max(0, count - screen.listCapacity);
  maxScroll = (maxScroll + step - 1) / step * step;
  screen.scroll = std::clamp(screen.scroll, 0, maxScroll) / step * step;
  for (int i = 0; i < count; ++i) {
    Item& item = screen.list[static_cast<std::size_t>(i)];
    int slot = i - screen.scroll;
    item.visible = slot >= 0 && slot < screen.listCapacity;
    if (!item.visible) continue;
    if (screen.grid) {
      item.width = screenWidth / gridColumns;
      item.height = gridCellHeight;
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

}  // namespace

Phone newPhone() {
  Phone phone;
  phone.pages.push_back({"home", "", 0});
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
  std::snprintf(time, sizeof time, "%d:%02d", phone.minutes / 60 % 24, phone.minutes % 60);
  screen.time = time;
  const Page& page = phone.pages.back();
  describe(phone, page, screen);
  screen.scroll = page.scroll;
  layout(screen);
  return screen;
}

std::string screenText(const Screen& screen, int screens) {
  std::string out = screen.title + "\n";
  for (const auto& item : screen.top) out += itemText(item) + "\n";
  int count = static_cast<int>(screen.list.size());
  int end = std::min(count, screen.scroll + screen.listCapacity * std::max(1, screens));
  if (screen.scroll > 0) out += "(" + std::to_string(screen.scroll) + " more above)\n";
  for (int i = screen.scroll; i < end; ++i)
    out += itemText(screen.list[static_cast<std::size_t>(i)]) + "\n";
  if (end < count) out += "(" + std::to_string(count - end) + " more below)\n";
  if (count == 0 && screen.top.empty()) out += "(nothing here yet)\n";
  for (const auto& item : screen.bottom) out += itemText(item) + "\n";
  out.pop_back();
  return out;
}

}  // namespace vt
