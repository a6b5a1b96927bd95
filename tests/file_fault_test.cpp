// Faults injected into each step of replacing a file (the SAVE statement's table file and the
// command log): open the folder, create the temporary file, give it the old file's mode, write,
// sync, close, rename, sync the folder; and into the shell's history, appended in place. The calls
// go through platform::setFileSystem, the seam every file write passes through; the double here
// makes one chosen step fail and passes the others to the system.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/Platform.h"
#include "shell/History.h"
#include "test_support.h"

using namespace dbms;  // the project's own tests name the library's types unqualified

namespace {

enum class Step {
  kNone,
  kCreateTemporary,
  kChangeMode,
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
  std::string calls;  // one letter per call: o open, d open folder, m change mode, w write, s sync,
                      // c close, r rename, u unlink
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
  if (injected.failing == Step::kWrite || (injected.failing == Step::kWriteAfterAShortOne &&
                                           injected.calls.find('w') != injected.calls.size() - 1)) {
    errno = ENOSPC;
    return -1;
  }
  if (injected.failing == Step::kWriteAfterAShortOne) count = 1;
  if (injected.mostPerWrite != 0 && count > injected.mostPerWrite) count = injected.mostPerWrite;
  return platform::systemFileSystem().writeFile(fd, data, count);
}

int changeMode(int fd, mode_t mode) {
  injected.calls += 'm';
  if (injected.failing == Step::kChangeMode) {
    errno = EPERM;
    return -1;
  }
  return platform::systemFileSystem().changeMode(fd, mode);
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

int changeOwner(int fd, uid_t owner, gid_t group) {
  injected.calls += 'n';
  return platform::systemFileSystem().changeOwner(fd, owner, group);
}

const platform::FileSystem kInjecting = {openFile,  writeFile,  changeMode, syncFile,
                                         closeFile, renameFile, removeFile, changeOwner};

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

// The folder is opened before anything is written, and a file that replaces another first takes
// its mode.
TEST_F(FileFaults, ReplacingAFileOpensTheFolderSyncsTheFileRenamesItThenSyncsTheFolder) {
  DBEngine engine;
  engine.createTable(foodTable());
  for (const Writer& writer : kWriters) {
    for (const char* calls : {"dowscrsc", "domwscrsc"}) {
      injected = {};
      platform::setFileSystem(kInjecting);
      CaptureOutput output;
      writer.write(engine);
      EXPECT_EQ(calls, injected.calls) << writer.label;
      EXPECT_EQ(std::string::npos, output.text().find(kNotWritten)) << writer.label;
    }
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

// Each step of a replacement failed in turn. Up to the rename a failure leaves the previous file
// and is reported; after it the file is written, and a folder that could not be synced is a
// warning on standard error.
struct FailedStep {
  const char* label;
  Step step;
  bool beforeRename;  // whether the previous file must be left as it was, the save failed
};
const FailedStep kFailedSteps[] = {
    {"opening the folder", Step::kOpenFolder, true},
    {"creating the temporary file", Step::kCreateTemporary, true},
    {"giving it the old file's mode", Step::kChangeMode, true},
    {"writing", Step::kWrite, true},
    {"writing after a short write", Step::kWriteAfterAShortOne, true},
    {"syncing the file", Step::kSyncFile, true},
    {"closing the file", Step::kClose, true},
    {"renaming it over the target", Step::kRename, true},
    {"syncing the folder", Step::kSyncFolder, false},
};

const char kFolderWarning[] = "dbms: warning: the folder was not synced after writing ";

TEST_F(FileFaults, AFailedStepIsReportedOnlyWhenNothingChangedAndLeavesNoTemporaryFile) {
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
      std::string warned;
      {
        CaptureErrors errors;
        CaptureOutput output;
        writer.write(engine);
        printed = output.text();
        warned = errors.text();
      }
      platform::setFileSystem(platform::systemFileSystem());
      const std::map<std::string, std::string> left = filesHere();

      size_t messages = 0;
      for (size_t at = printed.find(kNotWritten); at != std::string::npos;
           at = printed.find(kNotWritten, at + 1)) {
        ++messages;
      }
      EXPECT_EQ(c.beforeRename ? 1u : 0u, messages) << label << "\n" << printed;
      EXPECT_EQ(c.beforeRename
                    ? ""
                    : kFolderWarning + std::string(writer.file) + ": " + std::strerror(EIO) + "\n",
                warned)
          << label;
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

// A line added to the history is appended in place: the file opened, one write, closed; no
// temporary file, no sync. A failed open or write warns once, and the next line is added as if
// nothing had failed.
TEST_F(FileFaults, AHistoryLineIsOneAppendAndAFailedOneWarnsOnceAndTheSessionGoesOn) {
  const char kFile[] = "history";
  const char kWarning[] = "dbms: the history file history cannot be written: ";
  {
    shell::HistoryFile history(kFile);
    injected = {};
    platform::setFileSystem(kInjecting);
    history.append("SHOW Food ;");
    platform::setFileSystem(platform::systemFileSystem());
    EXPECT_EQ("owc", injected.calls) << "open, one write, close";
    EXPECT_EQ("SHOW Food ;\n", contents(kFile));
    unlink(kFile);
  }
  const struct {
    const char* label;
    Step step;
  } kFailures[] = {{"opening the file", Step::kCreateTemporary},
                   {"writing", Step::kWrite},
                   {"writing after a short write", Step::kWriteAfterAShortOne}};
  for (const auto& c : kFailures) {
    { std::ofstream(kFile) << "SHOW Food ;\n"; }
    shell::HistoryFile history(kFile);
    ASSERT_EQ(std::vector<std::string>{"SHOW Food ;"}, history.load()) << c.label;
    CaptureErrors errors;
    for (const char* line : {"OPEN Food ;", "CLOSE Food ;"}) {
      injected = {};
      injected.failing = c.step;
      platform::setFileSystem(kInjecting);
      history.append(line);
      platform::setFileSystem(platform::systemFileSystem());
    }
    history.append("SAVE Food ;");
    const std::string warnings = errors.text();
    EXPECT_EQ(0u, warnings.find(kWarning)) << c.label << "\n" << warnings;
    EXPECT_EQ(1, std::count(warnings.begin(), warnings.end(), '\n')) << c.label << ": told once";
    // A short write leaves the part written: the rest of that line is lost, no other.
    const std::string kept = contents(kFile);
    EXPECT_EQ(0u, kept.find("SHOW Food ;\n")) << c.label;
    EXPECT_EQ(kept.size() - 12, kept.find("SAVE Food ;\n")) << c.label << "\n" << kept;
    EXPECT_EQ(std::string::npos, kept.find("CLOSE")) << c.label;
    EXPECT_EQ((std::map<std::string, std::string>{{kFile, kept}}), filesHere()) << c.label;
    unlink(kFile);
  }
}

mode_t modeOf(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 ? status.st_mode & 07777 : 0;
}

// A replaced file keeps its permission bits, whatever the mode a new one would get; a new file
// gets that mode less the umask.
TEST_F(FileFaults, AReplacedFileKeepsItsModeAndANewOneTakesTheModeAskedFor) {
  const mode_t umask = ::umask(022);
  DBEngine engine;
  engine.createTable(foodTable());
  for (const Writer& writer : kWriters) {
    writer.write(engine);
    EXPECT_EQ(0644u, modeOf(writer.file)) << writer.label << ", a new file";
    for (mode_t mode : {0600u, 0640u, 0604u}) {
      ASSERT_EQ(0, chmod(writer.file, mode));
      writer.write(engine);
      EXPECT_EQ(mode, modeOf(writer.file)) << writer.label << std::oct << ", mode " << mode;
    }
  }
  shell::HistoryFile history("history");
  history.append("SHOW Food ;");
  EXPECT_EQ(0600u, modeOf("history")) << "a new history file";
  ASSERT_EQ(0, chmod("history", 0640));
  history.append("OPEN Food ;");
  EXPECT_EQ(0640u, modeOf("history")) << "a history file replaced";
  ::umask(umask);
}

// A folder that can be written but not read: the save either succeeds with no failure message
// and the new file, or fails with the old file as it was; either way no temporary file is left.
// Which one depends on who runs it (the folder cannot be opened, unless the user may read any
// folder).
TEST_F(FileFaults, AFolderThatCannotBeReadFailsTheSaveBeforeAnythingChanges) {
  ASSERT_EQ(0, mkdir("locked", 0700));
  ASSERT_EQ(0, chdir("locked"));
  DBEngine engine;
  engine.createTable(foodTable());
  CaptureOutput quiet;
  parse("SAVE Food ;", engine);
  const std::string before = contents("Food.txt");
  engine.insertValues("Food", {"Crepes", "Soup", "Stew"});
  ASSERT_EQ(0, chmod(".", 0333));
  std::string printed;
  std::string warned;
  {
    CaptureErrors errors;
    CaptureOutput output;
    parse("SAVE Food ;", engine);
    printed = output.text();
    warned = errors.text();
  }
  ASSERT_EQ(0, chmod(".", 0700));
  const std::map<std::string, std::string> left = filesHere();
  ASSERT_EQ(0, chdir(".."));
  EXPECT_EQ(1u, left.size()) << "no temporary file";
  EXPECT_EQ("", warned);
  const bool failed = printed.find(kNotWritten) != std::string::npos;
  if (failed) {
    EXPECT_EQ(before, left.at("Food.txt"));
  } else {
    EXPECT_NE(before, left.at("Food.txt"));
    EXPECT_NE(std::string::npos, left.at("Food.txt").find("Crepes"));
  }
}

}  // namespace
