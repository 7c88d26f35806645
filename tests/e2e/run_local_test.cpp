// `make run` as a new user meets it: scripts/run-local.sh opens alice's and bob's phones on a local network, each on
// sound devices of its own even where the machine offers none, and Ctrl-C closes everything with a clean exit. The
// script runs on a folder laid out as a build tree (links to this build's programs), on the test's display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

#if defined(QUORVANE_PROGRAM) && defined(QUORVANE_LOCALNET_PROGRAM) && defined(QUORVANE_KELDRA_PROGRAM)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One variable of a running process's environment; empty when it has none.
std::string environment_value(pid_t pid, const std::string& name) {
  const std::string text = file_text("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

// A child process whose standard output and error come back through one pipe, read line by line.
struct script_run {
  pid_t pid = -1;
  int from_child = -1;
  std::string pending, all;

  script_run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_changes) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (env_changes.count(name) == 0) env_texts.push_back(entry);
    }
    for (const auto& [name, value] : env_changes) {
      if (!value.empty()) env_texts.push_back(name + "=" + value);
    }
    std::vector<char*> envp, argv;
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_texts = args;
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    from_child = out[0];
  }
  ~script_run() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      wait_exit(60s);
    }
    if (from_child >= 0) ::close(from_child);
  }

  // Reads output until a line contains the text; false when the output ends or time runs out first.
  bool read_until(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    for (;;) {
      if (all.find(text) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(from_child, buffer, sizeof buffer);
      if (n <= 0) return all.find(text) != std::string::npos;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The exit status once it ended (-1 when it did not end in time, 128 + n when a signal ended it).
  int wait_exit(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!test_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return -1;
    pid = -1;
    read_until("\x01", 5s);  // the rest of its output
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// A sound server like the one of a machine without a sound card: it answers, and its only speaker is the stand-in it
// makes when nothing else is there.
struct soundless_server {
  test_support::temp_folder folder;
  pid_t pid = -1;
  std::string address;

  soundless_server() {
    const std::string socket = folder.path + "/native";
    pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", folder.path.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (folder.path + "/config").c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string protocol = "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
      ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
               protocol.c_str(), "--load=module-always-sink", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    if (fs::exists(socket)) address = "unix:" + socket;
  }
  ~soundless_server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the process runs the program (a phone started through setsid and env runs them first); false when
// it does not within the time.
bool wait_for_program(pid_t pid, const std::string& program) {
  std::error_code error;
  const fs::path wanted = fs::canonical(program, error);
  return test_support::wait_until(
      [&] { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == wanted; });
}

// Waits until the process handles SIGTERM itself: a phone takes it over once its window is up, and only then does a
// polite kill close it the way its Close button does.
bool wait_for_term_handler(pid_t pid) {
  return test_support::wait_until([&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught >> (SIGTERM - 1)) & 1u) return true;
    }
    return false;
  });
}

std::string saved_output(const fs::path& phones, const std::string& user) {
  const std::string text = file_text(phones / user / "Veltrio" / "vphone" / "phone.json");
  std::smatch m;
  return std::regex_search(text, m, std::regex("\"output\": *\"([^\"]*)\"")) ? m[1].str() : std::string();
}

pid_t phone_pid(const std::string& output, const std::string& user) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(user + "'s phone is open \\(pid ([0-9]+)"))) return -1;
  return static_cast<pid_t>(std::stol(m[1].str()));
}

}  // namespace

TEST(RunLocal, EachPhoneHasSoundOfItsOwnAndCtrlCEndsCleanly) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display for the phone windows";
  }
  if (std::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no PulseAudio here";
  }
  const std::string script = std::string(QUORVANE_TESTDATA_DIR) + "/../../scripts/run-local.sh";

  struct machine {
    const char* name;
    bool sound_server;  // a server answers, without devices of its own; otherwise none answers at all
  };
  for (const machine m : {machine{"no sound server", false}, machine{"a sound server without a sound card", true}}) {
    SCOPED_TRACE(m.name);
    test_support::temp_folder build;
    const fs::path root = build.path;
    const auto link = [&](const char* target, const fs::path& at) {
      fs::create_directories(at.parent_path());
      fs::create_symlink(target, at);
    };
    link(QUORVANE_LOCALNET_PROGRAM, root / "tools" / "localnet" / "localnet");
    link(QUORVANE_KELDRA_PROGRAM, root / "tools" / "keldra" / "keldra");
    link(QUORVANE_PROGRAM, root / "ui" / "quorvane");

    std::unique_ptr<soundless_server> server;
    std::string pulse_server = "unix:" + build.path + "/no-server-here";
    if (m.sound_server) {
      server = std::make_unique<soundless_server>();
      ASSERT_FALSE(server->address.empty()) << "the sound server did not start";
      pulse_server = server->address;
    }
    script_run run({"/bin/bash", script, build.path}, {{"PULSE_SERVER", pulse_server}, {"QUORVANE_NETWORK", ""}});
    ASSERT_TRUE(run.read_until("Ctrl-C closes both phones", 180s)) << run.all;
    if (!m.sound_server) {
      EXPECT_NE(run.all.find("a private one runs for the two phones"), std::string::npos) << run.all;
    }

    const pid_t alice = phone_pid(run.all, "alice"), bob = phone_pid(run.all, "bob");
    ASSERT_GT(alice, 0) << run.all;
    ASSERT_GT(bob, 0) << run.all;
    ASSERT_TRUE(wait_for_program(alice, QUORVANE_PROGRAM));
    ASSERT_TRUE(wait_for_program(bob, QUORVANE_PROGRAM));
    EXPECT_EQ(environment_value(alice, "PULSE_SOURCE"), "quorvane_alice_microphone");
    EXPECT_EQ(environment_value(bob, "PULSE_SOURCE"), "quorvane_bob_microphone");
    EXPECT_EQ(environment_value(alice, "PULSE_SERVER"), environment_value(bob, "PULSE_SERVER"));
    const fs::path phones = root / "phones";
    EXPECT_EQ(saved_output(phones, "alice"), "quorvane_alice_speaker");
    EXPECT_EQ(saved_output(phones, "bob"), "quorvane_bob_speaker");

    // Ctrl-C: the phones close and save, the network stops, and the script says it ended well.
    ASSERT_TRUE(wait_for_term_handler(alice));
    ASSERT_TRUE(wait_for_term_handler(bob));
    ::kill(run.pid, SIGINT);
    EXPECT_EQ(run.wait_exit(120s), 0) << run.all;
    EXPECT_NE(::kill(alice, 0), 0) << "alice's phone still runs";
    EXPECT_NE(::kill(bob, 0), 0) << "bob's phone still runs";
    EXPECT_EQ(saved_output(phones, "alice"), "quorvane_alice_speaker") << "alice's choice after she closed";
  }
}

#else

TEST(RunLocal, EachPhoneHasSoundOfItsOwnAndCtrlCEndsCleanly) { GTEST_SKIP() << "this build has no phone program"; }

#endif
