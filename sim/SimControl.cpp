/*
 * A Unix-domain stream socket through which other processes send console command lines to a
 * running simulator, and the client that sends them. Start refuses anything at the path except a
 * stale socket, binds with owner-only mode and starts a thread running Serve; Stop wakes that
 * thread through a pipe, joins it, closes the descriptors and unlinks the path only if it is still
 * the socket it made. Serve polls the wake pipe, the listener and up to 16 clients, splits their
 * bytes into lines, hands each to SimServer::Command and answers "ok" or "error: ...".
 * SimControlClient sends one line and waits up to five seconds for the answer line.
 */
#include "sim/SimControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "sim/ModuleSim.h"
#include "sim/SimServer.h"

namespace qv {

namespace {

constexpr size_t kMaxLine = 65536;  // as on standard input
constexpr size_t kMaxClients = 16;
constexpr int kAnswerTimeoutMs = 5000;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// sun_path must hold the name and its terminator, so the longest name is one less than its size;
// the memcpy copies the terminator too.
bool SocketAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    if (error)
      *error = "control socket '" + path + "': the name must have 1 to " +
               std::to_string(sizeof address->sun_path - 1) +
               " characters (a relative name is shorter)";
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected stream socket to path, or -1 with errno set.
int ConnectTo(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved across close so the caller sees why connect failed (ENOENT, ECONNREFUSED).
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// line collects bytes up to the next newline.
struct Client {
  int fd;
  std::string line;
  bool discarding;  // inside an over-long line
};

}  // namespace

SimControl::SimControl(SimServer& server) : server_(server) {}

SimControl::~SimControl() { Stop(); }

// fail runs Stop to close whatever was opened before the failing step.
bool SimControl::Start(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Stop();
    return false;
  };
  if (thread_.joinable() || listen_ >= 0) return fail("control socket already open");
  sockaddr_un address;
  if (!SocketAddress(path, &address, error)) return false;

  struct stat st {};
  // An existing socket is probed: a connection means a live module, ECONNREFUSED a stale socket
  // that may be removed, any other error stops Start.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail("control socket '" + path +
                  "': a file of another kind is there; not replacing it");
    const int probe = ConnectTo(address);
    if (probe >= 0) {
      ::close(probe);
      return fail("control socket '" + path + "': another simulated module listens there");
    }
    if (errno != ECONNREFUSED) return fail(Errno("control socket '" + path + "'"));
    // Left by a module that was killed: nobody listens any more.
    if (::unlink(path.c_str()) != 0) return fail(Errno("cannot remove the old " + path));
  }

  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0) return fail(Errno("socket"));
  if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(Errno("control socket '" + path + "'"));
  // path_ is set only after bind, so Stop unlinks only a socket this object created.
  path_ = path;
  // Only this user may press keys on the module.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
    return fail(Errno("control socket '" + path + "'"));
  // The inode lets Stop tell its own socket from one made later at the same path.
  inode_ = st.st_ino;
  if (::listen(listen_, 8) != 0) return fail(Errno("listen"));
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(Errno("pipe"));
  // The thread starts last, with every descriptor it polls already open.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void SimControl::Stop() {
  if (thread_.joinable()) {
    const char b = 1;
    // One byte is enough: Serve ends as soon as the pipe is readable. EINTR is retried.
    while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Each descriptor goes back to -1, so Stop may run again, as the destructor does.
  for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!path_.empty()) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_)
      ::unlink(path_.c_str());
    path_.clear();
  }
}

void SimControl::Serve() {
  std::vector<Client> clients;
  // The send never blocks: a short or failed send makes the caller drop the client.
  auto answer = [](Client& c, const std::string& text) {
    const std::string line = text + "\n";
    // A client that does not read its answers loses the connection, not the module its time.
    return ::send(c.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(line.size());
  };
  auto run = [&](Client& c) {
    // The line is taken and cleared before the command runs; a trailing CR from a CRLF sender is
    // removed.
    std::string line = c.line;
    c.line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string error;
    return answer(c, server_.Command(line, &error) ? "ok" : "error: " + error);
  };

  for (;;) {
    // fds[0] is the wake pipe, fds[1] the listener and fds[i + 2] client i; rebuilt each round as
    // clients come and go.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A wake byte ends serving; the pipe is not drained.
    if (fds[0].revents & POLLIN) break;

    std::vector<bool> drop(clients.size(), false);
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& c = clients[i];
      char buf[4096];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      // A read that would block or was interrupted is tried again next round.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        drop[i] = true;  // an unfinished last line is not a command: the sender went away
        continue;
      }
      // Once a client is dropped, the rest of its buffer is not run.
      for (ssize_t k = 0; k < n && !drop[i]; ++k) {
        if (buf[k] == '\n') {
          if (c.discarding) {
            c.discarding = false;
            drop[i] = !answer(c, "error: command line too long, ignored");
          } else {
            drop[i] = !run(c);
          }
        } else if (!c.discarding) {
          c.line.push_back(buf[k]);
          // A line over kMaxLine is thrown away up to its newline, which then gets one error
          // answer instead of running.
          if (c.line.size() > kMaxLine) {
            c.line.clear();
            c.discarding = true;
          }
        }
      }
    }
    // Erasing from the back keeps the lower indices valid.
    for (size_t i = clients.size(); i-- > 0;) {
      if (!drop[i]) continue;
      ::close(clients[i].fd);
      clients.erase(clients.begin() + static_cast<long>(i));
    }

    // A connection accepted here joins the poll set next round; beyond 16 clients the newcomer
    // gets one busy line and is closed.
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (clients.size() < kMaxClients) {
          clients.push_back({fd, std::string(), false});
        } else {
          const char busy[] = "error: too many senders at once\n";
          [[maybe_unused]] ssize_t n = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
          ::close(fd);
        }
      }
    }
  }
  // Connections still open when serving ends are closed.
  for (const Client& c : clients) ::close(c.fd);
}

SimControlClient::~SimControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimControlClient::Connect(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!SocketAddress(path, &address, error)) return false;
  fd_ = ConnectTo(address);
  if (fd_ >= 0) return true;
  // ENOENT and ECONNREFUSED both mean nobody listens, so they get the message on how to start a
  // module.
  if (errno == ENOENT || errno == ECONNREFUSED) {
    if (error)
      *error = "no simulated module listens at '" + path + "' (qv_sim --control " + path +
               " starts one there; scripts/run starts one at build/qv_sim.sock)";
  } else if (error) {
    *error = Errno("cannot reach the simulated module at '" + path + "'");
  }
  return false;
}

bool SimControlClient::Send(const std::string& command, std::string* refusal, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (fd_ < 0) return fail("not connected to a simulated module");
  // A second line would reach the server as a second command.
  if (command.find('\n') != std::string::npos) return fail("a command is one line");
  std::string line = command;
  SimCommand parsed;
  // A relative dump path is resolved against this process's working directory, since the module
  // may run in another; the parser rejects an empty dump path, so front() has a character.
  if (ParseSimCommand(command, &parsed, nullptr) && parsed.kind == SimCommand::Kind::Dump &&
      parsed.path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return fail(Errno("getcwd"));
    line = "dump " + std::string(cwd) + "/" + parsed.path;
  }
  line += "\n";
  // Loops until the whole line is out, as send may take part of it.
  for (size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Errno("the simulated module went away"));
    sent += static_cast<size_t>(n);
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  size_t end;
  // pending_ may already hold a line from an earlier read; bytes past the first newline stay there
  // for the next Send.
  while ((end = pending_.find('\n')) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("the simulated module did not answer");
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll timeout loops back to the deadline check.
    if (r <= 0) continue;
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the simulated module went away");
    pending_.append(buf, static_cast<size_t>(n));
  }
  const std::string answer = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  // True means an answer came: refusal is empty for "ok", otherwise it holds the server's reason
  // with the "error: " prefix removed, or "refused" when that leaves nothing.
  if (answer == "ok") {
    refusal->clear();
    return true;
  }
  const std::string prefix = "error: ";
  *refusal = answer.rfind(prefix, 0) == 0 ? answer.substr(prefix.size()) : answer;
  if (refusal->empty()) *refusal = "refused";
  return true;
}

}  // namespace qv
