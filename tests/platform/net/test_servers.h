// Helpers for tests that talk to real servers on 127.0.0.1: a scratch
// folder, a test CA with a server certificate made by the openssl tool, and
// a child process running one of the scripts/ test servers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/exchange_limit.h"

extern char** environ;

namespace testsrv {

inline std::string ScriptsDir() { return CORVANTA_SCRIPTS_DIR; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string Base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    auto pos = chars.find(c);
    if (pos == std::string::npos) continue;
    val = ((val << 6) + static_cast<int>(pos)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// A folder of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvanta-net-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void Run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A CA ("ca.crt") and a server key and certificate ("server.key",
// "server.crt") whose subjectAltName is `san` (for example "DNS:localhost").
inline void MakeCertificates(const TempDir& dir, const std::string& san) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509 " + ec + " -keyout " + dir / "ca.key" + " -out " + dir / "ca.crt" +
      " -days 2 -subj /CN=Corvanta-Test-CA");
  Run("openssl req " + ec + " -keyout " + dir / "server.key" + " -out " + dir / "server.csr" +
      " -subj /CN=test-server");
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  Run("openssl x509 -req -in " + dir / "server.csr" + " -CA " + dir / "ca.crt" + " -CAkey " +
      dir / "ca.key" + " -CAcreateserial -days 2 -extfile " + dir / "ext.cnf" + " -out " +
      dir / "server.crt");
}

// Runs `/usr/bin/python3 scripts/<script> args...`; the script prints
// "PORT <n>" once it listens and ends when its standard input closes.
class ServerProcess {
 public:
  ServerProcess(const std::string& script, const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    std::vector<std::string> argv_s = {"/usr/bin/python3", ScriptsDir() + "/" + script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_ = in_pipe[1];
    if (rc != 0) throw std::runtime_error("spawn failed");
    FILE* out = fdopen(out_pipe[0], "r");
    char line[256] = {};
    while (fgets(line, sizeof line, out)) {
      if (std::sscanf(line, "PORT %d", &port_) == 1) break;
    }
    fclose(out);
    if (port_ == 0) throw std::runtime_error("server did not start: " + script);
  }
  ~ServerProcess() {
    close(stdin_);
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
};

// net::ExchangeLimit() set to `limit` for one test.
class ExchangeLimitScope {
 public:
  explicit ExchangeLimitScope(std::chrono::milliseconds limit) { net::testing::SetExchangeLimit(limit); }
  ~ExchangeLimitScope() { net::testing::SetExchangeLimit(std::chrono::milliseconds::zero()); }
  ExchangeLimitScope(const ExchangeLimitScope&) = delete;
  ExchangeLimitScope& operator=(const ExchangeLimitScope&) = delete;
};

// Runs `call` on a thread of its own and waits for it at most `patience`.
// When it has not ended by then, `unblock` (for example stopping the peer)
// releases it and `in_time` says false, so a limit that fails to hold fails
// the test instead of hanging it.
template <typename F>
auto CallWithPatience(F call, std::chrono::seconds patience, const std::function<void()>& unblock, bool& in_time) {
  auto future = std::async(std::launch::async, std::move(call));
  in_time = future.wait_for(patience) == std::future_status::ready;
  if (!in_time) unblock();
  return future.get();
}

}  // namespace testsrv
