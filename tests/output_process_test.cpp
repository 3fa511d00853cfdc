// The real vt writing picture files against a scripted app: how often a picture is written,
// what a failed write leaves, what happens to the file that was there, and what runs killed
// before ours left in the shared folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "descriptors.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::initializeAnswer;
using test::readFile;
using test::RunOptions;

using test::temporaryFolderFollowsTmpdir;

using test::imageItem;
using test::textItem;

std::string answerWith(const std::vector<std::string>& items) {
  std::string content;
  for (const auto& item : items) content += (content.empty() ? "" : ",") + item;
  return test::callAnswer("[" + content + "]");
}

std::string replaced(std::string text, std::string_view placeholder, std::string_view by) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + by.size()))
    text.replace(at, placeholder.size(), by);
  return text;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// vt as a shell runs it under `ulimit -f`: the limit in blocks of 512 bytes, and SIGXFSZ left
// as it comes, which ends a program that writes past the limit unless it ignores it.
RunOptions underShellFileLimit(int blocks, std::vector<std::string>& args) {
  RunOptions options;
  options.executable = "/bin/sh";
  std::vector<std::string> shell = {"-c", "ulimit -f " + std::to_string(blocks) + R"(; exec "$@")",
                                    "sh", test::vtExecutable()};
  args.insert(args.begin(), shell.begin(), shell.end());
  return options;
}

// An answer's pictures all go to one path, where the last stays: it alone is written, once,
// and each picture still has its line in its place.
TEST(OutputProcess, OnlyTheLastPictureIsWrittenAndEachHasItsLine) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  if (test::emulated()) GTEST_SKIP() << "the shell would start vt without the emulator";
  const std::string big = test::randomBytes(200'000, 5);
  const std::string line = "Picture saved to {path}\n\n";
  std::vector<std::string> many(40'000, imageItem("abc"));
  many.back() = imageItem("xyz");
  std::string manyLines;
  for (int i = 0; i < 40'000; ++i) manyLines += line;
  struct Row {
    std::string name;
    std::vector<std::string> items;
    std::vector<std::string> args;  // after the tool name
    int limitBlocks;                // ulimit -f; 0: none
    std::string output;             // standard output and error together
    int status;
    std::string file;  // what the picture path holds after the run; "earlier" was there before
  };
  const Row rows[] = {
      {"40,000 pictures of three bytes", many, {}, 0, manyLines, 0, "xyz"},
      // Written in turn, the first would have failed the run.
      {"a first picture past the size limit",
       {imageItem(big), textItem("between"), imageItem("small")},
       {},
       100,
       line + "between\n" + line,
       0,
       "small"},
      {"a last picture past the size limit, told once where the first line would be",
       {textItem("before"), imageItem("small"), textItem("between"), imageItem(big),
        textItem("after")},
       {},
       100,
       "before\nCould not save picture to {path}: " + errorReason(EFBIG) + "." +
           "\nbetween\nafter\n",
       1,
       "earlier"},
      {"a last picture that does not decode",
       {imageItem("good"), R"({"type":"image","data":"Z29vZA"})", textItem("end")},
       {},
       0,
       line + "end\n",
       0,
       "good"},
      {"pictures saved to a path of the user's",
       {imageItem("one"), imageItem("two"), imageItem("three")},
       {"--save", "shot.jpg"},
       0,
       line + line + line,
       0,
       "three"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    const bool saved = !row.args.empty();
    const std::string path = saved ? row.args.back() : exchange.defaultPicture;
    const std::string file = saved ? exchange.dir.file(path) : path;
    std::ofstream(file) << "earlier";
    std::vector<std::string> args = {"look"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunOptions options;
    if (row.limitBlocks > 0) options = underShellFileLimit(row.limitBlocks, args);
    options.stderrToStdout = true;
    auto result =
        exchange.run(test::replies({initializeAnswer, answerWith(row.items)}), args, options);
    EXPECT_TRUE(result.out == replaced(row.output, "{path}", path))
        << result.out.substr(0, 300) << "... " << result.out.size() << " bytes";
    EXPECT_EQ(result.status, row.status);
    EXPECT_TRUE(readFile(file) == row.file) << readFile(file).size() << " bytes";
  }
}

// A FIFO given as the save path is written in place, once: its reader gets the last picture
// alone.
TEST(OutputProcess, AFifoGetsTheLastPictureOnce) {
  Exchange exchange;
  const std::string fifo = exchange.dir.file("pictures");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto result = exchange.run(
      test::replies(
          {initializeAnswer, answerWith({imageItem("one"), imageItem("two"), imageItem("three")})}),
      {"look", "--save", "pictures"});
  const std::string line = "Picture saved to pictures\n\n";
  EXPECT_EQ(result.out, line + line + line);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  char buffer[64];
  ssize_t n = ::read(reader, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "three");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// What is at the save path before the run, and what must hold of it after.
struct SaveRow {
  std::string name;
  // Puts the earlier file in the run's folder; gives the path of the file that holds it.
  std::function<std::string(const Exchange&)> plant;
  int limitBlocks = 0;   // ulimit -f; 0: none
  int error = 0;         // the write fails with this, and the earlier file must stay whole
  bool inPlace = false;  // the earlier file itself takes the picture (its other names see it)
};

// The user's --save file is replaced by a new file renamed over it: a write that fails leaves
// the earlier picture whole, and whoever had it open reads it still. The new file keeps the
// earlier one's permissions; a link is kept and the file it leads to replaced. A file that
// others see through other names, or that belongs to another user, is written in place.
TEST(OutputProcess, ASavedPictureReplacesTheFileWholeOrNotAtAll) {
  if (test::emulated()) GTEST_SKIP() << "the shell would start vt without the emulator";
  const std::string earlier = "the earlier picture";
  const std::string picture = test::randomBytes(200'000, 7);
  auto plain = [&](mode_t mode) {
    return [&earlier, mode](const Exchange& exchange) {
      std::string file = exchange.dir.file("shot.jpg");
      std::ofstream(file) << earlier;
      ::chmod(file.c_str(), mode);
      return file;
    };
  };
  auto linked = [&](const Exchange& exchange) {
    fs::create_directory(exchange.dir.file("real"));
    std::string file = exchange.dir.file("real/shot.jpg");
    std::ofstream(file) << earlier;
    ::chmod(file.c_str(), 0640);
    fs::create_symlink("real/shot.jpg", exchange.dir.file("shot.jpg"));
    return file;
  };
  std::vector<SaveRow> rows = {
      {"a file of the user's", plain(0644)},
      {"a file with unusual permissions", plain(0604)},
      {"a write past the size limit", plain(0640), 100, EFBIG},
      {"a link", linked},
      {"a link, the write past the size limit", linked, 100, EFBIG},
      // Root may write to any file, and so replaces it; anyone else is refused.
      {"a file the user made read-only", plain(0444), 0, ::geteuid() == 0 ? 0 : EACCES},
      {"a file with another name",
       [&](const Exchange& exchange) {
         std::string other = exchange.dir.file("other-name.jpg");
         std::ofstream(other) << earlier;
         fs::create_hard_link(other, exchange.dir.file("shot.jpg"));
         return other;
       },
       0, 0, true},
  };
  if (::geteuid() == 0)
    rows.push_back({"another user's file open to all",
                    [&](const Exchange& exchange) {
                      std::string file = plain(0666)(exchange);
                      if (::chown(file.c_str(), test::otherUser, test::otherUser) != 0)
                        ADD_FAILURE() << std::strerror(errno);
                      return file;
                    },
                    0, 0, true});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    const std::string file = row.plant(exchange);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const std::set<std::string> names = namesIn(exchange.dir.path);
    const bool wasLink = fs::is_symlink(exchange.dir.file("shot.jpg"));
    // Opened before the run, as a viewer showing the earlier picture would have it.
    int early = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(early, 0);
    std::vector<std::string> args = {"look", "--save", "shot.jpg"};
    RunOptions options;
    if (row.limitBlocks > 0) options = underShellFileLimit(row.limitBlocks, args);
    auto result = exchange.run(
        test::replies({initializeAnswer, answerWith({imageItem(picture), textItem("done")})}), args,
        options);
    if (row.error == 0) {
      EXPECT_EQ(result.out, "Picture saved to shot.jpg\n\ndone\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(readFile(file) == picture);
    } else {
      EXPECT_EQ(result.out, "done\n");
      EXPECT_EQ(result.err,
                "Could not save picture to shot.jpg: " + errorReason(row.error) + ".\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(readFile(file), earlier);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino == before.st_ino, row.inPlace || row.error != 0);
    EXPECT_EQ(fs::is_symlink(exchange.dir.file("shot.jpg")), wasLink);
    // Nothing of the new picture reached the earlier file's readers, unless it is written in
    // place; no new file is left beside it.
    std::string seen(earlier.size() + 1, '\0');
    seen.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::read(early, seen.data(), seen.size()))));
    ::close(early);
    if (!row.inPlace) {
      EXPECT_EQ(seen, earlier);
    }
    EXPECT_EQ(namesIn(exchange.dir.path), names);
    if (fs::exists(exchange.dir.file("real"))) {
      EXPECT_EQ(namesIn(exchange.dir.file("real")), std::set<std::string>{"shot.jpg"});
    }
    if (row.inPlace) {
      EXPECT_TRUE(readFile(exchange.dir.file("shot.jpg")) == picture);
    }
  }
}

// A new file gets what any new file of the user's gets: 0666 less the umask.
TEST(OutputProcess, ANewSavedPictureFollowsTheUmask) {
  for (mode_t mask : {022, 077, 027}) {
    SCOPED_TRACE(mask);
    Exchange exchange;
    mode_t previous = ::umask(mask);  // vt inherits it
    auto result =
        exchange.run(test::replies({initializeAnswer, answerWith({imageItem("picture")})}),
                     {"look", "--save", "new.jpg"});
    ::umask(previous);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(exchange.dir.file("new.jpg")), "picture");
    EXPECT_EQ(modeOf(exchange.dir.file("new.jpg")), 0666 & ~mask);
  }
}

// The file standard output writes to, as the save path: the picture goes through standard
// output itself, so that picture and texts come in one order, the one a pipe shows, whether
// standard output is a pipe or a file, named as /dev/stdout, as itself or through a link. The
// file is written where it is, never renamed over (the run would go on writing to the file
// taken away).
TEST(OutputProcess, StandardOutputsOwnFileAsTheSavePathGetsPictureAndTextsInOrder) {
  const std::string picture = "\xff\xd8\xff\xe0" + test::randomBytes(100'000, 3);
  struct Row {
    std::string name;
    std::string save;
    bool toFile;  // standard output is the file "out" (else a pipe to the test)
  };
  const Row rows[] = {
      {"/dev/stdout, a pipe", "/dev/stdout", false},
      {"/dev/stdout, a file", "/dev/stdout", true},
      {"the file itself", "out", true},
      {"a link to the file", "link", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    const std::string out = exchange.dir.file("out");
    RunOptions options;
    struct stat before {
    }, after{};
    if (row.toFile) {
      options.stdoutPath = out;
      std::ofstream(out) << "";
      ASSERT_EQ(::stat(out.c_str(), &before), 0);
    }
    fs::create_symlink("out", exchange.dir.file("link"));
    auto result =
        exchange.run(test::replies({initializeAnswer,
                                    answerWith({textItem("Screen: Home."), imageItem(picture)})}),
                     {"look", "--save", row.save}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string expected = picture + "Screen: Home.\nPicture saved to " + row.save + "\n\n";
    const std::string got = row.toFile ? readFile(out) : result.out;
    EXPECT_TRUE(got == expected) << got.size() << " bytes, starting " << got.substr(0, 20);
    if (row.toFile) {
      ASSERT_EQ(::stat(out.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// A FIFO as the save path is opened without waiting in open(2): a program that opens it for
// reading later gets the picture; with VT_TIMEOUT, one that never opens it, or never reads all
// of it, ends the run at the limit with the reason, the other items still printed.
TEST(OutputProcess, AFifoWaitsForItsReaderWithinTheTimeLimit) {
  const std::string picture = test::randomBytes(1 << 20, 9);
  enum class Reader { late, never, neverReads };
  struct Row {
    std::string name;
    Reader reader;
    std::vector<std::string> settings;
    int status;
    std::string out, err;
  };
  const std::string cannot = "Could not save picture to pipe: ";
  const Row rows[] = {
      {"a reader that comes late",
       Reader::late,
       {},
       0,
       "Screen: Home.\nPicture saved to pipe\n\n",
       ""},
      {"no reader",
       Reader::never,
       {"VT_TIMEOUT=1"},
       1,
       "Screen: Home.\n",
       cannot + "no program opened it for reading before the time limit (VT_TIMEOUT) ran out.\n"},
      {"a reader that never reads",
       Reader::neverReads,
       {"VT_TIMEOUT=1"},
       1,
       "Screen: Home.\n",
       cannot + "no program read it whole before the time limit (VT_TIMEOUT) ran out.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    const std::string fifo = exchange.dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int idle = -1;  // a reader that never reads
    if (row.reader == Reader::neverReads) idle = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string read;
    std::thread late;
    if (row.reader == Reader::late)
      late = std::thread([&] {
        // However late this comes, vt is still waiting, or has not begun to.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd written{reader, POLLIN, 0};
        if (reader < 0 || ::poll(&written, 1, 60'000) != 1) return;
        ::fcntl(reader, F_SETFL, 0);  // a writer is there: read to its end
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
          read.append(buffer, static_cast<std::size_t>(n));
        ::close(reader);
      });
    auto result =
        exchange.run(test::replies({initializeAnswer,
                                    answerWith({textItem("Screen: Home."), imageItem(picture)})}),
                     {"look", "--save", "pipe"}, row.settings);
    if (late.joinable()) late.join();
    if (idle >= 0) ::close(idle);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    if (row.reader == Reader::late) {
      EXPECT_TRUE(read == picture) << read.size() << " bytes";
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

// A run killed between making its new picture and renaming it leaves that file in the shared
// folder; the next run removes such files of the user's own that nobody has touched for a
// minute, and nothing else: not a link, nor what it leads to, nor another user's file.
TEST(OutputProcess, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  enum class Kind { file, otherUsers, link, hardLink, folder, fifo };
  struct Row {
    std::string name;
    Kind kind;
    bool old;      // last changed two minutes ago
    bool removed;  // the run must remove it
  };
  std::vector<Row> rows = {
      {".vantorel-look.jpg.Ab3xZ9", Kind::file, true, true},
      {".vantorel-look.jpg.000000", Kind::file, true, true},
      {".vantorel-look.jpg.Fresh1", Kind::file, false, false},  // maybe another run's
      {".vantorel-look.jpg.Link01", Kind::link, true, false},
      {".vantorel-look.jpg.Hard01", Kind::hardLink, true, false},
      {".vantorel-look.jpg.Fold01", Kind::folder, true, false},
      {".vantorel-look.jpg.Fifo01", Kind::fifo, true, false},
      {".vantorel-look.jpg.Ab3xZ", Kind::file, true, false},
      {".vantorel-look.jpg.Ab3xZ90", Kind::file, true, false},
      {".vantorel-look.jpg.Ab-xZ9", Kind::file, true, false},
      {"vantorel-look.jpg.Ab3xZ9", Kind::file, true, false},
      {".vantorel-look.png.Ab3xZ9", Kind::file, true, false},
  };
  if (::geteuid() == 0)
    rows.push_back({".vantorel-look.jpg.Other1", Kind::otherUsers, true, false});
  Exchange exchange;
  const std::string mine = exchange.dir.file("mine");
  std::ofstream(mine) << "mine";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = exchange.temporary + "/" + row.name;
    int made = 0;
    switch (row.kind) {
      case Kind::file:
      case Kind::otherUsers:
        std::ofstream(path) << "leftover";
        made = ::chmod(path.c_str(), 0600);
        if (row.kind == Kind::otherUsers)
          made = ::chown(path.c_str(), test::otherUser, test::otherUser);
        break;
      case Kind::link:
        made = ::symlink(mine.c_str(), path.c_str());
        break;
      case Kind::hardLink:
        made = ::link(mine.c_str(), path.c_str());
        break;
      case Kind::folder:
        made = ::mkdir(path.c_str(), 0700);
        break;
      case Kind::fifo:
        made = ::mkfifo(path.c_str(), 0600);
        break;
    }
    ASSERT_EQ(made, 0) << std::strerror(errno);
    if (row.old) {
      timespec times[2];
      times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 120;
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  auto result =
      exchange.run(test::replies({initializeAnswer, answerWith({imageItem("jpeg")})}), {"look"});
  EXPECT_EQ(result.out, "Picture saved to " + exchange.defaultPicture + "\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(exchange.defaultPicture), "jpeg");
  const std::set<std::string> left = namesIn(exchange.temporary);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(left.count(row.name), row.removed ? 0u : 1u);
  }
  const auto kept =
      std::count_if(rows.begin(), rows.end(), [](const Row& row) { return !row.removed; });
  EXPECT_EQ(left.size(), 1 + static_cast<std::size_t>(kept));
  EXPECT_EQ(readFile(mine), "mine");
  EXPECT_EQ(readFile(exchange.temporary + "/.vantorel-look.jpg.Hard01"), "mine");
}

}  // namespace
}  // namespace vt
