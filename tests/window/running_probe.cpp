// The running system in the real window, with a test page that makes the
// page calls a test asks for: the program's own start-up steps and its App
// object, plus two test operations. The test drops commands as files
// "cmd-<n>.json" ({"id", "method", "args"}) into $CORVANTA_PROBE_COMMANDS;
// the page fetches them with App.NextCommand and each outcome comes back on
// stdout as "REPORT <id> <json>".
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "application.h"
#include "logger/logger.h"
#include "platform/net/http_client.h"
#include "platform/shell/window.h"
#include "startup_steps.h"

namespace embedded {
const shell::FileTree& RunningPage();
const shell::FileTree& AppIcon();
}  // namespace embedded

namespace {

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The next command file's text, waiting up to a second for it; null when
// there is none yet.
utils::Result<codec::Value> NextCommand() {
  static std::mutex mu;
  static int next = 0;
  std::lock_guard lock(mu);
  const char* dir = std::getenv("CORVANTA_PROBE_COMMANDS");
  if (dir == nullptr) return codec::Value();
  const std::string path = std::string(dir) + "/cmd-" + std::to_string(next) + ".json";
  for (int i = 0; i < 20; ++i) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      ++next;
      return codec::Value(text.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return codec::Value();
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  net::GlobalInit();

  // The program's start-up steps, in its order.
  RunStartupSteps();

  std::shared_ptr<App> app = NewApp();
  std::shared_ptr<shell::Bindings> bound = BindApp(app);
  bound->Bind("NextCommand", [] { return NextCommand(); });
  bound->Bind<std::string, std::string>("Report", [](const std::string& id, const std::string& json) {
    Print("REPORT " + id + " " + json);
    return utils::Ok();
  });

  shell::WindowOptions o;
  o.title = "Corvanta";
  o.width = 1280;
  o.height = 768;
  o.background = {27, 38, 54, 0};
  o.page_files = &embedded::RunningPage();
  if (const auto* icon = embedded::AppIcon().Find("icon.png")) o.icon_png = *icon;
  o.bound = bound;
  o.on_startup = [app](shell::Context* ctx) { app->startup(ctx); };
  auto status = shell::Run(o);
  if (!status)
    logger::SystemLogger->Error("Error starting application", {logger::Err(status.error())});
  else
    logger::SystemLogger->Info("Application started successfully");
  std::fflush(stdout);
  _exit(0);
}
