// The phone's tools: their descriptions and schemas, argument checking and what each one does.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "message_lines.h"
#include "phone.h"
#include "phone_data.h"

namespace vt {

namespace {

enum class ArgType { text, number };

struct Param {
  std::string_view key;
  ArgType type;
  bool required;
  std::string_view description;
};

struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::vector<Param> params;
};

constexpr double longestHold = 30;
constexpr double longestWait = 60;
constexpr double defaultWait = 5;
constexpr int mostScreens = 10;
// However long a session runs, the phone's state stays small.
constexpr std::size_t longestField = 4096;
constexpr std::size_t mostMessages = 200;  // per conversation; older ones scroll away for good
constexpr std::size_t mostNotes = 100;

const std::vector<ToolDefinition>& toolDefinitions() {
  static const std::vector<ToolDefinition> definitions{
      {"look", "Take a picture of the phone's screen (a JPEG image).", {}},
      {"tap",
       "Tap the item whose label is text (as read_page shows it), or the point x, y.",
       {{"text", ArgType::text, false, "The label to tap"},
        {"x", ArgType::number, false, "Horizontal position in points, from the left"},
        {"y", ArgType::number, false, "Vertical position in points, from the top"}}},
      {"find",
       "Tell whether text is on the screen, and where.",
       {{"text", ArgType::text, true, "The label to look for"}}},
      {"type",
       "Type text into the focused text field (tap a field first).",
       {{"text", ArgType::text, true, "The text to type"}}},
      {"wait",
       "Wait until text shows on the screen.",
       {{"text", ArgType::text, true, "The label to wait for"},
        {"timeout", ArgType::number, false, "Seconds to wait at most (default 5)"}}},
      {"press",
       "Press a key: home, back, enter or delete.",
       {{"key", ArgType::text, true, "home, back, enter or delete"}}},
      {"open_app", "Open an app by its name.", {{"name", ArgType::text, true, "The app's name"}}},
      {"wait_for_app",
       "Wait until the named app is in front.",
       {{"name", ArgType::text, true, "The app's name"},
        {"timeout", ArgType::number, false, "Seconds to wait at most (default 5)"}}},
      {"swipe",
       "Swipe the screen: up shows later list items, down earlier ones; left and right turn "
       "photos.",
       {{"direction", ArgType::text, true, "up, down, left or right"}}},
      {"scroll",
       "Scroll the list: down shows later items, up earlier ones.",
       {{"direction", ArgType::text, true, "up or down"}}},
      {"use_phone",
       "Choose the phone to drive; without a name, list the phones.",
       {{"phone", ArgType::text, false, "The phone's name"}}},
      {"guide",
       "How to use an app, or the phone as a whole when no app is named.",
       {{"app", ArgType::text, false, "The app's name"}}},
      {"read_page",
       "Read the screen's text; screens above 1 reads that many screenfuls of the list.",
       {{"screens", ArgType::number, false, "Screenfuls to read (default 1, at most 10)"}}},
      {"hold",
       "Wait the given number of seconds (at most 30) before going on.",
       {{"seconds", ArgType::number, false, "Seconds to wait (default 1)"}}},
      {"ask_user",
       "Ask the person at the phone a question.",
       {{"question", ArgType::text, true, "The question"}}},
  };
  return definitions;
}

std::string quoted(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

ToolOutcome say(std::string text) { return {{std::move(text)}}; }

ToolOutcome fail(std::string text) {
  ToolOutcome outcome{{std::move(text)}};
  outcome.isError = true;
  return outcome;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator = ", ") {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : std::string(separator)) + word;
  return out;
}

// Checks `arguments` against the tool's parameters. Texts may come as numbers or booleans
// (a command line types bare words), numbers as texts that hold one; both are normalised in
// `out`. Gives the complaint when an argument is unknown, missing or of no usable type.
std::optional<std::string> checkArguments(const ToolDefinition& tool,
                                          const boost::json::object& arguments,
                                          boost::json::object& out) {
  for (const auto& member : arguments) {
    auto param = std::find_if(tool.params.begin(), tool.params.end(),
                              [&](const Param& p) { return p.key == member.key(); });
    if (param == tool.params.end()) {
      std::vector<std::string> keys;
      for (const auto& p : tool.params) keys.emplace_back(p.key);
      return "Unknown argument " + quoted(member.key()) + " for " + std::string(tool.name) +
             (keys.empty() ? "; it takes none." : "; it takes: " + joined(keys) + ".");
    }
    const boost::json::value& value = member.value();
    if (param->type == ArgType::text) {
      if (value.is_string()) {
        out[param->key] = value.get_string();
      } else if (value.is_number() || value.is_bool()) {
        std::string text;
        appendJson(text, value);
        out[param->key] = text;
      } else {
        return "The argument " + quoted(param->key) + " must be a text.";
      }
    } else {
      std::optional<double> number;
      if (value.is_number()) {
        number = value.to_number<double>();
      } else if (value.is_string()) {
        std::string_view text = value.get_string();
        double parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty())
          number = parsed;
      }
      if (!number || !std::isfinite(*number))
        return "The argument " + quoted(param->key) + " must be a number.";
      out[param->key] = *number;
    }
  }
  for (const auto& param : tool.params)
    if (param.required && !out.contains(param.key))
      return std::string(tool.name) + " needs the argument " + quoted(param.key) + ": " +
             std::string(param.description) + ".";
  return std::nullopt;
}

std::string textArg(const boost::json::object& args, std::string_view key) {
  const boost::json::value* value = args.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : "";
}

std::optional<double> numberArg(const boost::json::object& args, std::string_view key) {
  const boost::json::value* value = args.if_contains(key);
  if (value == nullptr || !value->is_double()) return std::nullopt;
  return value->get_double();
}

// A found item and where it is: in view, or in the list but scrolled away.
struct Found {
  const Item* item = nullptr;
  bool inView = false;
};

// The item labelled `text`: an exact match (ignoring case) before a partial one, an item in
// view before one scrolled away.
Found findItem(const Screen& screen, std::string_view text) {
  std::string wanted = lowered(text);
  if (wanted.empty()) return {};
  for (bool exact : {true, false})
    for (bool inView : {true, false})
      for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
        for (const auto& item : *items) {
          if (item.visible != inView) continue;
          std::string label = lowered(item.label);
          if (exact ? label == wanted : label.find(wanted) != std::string::npos)
            return {&item, inView};
        }
  return {};
}

std::string describeKind(const Item& item) {
  switch (item.kind) {
    case ItemKind::toggle:
      return item.on ? "switch, on" : "switch, off";
    case ItemKind::field:
      return item.on ? "text field, focused" : "text field";
    case ItemKind::button:
      return "button";
    case ItemKind::icon:
      return "app";
    case ItemKind::photo:
      return "photo";
    case ItemKind::bubble:
      return "message";
    default:
      return "text";
  }
}

const AppEntry* findApp(std::string_view name) {
  for (const auto& app : demoApps())
    if (lowered(app.name) == lowered(name)) return &app;
  return nullptr;
}

std::string appNames() {
  std::vector<std::string> names;
  for (const auto& app : demoApps()) names.emplace_back(app.name);
  return joined(names);
}

void push(Phone& phone, Page page) {
  phone.focus.clear();
  phone.pages.push_back(std::move(page));
}

ToolOutcome goHome(Phone& phone) {
  phone.pages.resize(1);
  phone.pages[0].scroll = 0;
  phone.focus.clear();
  return say("Went to the home screen.");
}

ToolOutcome goBack(Phone& phone) {
  if (phone.pages.size() == 1) return say("Already on the home screen.");
  phone.pages.pop_back();
  phone.focus.clear();
  return say("Went back to " + screenOf(phone).title + ".");
}

ToolOutcome openApp(Phone& phone, const AppEntry& app) {
  phone.pages.resize(1);
  push(phone, {std::string(app.page), "", 0});
  return say("Opened " + std::string(app.name) + ".");
}

std::string fieldName(std::string_view id) {
  if (id.starts_with("chat/")) return "Message";
  if (id == "contacts/search") return "Search";
  if (id == "note/title") return "Title";
  return "Body";
}

ToolOutcome sendMessage(Phone& phone) {
  const std::string with = phone.pages.back().arg;
  std::string& draft = phone.fields["chat/" + with];
  if (draft.empty()) return fail("The Message field is empty; type a message first.");
  auto chat = std::find_if(phone.chats.begin(), phone.chats.end(),
                           [&](const Chat& c) { return c.with == with; });
  if (chat == phone.chats.end()) chat = phone.chats.insert(phone.chats.end(), Chat{with, {}});
  // The conversation moves to the top of Messages, as the latest one.
  std::rotate(phone.chats.begin(), chat, chat + 1);
  const std::string reply = "Got it, thanks!";
  auto& messages = phone.chats.front().messages;
  messages.push_back({"Me", draft});
  messages.push_back({with, reply});
  if (messages.size() > mostMessages)
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - mostMessages));
  ToolOutcome outcome = say("Sent " + quoted(draft) + " to " + with + ". " + with + " replied " +
                            quoted(reply) + ".");
  draft.clear();
  phone.pages.back().scroll = 1 << 20;  // the newest messages in view
  return outcome;
}

ToolOutcome saveNote(Phone& phone) {
  Note note{phone.fields["note/title"], phone.fields["note/body"]};
  if (note.title.empty()) return fail("Give the note a title first: tap Title and type one.");
  const std::string& which = phone.pages.back().arg;
  if (which == "new") {
    if (phone.notes.size() >= mostNotes) return fail("Notes is full; edit a note instead.");
    phone.notes.insert(phone.notes.begin(), note);
  } else {
    phone.notes[std::stoul(which)] = note;
  }
  phone.pages.pop_back();
  phone.focus.clear();
  return say("Saved the note " + quoted(note.title) + ".");
}

// What tapping `item` does.
ToolOutcome act(Phone& phone, const Item& item) {
  const std::string& action = item.action;
  auto colon = action.find(':');
  std::string verb = action.substr(0, colon);
  std::string what = colon == std::string::npos ? "" : action.substr(colon + 1);
  if (verb == "open") return openApp(phone, *findApp(what));
  if (verb == "toggle") {
    bool on = !phone.switches[what];
    phone.switches[what] = on;
    std::string text = what + " is now " + (on ? "on" : "off");
    if (what == "Airplane Mode" && on) {
      for (auto radio : {"Wi-Fi", "Bluetooth", "Mobile Data"}) phone.switches[radio] = false;
      text += "; Wi-Fi, Bluetooth and Mobile Data are off";
    } else if (on && (what == "Wi-Fi" || what == "Bluetooth" || what == "Mobile Data")) {
      phone.switches["Airplane Mode"] = false;
    }
    return say(text + ".");
  }
  if (verb == "page") {
    push(phone, {"info", what, 0});
    return say("Opened " + what + ".");
  }
  if (verb == "chat") {
    push(phone, {"chat", what, 1 << 20});
    return say("Opened the conversation with " + what + ".");
  }
  if (verb == "contact") {
    push(phone, {"contact", what, 0});
    return say("Opened " + what + ".");
  }
  if (verb == "note") {
    bool isNew = what == "new";
    const Note blank;
    const Note& note = isNew ? blank : phone.notes[std::stoul(what)];
    push(phone, {"note", what, 0});
    phone.fields["note/title"] = note.title;
    phone.fields["note/body"] = note.body;
    if (isNew) phone.focus = "note/title";
    return say(isNew ? "New note: the Title field is focused."
                     : "Opened the note " + quoted(note.title) + ".");
  }
  if (verb == "photo") {
    push(phone, {"photo", what, 0});
    return say("Opened the photo " + item.label + ".");
  }
  if (verb == "focus") {
    phone.focus = what;
    return say("The " + item.label + " field is focused; type to fill it.");
  }
  if (verb == "send") return sendMessage(phone);
  if (verb == "save-note") return saveNote(phone);
  return say("Tapped " + quoted(item.label) + "; nothing happens there.");
}

bool contains(const Item& item, double x, double y) {
  return item.visible && x >= item.x && x < item.x + item.width && y >= item.y &&
         y < item.y + item.height;
}

ToolOutcome tap(Phone& phone, const boost::json::object& args) {
  Screen screen = screenOf(phone);
  auto x = numberArg(args, "x"), y = numberArg(args, "y");
  std::string text = textArg(args, "text");
  if (args.contains("text")) {
    Found found = findItem(screen, text);
    if (found.item == nullptr && lowered(text) == "back" && screen.canGoBack) return goBack(phone);
    if (found.item == nullptr)
      return fail("No " + quoted(text) + " on the " + screen.title + " screen.");
    if (!found.inView)
      return fail(quoted(found.item->label) + " is out of view; scroll to reach it first.");
    return act(phone, *found.item);
  }
  if (!x || !y) return fail("tap needs text, or both x and y.");
  if (*x < 0 || *y < 0 || *x >= screenWidth || *y >= screenHeight)
    return fail("The point is off the screen, which is " + std::to_string(screenWidth) + " by " +
                std::to_string(screenHeight) + " points.");
  if (screen.canGoBack && *y >= 24 && *y < 72 && *x < 96) return goBack(phone);
  for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
    for (const auto& item : *items)
      if (contains(item, *x, *y)) return act(phone, item);
  return say("Nothing to tap there.");
}

ToolOutcome find(const Phone& phone, const std::string& text) {
  Screen screen = screenOf(phone);
  Found found = findItem(screen, text);
  if (found.item == nullptr)
    return fail("No " + quoted(text) + " on the " + screen.title + " screen.");
  const Item& item = *found.item;
  if (!found.inView)
    return say(quoted(item.label) + " (" + describeKind(item) +
               ") is in the list but out of view; scroll to reach it.");
  return say("Found " + quoted(item.label) + " (" + describeKind(item) +
             ") at x=" + std::to_string(item.x + item.width / 2) +
             ", y=" + std::to_string(item.y + item.height / 2) + ".");
}

ToolOutcome type(Phone& phone, const std::string& text) {
  Screen screen = screenOf(phone);
  if (phone.focus.empty()) {
    std::vector<const Item*> fields;
    for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
      for (const auto& item : *items)
        if (item.kind == ItemKind::field) fields.push_back(&item);
    if (fields.size() != 1) {
      std::vector<std::string> names;
      for (const auto* item : fields) names.push_back(item->label);
      return fail(names.empty()
                      ? "There is no text field on the " + screen.title + " screen."
                      : "No text field is focused; tap one first: " + joined(names) + ".");
    }
    // One field on the screen: it is the obvious target.
    phone.focus = fields.front()->action.substr(sizeof "focus:" - 1);
  }
  std::string& content = phone.fields[phone.focus];
  if (content.size() + text.size() > longestField)
    return fail("The " + fieldName(phone.focus) + " field takes at most " +
                std::to_string(longestField) + " bytes.");
  content += text;
  ToolOutcome outcome =
      say("Typed " + quoted(text) + " into the " + fieldName(phone.focus) + " field.");
  if (phone.focus == "contacts/search")
    outcome.texts.front() += " " + std::to_string(screenOf(phone).list.size()) + " contacts match.";
  return outcome;
}

ToolOutcome press(Phone& phone, const std::string& key) {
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
    phone.focus.clear();
    return say("Search done: " + std::to_string(screenOf(phone).list.size()) + " contacts match.");
  }
  if (name == "delete" || name == "backspace") {
    if (phone.focus.empty()) return say("Nothing is focused; delete does nothing here.");
    std::string& text = phone.fields[phone.focus];
    // Drop the whole last character, continuation bytes included.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.pop_back();
    if (!text.empty()) text.pop_back();
    return say("Deleted a character from the " + fieldName(phone.focus) + " field.");
  }
  return fail("Unknown key " + quoted(key) + ". Keys: home, back, enter, delete.");
}

ToolOutcome move(Phone& phone, const std::string& direction, bool isSwipe) {
  std::string way = lowered(direction);
  Page& page = phone.pages.back();
  if (way == "left" || way == "right") {
    if (page.name != "photo") return say("Nothing moves sideways on this screen.");
    int index = std::stoi(page.arg) + (way == "left" ? 1 : -1);
    int count = static_cast<int>(demoPhotos().size());
    if (index < 0 || index >= count)
      return say(way == "left" ? "This is the last photo." : "This is the first photo.");
    page.arg = std::to_string(index);
    return say("Showing " + std::string(demoPhotos()[static_cast<std::size_t>(index)].name) + ".");
  }
  if (way != "up" && way != "down")
    return fail("Unknown direction " + quoted(direction) + ". Directions: up, down" +
                (isSwipe ? ", left, right." : "."));
  // A finger swiping up drags the list up, to later items: the opposite of scrolling up.
  bool later = (way == "down") != isSwipe;
  Screen before = screenOf(phone);
  int step = std::max(before.grid ? 3 : 1, before.listCapacity - (before.grid ? 3 : 1));
  page.scroll = before.scroll + (later ? step : -step);
  Screen after = screenOf(phone);
  page.scroll = after.scroll;
  if (after.scroll == before.scroll)
    return say(static_cast<int>(before.list.size()) <= before.listCapacity
                   ? "Nothing to scroll on this screen."
               : later ? "Already at the end of the list."
                       : "Already at the top of the list.");
  int last = std::min(static_cast<int>(after.list.size()), after.scroll + after.listCapacity) - 1;
  return say(std::string("Scrolled ") + (later ? "down" : "up") + ": now showing " +
             after.list[static_cast<std::size_t>(after.scroll)].label + " to " +
             after.list[static_cast<std::size_t>(last)].label + ".");
}

// Seconds to wait from the "timeout" argument; none when it is negative.
std::optional<double> timeoutOf(const boost::json::object& args) {
  double seconds = numberArg(args, "timeout").value_or(defaultWait);
  if (seconds < 0) return std::nullopt;
  return std::min(seconds, longestWait);
}

std::string seconds(double value) {
  std::string text;
  appendJson(text, value);
  return text + " s";
}

}  // namespace

boost::json::array toolList() {
  boost::json::array tools;
  for (const auto& tool : toolDefinitions()) {
    boost::json::object properties;
    boost::json::array required;
    for (const auto& param : tool.params) {
      properties[param.key] = {{"type", param.type == ArgType::text ? "string" : "number"},
                               {"description", param.description}};
      if (param.required) required.emplace_back(param.key);
    }
    boost::json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    tools.push_back(boost::json::object{{"name", tool.name},
                                        {"description", tool.description},
                                        {"inputSchema", std::move(schema)}});
  }
  return tools;
}

ToolOutcome callTool(Phone& phone, std::string_view name, const boost::json::object& arguments) {
  auto tool = std::find_if(toolDefinitions().begin(), toolDefinitions().end(),
                           [&](const ToolDefinition& s) { return s.name == name; });
  if (tool == toolDefinitions().end()) {
    std::vector<std::string> names;
    for (const auto& s : toolDefinitions()) names.emplace_back(s.name);
    return fail("Unknown tool " + quoted(name) + ". Tools: " + joined(names) + ".");
  }
  boost::json::object args;
  if (auto complaint = checkArguments(*tool, arguments, args)) return fail(*complaint);

  if (name == "look") {
    ToolOutcome outcome = say("Screen: " + screenOf(phone).title + ".");
    outcome.picture = true;
    return outcome;
  }
  if (name == "tap") return tap(phone, args);
  if (name == "find") return find(phone, textArg(args, "text"));
  if (name == "type") return type(phone, textArg(args, "text"));
  if (name == "press") return press(phone, textArg(args, "key"));
  if (name == "swipe" || name == "scroll")
    return move(phone, textArg(args, "direction"), name == "swipe");
  if (name == "wait") {
    std::string text = textArg(args, "text");
    auto timeout = timeoutOf(args);
    if (!timeout) return fail("The timeout cannot be negative.");
    const Screen screen = screenOf(phone);
    Found found = findItem(screen, text);
    if (found.item != nullptr && found.inView)
      return say(quoted(found.item->label) + " is on the screen.");
    ToolOutcome outcome = fail(quoted(text) + " did not show within " + seconds(*timeout) + ".");
    outcome.retryWithin = *timeout;
    return outcome;
  }
  if (name == "open_app" || name == "wait_for_app" || name == "guide") {
    std::string wanted = textArg(args, name == "guide" ? "app" : "name");
    const AppEntry* app = findApp(wanted);
    if (name == "guide" && wanted.empty())
      return say("The demo phone's apps: " + appNames() +
                 ". Open one with open_app, read the screen with read_page or look, act with "
                 "tap, type and press, move lists with swipe or scroll.");
    if (app == nullptr)
      return fail("No app named " + quoted(wanted) + ". Apps: " + appNames() + ".");
    if (name == "guide") return say(std::string(app->guide));
    if (name == "open_app") return openApp(phone, *app);
    auto timeout = timeoutOf(args);
    if (!timeout) return fail("The timeout cannot be negative.");
    if (screenOf(phone).app == app->name) return say(std::string(app->name) + " is in front.");
    ToolOutcome outcome = fail(std::string(app->name) + " did not come to the front within " +
                               seconds(*timeout) + ".");
    outcome.retryWithin = *timeout;
    return outcome;
  }
  if (name == "use_phone") {
    std::string wanted = lowered(textArg(args, "phone"));
    if (wanted.empty()) return say("Phones: Demo Phone (in use).");
    if (wanted == "demo phone" || wanted == "demo") return say("Using Demo Phone.");
    return fail("No phone named " + quoted(textArg(args, "phone")) + ". Phones: Demo Phone.");
  }
  if (name == "read_page") {
    double screens = numberArg(args, "screens").value_or(1);
    if (screens < 1) return fail("screens must be 1 or more.");
    return say(
        screenText(screenOf(phone), static_cast<int>(std::min<double>(screens, mostScreens))));
  }
  if (name == "hold") {
    double wanted = numberArg(args, "seconds").value_or(1);
    if (wanted < 0) return fail("seconds cannot be negative.");
    ToolOutcome outcome = say("Held for " + seconds(std::min(wanted, longestHold)) +
                              (wanted > longestHold ? " (the longest hold)." : "."));
    outcome.pauseSeconds = std::min(wanted, longestHold);
    return outcome;
  }
  // ask_user
  std::string question = textArg(args, "question");
  if (question.empty()) return fail("ask_user needs a question.");
  return say("Nobody is at the demo phone to answer " + quoted(question) +
             ". Go on as you see fit.");
}

}  // namespace vt
