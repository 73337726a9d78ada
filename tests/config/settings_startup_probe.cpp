// The program's own start-up steps, which read "notify.yaml" and
// "config.yaml", then the alert engine's start, which reads "alert.json".
// Prints the engine's rules as JSON, so tests see each file's outcome in a
// process of its own: a fatal record and exit status 1, or the rules.
// CORVANTA_TEST_HOME stands in for the account's home folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alert/engine.h"
#include "app/app_dir.h"
#include "codec/json_writer.h"
#include "logger/logger.h"
#include "startup_steps.h"
#include "support/test_context.h"

int main() {
  if (const char* home = std::getenv("CORVANTA_TEST_HOME")) {
    std::string h = home;
    app::SetHomeLookup([h]() -> utils::Result<std::string> { return h; });
  }
  RunStartupSteps();

  static test_support::TestContext context;
  AppContext.store(&context);
  alert::StartAlertEngine({});
  auto rules = codec::Marshal(alert::ToValue(alert::gAlertEngine.load()->Rules()));
  std::printf("RULES %s\n", rules ? rules->c_str() : rules.error().text.c_str());
  std::fflush(stdout);
  _exit(0);
}
