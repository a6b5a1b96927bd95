// Faults injected into each step of replacing a file (the SAVE statement's table file, the
// command log and the shell's history file): create the temporary file, write, sync, close, rename,
// open and sync the folder. The calls go through platform::setFileSystem, the seam every file write
// passes through; the double here makes one chosen step fail and passes the others to the system.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/Platform.h"
#include "shell/History.h"
#include "test_support.h"

namespace {

enum class Step {
  kNone,
  kCreateTemporary,
  kWrite,
  kWriteAfterAShortOne,
  kSyncFile,
  kClose,
  kRename,
  kOpenFolder,
  kSyncFolder
};

// What the double does and has seen.
struct {
  Step failing = Step::kNone;
  std::size_t mostPerWrite = 0;  // when not 0, every write stops short after this many bytes
  int folderFd = -1;
  std::string calls;  // one letter per call: o open, d open folder, w write, s sync, c close, r
                      // rename, u unlink
} injected;

int openFile(const char* path, int flags, mode_t mode) {
  const bool folder = (flags & O_DIRECTORY) != 0;
  injected.calls += folder ? 'd' : 'o';
  if (injected.failing == (folder ? Step::kOpenFolder : Step::kCreateTemporary)) {
    errno = EACCES;
    return -1;
  }
  const int fd = platform::systemFileSystem().openFile(path, flags, mode);
  if (folder) injected.folderFd = fd;
  return fd;
}

ssize_t writeFile(int fd, const void* data, std::size_t count) {
  injected.calls += 'w';
  if (injected.failing == Step::kWrite ||
      (injected.failing == Step::kWriteAfterAShortOne && injected.calls != "ow")) {
    errno = ENOSPC;
    return -1;
  }
  if (injected.failing == Step::kWriteAfterAShortOne) count = 1;
  if (injected.mostPerWrite != 0 && count > injected.mostPerWrite) count = injected.mostPerWrite;
  return platform::systemFileSystem().writeFile(fd, data, count);
}

int syncFile(int fd) {
  injected.calls += 's';
  if (injected.failing == (fd == injected.folderFd ? Step::kSyncFolder : Step::kSyncFile)) {
    errno = EIO;
    return -1;
  }
  return platform::systemFileSystem().syncFile(fd);
}

int closeFile(int fd) {
  injected.calls += 'c';
  const int closed = platform::systemFileSystem().closeFile(fd);  // the descriptor goes anyway
  if (injected.failing == Step::kClose && fd != injected.folderFd) {
    errno = EIO;
    return -1;
  }
  return closed;
}

int renameFile(const char* from, const char* to) {
  injected.calls += 'r';
  if (injected.failing == Step::kRename) {
    errno = EXDEV;
    return -1;
  }
  return platform::systemFileSystem().renameFile(from, to);
}

int removeFile(const char* path) {
  injected.calls += 'u';
  return platform::systemFileSystem().removeFile(path);
}

const platform::FileSystem kInjecting = {openFile,  writeFile,  syncFile,
                                         closeFile, renameFile, removeFile};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> filesHere() {
  std::map<std::string, std::string> files;
  DIR* dir = opendir(".");
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") files[name] = contents(name);
  }
  closedir(dir);
  return files;
}

const char kNotWritten[] = "Failure to save: the file could not be written.\n";

// Each test in a fresh folder of its own, with the system's calls put back afterwards.
class FileFaults : public InScratchFolder {
 protected:
  void TearDown() override { platform::setFileSystem(platform::systemFileSystem()); }
};

// The two writers of whole files: the SAVE statement, and the engine's log writer.
struct Writer {
  const char* label;
  const char* file;
  void (*write)(DBEngine& engine);
};

const Writer kWriters[] = {
    {"SAVE", "Food.txt", [](DBEngine& engine) { parse("SAVE Food ;", engine); }},
    {"the command log", "savefile.txt", [](DBEngine& engine) { engine.save(); }},
};

TEST_F(FileFaults, ReplacingAFileSyncsItRenamesItThenSyncsTheFolder) {
  DBEngine engine;
  engine.createTable(foodTable());
  for (const Writer& writer : kWriters) {
    injected = {};
    platform::setFileSystem(kInjecting);
    CaptureOutput output;
    writer.write(engine);
    EXPECT_EQ("owscrdsc", injected.calls) << writer.label;
    EXPECT_EQ(std::string::npos, output.text().find(kNotWritten)) << writer.label;
  }
}

TEST_F(FileFaults, ShortWritesAreContinued) {
  DBEngine engine;
  engine.createTable(foodTable());
  for (int i = 0; i < 40; ++i) engine.storeCommands("SHOW Food ;");
  for (const Writer& writer : kWriters) {
    CaptureOutput output;
    writer.write(engine);
    const std::string whole = contents(writer.file);
    unlink(writer.file);
    injected = {};
    injected.mostPerWrite = 3;
    platform::setFileSystem(kInjecting);
    writer.write(engine);
    platform::setFileSystem(platform::systemFileSystem());
    EXPECT_EQ(whole, contents(writer.file)) << writer.label;
    EXPECT_LE(whole.size() / 3,
              static_cast<size_t>(std::count(injected.calls.begin(), injected.calls.end(), 'w')))
        << writer.label << ": a write call for every three bytes";
    EXPECT_EQ(std::string::npos, output.text().find(kNotWritten)) << writer.label;
  }
}

// Each step of a replacement failed in turn.
struct FailedStep {
  const char* label;
  Step step;
  bool beforeRename;  // whether the previous file must be left as it was
};
const FailedStep kFailedSteps[] = {
    {"creating the temporary file", Step::kCreateTemporary, true},
    {"writing", Step::kWrite, true},
    {"writing after a short write", Step::kWriteAfterAShortOne, true},
    {"syncing the file", Step::kSyncFile, true},
    {"closing the file", Step::kClose, true},
    {"renaming it over the target", Step::kRename, true},
    {"opening the folder", Step::kOpenFolder, false},
    {"syncing the folder", Step::kSyncFolder, false},
};

TEST_F(FileFaults, AFailedStepIsReportedOnceAndLeavesNoTemporaryFile) {
  for (const Writer& writer : kWriters) {
    for (const FailedStep& c : kFailedSteps) {
      const std::string label = std::string(writer.label) + ", " + c.label;
      CaptureOutput quiet;
      DBEngine engine;
      engine.createTable(foodTable());
      writer.write(engine);  // the previous file
      const std::map<std::string, std::string> previous = filesHere();
      ASSERT_EQ(1u, previous.size()) << label;
      engine.insertValues("Food", {"Crepes", "Soup", "Stew"});
      engine.storeCommands("INSERT INTO Food VALUES FROM ( \"Crepes\" \"Soup\" \"Stew\" ) ;");

      injected = {};
      injected.failing = c.step;
      platform::setFileSystem(kInjecting);
      std::string printed;
      {
        CaptureOutput output;
        writer.write(engine);
        printed = output.text();
      }
      platform::setFileSystem(platform::systemFileSystem());
      const std::map<std::string, std::string> left = filesHere();

      size_t messages = 0;
      for (size_t at = printed.find(kNotWritten); at != std::string::npos;
           at = printed.find(kNotWritten, at + 1)) {
        ++messages;
      }
      EXPECT_EQ(1u, messages) << label << "\n" << printed;
      EXPECT_EQ(1u, left.size()) << label << ": only the target, no temporary file";
      // The session goes on: the same write without a fault gives the new file.
      writer.write(engine);
      const std::string fresh = contents(writer.file);
      EXPECT_NE(previous.at(writer.file), fresh) << label;
      EXPECT_EQ(c.beforeRename ? previous.at(writer.file) : fresh, left.at(writer.file)) << label;
      for (const auto& file : filesHere()) unlink(file.first.c_str());
    }
  }
}

// While it lives, standard error goes to a file of its own, outside the test's folder.
class CaptureErrors {
 public:
  CaptureErrors() : file(std::tmpfile()), saved(dup(2)) { dup2(fileno(file), 2); }
  ~CaptureErrors() {
    restore();
    std::fclose(file);
  }
  // What was written to standard error; standard error is the process's own again.
  std::string text() {
    restore();
    std::string written;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) written.push_back(static_cast<char>(c));
    return written;
  }

 private:
  void restore() {
    if (saved < 0) return;
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  std::FILE* file;
  int saved;
};

// A line added to the history goes through the same replacement: a failed step leaves the file
// it had (or, after the rename, the new one) and no temporary file, warns once, and the next line
// is added as if nothing had failed.
TEST_F(FileFaults, AFailedHistoryWriteKeepsTheFileAndTheSessionGoesOn) {
  const char kFile[] = "history";
  const char kWarning[] = "dbms: the history file history cannot be written: ";
  for (const FailedStep& c : kFailedSteps) {
    { std::ofstream(kFile) << "SHOW Food ;\n"; }
    shell::HistoryFile history(kFile);
    ASSERT_EQ(std::vector<std::string>{"SHOW Food ;"}, history.load()) << c.label;

    injected = {};
    injected.failing = c.step;
    CaptureErrors errors;
    platform::setFileSystem(kInjecting);
    history.append("OPEN Food ;");
    platform::setFileSystem(platform::systemFileSystem());
    const std::map<std::string, std::string> left = filesHere();
    const std::map<std::string, std::string> expected = {
        {kFile, c.beforeRename ? "SHOW Food ;\n" : "SHOW Food ;\nOPEN Food ;\n"}};
    EXPECT_EQ(expected, left) << c.label << ": the history file alone, no temporary file";
    EXPECT_EQ('o', injected.calls.front()) << c.label << ": written through the seam";

    // The session goes on: the next line is added, and the failure was told once only.
    injected = {};
    injected.failing = c.step;
    platform::setFileSystem(kInjecting);
    history.append("CLOSE Food ;");
    platform::setFileSystem(platform::systemFileSystem());
    history.append("SAVE Food ;");
    const std::string warnings = errors.text();
    EXPECT_EQ(0u, warnings.find(kWarning)) << c.label << "\n" << warnings;
    EXPECT_EQ(std::string::npos, warnings.find(kWarning, 1)) << c.label << "\n" << warnings;
    EXPECT_EQ(1, std::count(warnings.begin(), warnings.end(), '\n')) << c.label;
    const std::string lines = c.beforeRename
                                  ? "SHOW Food ;\nSAVE Food ;\n"
                                  : "SHOW Food ;\nOPEN Food ;\nCLOSE Food ;\nSAVE Food ;\n";
    EXPECT_EQ(lines, contents(kFile)) << c.label;
    struct stat status {};
    ASSERT_EQ(0, stat(kFile, &status));
    EXPECT_EQ(0600u, status.st_mode & 0777u) << c.label;
    unlink(kFile);
  }
}

}  // namespace
