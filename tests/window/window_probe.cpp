// A program that opens the real window with a test object bound and a test
// page carried (tests/window/page), so the window test can see page calls and
// events work end to end. Outcomes go to stdout as "REPORT <what> <json>".
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "codec/json_writer.h"
#include "platform/shell/bindings.h"
#include "platform/shell/events.h"
#include "platform/shell/window.h"

namespace embedded {
const shell::FileTree& ProbePage();
const shell::FileTree& AppIcon();
}  // namespace embedded

namespace probe {

struct EchoArg {
  std::string Text;
};

utils::Status DecodeRecord(codec::ObjectReader& in, EchoArg& out) {
  in.Field("text", out.Text);
  return in.status();
}

}  // namespace probe

namespace {

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  auto app = std::make_shared<shell::Bindings>("App");
  app->Bind<std::string, std::string>("Report", [](const std::string& what, const std::string& json) {
    Print("REPORT " + what + " " + json);
    return utils::Ok();
  });
  app->Bind<probe::EchoArg>("Echo", [](const probe::EchoArg& arg) -> utils::Result<codec::Value> {
    return codec::Value::Map({{"echo", arg.Text}, {"z", 1}, {"a", true}});
  });
  // The page asks for the event once it listens; the start-up handler may
  // still be setting the context.
  app->Bind("Ready", []() -> utils::Status {
    for (int i = 0; i < 500 && AppContext.load() == nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shell::EventsEmit(AppContext.load(), "probe-ping",
                      {codec::Value(42), codec::Value::Map({{"k", "v"}}), codec::Value("text")});
    return utils::Ok();
  });

  shell::WindowOptions o;
  o.title = "Corvanta";
  o.width = 1280;
  o.height = 768;
  o.background = {27, 38, 54, 0};
  o.page_files = &embedded::ProbePage();
  if (const auto* icon = embedded::AppIcon().Find("icon.png")) o.icon_png = *icon;
  o.bound = app;
  o.on_startup = [](shell::Context* ctx) {
    ctx->On("probe-back", [](const shell::Items& items) {
      auto json = codec::Marshal(codec::Value(codec::Array(items.begin(), items.end())));
      Print("REPORT backend " + (json ? *json : json.error().text));
    });
    AppContext = ctx;
    Print("STARTUP");
  };
  auto status = shell::Run(o);
  Print(status ? "RUN OK" : "RUN ERROR " + status.error().text);
  std::fflush(stdout);
  _exit(0);
}
