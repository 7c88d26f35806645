/*
 * Starts the windowed program as a child process, reads the state it reports and works out where
 * to click. A program_run passes the program a probe file name and sends its output to a log;
 * tests then poll the probe until it shows what they expect. The point helpers turn a probe's
 * rectangles into screen coordinates for xdotool. set_program_environment changes the test's own
 * environment, which each program_run copies when it starts, so it has to be called first.
 */
#include "support/program_window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/temp_home.hpp"

extern char** environ;

#include <cstdlib>

namespace test_support {

using nlohmann::json;

std::string run_text(const std::string& command, int* status) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int s = ::pclose(pipe);
  // A command ended by a signal gives -1. When popen fails status is left untouched, which is why
  // callers here start it at -1.
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

namespace {
// Numbers the probe and log files, so a second run in the same folder does not read the first
// one's probe.
int runs = 0;
}

std::string probed_program() {
#if defined(QUORVANE_PROBED_PROGRAM)
  return QUORVANE_PROBED_PROGRAM;
#else
  return "";
#endif
}

program_run::program_run(const std::string& folder, const std::string& program, const std::vector<std::string>& env) {
  ++runs;
  probe_file = folder + "/probe-" + std::to_string(runs) + ".json";
  log_file = folder + "/program-" + std::to_string(runs) + ".log";
  // The child's environment is made before the fork: between fork and exec only async-signal-safe calls.
  std::vector<std::string> entries = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its equals sign, so an own HOME=/x replaces HOME but leaves HOMEPAGE alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : env) replaced = replaced || own.rfind(name, 0) == 0;
    if (!replaced) entries.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {program.c_str(), probe_file.c_str(), nullptr};
  pid = ::fork();
  if (pid == 0) {
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(program.c_str(), const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
}

// Kills without a grace period; tests that care how the program ends call wait_exit first, which
// sets pid to -1.
program_run::~program_run() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// A file that is not there yet reads as empty text and gives a discarded value instead of an
// exception; wait_probe passes over it with is_object.
json program_run::probe() const {
  std::ifstream in(probe_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(text, nullptr, false);
}

bool program_run::wait_probe(const std::function<bool(const json&)>& done, std::chrono::milliseconds timeout,
                             json* last) const {
  const bool ok = wait_until(
      [&] {
        const json p = probe();
        return p.is_object() && done(p);
      },
      timeout);
  // Read afresh after the wait, so it can be newer than the probe that done accepted.
  if (last != nullptr) *last = probe();
  return ok;
}

bool program_run::wait_exit(std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) return false;
  pid = -1;
  // Death by a signal is reported the way a shell does: signal 11 gives 139.
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int program_run::coins_ready() const {
  const json count = json::parse(read_text(probe_file + ".coins"), nullptr, false);
  return count.is_object() ? count.value("ready", -1) : -1;
}

std::string program_run::log() const { return read_text(log_file); }

// Searches the log, which holds both standard output and standard error, for the words that
// sanitizer reports carry.
bool program_run::sanitizer_quiet() const {
  const std::string text = log();
  return text.find("Sanitizer") == std::string::npos && text.find("runtime error") == std::string::npos;
}

std::string screen_point(const json& p, int x, int y) {
  return std::to_string(p["client"][0].get<int>() + x) + " " + std::to_string(p["client"][1].get<int>() + y);
}

// Rectangles are x, y, width, height inside the client area. With the client at 100, 50 and a
// control of 10, 20, 80, 30 the result is "150 85".
std::string control_centre(const json& p, int id) {
  const json& r = p["controls"][std::to_string(id)];
  return screen_point(p, r[0].get<int>() + r[2].get<int>() / 2, r[1].get<int>() + r[3].get<int>() / 2);
}

// The card is a window with its own origin, so the main window's client offset does not apply.
std::string card_control_centre(const json& p, int id) {
  if (!p.contains("card_client") || !p.contains("card_controls")) return "";
  const json& c = p["card_client"];
  const json& r = p["card_controls"][std::to_string(id)];
  return std::to_string(c[0].get<int>() + r[0].get<int>() + r[2].get<int>() / 2) + " " +
         std::to_string(c[1].get<int>() + r[1].get<int>() + r[3].get<int>() / 2);
}

bool xdotool(const std::string& arguments) {
  int status = -1;
  run_text("xdotool " + arguments, &status);
  return status == 0;
}

// The name goes into the shell command between single quotes, so it must not contain one.
bool screenshot(const std::string& name) {
  const std::string folder = std::string(QUORVANE_BINARY_DIR) + "/ui-artefacts";
  ::mkdir(folder.c_str(), 0755);
  int status = -1;
  run_text("import -window root '" + folder + "/" + name + "'", &status);
  return status == 0;
}

void set_program_environment(const std::string& runtime_dir) {
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GTK_THEME", "Adwaita", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  ::unsetenv("QUORVANE_DPI");
}

}  // namespace test_support
