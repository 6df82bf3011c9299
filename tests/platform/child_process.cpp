/*
 * Starts a program through fork and execv with one pipe to its standard input and one from its
 * standard output, and lets a test read that output line by line with deadlines. read_line keeps
 * unread bytes in buffer_, so wait_for_line can hand the rest of its time to each read_line call
 * without losing text between calls. wait_exit reaps the process at most once and keeps its
 * status, which lets the destructor and a test both ask for it. The free functions run a shell
 * command for its output and read the line-edit helper's "TEXT " reports.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/test_support.h"

namespace wortfang::test {

// Both pipes are made close-on-exec; in the child, dup2 gives the copies on fds 0 and 1 no such
// flag, so only those two survive execv. On a failed second pipe the first one is closed before
// returning null.
std::unique_ptr<Child> Child::spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  // The argument array is built before fork, so the child only calls dup2, execv and _exit.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The parent then closes the child's pipe ends; without that, reading out_ would never see EOF
  // after the child exits, and the child would never see EOF on stdin after close_input.
  const pid_t pid = ::fork();
  // execv takes args[0] as a path and does no PATH search; when it fails the child ends with
  // status 127, which wait_exit reports.
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  std::unique_ptr<Child> c(new Child);
  c->pid_ = pid;
  c->in_ = in[1];
  c->out_ = out[0];
  return c;
}

// Closing stdin first lets a child that reads until EOF end by itself; after that it gets two
// seconds each before SIGTERM and then SIGKILL.
Child::~Child() {
  close_input();
  if (!wait_exit(2.0)) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(2.0)) {
      ::kill(pid_, SIGKILL);
      wait_exit(2.0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  // Set to -1 so a second call, including the one in the destructor, closes nothing.
  in_ = -1;
}

std::optional<std::string> Child::read_line(double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (true) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A line already in buffer_ is returned even after the deadline; only a missing line and an
    // expired deadline give nothing.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // A poll time-out loops back to the deadline check above and ends there.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // At EOF, bytes after the last line end stay in buffer_ and are never returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

// Lines that do not match are read and dropped, so they are gone for later read_line calls.
std::optional<std::string> Child::wait_for_line(const std::function<bool(const std::string&)>& match, double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (true) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

std::optional<int> Child::wait_exit(double timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (!reaped_) {
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    // Once reaped, the kept status_ is returned on every later call without calling waitpid again.
    if (r == pid_ || r < 0) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal gives -1 instead of an exit code.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// The command's exit status is not checked; a failed popen gives an empty string.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// For example a tab between "a" and "b" becomes the four characters a, backslash, t, b, so
// multi-line text fits on one reported line.
std::string lineedit_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Every "TEXT " line is kept as the latest state, so on a time-out the caller gets what the helper
// last showed, still escaped, or empty if it reported nothing.
std::string lineedit_content(Child& helper, const std::string& want, double timeout) {
  std::string last;
  const std::string target = "TEXT " + lineedit_escaped(want);
  helper.wait_for_line(
      [&](const std::string& l) {
        if (l.rfind("TEXT ", 0) == 0) last = l;
        return l == target;
      },
      timeout);
  return last.empty() ? std::string() : last.substr(5);
}

std::string built_program(const std::string& name) { return (binary_dir() / "bin" / name).string(); }

}  // namespace wortfang::test
