// This process and the programs it starts: child processes with a time-out, the program's own file,
// the environment, giving freed memory back, and interrupt requests. Thread rules per function.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wortfang::platform {

// How a child process ended.
struct ChildRun {
  enum class End {
    exited,       // `code` is its exit code
    signalled,    // `code` is the number of the signal that ended it
    timed_out,    // killed when the time was up
    no_channel,   // the channel for its output could not be made; it never ran
    not_started,  // the program could not be started; `reason` says why
  };
  End end = End::exited;
  int code = 0;
  std::string reason;  // the system's text, for not_started only
  std::string output;  // standard output and error together, the first `max_output` bytes
};

// Runs `argv[0]` (a path; the search path is not used) with `argv` as its arguments, this process's
// environment, nothing on its input, and collects what it writes. A child still running after
// `timeout_seconds` is killed. Blocks until the child has ended. Any thread. An unsupported platform
// answers not_started.
ChildRun run_child(const std::vector<std::string>& argv, double timeout_seconds,
                   std::size_t max_output = 65536);

// The file of the running program; empty when the system does not tell. Any thread.
std::filesystem::path own_program();

// The file name of the installed application's executable ("wortfang", "Wortfang.exe"). Any thread.
const char* application_file_name();

// The program's command-line arguments after the program name, in UTF-8. Windows hands main() its
// arguments in the ANSI code page (a file "Jürgen 😀.wav" arrives garbled), so there they are read
// again from the wide command line; elsewhere they are argv as it is. Any thread.
std::vector<std::string> program_arguments(int argc, char** argv);

// Every variable of the environment as (name, value), in the system's order. Any thread, as long as
// nobody changes the environment at the same time. An unsupported platform answers nothing.
std::vector<std::pair<std::string, std::string>> environment_variables();

// One variable's value in UTF-8 (on Windows read as UTF-16, since the C runtime's narrow view is the
// ANSI code page and garbles a folder like C:\Users\Jürgen); nothing when it is not set. Same thread
// rule as environment_variables.
std::optional<std::string> environment_value(const std::string& name);

// Hands memory the allocator keeps after large frees back to the system, so that the process's
// figures fall at once. Any thread; does nothing where the allocator cannot.
void give_back_memory();

// Tells the system that this process draws its windows for each monitor's own scale, so that they
// stay sharp instead of being stretched. Call first thing in main, before any window or GUI library
// exists: the system fixes the mode at the first window. A second call changes nothing. Main thread;
// does nothing where the system has no such mode.
void declare_dpi_awareness();

// A write past the file-size limit (ulimit -f) fails with an error, as on a full disk, instead of
// ending the process without a word. Main thread, first thing in main; does nothing where the system
// has no such signal.
void report_file_size_limit_as_error();

// A program without a console of its own (the Windows tray program) writes its messages to the
// console of whoever started it, where there is one and standard error leads nowhere yet. Main
// thread, before anything is written; does nothing where standard error is always there.
void use_parent_console();

// A console interrupt or a polite termination request, turned into a readable descriptor for the
// event loop: the signal handler only writes a byte. Main thread; watch once per process.
struct InterruptWatch {
  int descriptor = -1;  // readable once a request came; -1 when interrupts cannot be watched
  // Consumes one request, so that the descriptor waits for the next.
  void acknowledge() const;
};
// From now on the requests are watched instead of ending the process at once. An unsupported
// platform answers a watch with descriptor -1 and leaves the default handling.
InterruptWatch watch_interrupts();

}  // namespace wortfang::platform
