#pragma once
// Other programs on this desktop: asking a running one to raise its window, and starting one.
//
// A program that wants to be raisable listens on a Unix socket named after its main window's class,
// <socket folder>/<class>.sock, and raises itself when a connection from the same user sends "raise\n". The socket
// folder is $XDG_RUNTIME_DIR when that folder exists, else the data folder ($LOCALAPPDATA/Veltrio and so on).
#include <string>

namespace platform {

inline constexpr const char* raise_request_text = "raise\n";

// The folder that holds the raise sockets (not created here).
std::string raise_socket_folder();
// raise_socket_folder() + "/" + window_class + ".sock".
std::string raise_socket_path(const std::string& window_class);

// Connects to the program's raise socket and sends the request; false when nothing listens there (or the request
// could not be sent within about a second).
bool ask_program_to_raise(const std::string& window_class);

// Starts the program at `path` with no arguments and `working_folder` as its working folder (posix_spawn, no
// shell). It runs on its own; the child is reaped in the background. False with an error text when it could not
// be started.
bool start_program(const std::string& path, const std::string& working_folder, std::string& error);

// The path names a regular file this user may execute.
bool is_executable_file(const std::string& path);

}  // namespace platform
