#include "agent/internal/logging/rotating_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::logging {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kLimit = RotatingFile::kRotateSize;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteRaw(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int64_t SizeOf(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

fs::path Gen(const fs::path& live, int n) {
  fs::path p = live;
  p += "." + std::to_string(n);
  return p;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path() / "logs";
    live_ = dir_ / "agent.log";
  }

  std::shared_ptr<RotatingFile> Open() {
    auto file = OpenRotating(dir_, "agent.log");
    EXPECT_TRUE(file) << file.error().message();
    return file ? *file : nullptr;
  }

  void Write(RotatingFile& file, const std::string& data) {
    WriteResult result = file.Write(data);
    EXPECT_FALSE(result.err) << result.err.message();
    EXPECT_EQ(result.count, data.size());
  }

  platform::TempDirForTests temp_;
  fs::path dir_;
  fs::path live_;
};

TEST_F(RotatingFileTest, OpensAPrivateFileInANewFolderAndAppends) {
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), live_);
#ifndef _WIN32  // Unix permission bits; on Windows the folder's inherited security applies
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(::stat(live_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  Write(*file, "one\n");
  ASSERT_FALSE(file->Close());

  auto again = Open();
  Write(*again, "two\n");
  EXPECT_EQ(Read(live_), "one\ntwo\n");
}

TEST_F(RotatingFileTest, OpeningFailsWhenTheFolderOrTheFileCannotBeMade) {
  fs::create_directories(temp_.path());
  WriteRaw(temp_.path() / "blocker", "");
  auto no_folder = OpenRotating(temp_.path() / "blocker" / "logs", "agent.log");
  EXPECT_FALSE(no_folder);

  fs::create_directories(live_);
  auto no_file = OpenRotating(dir_, "agent.log");
  EXPECT_FALSE(no_file);
}

TEST_F(RotatingFileTest, AWriteReachingTheLimitExactlyDoesNotRotateTheNextByteDoes) {
  auto file = Open();
  Write(*file, std::string(kLimit - 10, 'a'));
  Write(*file, std::string(10, 'b'));
  EXPECT_EQ(SizeOf(live_), kLimit);
  EXPECT_FALSE(fs::exists(Gen(live_, 1)));

  Write(*file, "c");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit);
  EXPECT_EQ(Read(live_), "c");
}

TEST_F(RotatingFileTest, ALiveFileAlreadyFullRotatesAtTheFirstWrite) {
  fs::create_directories(dir_);
  WriteRaw(live_, std::string(kLimit, 'o'));
  auto file = Open();
  Write(*file, "x\n");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit);
  EXPECT_EQ(Read(live_), "x\n");
}

TEST_F(RotatingFileTest, ARecordLargerThanTheLimitFillsAFreshFileByItself) {
  auto file = Open();
  const std::string big(11 * 1024 * 1024, 'r');
  Write(*file, big);
  EXPECT_TRUE(fs::exists(Gen(live_, 1)));
  EXPECT_EQ(SizeOf(Gen(live_, 1)), 0);
  EXPECT_EQ(SizeOf(live_), static_cast<int64_t>(big.size()));

  Write(*file, "next");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), static_cast<int64_t>(big.size()));
  EXPECT_EQ(SizeOf(Gen(live_, 2)), 0);
  EXPECT_EQ(Read(live_), "next");
}

TEST_F(RotatingFileTest, RotationDropsTheOldestAndShiftsTheNineGenerations) {
  fs::create_directories(dir_);
  for (int n = 1; n <= 9; ++n) WriteRaw(Gen(live_, n), "gen " + std::to_string(n));
  WriteRaw(live_, std::string(kLimit, 'l'));
  auto file = Open();
  Write(*file, "fresh");

  EXPECT_EQ(Read(live_), "fresh");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit);
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "gen " + std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(Gen(live_, 10)));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 10);
}

TEST_F(RotatingFileTest, MissingGenerationsAreSkipped) {
  fs::create_directories(dir_);
  WriteRaw(Gen(live_, 1), "gen 1");
  WriteRaw(Gen(live_, 3), "gen 3");
  WriteRaw(live_, std::string(kLimit, 'l'));
  auto file = Open();
  Write(*file, "fresh");

  EXPECT_EQ(Read(live_), "fresh");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit);
  EXPECT_EQ(Read(Gen(live_, 2)), "gen 1");
  EXPECT_FALSE(fs::exists(Gen(live_, 3)));
  EXPECT_EQ(Read(Gen(live_, 4)), "gen 3");
  for (int n = 5; n <= 9; ++n) EXPECT_FALSE(fs::exists(Gen(live_, n)));
}

#ifndef _WIN32  // Windows moves no folder that holds an open file
// When the live file cannot be reopened after a rotation, lines go to the standard error
// stream; later writes only retry the reopening, and never rotate (and lose a generation) again
// before a live file is open and full.
TEST_F(RotatingFileTest, AFailedReopeningSendsLinesToStandardErrorWithoutFurtherRotations) {
  fs::create_directories(dir_);
  for (int n = 1; n <= 9; ++n) WriteRaw(Gen(live_, n), "gen " + std::to_string(n));
  WriteRaw(live_, std::string(kLimit, 'l'));
  auto file = Open();
  ASSERT_TRUE(file);

  // The folder moved away (as root, permissions would not stop the reopening): the rotation's
  // renames and the reopening all fail.
  const fs::path away = temp_.path() / "logs.away";
  fs::rename(dir_, away);
  ::testing::internal::CaptureStderr();
  Write(*file, "A\n");

  // A folder is back, with generations of its own and a folder in place of the live file, so
  // the reopening still fails while a rotation would succeed (and shift everything).
  fs::create_directories(live_ / "blocker");
  for (int n = 1; n <= 9; ++n) WriteRaw(Gen(live_, n), "new " + std::to_string(n));
  Write(*file, "B\n");
  Write(*file, "C\n");
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "new " + std::to_string(n));
  EXPECT_TRUE(fs::is_directory(live_));

  // Once the live file can be made again, lines go there, and no rotation happens before it is
  // full.
  fs::remove_all(live_);
  Write(*file, "D\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "A\nB\nC\n");
  EXPECT_EQ(Read(live_), "D\n");
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "new " + std::to_string(n));

  Write(*file, std::string(kLimit - 2, 'f'));
  EXPECT_EQ(SizeOf(live_), kLimit);
  EXPECT_EQ(Read(Gen(live_, 1)), "new 1");
  Write(*file, "E\n");
  EXPECT_EQ(Read(live_), "E\n");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit);
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "new " + std::to_string(n - 1));

  // The generations that were moved away were never touched.
  EXPECT_EQ(SizeOf(away / "agent.log"), kLimit);
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(Read(Gen(away / "agent.log", n)), "gen " + std::to_string(n));
}
#endif

#ifdef _WIN32
// While it lives, the file is held open without delete sharing (the C runtime's default), as
// by another program: it can be reopened but not renamed.
class RenameBlock {
 public:
  explicit RenameBlock(const fs::path& path) : in_(path, std::ios::binary) {}
  bool Active() const { return in_.is_open(); }
  bool Release() {
    in_.close();
    return true;
  }

 private:
  std::ifstream in_;
};
#else
// While it lives, the file has the append-only attribute: it can be reopened but not renamed.
// Not active when the file system or the process's rights do not allow it.
class RenameBlock {
 public:
  explicit RenameBlock(const fs::path& path) : path_(path) { active_ = Set(true); }
  ~RenameBlock() {
    if (active_) Set(false);
  }
  bool Active() const { return active_; }
  bool Release() {
    active_ = !Set(false);
    return !active_;
  }

 private:
  bool Set(bool on) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

  fs::path path_;
  bool active_ = false;
};
#endif

// A live file that can be reopened but not renamed (append-only here; on Windows a file another
// program holds open without delete sharing) grows past the limit while every generation stays;
// the rename is tried again at most once a minute, and the rotation completes once it works.
TEST_F(RotatingFileTest, ALiveFileThatCannotBeRenamedKeepsEveryGeneration) {
  fs::create_directories(dir_);
  for (int n = 1; n <= 9; ++n) WriteRaw(Gen(live_, n), "gen " + std::to_string(n));
  WriteRaw(live_, std::string(kLimit, 'l'));
  RenameBlock block(live_);
  if (!block.Active()) GTEST_SKIP() << "no append-only attribute here";
  base::FakeClock clock(base::Time::Unix(1714996800, 0));
  auto opened = OpenRotating(dir_, "agent.log", clock);
  ASSERT_TRUE(opened) << opened.error().message();
  RotatingFile& file = **opened;

  for (int i = 0; i < 12; ++i) Write(file, "A\n");
  clock.Advance(RotatingFile::kRenameRetry - std::chrono::seconds(1));
  Write(file, "B\n");
  EXPECT_EQ(SizeOf(live_), kLimit + 13 * 2);
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "gen " + std::to_string(n));

  // A minute after the failure the rename is tried again, and fails again: still nothing moves.
  clock.Advance(std::chrono::seconds(1));
  Write(file, "C\n");
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "gen " + std::to_string(n));

  ASSERT_TRUE(block.Release());
  Write(file, "D\n");  // within the minute: no try yet
  EXPECT_EQ(SizeOf(live_), kLimit + 15 * 2);
  clock.Advance(RotatingFile::kRenameRetry);
  Write(file, "E\n");
  EXPECT_EQ(Read(live_), "E\n");
  EXPECT_EQ(SizeOf(Gen(live_, 1)), kLimit + 15 * 2);
  for (int n = 2; n <= 9; ++n) EXPECT_EQ(Read(Gen(live_, n)), "gen " + std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(Gen(live_, 10)));
}

TEST_F(RotatingFileTest, CloseClosesOnceAndTheWriterIsNotUsableAfterwards) {
  auto file = Open();
  Write(*file, "x");
  EXPECT_FALSE(file->Close());
  base::Error again = file->Close();
  EXPECT_TRUE(base::Is(again, platform::ErrInvalidParameter));
  WriteResult late = file->Write("late");
  EXPECT_TRUE(base::Is(late.err, platform::ErrInvalidParameter));
  EXPECT_EQ(late.count, 0u);
  EXPECT_EQ(Read(live_), "x");
}

TEST_F(RotatingFileTest, ClosingWhileOnStandardErrorClosesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows removes no folder that holds an open file, which is how this test "
                  "makes the reopening fail";
#endif
  fs::create_directories(dir_);
  WriteRaw(live_, std::string(kLimit, 'l'));
  auto file = Open();
  fs::remove_all(dir_);
  ::testing::internal::CaptureStderr();
  Write(*file, "lost?\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost?\n");
  EXPECT_FALSE(file->Close());
  EXPECT_TRUE(base::Is(file->Close(), platform::ErrInvalidParameter));
  // The stream is still open for everyone else.
#ifdef _WIN32
  EXPECT_NE(::_get_osfhandle(2), -1);
#else
  EXPECT_GE(::fcntl(STDERR_FILENO, F_GETFD), 0);
#endif
}

}  // namespace
}  // namespace vls::logging
