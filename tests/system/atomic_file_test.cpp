// Replacing a file whole: what a reader sees before, during and after, and
// what is left when a step fails.
#include "system/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pendrake {

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadDescriptor(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "pendrake-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
    target_ = folder_ / "pendrake.prom";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path target_;
};

// A new file with the content and the mode any new file gets; nothing else
// left in the folder.
TEST_F(AtomicFileTest, WritesANewFile) {
  const mode_t previous = ::umask(022);
  const auto failure = WriteFileAtomically(target_.string(), "pendrake_ntp_up 1\n");
  ::umask(previous);
  ASSERT_FALSE(failure) << FileWriteFailureText(target_.string(), *failure);
  EXPECT_EQ(Read(target_), "pendrake_ntp_up 1\n");
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0644));
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"pendrake.prom"});
}

// A reader that opened the old file keeps reading it whole, and the next
// one opens the new one: the file is replaced, never rewritten in place.
TEST_F(AtomicFileTest, AReaderSeesTheOldFileOrTheNewOneWhole) {
  std::ofstream(target_) << "old content\n";
  const int reader = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string long_content(1 << 20, 'x');
  ASSERT_FALSE(WriteFileAtomically(target_.string(), long_content));
  EXPECT_EQ(ReadDescriptor(reader), "old content\n");
  ::close(reader);
  EXPECT_EQ(Read(target_), long_content);
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"pendrake.prom"});
}

// A name without a folder is written in the working folder.
TEST_F(AtomicFileTest, ANameAloneIsInTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  const auto failure = WriteFileAtomically("here.prom", "x\n");
  fs::current_path(previous);
  ASSERT_FALSE(failure);
  EXPECT_EQ(Read(folder_ / "here.prom"), "x\n");
}

TEST_F(AtomicFileTest, AMissingFolderFailsAtCreate) {
  const std::string path = (folder_ / "missing" / "pendrake.prom").string();
  const auto failure = WriteFileAtomically(path, "x\n");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, ENOENT);
  EXPECT_STREQ(failure->step, "create");
  EXPECT_EQ(FileWriteFailureText(path, *failure),
            "cannot write " + path + ": No such file or directory (create)");
}

// A folder where the file should be: the rename fails, and the temporary
// file written so far goes.
// What is no regular file is refused before anything is written, and stays
// as it was: a folder, and a symbolic link, which rename would replace.
TEST_F(AtomicFileTest, WhatIsNoRegularFileIsRefusedAndLeftAlone) {
  fs::create_directory(target_);
  auto failure = WriteFileAtomically(target_.string(), "x\n");
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->step, "target");
  EXPECT_EQ(FileWriteFailureText(target_.string(), *failure),
            "cannot write " + target_.string() + ": a folder, not a regular file; left as it is");
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"pendrake.prom"});
  EXPECT_TRUE(fs::is_directory(target_));

  fs::remove(target_);
  std::ofstream(folder_ / "elsewhere") << "kept\n";
  fs::create_symlink(folder_ / "elsewhere", target_);
  failure = WriteFileAtomically(target_.string(), "x\n");
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->step, "target");
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"elsewhere", "pendrake.prom"}));
}

// A write cut short (here by the file size limit, as a full disk would cut
// it) leaves the old file as it was and no half-written one anywhere.
TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAsItWas) {
  std::ofstream(target_) << "old content\n";
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 4096;
  struct sigaction ignore {};
  struct sigaction previous_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failure = WriteFileAtomically(target_.string(), std::string(8192, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, EFBIG);
  EXPECT_STREQ(failure->step, "write");
  EXPECT_EQ(Read(target_), "old content\n");
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"pendrake.prom"});
}

// An ordinary user may not write into a folder that is not theirs.
TEST_F(AtomicFileTest, AFolderWithoutWriteAccessFailsAtCreate) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into any folder: run as an ordinary user to see the refusal";
  fs::permissions(folder_, fs::perms(0555));
  const auto failure = WriteFileAtomically(target_.string(), "x\n");
  fs::permissions(folder_, fs::perms(0700));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, EACCES);
  EXPECT_STREQ(failure->step, "create");
}

}  // namespace

}  // namespace pendrake
