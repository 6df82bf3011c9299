/*
 * Runs a Python HTTPS server in a forked child for tests, with certificates signed by a throw-away
 * CA. pki() makes the CA and the server certificate once per process with the openssl command line
 * and removes them at exit. Each HttpsServer gets its own work folder, execs python3 with the
 * script, the served root, the certificate, the key, a port file and a request log, and then polls
 * the port file until the child has written its port. url() and requests() read back that port and
 * the log, and the destructor kills the child and removes the folder.
 */
#include "support/https_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace wortfang::test {
namespace fs = std::filesystem;

namespace {

// Keys and certificates, made once per test process.
struct Pki {
  fs::path dir, ca, cert, key;
};

// std::call_once makes concurrent first callers wait for a single generation; if the lambda
// throws, the flag stays unset and the next caller tries again.
const Pki& pki() {
  static Pki p;
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp replaces the XXXXXX in the buffer itself, so templ then holds the name of the folder
    // it made.
    std::string templ = (fs::temp_directory_path() / "wortfang-pki-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    p.dir = templ;
    p.ca = p.dir / "ca.pem";
    p.cert = p.dir / "server.pem";
    p.key = p.dir / "server.key";
    const std::string d = p.dir.string();
    std::ofstream(p.dir / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
    // Three steps joined by &&, so a failed step stops the rest: a self-signed P-256 CA valid for
    // 2 days, a server key with a request for CN localhost, and the CA signing that request with
    // ext.cnf.
    const std::string cmd =
        "cd '" + d +
        "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Wortfang Test CA' -keyout ca.key -out ca.pem "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' "
        "-keyout server.key -out server.csr && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.pem";
    // Output is discarded; only the exit status of the whole chain decides success.
    if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("openssl failed");
    // The lambda has no captures, so it reaches the folder through pki(), which by then returns
    // the already filled p.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(pki().dir, ec);
    });
  });
  return p;
}

}  // namespace

fs::path HttpsServer::ca_file() {
  return pki().ca;
}

HttpsServer::HttpsServer(fs::path root) : root_(std::move(root)) {
  const Pki& p = pki();
  std::string templ = (fs::temp_directory_path() / "wortfang-https-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  work_ = templ;
  const fs::path script = source_dir() / "tests" / "support" / "https_server.py";
  const std::string port_file = (work_ / "port").string(), log = (work_ / "requests.log").string();
  std::ofstream(log).flush();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // If execl fails, _exit(127) ends the child without running atexit handlers, so the forked
    // copy cannot remove the shared PKI folder that the parent still uses.
    execl("/usr/bin/python3", "python3", script.c_str(), "--root", root_.c_str(), "--cert", p.cert.c_str(),
          "--key", p.key.c_str(), "--port-file", port_file.c_str(), "--log", log.c_str(), nullptr);
    _exit(127);
  }
  // The port file is polled every 20 ms for up to 15 s. If the child has already exited, pid_ is
  // set to -1 so the reaped pid is not killed again, and the loop falls through to the throw.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(port_file);
    if (in >> port_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("test HTTPS server did not start");
}

// SIGKILL is followed by waitpid so the child is reaped. The error_code form of remove_all keeps
// the destructor from throwing.
HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(work_, ec);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// The log is read on each call, so the result lists the requests logged up to that moment.
std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> out;
  std::ifstream in(work_ / "requests.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace wortfang::test
