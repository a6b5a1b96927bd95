// What replacing a file keeps of the old one and what it refuses to replace: the permission bits
// from the temporary's creation on (no other user opens it, even while watching the folder), the
// owners where the process may keep them, a file the user could not write, what is not a regular
// file; the temporaries of a dead process removed; several threads writing at once; and the
// signal actions, which a library call leaves as it found them.
//
// The cases of another user run as root, the work done in a child process that has become
// `nobody`; elsewhere they are skipped, since no other user can be had.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
  return status;
}

// The unprivileged user the cases of another user become; null when this process cannot become
// another user (it is not root) or there is none.
const passwd* otherUser() {
  if (geteuid() != 0) return nullptr;
  return getpwnam("nobody");
}

// Runs work in a child process as user (its group, no supplementary groups); the child's exit
// status, or -1 when it did not end by exiting.
template <typename Work>
int runAs(const passwd& user, Work work) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) {
      _exit(100);
    }
    _exit(work());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class FileProtection : public InScratchFolder {
 protected:
  void TearDown() override {
    platform::setFileSystem(platform::systemFileSystem());
    ::umask(savedUmask);
  }
  mode_t savedUmask = ::umask(022);
};

// The mode the temporary had when it was created and when its first byte was written.
struct {
  mode_t created = 0;
  mode_t firstWrite = 0;
  bool written = false;
  std::string temporary;  // the temporary's name, as opened
} seen;

mode_t modeOfDescriptor(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? status.st_mode & 07777 : 07777;
}

platform::FileSystem watchingModes() {
  platform::FileSystem fs = platform::systemFileSystem();
  fs.openFile = [](const char* path, int flags, mode_t mode) {
    const int fd = platform::systemFileSystem().openFile(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0) {
      seen.created = modeOfDescriptor(fd);
      seen.temporary = path;
    }
    return fd;
  };
  fs.writeFile = [](int fd, const void* data, std::size_t count) {
    if (!seen.written) seen.firstWrite = modeOfDescriptor(fd);
    seen.written = true;
    return platform::systemFileSystem().writeFile(fd, data, count);
  };
  return fs;
}

// The new file is never wider than its final mode, from its creation on, and has that mode when
// its first byte is written, whatever the umask; the final mode is the old file's, or the mode
// asked for less the umask.
TEST_F(FileProtection, TheTemporaryHasTheFinalModeBeforeItsFirstByte) {
  const struct {
    const char* label;
    mode_t old;  // 0: no old file
    mode_t umask;
    mode_t expected;
  } kCases[] = {
      {"a new file, umask 022", 0, 022, 0644},  {"a new file, umask 077", 0, 077, 0600},
      {"an old file of 0600", 0600, 022, 0600}, {"an old file of 0640, umask 077", 0640, 077, 0640},
      {"an old file of 0604", 0604, 0, 0604},
  };
  for (const auto& c : kCases) {
    unlink("T.txt");
    if (c.old != 0) {
      std::ofstream("T.txt") << "old\n";
      ASSERT_EQ(0, chmod("T.txt", c.old));
    }
    ::umask(c.umask);
    seen = {};
    platform::setFileSystem(watchingModes());
    EXPECT_TRUE(platform::writeFileAtomically("T.txt", "new\n", 0666)) << c.label;
    platform::setFileSystem(platform::systemFileSystem());
    EXPECT_EQ(0u, seen.created & ~c.expected)
        << c.label << std::oct << ": created " << seen.created;
    EXPECT_EQ(c.expected, seen.firstWrite) << c.label;
    EXPECT_EQ(c.expected, statusOf("T.txt").st_mode & 07777) << c.label;
    EXPECT_EQ("new\n", contents("T.txt")) << c.label;
  }
}

// What is at the path and may not be replaced: the call fails, and it is left as it was.
TEST_F(FileProtection, WhatIsNotARegularFileTheUserMayWriteIsNotReplaced) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  ASSERT_EQ(0, mkfifo("pipe", 0644));
  std::vector<std::string> paths = {"folder", "pipe"};
  // A copy of the null device, as only root may make one.
  if (geteuid() == 0 && mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0) paths.push_back("null");
  for (const std::string& path : paths) {
    const struct stat before = statusOf(path);
    EXPECT_FALSE(platform::writeFileAtomically(path, "typed\n")) << path;
    const struct stat after = statusOf(path);
    EXPECT_EQ(before.st_mode, after.st_mode) << path;
    EXPECT_EQ(before.st_ino, after.st_ino) << path << ": the same file";
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), namesIn(".")) << "no temporary";
}

// A read-only file is refused to its own unprivileged owner, as `echo > T.txt` would be, whoever
// may write the folder; root may write it in place, so root replaces it, and it stays read-only.
TEST_F(FileProtection, AReadOnlyFileIsRefusedToAUserWhoCouldNotWriteIt) {
  std::ofstream("T.txt") << "old\n";
  ASSERT_EQ(0, chmod("T.txt", 0444));
  const passwd* user = otherUser();
  if (geteuid() == 0) {
    ASSERT_TRUE(platform::writeFileAtomically("T.txt", "root's\n"));
    EXPECT_EQ("root's\n", contents("T.txt"));
    EXPECT_EQ(0444u, statusOf("T.txt").st_mode & 07777);
    if (user == nullptr) GTEST_SKIP() << "no user nobody to be the file's owner";
    ASSERT_EQ(0, chown(".", user->pw_uid, user->pw_gid));
    ASSERT_EQ(0, chown("T.txt", user->pw_uid, user->pw_gid));
  }
  auto attempt = [] {
    DBEngine engine;
    engine.createTable(Relation("T", {Attribute("v", "VARCHAR(8)", false)}));
    engine.insertValues("T", {"new"});
    CaptureOutput output;
    parse("SAVE T ;", engine);
    const bool told = output.text().find("Failure to save: the file could not be written.\n") !=
                      std::string::npos;
    return told ? 0 : 1;
  };
  const int outcome = user != nullptr ? runAs(*user, attempt) : attempt();
  EXPECT_EQ(0, outcome) << "SAVE says the file could not be written";
  EXPECT_EQ(geteuid() == 0 ? "root's\n" : "old\n", contents("T.txt")) << "left as it was";
  EXPECT_EQ(0444u, statusOf("T.txt").st_mode & 07777);
  EXPECT_EQ(std::set<std::string>{"T.txt"}, namesIn(".")) << "no temporary";
}

// As root, a file of another user's keeps its owner and group when root replaces it.
TEST_F(FileProtection, AnotherUsersFileKeepsItsOwnerAndGroup) {
  const passwd* user = otherUser();
  if (user == nullptr) GTEST_SKIP() << "only root may give a file to another user";
  std::ofstream("T.txt") << "old\n";
  ASSERT_EQ(0, chmod("T.txt", 0644));
  ASSERT_EQ(0, chown("T.txt", user->pw_uid, user->pw_gid));
  ASSERT_TRUE(platform::writeFileAtomically("T.txt", "new\n"));
  const struct stat after = statusOf("T.txt");
  EXPECT_EQ(user->pw_uid, after.st_uid);
  EXPECT_EQ(user->pw_gid, after.st_gid);
  EXPECT_EQ(0644u, after.st_mode & 07777);
  EXPECT_EQ("new\n", contents("T.txt"));
}

// Another user watches the folder and opens every temporary file as soon as it is made, while
// root saves a 0600 file there again and again: not one of them opens.
TEST_F(FileProtection, AnotherUserWatchingTheFolderCannotOpenTheTemporary) {
  const passwd* user = otherUser();
  if (user == nullptr) GTEST_SKIP() << "needs another user, which only root can become";
  ASSERT_EQ(0, chmod(".", 0755));
  std::ofstream("T.txt") << "secret\n";
  ASSERT_EQ(0, chmod("T.txt", 0600));
  int ready[2];
  int done[2];
  int report[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(done));
  ASSERT_EQ(0, pipe(report));
  const std::string folder = scratch.path();
  const pid_t watcher = fork();
  if (watcher == 0) {
    close(ready[0]);
    close(done[1]);
    close(report[0]);
    if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) {
      _exit(100);
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) _exit(101);
    (void)!write(ready[1], "r", 1);
    unsigned created = 0;
    unsigned opened = 0;
    alignas(inotify_event) char events[1 << 14];
    for (;;) {
      pollfd waits[] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) continue;
      if ((waits[0].revents & POLLIN) != 0) {
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::strstr(event->name, ".tmp") != nullptr) {
            ++created;
            const int fd = openat(AT_FDCWD, (folder + "/" + event->name).c_str(), O_RDONLY);
            if (fd >= 0) {
              ++opened;
              close(fd);
            }
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      } else if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) {
        break;
      }
    }
    const unsigned counts[] = {created, opened};
    (void)!write(report[1], counts, sizeof counts);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  close(report[1]);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the watcher started";
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(platform::writeFileAtomically("T.txt", "secret " + std::to_string(i) + "\n"));
  }
  close(done[1]);
  unsigned counts[2] = {0, 0};
  EXPECT_EQ(static_cast<ssize_t>(sizeof counts), read(report[0], counts, sizeof counts));
  int status = 0;
  waitpid(watcher, &status, 0);
  close(ready[0]);
  close(report[0]);
  EXPECT_GT(counts[0], 0u) << "the watcher saw the temporaries made";
  EXPECT_EQ(0u, counts[1]) << "temporaries the other user opened";
  EXPECT_EQ(0600u, statusOf("T.txt").st_mode & 07777);
}

// The temporaries a process left when it was ended by a signal that cannot be caught are
// removed by the next write of the same target, when that process no longer exists; a process
// that still exists and another target's are left alone.
TEST_F(FileProtection, AStaleTemporaryOfTheSameTargetIsRemovedByTheNextWrite) {
  seen = {};
  platform::setFileSystem(watchingModes());
  ASSERT_TRUE(platform::writeFileAtomically("T.txt", "first\n"));
  ASSERT_TRUE(platform::writeFileAtomically("U.txt", "first\n"));
  const std::string otherTarget = seen.temporary;
  platform::setFileSystem(platform::systemFileSystem());
  ASSERT_TRUE(platform::writeFileAtomically("T.txt", "second\n"));
  // The name of T.txt's temporary, with another process in place of this one.
  platform::setFileSystem(watchingModes());
  ASSERT_TRUE(platform::writeFileAtomically("T.txt", "third\n"));
  platform::setFileSystem(platform::systemFileSystem());
  const std::string self = "-" + std::to_string(getpid()) + "-";
  const std::string ofTarget = seen.temporary;
  ASSERT_NE(std::string::npos, ofTarget.find(self)) << ofTarget;
  auto as = [&self](std::string name, pid_t pid) {
    return name.replace(name.find(self), self.size(), "-" + std::to_string(pid) + "-");
  };
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  const std::string stale = as(ofTarget, gone);
  const std::string living = as(ofTarget, getppid());
  const std::string otherStale = as(otherTarget, gone);
  for (const std::string& name : {stale, living, otherStale}) std::ofstream(name) << "left\n";
  ASSERT_TRUE(platform::writeFileAtomically("T.txt", "fourth\n"));
  EXPECT_EQ((std::set<std::string>{"T.txt", "U.txt", living, otherStale}), namesIn("."));
  EXPECT_EQ("fourth\n", contents("T.txt"));
}

// Several threads replacing files in one folder at once: each write succeeds whole, and no
// temporary is left.
TEST_F(FileProtection, ThreadsWritingAtOnceEachWriteTheirWholeFile) {
  const int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string path = "T" + std::to_string(t) + ".txt";
      for (int i = 0; i < 100; ++i) {
        const std::string text = path + " " + std::to_string(i) + "\n";
        if (!platform::writeFileAtomically(path, text) || contents(path) != text) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads), failures);
  EXPECT_EQ(static_cast<size_t>(kThreads), namesIn(".").size()) << "no temporary";
}

// A write leaves the process's signal actions as it found them, also while it writes; a handler
// of the program's own removes the temporaries in progress through removeTemporariesInProgress,
// after which the write fails and the old file stays.
TEST_F(FileProtection, AWriteChangesNoSignalActionAndItsTemporaryCanBeRemovedFromAHandler) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ};
  auto actions = [&kSignals] {
    std::vector<std::string> handlers;
    for (int signal : kSignals) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      handlers.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + "/" +
                         std::to_string(action.sa_flags));
    }
    return handlers;
  };
  std::ofstream("T.txt") << "old\n";
  const std::vector<std::string> before = actions();
  std::vector<std::string> during;
  std::set<std::string> whileWriting;
  std::set<std::string> afterRemoval;
  const bool written = platform::writeFileAtomically("T.txt", [&](platform::PieceWriter& out) {
    during = actions();
    out.write("new\n");
    whileWriting = namesIn(".");
    platform::removeTemporariesInProgress();
    afterRemoval = namesIn(".");
    return true;
  });
  EXPECT_EQ(before, during);
  EXPECT_EQ(before, actions());
  EXPECT_EQ(2u, whileWriting.size()) << "T.txt and its temporary";
  EXPECT_EQ(std::set<std::string>{"T.txt"}, afterRemoval);
  EXPECT_FALSE(written) << "the temporary was gone before the rename";
  EXPECT_EQ("old\n", contents("T.txt"));
}

}  // namespace
