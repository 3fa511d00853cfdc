// The demo phone's fixed contents: apps, settings, contacts, alarms and photos.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace vt {

// One home-screen app. `page` uses the same page names as `Page::name` in phone.h, so the two
// spellings must agree. `color` is 0xRRGGBB. The views point at string literals, so copying an
// entry is cheap and its text outlives any copy.
struct AppEntry {
  std::string_view name;
  int color;
  std::string_view page;
  std::string_view guide;
};

/// The apps on the home screen, in order.
inline const std::array<AppEntry, 6>& demoApps() {
  // Built once, on the first call, and thread-safe from then on; references and pointers into it
  // stay valid for the rest of the run. The size 6 stands both here and in the return type: an
  // extra app fails to compile until both change, while a missing one leaves a last entry with an
  // empty name.
  static const std::array<AppEntry, 6> apps{{
      {"Settings", 0x8e8e93, "settings",
       "Settings lists switches (Wi-Fi, Bluetooth, Airplane Mode, Dark Mode, ...) and the "
       "Battery, Storage and About pages. Tap a switch's label to flip it; scroll down for the "
       "pages."},
      {"Messages", 0x34c759, "messages",
       "Messages lists conversations. Tap a name to open it, tap the Message field, type a "
       "text, then tap Send or press enter."},
      {"Contacts", 0xff9500, "contacts",
       "Contacts lists people A to Z. Tap Search and type to filter; tap a name for the "
       "number, email and a Send Message button."},
      {"Notes", 0xe0b000, "notes",
       "Notes lists notes. Tap New Note (or a note), tap Title or Body and type, then tap "
       "Save. Press back to leave without saving."},
      {"Clock", 0x1c1c1e, "clock",
       "Clock shows the time and the alarms; tap an alarm's time to switch it on or off."},
      {"Photos", 0xff2d55, "photos",
       "Photos shows a grid of pictures. Tap one to view it; swipe left or right for the next "
       "or the previous one."},
  }};
  return apps;
}

/// The switches of Settings, in order.
inline const std::array<std::string_view, 9>& settingsSwitches() {
  // These labels are also the keys of `Phone::switches`, so a renamed label is a different switch.
  // That map sorts by key, which is why the display order has to be kept here.
  static const std::array<std::string_view, 9> labels{
      "Wi-Fi",    "Bluetooth", "Airplane Mode",  "Mobile Data",  "Hotspot",
      "Location", "Dark Mode", "Do Not Disturb", "Battery Saver"};
  return labels;
}

struct InfoPage {
  std::string_view title;
  std::string_view summary;
  // Name and value pairs, four to a page; a page given fewer would end in empty pairs.
  std::array<std::pair<std::string_view, std::string_view>, 4> lines;
};

/// The pages at the end of the Settings list.
inline const std::array<InfoPage, 3>& infoPages() {
  // The summaries repeat figures from the lines, so change them together: 23.4 GB used plus 40.6
  // GB free makes the 64 GB total. The 82% battery level is also drawn, as a fixed fraction, by
  // `drawStatusBar` in screen_image.cpp.
  static const std::array<InfoPage, 3> pages{{
      {"Battery",
       "82%",
       {{{"Level", "82%"}, {"State", "Not charging"}, {"Health", "Good"}, {"Cycles", "214"}}}},
      {"Storage",
       "23.4 GB of 64 GB",
       {{{"Used", "23.4 GB"}, {"Photos", "8.1 GB"}, {"Apps", "11.6 GB"}, {"Free", "40.6 GB"}}}},
      {"About",
       "Demo Phone",
       {{{"Name", "Demo Phone"},
         {"Model", "Vantorel Demo"},
         {"Software", "1.0"},
         {"Serial", "DEMO-0001"}}}},
  }};
  return pages;
}

struct Contact {
  std::string_view name, phone, email;
};

/// The address book, A to Z.
inline const std::array<Contact, 16>& demoContacts() {
  // Nothing here sorts the entries, so a new contact goes in at its alphabetical place. Actions
  // and chats refer to a contact by name, so two entries must not share one.
  static const std::array<Contact, 16> contacts{{
      {"Alice Archer", "+1 555 0101", "alice@example.com"},
      {"Ben Brooks", "+1 555 0102", "ben@example.com"},
      {"Carol Chen", "+1 555 0103", "carol@example.com"},
      {"Dave Diaz", "+1 555 0104", "dave@example.com"},
      {"Emma Evans", "+1 555 0105", "emma@example.com"},
      {"Frank Fischer", "+1 555 0106", "frank@example.com"},
      {"Grace Green", "+1 555 0107", "grace@example.com"},
      {"Hugo Hill", "+1 555 0108", "hugo@example.com"},
      {"Iris Ito", "+1 555 0109", "iris@example.com"},
      {"Jack Jones", "+1 555 0110", "jack@example.com"},
      {"Kate Kim", "+1 555 0111", "kate@example.com"},
      {"Liam Lopez", "+1 555 0112", "liam@example.com"},
      {"Mia Moreau", "+1 555 0113", "mia@example.com"},
      {"Noah Novak", "+1 555 0114", "noah@example.com"},
      {"Olivia Ortiz", "+1 555 0115", "olivia@example.com"},
      {"Paul Park", "+1 555 0116", "paul@example.com"},
  }};
  return contacts;
}

struct Alarm {
  std::string_view time, name;
  // Only the starting state: the table is const, and the state that changes is kept in
  // `Phone::switches`.
  bool on;
};

inline const std::array<Alarm, 4>& demoAlarms() {
  // Times are plain text, so their order is simply the order written here.
  static const std::array<Alarm, 4> alarms{{{"6:30", "Wake up", true},
                                            {"7:15", "Gym", false},
                                            {"8:00", "Weekend", false},
                                            {"22:30", "Bedtime", true}}};
  return alarms;
}

struct PhotoEntry {
  std::string_view name;
  // The base colour, 0xRRGGBB, from which a picture is painted; there are no image files.
  int color;
};

inline const std::array<PhotoEntry, 9>& demoPhotos() {
  // Actions refer to a photo by number rather than by name, so take care when reordering these.
  static const std::array<PhotoEntry, 9> photos{{{"Beach", 0x4fc3f7},
                                                 {"Mountains", 0x607d8b},
                                                 {"Forest", 0x2e7d32},
                                                 {"City", 0x5c6bc0},
                                                 {"Desert", 0xe0a458},
                                                 {"Lake", 0x26a69a},
                                                 {"Sunset", 0xff7043},
                                                 {"Snow", 0xcfd8dc},
                                                 {"Garden", 0x9ccc65}}};
  return photos;
}

}  // namespace vt
