#pragma once
// A fresh temporary folder per test, removed afterwards, with LOCALAPPDATA, HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME pointed into it so that nothing a test does reaches the real user's files.
#include <string>

namespace test_support {

struct temp_folder {
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string path;
};

struct temp_home {
  temp_home();
  ~temp_home();
  temp_home(const temp_home&) = delete;
  temp_home& operator=(const temp_home&) = delete;
  temp_folder root;
  std::string home;            // root/home, also HOME
  std::string local_app_data;  // root/localappdata, also LOCALAPPDATA
  std::string config;          // root/home/.config, also XDG_CONFIG_HOME
  std::string data_folder;     // local_app_data + "/Veltrio" (not created)
 private:
  struct saved_env;
  saved_env* saved_;
};

// Text file helpers for tests.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
// Permission bits of a file (st_mode & 0777), or -1 when it does not exist.
int file_mode(const std::string& path);

}  // namespace test_support
