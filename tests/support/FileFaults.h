// Faults a workshop's disk meets, made real for tests: a file-size limit, another user, a small
// full filesystem (each in a child process, which the test program must not keep), a FIFO that
// nothing may open, and a count of the times a folder saw a file written.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace qvtest {

// What a check run in a child process came to: empty when it held, "SKIP: why" when the
// machine does not allow it, else what went wrong.
inline std::string InChild(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string result = check();
    const ssize_t written = write(fds[1], result.data(), result.size());
    (void)written;
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status))
    return "the child was ended by signal " + std::to_string(WTERMSIG(status));
  return result;
}

inline bool Skipped(const std::string& result) { return result.rfind("SKIP: ", 0) == 0; }

// Writes past limit bytes of any file fail with EFBIG (and do not end the process).
inline void LimitFileSize(rlim_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  const struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_FSIZE, &r);
}

// In a child: a user for whom permission bits count (root passes them all). Empty on success.
inline std::string BecomeUnprivileged() {
  if (geteuid() != 0) return {};
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
    return "cannot become nobody";
  return {};
}

// In a child: a tmpfs of the given size mounted on folder, seen by this process only. Empty on
// success, "SKIP: ..." where mounting is refused.
inline std::string MountSmallTmpfs(const std::string& folder, const std::string& size) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("SKIP: unshare: ") + strerror(errno);
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("SKIP: unshare: ") + strerror(errno);
    const auto put = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return "SKIP: no uid map";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("SKIP: private mounts: ") + strerror(errno);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
    return std::string("SKIP: mount: ") + strerror(errno);
  return {};
}

// Fills the (small) filesystem of folder until a write fails for want of room; true when it is
// full. A short write fills the last page first, so after the failure no byte fits anywhere.
inline bool FillUp(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  int error = 0;
  for (int i = 0; i < 16384 && error == 0; ++i)
    if (write(fd, block.data(), block.size()) < 0) error = errno;
  close(fd);
  return error == ENOSPC;
}

// Watches a FIFO: should anything open it for reading, a writer opens and closes it at once, so
// that a reader that would wait for ever sees an empty file instead. Opened() says whether that
// happened.
class FifoWatch {
 public:
  explicit FifoWatch(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~FifoWatch() {
    stop_ = true;
    thread_.join();
  }
  bool Opened() const { return opened_; }

 private:
  void Run() {
    while (!stop_) {
      const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened_ = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// Counts the times an existing file of one folder is written: closed after writing, or
// replaced by a file renamed into its place.
class FileWrites {
 public:
  FileWrites(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FileWrites() {
    if (fd_ >= 0) close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  // The writes seen since the last call.
  int Count() {
    int count = 0;
    alignas(struct inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        if (e->len > 0 && name_ == e->name) ++count;
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return count;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace qvtest
