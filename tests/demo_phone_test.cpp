// The demo phone driven directly through its tools, as the server drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone.h"
#include "support/demo.h"
#include "tools.h"

namespace vt {
namespace {

using boost::json::object;
using test::jsonObject;

// Each text is closed with a newline, so an expected part can span two texts, and an outcome
// without texts gives an empty string. The one text "a" comes back as "a\n", which an exact
// comparison has to include.
std::string joinedTexts(const ToolOutcome& outcome) {
  std::string out;
  for (const auto& text : outcome.texts) out += text + "\n";
  return out;
}

// One call of the scripted session and what must hold right after it. The rows run in order on the
// same phone, so each starts from the state the earlier ones left, and moving or removing a row
// can break those after it.
struct Step {
  std::string tool;
  std::string arguments;  // JSON
  // Looked up with find, so it may start or stop mid-line. A "\n" inside it demands that the lines
  // follow one another, as with "Wi-Fi: On (DemoNet)\nBluetooth: Off".
  std::string text;       // a part of the answer's text
  bool isError;
  // Checked for refused calls too: the tap on "About" while it is out of view must fail and leave
  // the title at "Settings".
  std::string title;  // the screen's title afterwards
};

// Follows effects from one call to a later one. "On my way" is typed, delete takes one character,
// enter sends "On my wa", and the following read_page must show that message, the reply and an
// emptied field.
TEST(DemoPhone, AScriptedSessionChangesWhatTheScreenShows) {
  // In the Contacts row with steps [1,"down"], the number 1 swipes on towards later items and
  // "down" swipes back, so one call reports both moves and ends at Alice Archer, at the top again.
  const std::vector<Step> steps = {
      {"read_page", "{}", "Settings (app)", false, "Home"},
      {"open_app", R"({"name":"settings"})", "Opened Settings.", false, "Settings"},
      {"read_page", "{}", "Wi-Fi: On (DemoNet)\nBluetooth: Off", false, "Settings"},
      {"read_page", "{}", "(2 more below)", false, "Settings"},
      {"tap", R"({"text":"Wi-Fi"})", "Wi-Fi is now off.", false, "Settings"},
      {"read_page", "{}", "Settings\nWi-Fi: Off\n", false, "Settings"},
      {"tap", R"({"text":"About"})", "out of view; scroll", true, "Settings"},
      // find and tap agree: an item scrolled out of view is not on the screen.
      {"find", R"({"text":"About"})", "in the list but out of view", true, "Settings"},
      {"type", R"({"text":"x"})", "There is no text field on the Settings screen.", true,
       "Settings"},
      {"swipe", R"({"direction":"up"})", "Scrolled down: now showing Airplane Mode to About.",
       false, "Settings"},
      {"read_page", "{}", "(2 more above)\nAirplane Mode: Off", false, "Settings"},
      {"find", R"({"text":"about"})",
       "Found \u201c"
       "About\u201d (text) at x=180, y=",
       false, "Settings"},
      {"tap", R"({"text":"About"})", "Opened About.", false, "About"},
      {"read_page", "{}", "Model: Vantorel Demo", false, "About"},
      {"press", R"({"key":"back"})", "Went back to Settings.", false, "Settings"},
      {"tap", R"({"text":"Airplane Mode"})", "Wi-Fi, Bluetooth and Mobile Data are off", false,
       "Settings"},
      {"scroll", R"({"direction":"down"})", "Already at the end of the list.", false, "Settings"},
      {"scroll", R"({"direction":"up"})", "Scrolled up: now showing Wi-Fi to", false, "Settings"},
      {"press", R"({"key":"home"})", "Went to the home screen.", false, "Home"},
      {"tap", R"({"text":"Messages"})", "Opened Messages.", false, "Messages"},
      {"tap", R"({"text":"ben"})", "Opened the conversation with Ben Brooks.", false, "Ben Brooks"},
      {"type", R"({"text":"On my way"})", "Typed \u201cOn my way\u201d into the Message field.",
       false, "Ben Brooks"},
      {"read_page", "{}", "Message field: \u201cOn my way\u201d (focused)", false, "Ben Brooks"},
      {"press", R"({"key":"delete"})", "Deleted a character", false, "Ben Brooks"},
      {"press", R"({"key":"enter"})", "Sent \u201cOn my wa\u201d to Ben Brooks.", false,
       "Ben Brooks"},
      {"read_page", "{}", "Me: On my wa\nBen Brooks: Got it, thanks!\nMessage field: (empty)",
       false, "Ben Brooks"},
      {"tap", R"({"text":"Send"})", "The Message field is empty", true, "Ben Brooks"},
      {"press", R"({"key":"back"})", "Went back to Messages.", false, "Messages"},
      {"read_page", "{}", "Messages\nBen Brooks \u2014 Got it, thanks!\nAlice Archer", false,
       "Messages"},
      {"open_app", R"({"name":"Contacts"})", "Opened Contacts.", false, "Contacts"},
      {"swipe", R"({"steps":[1,"down"]})",
       "Scrolled down: now showing Hugo Hill to Paul Park. Scrolled up: now showing Alice Archer "
       "to Iris Ito.",
       false, "Contacts"},
      {"tap", R"({"text":"Search"})", "The Search field is focused", false, "Contacts"},
      {"type", R"({"text":"park"})", "1 contact matches.", false, "Contacts"},
      {"tap", R"({"text":"Paul Park"})", "Opened Paul Park.", false, "Paul Park"},
      {"read_page", "{}", "Mobile: +1 555 0116", false, "Paul Park"},
      {"tap", R"({"text":"Send Message"})", "Opened the conversation with Paul Park.", false,
       "Paul Park"},
      {"read_page", "{}", "(nothing here yet)", false, "Paul Park"},
      {"open_app", R"({"name":"Notes"})", "Opened Notes.", false, "Notes"},
      {"tap", R"({"text":"New Note"})", "the Title field is focused", false, "New Note"},
      {"type", R"({"text":"Trip"})", "into the Title field", false, "New Note"},
      {"press", R"({"key":"enter"})", "The Body field is focused.", false, "New Note"},
      {"type", R"({"text":"Pack bags"})", "into the Body field", false, "New Note"},
      {"tap", R"({"text":"Save"})", "Saved the note \u201cTrip\u201d.", false, "Notes"},
      {"read_page", "{}", "Notes\n[New Note]\nTrip \u2014 Pack bags\nShopping list", false,
       "Notes"},
      {"open_app", R"({"name":"Photos"})", "Opened Photos.", false, "Photos"},
      {"tap", R"({"text":"Beach"})", "Opened the photo Beach.", false, "Beach"},
      {"swipe", R"({"direction":"left"})", "Showing Mountains.", false, "Mountains"},
      {"swipe", R"({"direction":"right"})", "Showing Beach.", false, "Beach"},
      {"swipe", R"({"direction":"right"})", "This is the first photo.", false, "Beach"},
      {"open_app", R"({"name":"Clock"})", "Opened Clock.", false, "Clock"},
      {"tap", R"({"text":"7:15"})", "7:15 is now on.", false, "Clock"},
      {"read_page", "{}", "7:15: On (Gym)", false, "Clock"},
      {"tap", R"({"text":"Back"})", "Went back to Home.", false, "Home"},
  };
  // Made once, outside the loop, because the steps build on each other. A new phone for each step
  // would be back on the home screen, and the tap on "Wi-Fi" would find nothing.
  Phone phone = newPhone();
  for (const auto& step : steps) {
    // Calls such as read_page with {} occur many times, so the trace alone does not tell which row
    // failed; the answer printed by the text check below helps to place it.
    SCOPED_TRACE(step.tool + " " + step.arguments);
    ToolOutcome outcome = callTool(phone, step.tool, jsonObject(step.arguments));
    // A failed expectation does not stop the session. The steps after it run from whatever state
    // the phone is in, so read the first failure first: the later ones may only follow from it.
    EXPECT_NE(joinedTexts(outcome).find(step.text), std::string::npos) << joinedTexts(outcome);
    EXPECT_EQ(outcome.isError, step.isError);
    // The screen is worked out anew from the phone after the call, so this sees the state the tool
    // left behind and not just what its answer claims.
    EXPECT_EQ(screenOf(phone).title, step.title);
  }
}

// One call that stands by itself, unlike a Step: it runs on a new phone showing the home screen,
// so rows can be added or moved freely.
struct Call {
  std::string tool;
  std::string arguments;
  bool isError;
  std::string text;  // a part of the answer's text
  // Compared for every row, so leaving it out asserts that the call wants no pause. It carries the
  // limited value: hold with 500 seconds expects 30 here, matching "Held for 30 s" in the text.
  double pauseSeconds = 0;
  // Expected on a wait that has not been met yet: the given timeout, 2 for the wait row, or 5 for
  // wait_for_app called without one. The fields are filled by position, so such a row must write
  // the 0 for pauseSeconds first.
  double retryWithin = 0;
};

// Values are accepted across JSON types where they can be read: the number 6.5 is searched for as
// "6.5", and the text "2.5" holds for 2.5 seconds. What cannot be read, such as "soon" for seconds
// or a list for a name, must give an error.
TEST(DemoPhone, ArgumentsAreCheckedAndTypedTheClientsWay) {
  // Several rows sit at a limit. Steps [20,1] ask for 20 + 1 = 21 swipes, one over the 20 allowed,
  // while negative zero must come out as plain "0" in texts and as a pause of 0.
  const std::vector<Call> calls = {
      {"nope", "{}", true, "Unknown tool \u201cnope\u201d. Tools: look, tap, find"},
      {"open_app", "{}", true, "open_app needs the argument \u201cname\u201d"},
      {"open_app", R"({"name":[1]})", true, "The argument \u201cname\u201d must be a text."},
      {"open_app", R"({"name":"Calculator"})", true,
       "No app named \u201c"
       "Calculator\u201d. Apps: Settings, Messages, Contacts, Notes, "
       "Clock, Photos."},
      {"tap", R"({"text":"Settings","force":true})", true,
       "Unknown argument \u201c"
       "force\u201d for tap; it takes: text, x, y."},
      {"look", R"({"x":1})", true, "Unknown argument \u201cx\u201d for look; it takes none."},
      {"tap", "{}", true, "tap needs text, or both x and y."},
      {"tap", R"({"text":"Nowhere"})", true, "No \u201cNowhere\u201d on the Home screen."},
      // A command line types bare words: numbers and booleans arrive where texts belong.
      {"find", R"({"text":6.5})", true,
       "No \u201c"
       "6.5\u201d on the Home screen."},
      {"find", R"({"text":12})", true,
       "No \u201c"
       "12\u201d on the Home screen."},
      {"tap", R"({"text":true})", true, "No \u201ctrue\u201d on the Home screen."},
      {"hold", R"({"seconds":"soon"})", true, "The argument \u201cseconds\u201d must be a number."},
      {"hold", R"({"seconds":-1})", true, "seconds cannot be negative."},
      {"hold", R"({"seconds":3})", false, "Held for 3 s.", 3},
      {"hold", R"({"seconds":"2.5"})", false, "Held for 2.5 s.", 2.5},
      {"hold", R"({"seconds":500})", false, "Held for 30 s (the longest hold).", 30},
      {"hold", "{}", false, "Held for 1 s.", 1},
      {"press", R"({"key":"menu"})", true, "Unknown key \u201cmenu\u201d."},
      {"press", R"({"key":"back"})", false, "Already on the home screen."},
      {"swipe", R"({"direction":"sideways"})", true, "Unknown direction \u201csideways\u201d."},
      {"swipe", R"({"direction":"up"})", false, "Nothing to scroll on this screen."},
      // The home screen's search is its one field: typing goes there, and narrows the apps.
      {"type", R"({"text":"x"})", false,
       "Typed \u201cx\u201d into the Search field. 0 apps match."},
      {"type", R"({"text":"+33612345678"})", false, "into the Search field. 0 apps match."},
      {"type", R"({"text":"set"})", false, "1 app matches."},
      // Numbers read as a person writes them.
      {"type", R"({"text":-0.0})", false, "Typed \u201c0\u201d into"},
      {"type", R"({"text":1e3})", false, "Typed \u201c1000\u201d into"},
      {"hold", R"({"seconds":-0.0})", false, "Held for 0 s.", 0},
      {"hold", R"({"seconds":"-0"})", false, "Held for 0 s.", 0},
      {"hold", R"({"seconds":0.25})", false, "Held for 0.25 s.", 0.25},
      {"find", R"({"text":-0})", true, "No \u201c0\u201d on the Home screen."},
      // swipe's steps: several swipes in one call.
      {"swipe", R"({"steps":[1,2]})", false, "Nothing to scroll on this screen."},
      {"swipe", R"({"steps":5,"direction":"down"})", false, "Nothing to scroll on this screen."},
      {"swipe", R"({"steps":["left","UP"]})", false, "Nothing moves sideways on this screen."},
      {"swipe", R"({"steps":["sideways"]})", true, "Unknown direction \u201csideways\u201d."},
      {"swipe", R"({"steps":[1],"direction":"in"})", true, "Unknown direction \u201cin\u201d."},
      {"swipe", R"({"steps":[]})", true, "steps is empty"},
      {"swipe", R"({"steps":[20,1]})", true, "One swipe call makes at most 20 swipes."},
      {"swipe", R"({"steps":[0]})", true, "The argument \u201csteps\u201d must be a list of"},
      {"swipe", R"({"steps":[1.5]})", true, "The argument \u201csteps\u201d must be a list of"},
      {"swipe", R"({"steps":"[1,2"})", true, "The argument \u201csteps\u201d must be a list of"},
      {"swipe", R"({"steps":[{}]})", true, "The argument \u201csteps\u201d must be a list of"},
      {"swipe", "{}", true, "swipe needs a direction, or steps."},
      {"scroll", R"({"direction":"left"})", true,
       "Unknown direction \u201cleft\u201d. Directions: up, down."},
      {"scroll", R"({"steps":[1]})", true, "Unknown argument \u201csteps\u201d for scroll"},
      {"read_page", R"({"screens":0})", true, "screens must be 1 or more."},
      {"use_phone", "{}", false, "Phones: Demo Phone (in use)."},
      {"use_phone", R"({"phone":"demo phone"})", false, "Using Demo Phone."},
      {"use_phone", R"({"phone":"Other"})", true, "No phone named \u201cOther\u201d."},
      {"guide", "{}", false, "The demo phone's apps: Settings, Messages"},
      {"guide", R"({"app":"settings"})", false, "Tap a switch's label to flip it"},
      {"guide", R"({"app":"Nope"})", true, "No app named \u201cNope\u201d."},
      {"ask_user", R"({"question":"Ready?"})", false, "answer \u201cReady?\u201d"},
      {"ask_user", R"({"question":""})", true, "ask_user needs a question."},
      {"wait", R"({"text":"Clock"})", false,
       "\u201c"
       "Clock\u201d is on the screen."},
      {"wait", R"({"text":"Wi-Fi","timeout":2})", true,
       "\u201cWi-Fi\u201d did not show within 2 s.", 0, 2},
      {"wait", R"({"text":"Wi-Fi","timeout":-2})", true, "The timeout cannot be negative."},
      {"wait_for_app", R"({"name":"notes"})", true, "Notes did not come to the front within 5 s.",
       0, 5},
      {"wait_for_app", R"({"name":"Nope"})", true, "No app named \u201cNope\u201d."},
      {"tap", R"({"x":60,"y":100})", false, "Opened Settings."},
      {"tap", R"({"x":400,"y":100})", true, "The point is off the screen"},
      {"look", "{}", false, "Screen: Home."},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.tool + " " + call.arguments);
    // A new phone for each row keeps effects apart: typing "x" in the search narrows the home
    // screen to 0 apps, which would spoil later rows that expect an app to be there.
    Phone phone = newPhone();
    ToolOutcome outcome = callTool(phone, call.tool, jsonObject(call.arguments));
    EXPECT_EQ(outcome.isError, call.isError);
    EXPECT_NE(joinedTexts(outcome).find(call.text), std::string::npos) << joinedTexts(outcome);
    // Exact comparison of doubles works here because the expected values, such as 0.25, 2.5 and
    // 30, have exact binary forms. A row with 0.1 would depend on both sides rounding alike.
    EXPECT_EQ(outcome.pauseSeconds, call.pauseSeconds);
    EXPECT_EQ(outcome.retryWithin, call.retryWithin);
    // Demands a picture from a successful look and none from any other row, including the look
    // that is refused for its argument x.
    EXPECT_EQ(outcome.picture, call.tool == "look" && !call.isError);
  }
}

TEST(DemoPhone, SwipeAndScrollMoveLongListsBothWays) {
  Phone phone = newPhone();
  callTool(phone, "open_app", jsonObject(R"({"name":"Contacts"})"));
  Screen start = screenOf(phone);
  // The rest needs a list longer than one screen. If Contacts shrank to fit, there would be
  // nothing to scroll, so the test stops here instead of failing in confusing ways below.
  ASSERT_GT(static_cast<int>(start.list.size()), start.listCapacity);
  EXPECT_TRUE(start.list.front().visible);
  EXPECT_FALSE(start.list.back().visible);

  // The two tools name opposite directions for the same movement: scroll names where the view
  // goes, swipe names where the finger goes. So scroll "down" and swipe "up" both lead to later
  // items.
  struct Move {
    std::string tool, direction;
    // Also picks the starting point: moves to later items begin at the top, the others at the end.
    bool later;  // the list moves on to later items
  };
  for (const Move& move : {Move{"scroll", "down", true}, Move{"swipe", "up", true},
                           Move{"scroll", "up", false}, Move{"swipe", "down", false}}) {
    SCOPED_TRACE(move.tool + " " + move.direction);
    // Each move gets its own phone, so it does not start where the previous one stopped, and
    // `phone` and `start` stay untouched for the checks after the loop.
    Phone moved = newPhone();
    callTool(moved, "open_app", jsonObject(R"({"name":"Contacts"})"));
    // Sets the position directly on the open page. From the top, a move to earlier items would
    // have nowhere to go, and the checks below would see no change.
    if (!move.later) moved.pages.back().scroll = 100;  // from the end of the list
    // Read back through screenOf instead of assuming 100, so the comparison uses the position the
    // screen reports.
    int before = screenOf(moved).scroll;
    ToolOutcome outcome =
        callTool(moved, move.tool, jsonObject(R"({"direction":")" + move.direction + "\"}"));
    EXPECT_FALSE(outcome.isError);
    Screen after = screenOf(moved);
    // Compares two booleans, so one line serves both directions. For a move to earlier items it
    // would also pass if nothing moved, since "not greater" includes equal; the next check rules
    // that out.
    EXPECT_EQ(after.scroll > before, move.later) << before << " -> " << after.scroll;
    EXPECT_NE(after.scroll, before);
    // What is in view is what read_page reads.
    std::string firstInView = after.list[static_cast<std::size_t>(after.scroll)].label;
    // The scroll position serves as the index of the first item in view, so that item must be
    // marked visible and, below, its label must appear in the text.
    EXPECT_TRUE(after.list[static_cast<std::size_t>(after.scroll)].visible);
    EXPECT_NE(screenText(after).find(firstInView), std::string::npos);
  }

  // Two screenfuls read further down without moving the list.
  std::string two = screenText(start, 2);
  // Paul Park lies beyond the first screenful. Finding him in two screenfuls but not in the
  // default text shows that the second argument widened the reading, as `start` itself never
  // moved.
  EXPECT_NE(two.find("Paul Park"), std::string::npos) << two;
  EXPECT_EQ(screenText(start).find("Paul Park"), std::string::npos);
}

// Checks two limits: the messages kept in a conversation and the bytes a field takes.
TEST(DemoPhone, StateStaysSmallHoweverLongTheSession) {
  Phone phone = newPhone();
  callTool(phone, "open_app", jsonObject(R"({"name":"Messages"})"));
  callTool(phone, "tap", jsonObject(R"({"text":"Carol Chen"})"));
  // 300 rounds pass the limit of 200 messages even if each round adds only one, so the count below
  // shows that the conversation was cut.
  for (int i = 0; i < 300; ++i) {
    callTool(phone, "type", jsonObject(R"({"text":"hello"})"));
    // Stops at the first refused send, which would otherwise be reported again in up to 300
    // rounds.
    ASSERT_FALSE(callTool(phone, "press", jsonObject(R"({"key":"enter"})")).isError);
  }
  // The conversation just written in must be first in the list, just as Ben Brooks is listed above
  // Alice Archer in the scripted session.
  EXPECT_EQ(phone.chats.front().with, "Carol Chen");
  EXPECT_EQ(phone.chats.front().messages.size(), 200u);

  // Sending the last "hello" emptied the field, so these 4096 one-byte letters fill it exactly.
  // Text left over from the loop would make this call go over the limit.
  ToolOutcome full =
      callTool(phone, "type", jsonObject("{\"text\":\"" + std::string(4096, 'a') + "\"}"));
  EXPECT_FALSE(full.isError);
  // One more byte would make 4097. Together with the call before, this fixes the limit as
  // inclusive: 4096 is accepted and the next byte is refused.
  ToolOutcome over = callTool(phone, "type", jsonObject(R"({"text":"a"})"));
  EXPECT_TRUE(over.isError);
  // Compared whole, so the "\n" that joinedTexts adds is part of the expected text, and a second
  // text in the answer would fail here.
  EXPECT_EQ(joinedTexts(over), "The Message field takes at most 4096 bytes.\n");
  // The refused letter must leave the field as it was, neither cut nor emptied. A conversation's
  // draft is stored under "chat/" followed by the contact's name.
  EXPECT_EQ(phone.fields["chat/Carol Chen"].size(), 4096u);
}

}  // namespace
}  // namespace vt
