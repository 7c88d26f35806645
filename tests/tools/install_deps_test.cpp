// scripts/install-deps.sh on a machine that lacks a package, with stand-ins for dpkg-query, apt-get and sudo: the
// long install shows that it is working in a few lines, keeps apt's own chatter out of sight, and shows the end of
// it when the install fails.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

struct run_result {
  int status = -1;
  std::string output;
};

run_result run(const std::string& command) {
  run_result r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(InstallDeps, ALongInstallShowsItsProgressAndAFailedOneItsEnd) {
  test_support::temp_folder stubs;
  const fs::path bin = stubs.path;
  // Every package is there but cmake.
  write_program(bin / "dpkg-query", "#!/bin/sh\n[ \"$3\" = cmake ] && exit 1\necho 'install ok installed'\n");
  write_program(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  // Two hundred download steps and two hundred install steps on apt's status lines, among dpkg's own chatter; a
  // package name with an architecture carries a colon of its own.
  write_program(bin / "apt-get",
                "#!/bin/sh\n"
                "[ \"$1\" = update ] && exit 0\n"
                "i=0\n"
                "while [ $i -le 200 ]; do\n"
                "  echo \"dlstatus:$i:$((i / 2)).2500:Retrieving file $i of 200\"\n"
                "  echo \"Get:$i somewhere package-$i\"\n"
                "  i=$((i + 1))\n"
                "done\n"
                "i=0\n"
                "while [ $i -le 200 ]; do\n"
                "  echo \"pmstatus:libc6:amd64:$((i / 2)).0000:Installing libc6:amd64\"\n"
                "  echo \"Setting up package-$i\"\n"
                "  i=$((i + 1))\n"
                "done\n"
                "echo 'E: the stand-in was told to fail' >&2\n"
                "exit ${STAND_IN_STATUS:-0}\n");
  const std::string script = std::string(QUORVANE_TESTDATA_DIR) + "/../../scripts/install-deps.sh";
  const std::string command = "PATH='" + stubs.path + "':\"$PATH\" TMPDIR='" + stubs.path + "' bash '" + script + "'";

  const run_result done = run(command);
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_NE(done.output.find("installing 1 packages"), std::string::npos) << done.output;
  EXPECT_EQ(count_of(done.output, "install-deps: downloading "), 11u) << done.output;
  EXPECT_EQ(count_of(done.output, "install-deps: installing "), 12u) << done.output;  // the first line, then 0% to 100%
  EXPECT_NE(done.output.find("install-deps: installing 100%"), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find("Setting up"), std::string::npos) << "apt's chatter stays out of sight";
  EXPECT_NE(done.output.find("install-deps: done"), std::string::npos) << done.output;

  const run_result failed = run("STAND_IN_STATUS=100 " + command);
  EXPECT_NE(failed.status, 0) << failed.output;
  EXPECT_NE(failed.output.find("apt-get install failed"), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("E: the stand-in was told to fail"), std::string::npos) << failed.output;
  EXPECT_EQ(failed.output.find("install-deps: done"), std::string::npos) << failed.output;
}
