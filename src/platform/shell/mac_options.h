// The macOS window's options and default menus, which have no Linux form.
// They are kept so the window's description stays whole; the Linux window
// reads none of them (it has no title-bar styling, translucency, appearance
// override, About panel or menu bar of its own; Ctrl+Q quits, and the Edit
// shortcuts are those WebKit gives every input).
#pragma once

#include <string>
#include <string_view>

namespace shell {

struct MacTitleBar {
  bool appears_transparent = true;   // draws no background of its own
  bool hide_title = true;
  bool hide_title_bar = false;       // the bar and its buttons stay
  bool full_size_content = true;     // content extends under the bar
  bool use_toolbar = true;           // a toolbar makes the bar taller
  bool hide_toolbar_separator = false;
};

struct MacAbout {
  std::string title;
  std::string message;  // its icon is the window icon
};

struct MacOptions {
  MacTitleBar title_bar;
  std::string appearance;            // "NSAppearanceNameDarkAqua"
  bool webview_is_transparent = true;
  bool window_is_translucent = true;
  MacAbout about;
};

// The shell's default menus on macOS: title, then items ("-" a separator,
// "<name>" the running application's name), with their shortcuts.
struct MacMenuItem {
  std::string_view title;
  std::string_view shortcut;
};
inline constexpr MacMenuItem kMacApplicationMenu[] = {
    {"About <name>", ""}, {"-", ""},           {"Hide <name>", "Cmd+H"}, {"Hide Others", "Opt+Cmd+H"},
    {"Show All", ""},     {"-", ""},           {"Quit <name>", "Cmd+Q"}};
inline constexpr MacMenuItem kMacEditMenu[] = {
    {"Undo", "Cmd+Z"},   {"Redo", "Shift+Cmd+Z"}, {"-", ""},
    {"Cut", "Cmd+X"},    {"Copy", "Cmd+C"},       {"Paste", "Cmd+V"},
    {"Paste and Match Style", "Opt+Shift+Cmd+V"}, {"Delete", "Backspace"},
    {"Select All", "Cmd+A"}, {"-", ""},           {"Speech: Start Speaking", ""},
    {"Speech: Stop Speaking", ""}};
inline constexpr MacMenuItem kMacWindowMenu[] = {
    {"Minimize", "Cmd+M"}, {"Zoom", ""}, {"-", ""}, {"Full Screen", "Ctrl+Cmd+F"}};

}  // namespace shell
