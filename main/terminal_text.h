// Text from the app or the user, made safe to show: a terminal acts on control characters (a
// title set, the screen cleared, the clipboard written), so they are shown as escapes there.
#pragma once

#include <string>
#include <string_view>

namespace vt {

/// `text` as it is to be written to a terminal (`terminal` true): every control character but
/// line feed and tab shown as an escape (C0 as "\e", "\r", "\a", "\x01" and the like; DEL and
/// the C1 range U+0080..U+009F as "\u007f".."\u009f", which JSON reads as the same character;
/// a byte that is not UTF-8 as "\xff"), and so is every bidirectional control and invisible
/// character that would change how the text around it looks (U+202E as "\u202e"; zero width
/// space and joiner, byte order mark, line and paragraph separators). Not a terminal: `text`
/// unchanged.
std::string terminalText(std::string_view text, bool terminal);

/// A word from the command line or the environment as a message quotes it: its line feeds and
/// carriage returns shown as "\n" and "\r", so the message stays one line wherever it goes.
std::string echoedWord(std::string_view word);

/// True when `text` holds a control character (C0, DEL or C1), tab and line feed included.
bool hasControl(std::string_view text);

}  // namespace vt
