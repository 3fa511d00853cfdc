#include "tools.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_writer.h"
#include "phone_data.h"

namespace vt {

namespace {

using boost::json::object;
using boost::json::value;

// text: a JSON text (numbers and booleans are taken as they are written); number: a JSON
// number, or a text that holds one; steps: a list of directions and counts, or one count.
enum class ArgType { text, number, steps };

struct Param {
  std::string_view key;
  ArgType type;
  bool required;
  std::string_view description;
  // The values a text may take, when they are a closed set: the schema lists them as an enum,
  // so that clients can offer them (the tool may take more, such as other letter cases).
  std::vector<std::string_view> values = {};
};

constexpr std::string_view phoneName = "Demo Phone";
constexpr std::array<std::string_view, 4> swipeDirections{"up", "down", "left", "right"};

// A tool's handler gets arguments that checkArguments has passed and normalised.
using ToolHandler = ToolOutcome (*)(Phone& phone, const object& args);

// One row of the tool table. The views do not own their text, which is fine for the string
// literals the table uses; a name built at run time would have to outlive the table.
struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::vector<Param> params;
  ToolHandler handler;
};

// In seconds, up to the count of screens below. Larger requests are cut down to these limits, not
// refused. The descriptions in toolDefinitions repeat the default wait, the longest hold and the
// most screens as plain text, so a change here has to be made there too.
constexpr double longestHold = 30;
constexpr double longestWait = 60;
constexpr double defaultWait = 5;
constexpr int mostScreens = 10;

// Gives an empty text both for a missing argument and for an empty one; a handler that must tell
// them apart asks args.contains, as tap and swipesOf do.
std::string textArg(const object& args, std::string_view key) {
  const value* found = args.if_contains(key);
  return found != nullptr && found->is_string() ? std::string(found->get_string()) : "";
}

// Reads doubles only: a JSON integer would count as missing. This works because checkArguments
// stores number arguments as doubles, so it must be given the normalised arguments, not the
// client's own.
std::optional<double> numberArg(const object& args, std::string_view key) {
  const value* found = args.if_contains(key);
  if (found == nullptr || !found->is_double()) return std::nullopt;
  return found->get_double();
}

std::string seconds(double value) { return numberText(value) + " s"; }

// Seconds to wait from the "timeout" argument; none when it is negative.
std::optional<double> timeoutOf(const object& args) {
  // A missing timeout gives 5, one of 90 is cut to 60, and 0 stays 0, which is allowed. Only a
  // negative one gives none, and the handler words that complaint.
  double wanted = numberArg(args, "timeout").value_or(defaultWait);
  if (wanted < 0) return std::nullopt;
  return std::min(wanted, longestWait);
}

std::string appNames() {
  std::vector<std::string> names;
  for (const auto& app : demoApps()) names.emplace_back(app.name);
  return joined(names);
}

// A found item and where it is: in view, or in the list but scrolled away.
struct Found {
  // Null when nothing matched; inView has no meaning then.
  const Item* item = nullptr;
  bool inView = false;
};

// The item labelled `text`: an exact match (ignoring case) before a partial one, an item in
// view before one scrolled away. The item lives in `screen`.
Found findItem(const Screen& screen, std::string_view text) {
  std::string wanted = lowered(text);
  // Every label contains the empty text, so without this the partial pass would return the first
  // item it came to.
  if (wanted.empty()) return {};
  // Exactness is the outer loop, so it outranks being in view: for "alarm", an item "Alarm"
  // scrolled away is chosen over "Alarm clock" in view, and tap then asks to scroll. Within one
  // pass, the top items come before the list and the list before the bottom ones.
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
Found findItem(Screen&& screen, std::string_view text) = delete;  // the item would dangle

// The flag `on` depends on the kind: the state of a switch, but the focus of a text field. The
// other kinds ignore it, and a kind without its own case is described as text.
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

// The left and top edges belong to the item, the right and bottom ones do not, so neighbours that
// touch never both claim a point: an item at x 0 with width 100 takes 99.5 but not 100.
bool contains(const Item& item, double x, double y) {
  return item.visible && x >= item.x && x < item.x + item.width && y >= item.y &&
         y < item.y + item.height;
}

// The handlers, in the order of the table below.

ToolOutcome look(Phone& phone, const object&) {
  // Only the flag is set here; the caller adds the image itself.
  ToolOutcome outcome = say("Screen: " + screenOf(phone).title + ".");
  outcome.picture = true;
  return outcome;
}

ToolOutcome tap(Phone& phone, const object& args) {
  // The item handed to act lives in this local Screen, so the local has to stay until act returns.
  Screen screen = screenOf(phone);
  auto x = numberArg(args, "x"), y = numberArg(args, "y");
  std::string text = textArg(args, "text");
  // Asks whether text was given, not whether it is empty: a given text decides alone, even beside
  // x and y, and an empty one fails as not found instead of falling through to the point.
  if (args.contains("text")) {
    Found found = findItem(screen, text);
    // Back is tried only after the labels, partial matches included: on a screen with an item
    // "Feedback", the text "back" finds that item first.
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
  // The back area at the top left is tested before the items, so it wins where they overlap. When
  // the screen can go back, the point (95, 71) goes back, while (96, 71) is looked up among the
  // items.
  if (screen.canGoBack && *y >= 24 && *y < 72 && *x < 96) return goBack(phone);
  for (const auto* items : {&screen.top, &screen.list, &screen.bottom})
    for (const auto& item : *items)
      if (contains(item, *x, *y)) return act(phone, item);
  return say("Nothing to tap there.");
}

// Succeeds exactly when tap would find the item: one scrolled out of view is not on the screen.
ToolOutcome find(Phone& phone, const object& args) {
  std::string text = textArg(args, "text");
  Screen screen = screenOf(phone);
  Found found = findItem(screen, text);
  if (found.item == nullptr)
    return fail("No " + quoted(text) + " on the " + screen.title + " screen.");
  const Item& item = *found.item;
  if (!found.inView)
    return fail(quoted(item.label) + " (" + describeKind(item) +
                ") is in the list but out of view; scroll to reach it.");
  // Gives the middle of the item, in the same points tap takes: an item at x 20 and 100 wide is
  // reported at x=70.
  return say("Found " + quoted(item.label) + " (" + describeKind(item) +
             ") at x=" + std::to_string(item.x + item.width / 2) +
             ", y=" + std::to_string(item.y + item.height / 2) + ".");
}

ToolOutcome type(Phone& phone, const object& args) {
  return typeText(phone, textArg(args, "text"));
}

ToolOutcome wait(Phone& phone, const object& args) {
  std::string text = textArg(args, "text");
  auto timeout = timeoutOf(args);
  if (!timeout) return fail("The timeout cannot be negative.");
  const Screen screen = screenOf(phone);  // holds the item found
  Found found = findItem(screen, text);
  // An item that is in the list but scrolled away does not count as shown, so the wait goes on.
  if (found.item != nullptr && found.inView)
    return say(quoted(found.item->label) + " is on the screen.");
  // Looks once and returns at once. The failure is worded in advance: retryWithin tells the caller
  // how long it may try again, and if the text has not shown by then, this is the answer to give.
  ToolOutcome outcome = fail(quoted(text) + " did not show within " + seconds(*timeout) + ".");
  outcome.retryWithin = *timeout;
  return outcome;
}

ToolOutcome press(Phone& phone, const object& args) {
  return pressKey(phone, textArg(args, "key"));
}

ToolOutcome noSuchApp(std::string_view name) {
  return fail("No app named " + quoted(name) + ". Apps: " + appNames() + ".");
}

ToolOutcome openAppTool(Phone& phone, const object& args) {
  std::string name = textArg(args, "name");
  const AppEntry* app = findApp(name);
  return app != nullptr ? openApp(phone, *app) : noSuchApp(name);
}

ToolOutcome waitForApp(Phone& phone, const object& args) {
  std::string name = textArg(args, "name");
  const AppEntry* app = findApp(name);
  // An unknown name fails without retryWithin, since waiting could not make the app exist.
  if (app == nullptr) return noSuchApp(name);
  auto timeout = timeoutOf(args);
  if (!timeout) return fail("The timeout cannot be negative.");
  // Compares with the table's name for the app, not with the client's text, so whatever spelling
  // findApp accepts works here too.
  if (screenOf(phone).app == app->name) return say(std::string(app->name) + " is in front.");
  ToolOutcome outcome =
      fail(std::string(app->name) + " did not come to the front within " + seconds(*timeout) + ".");
  outcome.retryWithin = *timeout;
  return outcome;
}

// One swipe or scroll `way`; none when `way` names no direction this tool takes.
std::optional<ToolOutcome> moveOnce(Phone& phone, std::string_view way, bool isSwipe) {
  // A finger swiping up drags the list up, to later items: the opposite of scrolling up.
  if (way == "up" || way == "down") return moveList(phone, (way == "down") != isSwipe);
  // The flag is true for a swipe to the left. For a scroll, left and right fall through to none,
  // which scroll turns into its complaint.
  if (isSwipe && (way == "left" || way == "right")) return turnPhoto(phone, way == "left");
  return std::nullopt;
}

ToolOutcome unknownDirection(std::string_view direction, bool isSwipe) {
  return fail("Unknown direction " + quoted(direction) + ". Directions: up, down" +
              (isSwipe ? ", left, right." : "."));
}

// The directions of a swipe call, in order: `direction` alone, or each step of `steps` (a text
// is one swipe that way, a count that many swipes in `direction`, up when none is given).
std::variant<std::vector<std::string>, ToolOutcome> swipesOf(const object& args) {
  std::string direction = lowered(textArg(args, "direction"));
  const value* steps = args.if_contains("steps");
  if (steps == nullptr) {
    if (!args.contains("direction")) return fail("swipe needs a direction, or steps.");
    // The direction is passed on unchecked, even when empty; swipe refuses unknown ones before it
    // moves anything.
    return std::vector<std::string>{direction};
  }
  // With direction "left", steps ["up", 2] become up, left, left; with no direction, steps 3
  // becomes up, up, up.
  std::string repeated = args.contains("direction") ? direction : "up";
  std::vector<std::string> ways;
  // Lets a bare count run through the same loop as a list: 3 is read as [3].
  boost::json::array single{*steps};
  for (const value& step : steps->is_array() ? steps->get_array() : single) {
    // checkArguments has let only texts and whole counts from 1 to mostSwipes through, so the cast
    // drops no fraction and cannot go out of range.
    std::size_t count = step.is_string() ? 1 : static_cast<std::size_t>(step.to_number<double>());
    // Each count is within the limit by itself, but their sum need not be: with a limit of 20,
    // [15, 6] is refused here. Testing before the insert keeps the list from growing past the
    // limit.
    if (ways.size() + count > static_cast<std::size_t>(mostSwipes))
      return fail("One swipe call makes at most " + std::to_string(mostSwipes) + " swipes.");
    ways.insert(ways.end(), count, step.is_string() ? lowered(step.get_string()) : repeated);
  }
  // An empty list passes checkArguments, where a test of all its steps holds for no steps, so it
  // has to be caught here.
  if (ways.empty()) return fail("steps is empty: give at least one direction or count.");
  return ways;
}

ToolOutcome swipe(Phone& phone, const object& args) {
  auto swipes = swipesOf(args);
  if (auto* complaint = std::get_if<ToolOutcome>(&swipes)) return *complaint;
  const auto& ways = std::get<std::vector<std::string>>(swipes);
  // All directions are checked before the first swipe, so ["up", "sideways"] is refused with the
  // phone unmoved.
  for (const auto& way : ways)
    if (way != "up" && way != "down" && way != "left" && way != "right")
      return unknownDirection(way, true);
  // Each swipe says what it did; the first that moves nothing ends the call, since the ones
  // after it would move nothing either.
  std::vector<std::string> said;
  for (const auto& way : ways) {
    // A copy, because the swipe may change the page in place; a reference would then compare the
    // page with itself. The phone must have at least one page.
    const Page before = phone.pages.back();
    // moveOnce gives none only for a direction it does not know, and the loop above has ruled
    // those out, so the result can be taken without a test.
    ToolOutcome outcome = *moveOnce(phone, way, true);
    said.push_back(outcome.texts.front());
    const Page& after = phone.pages.back();
    // A page has moved when its scroll or its arg differs. The text of the swipe that moved
    // nothing is already in `said`, so the answer ends with it.
    if (after.scroll == before.scroll && after.arg == before.arg) break;
  }
  return say(joined(said, " "));
}

ToolOutcome scroll(Phone& phone, const object& args) {
  // Kept as the client wrote it, for the complaint; only the comparison uses lower case.
  std::string direction = textArg(args, "direction");
  auto outcome = moveOnce(phone, lowered(direction), false);
  return outcome ? *outcome : unknownDirection(direction, false);
}

ToolOutcome usePhone(Phone&, const object& args) {
  std::string wanted = lowered(textArg(args, "phone"));
  const std::string name(phoneName);
  if (wanted.empty()) return say("Phones: " + name + " (in use).");
  if (wanted == lowered(name) || wanted == "demo") return say("Using " + name + ".");
  return fail("No phone named " + quoted(textArg(args, "phone")) + ". Phones: " + name + ".");
}

ToolOutcome guide(Phone&, const object& args) {
  std::string name = textArg(args, "app");
  if (name.empty())
    return say("The demo phone's apps: " + appNames() +
               ". Open one with open_app, read the screen with read_page or look, act with "
               "tap, type and press, move lists with swipe or scroll.");
  const AppEntry* app = findApp(name);
  return app != nullptr ? say(std::string(app->guide)) : noSuchApp(name);
}

ToolOutcome readPage(Phone& phone, const object& args) {
  double screens = numberArg(args, "screens").value_or(1);
  // Refuses 0.5 too, which the cast below would turn into 0 screens.
  if (screens < 1) return fail("screens must be 1 or more.");
  // The limit is applied while the number is still a double: a huge value such as 1e300 does not
  // fit an int, so casting first would be undefined. Fractions are dropped, so 2.7 reads 2
  // screens.
  return say(screenText(screenOf(phone), static_cast<int>(std::min<double>(screens, mostScreens))));
}

ToolOutcome hold(Phone&, const object& args) {
  double wanted = numberArg(args, "seconds").value_or(1);
  if (wanted < 0) return fail("seconds cannot be negative.");
  // Returns at once; the caller makes the pause that pauseSeconds asks for. A request for 45 is
  // held for 30, and the answer says that this is the longest hold, so the client knows it was cut
  // short.
  ToolOutcome outcome = say("Held for " + seconds(std::min(wanted, longestHold)) +
                            (wanted > longestHold ? " (the longest hold)." : "."));
  outcome.pauseSeconds = std::min(wanted, longestHold);
  return outcome;
}

ToolOutcome askUser(Phone&, const object& args) {
  std::string question = textArg(args, "question");
  // The check for required arguments is content with an empty text, so that case is refused here.
  if (question.empty()) return fail("ask_user needs a question.");
  // Reported as a success, not a failure, since the agent is meant to carry on without an answer.
  return say("Nobody is at the demo phone to answer " + quoted(question) +
             ". Go on as you see fit.");
}

// The tools: what tools/list shows, and where each call goes.
const std::vector<ToolDefinition>& toolDefinitions() {
  std::vector<std::string_view> apps;
  for (const auto& app : demoApps()) apps.push_back(app.name);
  const std::vector<std::string_view> keys = {"home", "back", "enter", "delete"};
  const std::vector<std::string_view> scrollDirections = {"up", "down"};
  const std::vector<std::string_view> swipes(swipeDirections.begin(), swipeDirections.end());
  static const std::vector<ToolDefinition> definitions{
      {"look", "Take a picture of the phone's screen (a JPEG image).", {}, look},
      {"tap",
       "Tap the item whose label is text (as read_page shows it), or the point x, y.",
       {{"text", ArgType::text, false, "The label to tap"},
        {"x", ArgType::number, false, "Horizontal position in points, from the left"},
        {"y", ArgType::number, false, "Vertical position in points, from the top"}},
       tap},
      {"find",
       "Tell whether text is on the screen (in view), and where.",
       {{"text", ArgType::text, true, "The label to look for"}},
       find},
      {"type",
       "Type text into the focused text field (tap a field first).",
       {{"text", ArgType::text, true, "The text to type"}},
       type},
      {"wait",
       "Wait until text shows on the screen.",
       {{"text", ArgType::text, true, "The label to wait for"},
        {"timeout", ArgType::number, false, "Seconds to wait at most (default 5)"}},
       wait},
      {"press",
       "Press a key: home, back, enter or delete.",
       {{"key", ArgType::text, true, "home, back, enter or delete", keys}},
       press},
      {"open_app",
       "Open an app by its name.",
       {{"name", ArgType::text, true, "The app's name", apps}},
       openAppTool},
      {"wait_for_app",
       "Wait until the named app is in front.",
       {{"name", ArgType::text, true, "The app's name", apps},
        {"timeout", ArgType::number, false, "Seconds to wait at most (default 5)"}},
       waitForApp},
      {"swipe",
       "Swipe the screen: up shows later list items, down earlier ones; left and right turn "
       "photos. steps makes several swipes in one call.",
       {{"direction", ArgType::text, false, "up, down, left or right", swipes},
        {"steps", ArgType::steps, false,
         "Several swipes, in order: a direction, or a count of swipes in direction (up when "
         "none is given); at most 20 swipes"}},
       swipe},
      {"scroll",
       "Scroll the list: down shows later items, up earlier ones.",
       {{"direction", ArgType::text, true, "up or down", scrollDirections}},
       scroll},
      {"use_phone",
       "Choose the phone to drive; without a name, list the phones.",
       {{"phone", ArgType::text, false, "The phone's name", {phoneName}}},
       usePhone},
      {"guide",
       "How to use an app, or the phone as a whole when no app is named.",
       {{"app", ArgType::text, false, "The app's name", apps}},
       guide},
      {"read_page",
       "Read the screen's text; screens above 1 reads that many screenfuls of the list.",
       {{"screens", ArgType::number, false, "Screenfuls to read (default 1, at most 10)"}},
       readPage},
      {"hold",
       "Wait the given number of seconds (at most 30) before going on.",
       {{"seconds", ArgType::number, false, "Seconds to wait (default 1)"}},
       hold},
      {"ask_user",
       "Ask the person at the phone a question.",
       {{"question", ArgType::text, true, "The question"}},
       askUser},
  };
  return definitions;
}

// The name must match exactly, case included, unlike the labels in findItem. Null when no tool has
// it.
const ToolDefinition* toolNamed(std::string_view name) {
  for (const auto& tool : toolDefinitions())
    if (tool.name == name) return &tool;
  return nullptr;
}

// A count of swipes: a whole number from 1 to mostSwipes.
bool isCount(const value& step) {
  if (!step.is_number()) return false;
  double count = step.to_number<double>();
  // The comparison with floor refuses fractions: 2 and 2.0 are counts, 2.5 is not.
  return count >= 1 && count <= mostSwipes && count == std::floor(count);
}

// Checks `arguments` against the tool's parameters. Texts may come as numbers or booleans
// (a command line types bare words), numbers as texts that hold one; both are normalised in
// `out`. Gives the complaint when an argument is unknown, missing or of no usable type.
std::optional<std::string> checkArguments(const ToolDefinition& tool, const object& arguments,
                                          object& out) {
  // What was given is checked before what is missing, so a misspelt key is reported as unknown,
  // with the valid keys, and not as a missing argument. On a complaint `out` may be partly filled
  // and is not to be used.
  for (const auto& member : arguments) {
    auto param = std::find_if(tool.params.begin(), tool.params.end(),
                              [&](const Param& p) { return p.key == member.key(); });
    if (param == tool.params.end()) {
      std::vector<std::string> keys;
      for (const auto& p : tool.params) keys.emplace_back(p.key);
      return "Unknown argument " + quoted(member.key()) + " for " + std::string(tool.name) +
             (keys.empty() ? "; it takes none." : "; it takes: " + joined(keys) + ".");
    }
    const value& given = member.value();
    if (param->type == ArgType::text) {
      if (given.is_string()) {
        out[param->key] = given.get_string();
      } else if (given.is_bool()) {
        out[param->key] = given.get_bool() ? "true" : "false";
      } else if (given.is_number()) {
        out[param->key] = numberText(given.to_number<double>());
      } else {
        return "The argument " + quoted(param->key) + " must be a text.";
      }
    } else if (param->type == ArgType::steps) {
      // A bare value must be a count; a list may mix counts and texts. So ["up"] passes but "up"
      // alone does not. Whether a text in the list names a direction is left to swipe.
      bool good = isCount(given);
      if (const auto* steps = given.if_array())
        good = std::all_of(steps->begin(), steps->end(),
                           [](const value& step) { return step.is_string() || isCount(step); });
      if (!good)
        return "The argument " + quoted(param->key) + " must be a list of directions and " +
               "counts from 1 to " + std::to_string(mostSwipes) + ", such as [\"up\",2].";
      out[param->key] = given;
    } else {
      std::optional<double> number;
      if (given.is_number()) {
        number = given.to_number<double>();
      } else if (given.is_string()) {
        std::string_view text = given.get_string();
        double parsed = 0;
        // The whole text must be used up: from_chars would read "12px" as 12 and stop, so the end
        // is compared too. It skips no leading blanks, so " 12" is refused.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty())
          number = parsed;
      }
      // from_chars also accepts "inf" and "nan". A NaN would slip past the handlers' range tests,
      // since each comparison such as NaN < 0 is false.
      if (!number || !std::isfinite(*number))
        return "The argument " + quoted(param->key) + " must be a number.";
      out[param->key] = *number;
    }
  }
  // Looks in `out`, where each accepted argument has been stored, and reports the first one
  // missing in table order. An empty text counts as given.
  for (const auto& param : tool.params)
    if (param.required && !out.contains(param.key))
      return std::string(tool.name) + " needs the argument " + quoted(param.key) + ": " +
             std::string(param.description) + ".";
  return std::nullopt;
}

boost::json::array listed(const std::vector<std::string_view>& values) {
  boost::json::array out;
  for (auto value : values) out.emplace_back(value);
  return out;
}

object schemaOf(const Param& param) {
  if (param.type == ArgType::text) {
    object schema{{"type", "string"}};
    if (!param.values.empty()) schema["enum"] = listed(param.values);
    schema["description"] = param.description;
    return schema;
  }
  if (param.type == ArgType::number)
    return {{"type", "number"}, {"description", param.description}};
  object count{{"type", "integer"}, {"minimum", 1}, {"maximum", mostSwipes}};
  object direction{{"type", "string"},
                   {"enum", listed({swipeDirections.begin(), swipeDirections.end()})}};
  return {{"anyOf", {object{{"type", "array"}, {"items", {{"anyOf", {direction, count}}}}}, count}},
          {"description", param.description}};
}

}  // namespace

std::string numberText(double number) {
  std::string text;
  appendJson(text, number == 0 ? 0.0 : number);  // 0 == -0, which a person writes as 0
  return text;
}

boost::json::array toolList() {
  boost::json::array tools;
  for (const auto& tool : toolDefinitions()) {
    object properties;
    boost::json::array required;
    for (const auto& param : tool.params) {
      properties[param.key] = schemaOf(param);
      if (param.required) required.emplace_back(param.key);
    }
    // Arguments the tool does not name are refused, and the schema says so.
    object schema{
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    // Left out when no argument is required, so no empty list is sent.
    if (!required.empty()) schema["required"] = std::move(required);
    tools.push_back(object{{"name", tool.name},
                           {"description", tool.description},
                           {"inputSchema", std::move(schema)}});
  }
  return tools;
}

bool hasTool(std::string_view name) { return toolNamed(name) != nullptr; }

std::vector<std::string> toolNames() {
  std::vector<std::string> names;
  for (const auto& tool : toolDefinitions()) names.emplace_back(tool.name);
  return names;
}

ToolOutcome callTool(Phone& phone, std::string_view name, const object& arguments) {
  const ToolDefinition* tool = toolNamed(name);
  if (tool == nullptr)
    return fail("Unknown tool " + quoted(name) + ". Tools: " + joined(toolNames()) + ".");
  // A fresh object, so the handler sees only checked and normalised values while the client's
  // arguments stay as they were sent.
  object args;
  // The handler runs only after this check, so a refused call leaves the phone untouched.
  // Complaints come back as failed outcomes, in words the client can act on.
  if (auto complaint = checkArguments(*tool, arguments, args)) return fail(*complaint);
  return tool->handler(phone, args);
}

}  // namespace vt
