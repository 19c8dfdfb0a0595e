/*
 * Exercises reading, folder creation and atomic replacement on real files, in a temporary folder
 * that each test gets anew. WriteRaw sets up a starting state without the code under test, while
 * ReadRaw reads results back through ReadFile. RecordingCalls stands between WriteFileAtomicWith
 * and the system calls, to log their order or make one fail. A base::Error is true when it holds a
 * failure, so ASSERT_FALSE on a write means that it succeeded.
 */
#include "agent/internal/config/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/file_calls.hpp"

#ifdef _WIN32
#include "agent/internal/platform/windows/wine_for_tests.hpp"
#endif

namespace vls::config {
namespace {

namespace fs = std::filesystem;

void WriteRaw(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A failed read returns its message in angle brackets, so a comparison with the expected content
// fails and shows the reason.
std::string ReadRaw(const fs::path& path) {
  base::Result<std::string> text = ReadFile(path);
  return text ? *text : "<" + text.error().message() + ">";
}

#ifndef _WIN32
// The permission bits with setuid, setgid and sticky but without the file type; 0 when stat fails.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

class FilesTest : public ::testing::Test {
 protected:
  // Stops the test before its body runs: with an empty base, Path would give relative names and
  // the test would write into the current folder.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  fs::path Path(const std::string& name) const { return temp_.path() / name; }
  platform::TempDirForTests temp_;
};

#ifndef _WIN32
// Unix permission bits; on Windows the folder's inherited security applies.
TEST_F(FilesTest, WriteFileAtomicCreatesPrivateFoldersAndFile) {
  const fs::path target = Path("a/b/state.json");
  ASSERT_FALSE(WriteFileAtomic(target, "{}"));
  EXPECT_EQ(ReadRaw(target), "{}");
  // Only the bits of group and others are tested: 0700 & 077 is 0, whereas 0755 & 077 would leave
  // 055. The umask may clear further bits without breaking this.
  EXPECT_EQ(ModeOf(Path("a")) & 077, 0u);
  EXPECT_EQ(ModeOf(Path("a/b")) & 077, 0u);
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(Path("a/b/state.json.tmp")));
}
#endif

TEST_F(FilesTest, WriteFileAtomicReplacesTheContentWhole) {
  const fs::path target = Path("f.json");
  // The long content comes first, so writing in place without truncating would leave a tail of x
  // after "short".
  ASSERT_FALSE(WriteFileAtomic(target, std::string(100000, 'x')));
  ASSERT_FALSE(WriteFileAtomic(target, "short"));
  EXPECT_EQ(ReadRaw(target), "short");
  // Empty data skips the write loop altogether, yet the empty temporary file must still replace
  // the target.
  ASSERT_FALSE(WriteFileAtomic(target, ""));
  EXPECT_EQ(ReadRaw(target), "");
}

// Another program reading the file (the status command, the health file) must not make its
// replacement fail: Windows refuses to rename over a file opened without the right to delete.
TEST_F(FilesTest, WriteFileAtomicReplacesAFileThatIsOpenForReading) {
  namespace calls = base::file_calls;
#ifdef _WIN32
  if (platform::RunsUnderWine()) {
    GTEST_SKIP() << "wine refuses to rename over an open file whatever its sharing, which "
                    "Windows 10 accepts with the POSIX semantics of a rename";
  }
#endif
  const fs::path target = Path("health.json");
  ASSERT_FALSE(WriteFileAtomic(target, "old"));
  // Opened through the same wrappers as the program's own files, since on Windows the sharing
  // chosen at opening decides whether a rename is allowed.
  const int reader = calls::Open(target.c_str(), calls::kRead);
  ASSERT_GE(reader, 0) << errno;
  const int log = calls::Open(Path("log.txt").c_str(), calls::kAppend, 0600);
  ASSERT_GE(log, 0) << errno;

  base::Error replaced = WriteFileAtomic(target, "new");
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(ReadRaw(target), "new");
  char kept[8] = {};
  // The descriptor stays with the replaced file, so it still yields the three old bytes. The
  // zeroed buffer ends the string after them.
  EXPECT_EQ(calls::Read(reader, kept, sizeof kept), 3);
  EXPECT_EQ(std::string(kept), "old");
  // An open log can be moved aside, as a rotation does.
  EXPECT_EQ(calls::RenameReplacing(Path("log.txt").c_str(), Path("log.1.txt").c_str()), 0);
  // Written after the move through the descriptor opened before it, so the byte must turn up under
  // the new name.
  EXPECT_EQ(calls::Write(log, "x", 1), 1);
  calls::Close(log);
  calls::Close(reader);
  EXPECT_EQ(ReadRaw(Path("log.1.txt")), "x");
}

// Where a rename cannot replace an open file (wine, file systems without the POSIX semantics),
// a reader that lets go soon only delays the replacement.
TEST_F(FilesTest, WriteFileAtomicOutwaitsAReaderThatLetsGoSoon) {
  namespace calls = base::file_calls;
  const fs::path target = Path("health.json");
  ASSERT_FALSE(WriteFileAtomic(target, "old"));
  const int reader = calls::Open(target.c_str(), calls::kRead);
  ASSERT_GE(reader, 0) << errno;
  // The descriptor is captured by value and closed by this thread alone, while the main thread is
  // already replacing the file. On Linux an open reader does not hold up a rename, so there the
  // write need not wait.
  std::thread letting_go([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    calls::Close(reader);
  });
  base::Error replaced = WriteFileAtomic(target, "new");
  // Joined before the checks and with no ASSERT in between: leaving the scope with a joinable
  // thread would terminate the program.
  letting_go.join();
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(ReadRaw(target), "new");
}

#ifndef _WIN32
// Unix permission bits.
TEST_F(FilesTest, WriteFileAtomicOverwritesALeftoverTemporaryFileAndTightensItsMode) {
  const fs::path target = Path("f.json");
  // Longer than the new content, so a missing truncation would show as leftover text.
  WriteRaw(Path("f.json.tmp"), "half-written garbage that is longer");
  // The mode passed to open counts only when the file is created. A leftover with 0666 would keep
  // it and carry it over to the target by the rename, were it not for the fchmod in
  // WriteTemporary.
  ASSERT_EQ(::chmod(Path("f.json.tmp").c_str(), 0666), 0);
  ASSERT_FALSE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(ReadRaw(target), "new");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(Path("f.json.tmp")));
}
#endif

#ifndef _WIN32
// Windows makes symbolic links only with a privilege the tests do not have.
TEST_F(FilesTest, WriteFileAtomicDoesNotFollowALinkAtTheTemporaryName) {
  const fs::path victim = Path("victim");
  WriteRaw(victim, "precious");
  fs::create_symlink(victim, Path("f.json.tmp"));
  // Following the link would truncate the victim and write "new" into it, so the open of the
  // temporary name has to fail instead.
  base::Error err = WriteFileAtomic(Path("f.json"), "new");
  EXPECT_TRUE(err);
  EXPECT_EQ(ReadRaw(victim), "precious");
  // The link is removed with the failed attempt, so the next write goes through.
  ASSERT_FALSE(WriteFileAtomic(Path("f.json"), "new"));
  EXPECT_EQ(ReadRaw(Path("f.json")), "new");
  EXPECT_EQ(ReadRaw(victim), "precious");
}
#endif

TEST_F(FilesTest, WriteFileAtomicFailsWhenTheFolderIsAFile) {
  WriteRaw(Path("file"), "x");
  // MakeDirectories climbs from "file/sub" to "file", finds something that is no folder and
  // returns ENOTDIR, so no temporary file is ever opened.
  base::Error err = WriteFileAtomic(Path("file/sub/f.json"), "x");
  ASSERT_TRUE(err);
  // Callers take ErrNotExist for "not there yet", so a blocked path must not look like it.
  EXPECT_FALSE(base::Is(err, ErrNotExist));
  EXPECT_EQ(ReadRaw(Path("file")), "x");
}

TEST_F(FilesTest, WriteFileAtomicFailsWhenTheTargetIsAFolderAndKeepsIt) {
  fs::create_directories(Path("target/inside"));
  base::Error err = WriteFileAtomic(Path("target"), "x");
  ASSERT_TRUE(err);
  // The prefix shows that the temporary file was written completely and that only the last step
  // failed, which is why its removal is checked below.
  EXPECT_THAT(err.message(), ::testing::StartsWith("rename "));
  EXPECT_TRUE(fs::is_directory(Path("target/inside")));
  EXPECT_FALSE(fs::exists(Path("target.tmp")));
}

TEST_F(FilesTest, WriteFileAtomicAcceptsABareRelativeName) {
  const fs::path previous = fs::current_path();
  // A bare name has an empty parent path: MakeDirectories accepts that as nothing to do, and the
  // flush after the rename opens "." in its place.
  fs::current_path(temp_.path());
  base::Error err = WriteFileAtomic("bare.json", "x");
  // The current folder belongs to the whole process, so it is restored before an ASSERT can leave
  // the test.
  fs::current_path(previous);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadRaw(Path("bare.json")), "x");
}

// Records the calls of WriteFileAtomic with the path each descriptor belongs to, and can make
// one of them fail.
class RecordingCalls {
 public:
  // `fail_on` must equal a whole step: "write", "rename", or "fsync " and a file name. Empty, it
  // matches none of them. The lambdas keep `this`, so the object has to stay where it was built
  // while its calls are in use.
  explicit RecordingCalls(std::string fail_on = "") : fail_on_(std::move(fail_on)) {
    const detail::AtomicWriteCalls& real = detail::SystemAtomicWriteCalls();
    calls_.open = [this, &real](const detail::NativePathChar* path, int flags, mode_t mode) {
      int fd = real.open(path, flags, mode);
      // The system reuses the numbers of closed descriptors; each successful open overwrites the
      // name, so later events refer to the file open now.
      if (fd >= 0) names_[fd] = fs::path(path).filename().string();
      events_.push_back("open " + fs::path(path).filename().string());
      return fd;
    };
    calls_.write = [this, &real](int fd, const void* data, size_t size) -> ssize_t {
      events_.push_back("write " + names_[fd]);
      // The event is logged before the failure, so a step that was made to fail still appears in
      // the list.
      if (Fails("write")) return -1;
      return real.write(fd, data, size);
    };
    calls_.fsync = [this, &real](int fd) {
      events_.push_back("fsync " + names_[fd]);
      if (Fails("fsync " + names_[fd])) return -1;
      return real.fsync(fd);
    };
    calls_.close = [this, &real](int fd) {
      events_.push_back("close " + names_[fd]);
      return real.close(fd);
    };
    calls_.rename = [this, &real](const detail::NativePathChar* from,
                                  const detail::NativePathChar* to) {
      events_.push_back("rename " + fs::path(from).filename().string() + " " +
                        fs::path(to).filename().string());
      if (Fails("rename")) return -1;
      return real.rename(from, to);
    };
  }

  const detail::AtomicWriteCalls& calls() const { return calls_; }
  const std::vector<std::string>& events() const { return events_; }

 private:
  bool Fails(const std::string& what) {
    if (what != fail_on_) return false;
    // The code under test builds its error from errno. EIO is neither EINTR, which would repeat
    // the write forever, nor EINVAL, which the folder's flush tolerates, nor the code of a missing
    // file.
    errno = EIO;
    return true;
  }

  std::string fail_on_;
  detail::AtomicWriteCalls calls_;
  std::map<int, std::string> names_;
  std::vector<std::string> events_;
};

TEST_F(FilesTest, TheDataIsOnDiskBeforeTheRenameAndTheRenameIsFlushedAfterWhenAsked) {
  const std::vector<std::string> content_first = {"open agent.json.tmp", "write agent.json.tmp",
                                                  "fsync agent.json.tmp", "close agent.json.tmp",
                                                  "rename agent.json.tmp agent.json"};
  std::vector<std::string> durable = content_first;
#ifndef _WIN32
  // Windows writes the move through instead of flushing the folder.
  durable.insert(durable.end(), {"open state", "fsync state", "close state"});
#endif
  // The three levels differ only in their flushes: kDurable adds the folder's to the file's,
  // kOldOrNew flushes the file alone, and kNoFlush nothing. In each case the file is closed before
  // it is renamed.
  const struct {
    Durability durability;
    std::vector<std::string> events;
  } cases[] = {
      {Durability::kDurable, durable},
      {Durability::kOldOrNew, content_first},
      {Durability::kNoFlush,
       {"open agent.json.tmp", "write agent.json.tmp", "close agent.json.tmp",
        "rename agent.json.tmp agent.json"}},
  };
  fs::create_directories(Path("state"));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.durability));
    // A new recorder for each level, so that its events start empty.
    RecordingCalls rec;
    ASSERT_FALSE(
        detail::WriteFileAtomicWith(rec.calls(), Path("state/agent.json"), "{}", c.durability));
    EXPECT_EQ(rec.events(), c.events);
    EXPECT_EQ(ReadRaw(Path("state/agent.json")), "{}");
  }
}

TEST_F(FilesTest, AFailedStepBeforeTheRenameKeepsThePreviousContent) {
  // The flush is named with its file because the folder is flushed by the same call.
  for (const char* step : {"write", "fsync f.json.tmp", "rename"}) {
    SCOPED_TRACE(step);
    // Put back in each round, so that every step is tried against the same previous content.
    WriteRaw(Path("f.json"), "old");
    RecordingCalls rec(step);
    // The default durability is kDurable, so the flush step is reached.
    base::Error err = detail::WriteFileAtomicWith(rec.calls(), Path("f.json"), "new");
    ASSERT_TRUE(err);
    EXPECT_FALSE(base::Is(err, ErrNotExist));
    EXPECT_EQ(ReadRaw(Path("f.json")), "old");
    EXPECT_FALSE(fs::exists(Path("f.json.tmp")));
  }
}

#ifndef _WIN32
// Windows flushes no folder (see above).
TEST_F(FilesTest, AFailedFlushOfTheFolderIsReportedAfterTheReplacement) {
  fs::create_directories(Path("dir"));
  WriteRaw(Path("dir/f.json"), "old");
  RecordingCalls rec("fsync dir");
  base::Error err = detail::WriteFileAtomicWith(rec.calls(), Path("dir/f.json"), "new");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("sync "));
  // The rename has already happened when the folder's flush fails, so the error here means "not
  // known to be durable", not "unchanged".
  EXPECT_EQ(ReadRaw(Path("dir/f.json")), "new");
}
#endif

TEST_F(FilesTest, ReadFileTellsAMissingFileFromAnUnreadableOne) {
  base::Result<std::string> missing = ReadFile(Path("nothing.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("nothing.json"));

  // A missing parent folder counts as a missing file too: a data directory not yet created reads
  // as "not there yet".
  base::Result<std::string> missing_folder = ReadFile(Path("no/such/folder.json"));
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(base::Is(missing_folder.error(), ErrNotExist));

  fs::create_directories(Path("folder.json"));
  // On Linux a folder can be opened for reading and only the read fails, so this covers the second
  // error path of ReadFile.
  base::Result<std::string> folder = ReadFile(Path("folder.json"));
  ASSERT_FALSE(folder);
  EXPECT_FALSE(base::Is(folder.error(), ErrNotExist));

#ifndef _WIN32
  // Windows answers "path not found" under a file as under a missing folder.
  WriteRaw(Path("file"), "x");
  base::Result<std::string> under_file = ReadFile(Path("file/x.json"));
  ASSERT_FALSE(under_file);
  EXPECT_FALSE(base::Is(under_file.error(), ErrNotExist));
#endif
}

TEST_F(FilesTest, ReadFileReadsBinaryContentWhole) {
  std::string bytes(200000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values, zero and line ends included. The size
  // exceeds ReadFile's buffer of 65536 bytes: three full reads give 196608, and a fourth must
  // append the remaining 3392.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteRaw(Path("blob"), bytes);
  base::Result<std::string> back = ReadFile(Path("blob"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
}

TEST_F(FilesTest, MakeDirectoriesAcceptsExistingFoldersAndRefusesFiles) {
  // With the trailing separator the last component is empty, so the parent is taken twice to get
  // from "x/y/z/" to "x/y". None of the three folders exists yet.
  EXPECT_FALSE(MakeDirectories(Path("x/y/z/"), 0700));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z")));
  EXPECT_FALSE(MakeDirectories(Path("x/y"), 0700));
  WriteRaw(Path("x/file"), "");
  EXPECT_TRUE(MakeDirectories(Path("x/file"), 0700));
  // Here the file is a parent: the recursive call for "x/file" fails, and its error is returned
  // before "sub" is tried.
  EXPECT_TRUE(MakeDirectories(Path("x/file/sub"), 0700));
}

}  // namespace
}  // namespace vls::config
