/*
 * Runs a phone program as a child process and talks to it over two pipes, one line per command and
 * one JSON line per answer. The constructor has the keldra program make a wallet in a fresh
 * folder, then launch() forks the phone on that folder and waits for its ready line. Every later
 * exchange goes through read_line, which keeps unread bytes in pending_ between calls. The value
 * of pid tells the ending paths what is left to do: above zero there is still a child to reap, and
 * -1 means it has been reaped.
 */
#include "support/phone_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/localnet_fixture.hpp"

namespace test_support {

namespace {

using nlohmann::json;

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the keldra program on the given data folder; its last output line as JSON.
json run_keldra_in(const std::string& data_folder, const std::string& arguments) {
#ifdef QUORVANE_KELDRA_PROGRAM
  // Standard error joins the output so that a failure's exception can show it. On success the JSON
  // must still be the last line.
  const std::string command =
      "LOCALAPPDATA=" + shell_quoted(data_folder) + " " + shell_quoted(QUORVANE_KELDRA_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("keldra did not start");
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("keldra " + arguments + ": " + out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Without a newline rfind gives npos, and npos + 1 wraps to 0, so a single-line output is parsed
  // whole.
  const json parsed = json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("keldra printed no JSON: " + out);
  return parsed;
#else
  throw std::runtime_error("this build has no keldra program (" + data_folder + arguments + ")");
#endif
}

// A missing key and a value that is not a string both give an empty text, which the constructor
// takes as the sign that no wallet was made.
std::string text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

phone_process::phone_process(const std::string& handle_, const std::string& network_settings_file)
    : handle(handle_), network_settings_file_(network_settings_file) {
  const json made = run_keldra_in(folder.path, "create --name " + shell_quoted(handle) + " --handle " + shell_quoted(handle) +
                                                   " --network " + shell_quoted(network_settings_file));
  main_address = text_of(made, "main_address");
  identity_key = text_of(made, "identity_pub");
  if (main_address.empty()) throw std::runtime_error("keldra made no wallet: " + made.dump());
  launch();
}

void phone_process::launch() {
#ifdef QUORVANE_HEADLESS_PHONE
  int in[2], out[2];
  // With O_CLOEXEC the child keeps just the copies dup2 makes on 0 and 1, and other children
  // started later do not inherit these ends. A stray copy of the input's write end would keep the
  // phone from seeing its input close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  // Another build's phone may stand in, so that a benchmark sets two builds side by side.
  const char* other_program = std::getenv("QUORVANE_HEADLESS_PHONE_PROGRAM");
  // An override that is set but empty counts as unset.
  const std::string program = other_program != nullptr && *other_program != '\0' ? other_program : QUORVANE_HEADLESS_PHONE;
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited values of the two variables are dropped, so the entries added below are the single
    // ones the phone sees.
    if (entry.rfind("LOCALAPPDATA=", 0) == 0 || entry.rfind("QUORVANE_NETWORK=", 0) == 0) continue;
    env_texts.push_back(entry);
  }
  env_texts.push_back("LOCALAPPDATA=" + folder.path);
  env_texts.push_back("QUORVANE_NETWORK=" + network_settings_file_);
  std::vector<char*> envp;
  // These pointers lead into the strings of env_texts, so nothing may be added to it from here on:
  // growing could move them.
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  pending_.clear();
  std::string line;
  // The parent has closed its copy of the child's output end, so a child that cannot exec and
  // leaves with 127 shows up here as end of file at once, not after 60 seconds.
  if (!read_line(line, std::chrono::seconds(60)) || line.find("\"ready\"") == std::string::npos) {
    throw std::runtime_error("the phone of " + handle + " did not start: " + line);
  }
#else
  throw std::runtime_error("this build has no headless phone");
#endif
}

// After quit has reaped the phone, pid is -1 and the kill is skipped, but both pipe ends are still
// open and are closed here. Unread output of the old process is dropped so that it cannot pass for
// the new one's ready line.
void phone_process::kill_and_restart() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  to_child_ = from_child_ = -1;
  pending_.clear();
  launch();
}

phone_process::~phone_process() {
  if (to_child_ >= 0) ::close(to_child_);
  if (pid > 0) {
    // Closing its input asks it to shut down; a phone that hangs is killed.
    for (int i = 0; i < 200; ++i) {
      // WNOHANG returns 0 while the phone still runs, so the loop gives it about 10 seconds (200
      // times 50 ms) before the kill.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Closed after the phone has ended: writing to a pipe without a reader would raise SIGPIPE in it
  // during its shutdown.
  if (from_child_ >= 0) ::close(from_child_);
}

// Hands out one line without its newline. If a read brings "a\nb", the call returns a and leaves b
// in pending_ as the start of the next line.
bool phone_process::read_line(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the clock, so a line already buffered is returned even when no time is
    // left.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_child_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the time left is worked out anew
    // from the fixed deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    if (n <= 0) return false;  // the phone ended
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The line must hold no newline of its own: the phone would see two commands, and the second
// answer would be taken for that of the next call.
json phone_process::command(const std::string& line, std::chrono::milliseconds timeout) {
  const std::string text = line + "\n";
  if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("the phone of " + handle + " is gone");
  }
  std::string answer;
  if (!read_line(answer, timeout)) throw std::runtime_error("the phone of " + handle + " did not answer " + line);
  // Parsing without exceptions gives a discarded value for bad text, so the error thrown can name
  // the handle and show the raw answer.
  const json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("the phone of " + handle + " answered " + answer);
  return parsed;
}

// Asks at least once, even with a zero timeout. Each status request has its own 30-second limit
// and may throw, so a silent phone ends the wait with an exception, possibly later than timeout.
bool phone_process::wait_for(const std::function<bool(const json&)>& done, std::chrono::milliseconds timeout,
                             json* last) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const json now = status();
    if (last != nullptr) *last = now;
    if (done(now)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool phone_process::wait_until_ready_to_call(std::chrono::milliseconds timeout, json* last) {
  // Taken before the first wait, so signing in and gathering coins share one timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool signed_in = wait_for(
      [this](const json& s) {
        // The defaults make a field that is absent count as not ready.
        return s.value("connected", false) && s.value("own_handle", "") == handle && s.value("balance", -1) > 0;
      },
      timeout, last);
  if (!signed_in) return false;
  while (command("coins").value("ready", 0) < coins_for_a_call) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Until here last holds the status from the moment of signing in; it is fetched again to
      // show the state at the time-out.
      if (last != nullptr) *last = status();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return true;
}

// Waits up to 30 seconds for the bye line and then about 30 more (600 times 50 ms) for the exit.
// When the exit does not come, pid stays set, so kill_and_restart or the destructor still ends the
// process.
bool phone_process::quit() {
  const std::string text = "quit\n";
  if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  std::string line;
  const bool said_bye = read_line(line, std::chrono::seconds(30)) && line.find("\"bye\"") != std::string::npos;
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Once reaped, the number may be given to another process, so it must not be signalled
      // again.
      pid = -1;
      return said_bye && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool phone_process::restart() {
  const bool ended = quit();
  kill_and_restart();  // kills only a phone that did not end on its own
  return ended;
}

std::unique_ptr<phone_process> start_funded_phone(const localnet_fixture& net, const std::string& handle,
                                                  std::chrono::milliseconds timeout) {
  auto phone = std::make_unique<phone_process>(handle, net.settings_file);
  // Funding and mining come before the wait, which needs a balance above zero. A failed wait is
  // recorded by EXPECT_TRUE and the phone is returned all the same.
  net.fund(phone->main_address, 1'000'000);
  net.mine();
  nlohmann::json last;
  EXPECT_TRUE(phone->wait_until_ready_to_call(timeout, &last)) << handle << ": " << last.dump();
  return phone;
}

}  // namespace test_support
