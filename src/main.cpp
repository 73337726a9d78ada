// The program's entry: the start-up steps in order, then the window.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "app/std_streams.h"
#include "application.h"
#include "logger/logger.h"
#include "platform/net/http_client.h"
#include "platform/shell/bindings.h"
#include "platform/shell/events.h"
#include "platform/shell/file_tree.h"
#include "platform/shell/window.h"
#include "platform/sysstat/sysstat.h"
#include "startup_steps.h"

namespace embedded {
const shell::FileTree& PageFiles();  // frontend/dist, generated at build time
const shell::FileTree& AppIcon();    // icon.png
}  // namespace embedded

namespace {

// The one window, as the program describes it.
shell::WindowOptions WindowOptions(std::shared_ptr<const shell::Bindings> bound,
                                   std::function<void(shell::Context*)> on_startup) {
  shell::WindowOptions o;
  o.title = "Corvanta";
  o.width = 1280;
  o.height = 768;
  o.resizable = true;
  o.background = {27, 38, 54, 0};
  o.page_files = &embedded::PageFiles();
  if (const auto* icon = embedded::AppIcon().Find("icon.png")) o.icon_png = *icon;
  o.on_startup = std::move(on_startup);
  o.bound = std::move(bound);
  o.mac.appearance = "NSAppearanceNameDarkAqua";
  o.mac.about = {"VX_Tools", "Velmora 时间小工具"};
  return o;
}

}  // namespace

int main() {
  // Before anything opens a file: a closed standard stream's number would go
  // to the next file opened (app.log).
  app::OpenStandardStreams();

  // A closed pipe must be a write error, not the end of the process; and
  // curl's global set-up must run before any thread exists.
  std::signal(SIGPIPE, SIG_IGN);
  net::GlobalInit();

  RunStartupSteps();
  // The CPU busy-percent baseline: the first sample covers the time from here.
  sysstat::Default();

  std::shared_ptr<App> app = NewApp();
  auto status = shell::Run(WindowOptions(BindApp(app), [app](shell::Context* ctx) { app->startup(ctx); }));
  if (!status)
    logger::SystemLogger->Error("Error starting application", {logger::Err(status.error())});
  else
    logger::SystemLogger->Info("Application started successfully");

  // Threads may still be running: end without destroying anything.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
