// The program's one window: a GTK 3 window holding a WebKitGTK web view that
// shows the carried page from corvanta://localhost/.
//
// What the window always does (no option changes it):
//  - it is a normal framed window, centred when created; the close button
//    and Ctrl+Q end the run; SIGINT and SIGTERM too, after writing an empty
//    line and "Ctrl+C detected. Shutting down..." to stderr;
//  - the page is served only from corvanta://localhost/ (a secure,
//    CORS-enabled scheme); navigation to anything else, new windows and
//    dropped files are refused, and messages that arrive while the view
//    shows another origin are ignored;
//  - no context menu, no developer tools; the GTK dark theme variant;
//  - the web view keeps its website data (the page's local storage) under
//    $XDG_DATA_HOME/Corvanta/webkit, so it survives a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/bindings.h"
#include "platform/shell/events.h"
#include "platform/shell/file_tree.h"
#include "platform/shell/mac_options.h"
#include "utils/result.h"

namespace shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string title;
  int width = 0;   // logical pixels
  int height = 0;
  bool resizable = true;
  // Linux cannot show a see-through window here, so the alpha is dropped
  // and the colour painted opaque behind the page.
  Rgba background;
  const FileTree* page_files = nullptr;  // served as the page
  std::string_view icon_png;             // the window icon
  // Runs once, on a thread of its own, as soon as the window exists, with
  // the window's event context; the page loads at the same time.
  std::function<void(Context*)> on_startup;
  std::shared_ptr<const Bindings> bound;  // the object the page calls
  MacOptions mac;
};

// Opens the window and runs the GTK main loop on the calling thread (the
// process's main thread) until the window closes. Fails, without opening
// anything, when GTK cannot start (no display). Call once per process.
utils::Status Run(const WindowOptions& options);

}  // namespace shell
