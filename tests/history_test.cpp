// The shell's history file as people's tools keep it: lines appended in place through a link to
// the file it names, a path that is not a regular file never read or replaced, a large file read
// from its end only and trimmed, and sessions that share the file keeping every line of each.
#include "shell/History.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using History = InScratchFolder;

// The usual way to keep no history, a link to the null device, and a link to a file kept
// elsewhere: the link stays a link, and what it names gets the lines.
TEST_F(History, ALinkIsFollowedToTheFileItNames) {
  ASSERT_EQ(0, mkdir("kept", 0700));
  { std::ofstream("kept/history") << "SHOW Food ;\n"; }
  ASSERT_EQ(0, symlink("kept/history", "link"));
  shell::HistoryFile history("link");
  EXPECT_EQ(std::vector<std::string>{"SHOW Food ;"}, history.load());
  history.append("OPEN Food ;");
  struct stat status {};
  ASSERT_EQ(0, lstat("link", &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ("SHOW Food ;\nOPEN Food ;\n", contents("kept/history"));
}

// Folders, pipes, sockets and devices, at the path or behind a link: nothing is read from or
// written to them, they stay what they were, and the session is told once.
TEST_F(History, WhatIsNotARegularFileIsNeverReadWrittenOrReplaced) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  ASSERT_EQ(0, mkfifo("pipe", 0600));
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket");
  ASSERT_EQ(0, bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, symlink("pipe", "link to a pipe"));
  std::vector<std::string> paths = {"folder", "pipe", "socket", "link to a pipe"};
  // A copy of the null device, which only root may make: as root a replaced /dev/null would be
  // the whole system's.
  if (geteuid() == 0 && mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_EQ(0, symlink("null", "link to null"));
    paths.insert(paths.end(), {"null", "link to null"});
  }
  for (const std::string& path : paths) {
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before)) << path;
    CaptureErrors errors;
    shell::HistoryFile history(path);
    EXPECT_EQ(std::vector<std::string>{}, history.load()) << path;
    history.append("INSERT INTO Food VALUES FROM ( \"secret\" ) ;");
    history.append("SHOW Food ;");
    struct stat after {};
    ASSERT_EQ(0, stat(path.c_str(), &after)) << path;
    EXPECT_EQ(before.st_mode, after.st_mode) << path;
    EXPECT_EQ(before.st_ino, after.st_ino) << path;
    EXPECT_EQ(before.st_size, after.st_size) << path;
    EXPECT_EQ("dbms: history is not kept in " + path + ": it is not a regular file\n",
              errors.text());
  }
  close(listening);
}

// A file larger than the bounds gives the lines that end within its last kHistoryBytes bytes, at
// most kHistoryLines of them, and is cut down to them; one within the bounds is left as it is.
TEST_F(History, ALargeFileIsReadFromItsEndAndTrimmed) {
  const std::string line(99, 'x');  // 100 bytes with its line end
  const size_t lines = 3 * shell::kHistoryBytes / 100;
  {
    std::ofstream out("history");
    // One line longer than the bound first, then numbered lines.
    out << std::string(2 * shell::kHistoryBytes, 'y') << "\n";
    for (size_t i = 0; i < lines; ++i) {
      const std::string number = std::to_string(i);
      out << number << line.substr(number.size()) << "\n";
    }
  }
  const std::vector<std::string> all = linesOf(contents("history"));
  shell::HistoryFile history("history");
  const std::vector<std::string> loaded = history.load();
  const std::vector<std::string> last(all.end() - shell::kHistoryLines, all.end());
  EXPECT_EQ(last, loaded);
  EXPECT_EQ(last, linesOf(contents("history"))) << "trimmed to the lines read";

  // Lines whose last kHistoryLines pass the byte bound: only those that end within it.
  {
    std::ofstream out("wide");
    for (size_t i = 0; i < shell::kHistoryLines; ++i) {
      out << i << std::string(2 * shell::kHistoryBytes / shell::kHistoryLines, 'w') << "\n";
    }
  }
  const std::vector<std::string> wide = linesOf(contents("wide"));
  const std::vector<std::string> wideLoaded = shell::HistoryFile("wide").load();
  ASSERT_LT(wideLoaded.size(), shell::kHistoryLines);
  ASSERT_GT(wideLoaded.size(), 0u);
  EXPECT_TRUE(std::equal(wideLoaded.rbegin(), wideLoaded.rend(), wide.rbegin()));
  EXPECT_LE(contents("wide").size(), shell::kHistoryBytes);

  std::ofstream("small") << "SHOW Food ;\nOPEN Food ;";
  EXPECT_EQ((std::vector<std::string>{"SHOW Food ;", "OPEN Food ;"}),
            shell::HistoryFile("small").load());
  EXPECT_EQ("SHOW Food ;\nOPEN Food ;", contents("small")) << "not rewritten";
}

// Two sessions appending to one file at once, while a third starts and trims it: every line of
// each is in the file afterwards, whole and in each session's order.
TEST_F(History, SessionsSharingTheFileKeepEveryLineOfEach) {
  {
    std::ofstream out("history");
    for (size_t i = 0; i < shell::kHistoryLines + 500; ++i) out << "OPEN T" << i << " ;\n";
  }
  constexpr int kLines = 300;
  auto session = [](const char* name) {
    shell::HistoryFile history("history");
    for (int i = 0; i < kLines; ++i) history.append(std::string(name) + " " + std::to_string(i));
  };
  std::thread first(session, "first");
  std::thread second(session, "second");
  std::thread starting([] {
    for (int i = 0; i < 20; ++i) (void)shell::HistoryFile("history").load();
  });
  first.join();
  second.join();
  starting.join();
  const std::vector<std::string> kept = linesOf(contents("history"));
  for (const char* name : {"first", "second"}) {
    std::vector<std::string> own;
    for (const std::string& line : kept) {
      if (line.rfind(name, 0) == 0) own.push_back(line);
    }
    ASSERT_EQ(static_cast<size_t>(kLines), own.size()) << name;
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(name + (" " + std::to_string(i)), own[i]);
  }
}

}  // namespace
