// One table of behaviours for the small shared files of platform/StateFile.h, run against the
// file of each system: PosixStateFile.cpp natively, WindowsStateFile.cpp under Wine. A row that
// a system cannot express says why it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/StateFile.h"

namespace {

namespace fs = std::filesystem;
using platform::FileLock;

// A folder of its own for each test, removed afterwards.
class StateFile : public ::testing::Test {
 protected:
  // The folder name joins the test name and the process id, so tests running at the same time in
  // separate processes keep apart. Process ids are reused, so whatever an earlier run left under
  // the same name is cleared before the folder is made.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / (std::string("z8055-state-file-") + test->name() + "-" +
                                           std::to_string(platform::ProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code these calls report failure instead of throwing, so a cleanup that cannot
    // finish does not fail a test that passed.
    std::error_code ignored;
    fs::permissions(folder_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  std::string Path(const char* name) const { return (folder_ / name).string(); }

  // A file that cannot be opened gives an empty string, so a comparison with expected text fails
  // instead of throwing. Binary mode keeps line ends as they are on disk, which the exact byte
  // comparisons need on Windows.
  static std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // Replaces whatever the file held. The temporary stream is closed at the end of the statement,
  // so the bytes are in the file before the next call opens it. A failed write is not reported
  // here.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A symbolic link, where the system lets this process make one.
  static bool MakeLink(const std::string& target, const std::string& link) {
    // A refusal comes back as false, not as an exception, so the callers can skip their link
    // checks.
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error && fs::is_symlink(link);
  }

  fs::path folder_;
};

// Long enough to measure: the lock test also uses it as the least time a refused lock must have
// waited.
constexpr int kShortWait = 200;  // milliseconds

// Windows files take the permissions of their folder, where POSIX files get the owner's only.
constexpr bool kPosixPermissions = fs::path::preferred_separator == '/';

// Always true on Windows. On POSIX the mask drops the set-id and sticky bits, and the rest must be
// exactly 0600: a missing owner bit fails as much as an extra group bit.
bool ForTheUserOnly(const std::string& path) {
  return !kPosixPermissions || (fs::status(path).permissions() & fs::perms::all) ==
                                   (fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateFile, LockIsCreatedForTheUserAndHeldUntilReleased) {
  const std::string path = Path("lock");
  {
    FileLock first(path.c_str(), kShortWait);
    ASSERT_TRUE(first.held()) << first.error();
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_TRUE(ForTheUserOnly(path));
    const auto started = std::chrono::steady_clock::now();
    // The rival is in the same process and thread, so the lock has to exclude a second FileLock
    // here too, not just another process.
    FileLock second(path.c_str(), kShortWait);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.error(), platform::kTimedOut);
    // Only the lower bound is checked, since a busy machine may wake the waiter late.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kShortWait));
  }
  // The first lock ended with the block above. The file may still exist by now, and that must not
  // stop a new holder.
  FileLock again(path.c_str(), kShortWait);
  EXPECT_TRUE(again.held()) << again.error();
}

TEST_F(StateFile, LockRefusesAFolder) {
  fs::create_directory(Path("folder"));
  FileLock folder(Path("folder").c_str(), kShortWait);
  EXPECT_FALSE(folder.held());
}

TEST_F(StateFile, RecordIsBlankAtFirstAndKeptBetweenLocks) {
  const std::string path = Path("lock");
  char record[FileLock::kRecordSize];
  {
    FileLock lock(path.c_str(), kShortWait);
    ASSERT_TRUE(lock.ReadRecord(record));
    // A new record reads as spaces, not zero bytes, and the read succeeds although nothing was
    // written yet.
    EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, ' '));
    std::memset(record, 'x', sizeof record);
    ASSERT_TRUE(lock.WriteRecord(record));
  }
  // Read once the lock is released. The file must hold the record and nothing else: no header
  // before it and no bytes after it.
  EXPECT_EQ(Contents(path), std::string(FileLock::kRecordSize, 'x'));
  FileLock lock(path.c_str(), kShortWait);
  ASSERT_TRUE(lock.ReadRecord(record));
  EXPECT_EQ(std::string(record, sizeof record), std::string(sizeof record, 'x'));
}

TEST_F(StateFile, AShorterRecordOfAnOlderLockFileIsKept) {
  const std::string path = Path("lock");
  // 14 characters, 9 spaces and a line end make 24 bytes. The record size must not be smaller than
  // that, or the subtraction in the padding below would wrap around.
  const std::string older = std::string("write-error 28").append(9, ' ') + "\n";
  Write(path, older);
  FileLock lock(path.c_str(), kShortWait);
  char record[FileLock::kRecordSize];
  ASSERT_TRUE(lock.ReadRecord(record));
  // The old bytes stay in front, line end included, and the missing tail is filled with spaces.
  EXPECT_EQ(std::string(record, sizeof record),
            older + std::string(FileLock::kRecordSize - older.size(), ' '));
}

// A lock file opened, new and empty, while another holds it: what the holder records is still
// there when the waiting one gets the lock.
TEST_F(StateFile, RecordWrittenWhileAnotherWaitsIsKept) {
  const std::string path = Path("lock");
  std::string seen;
  // Declared outside the block so that it can be joined after the holder has let go.
  std::thread other;
  {
    FileLock holder(path.c_str(), kShortWait);
    ASSERT_TRUE(holder.held());
    other = std::thread([&] {
      // The wait is far longer than the holder's sleep of 200 ms, so this thread gets the lock by
      // the release and not by luck. If it fails, seen stays empty and the last check reports it.
      FileLock lock(path.c_str(), 5000);
      char record[FileLock::kRecordSize];
      if (lock.held() && lock.ReadRecord(record)) seen.assign(record, sizeof record);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it has opened the file
    char record[FileLock::kRecordSize];
    std::memset(record, 'n', sizeof record);
    // Not an ASSERT: returning from here would destroy a thread that is still joinable, which ends
    // the whole program.
    EXPECT_TRUE(holder.WriteRecord(record));
  }
  // The block's end has released the lock. Joining inside the block would leave the thread waiting
  // for a lock this one still holds, until its 5000 ms ran out. The join also makes it safe to
  // read seen.
  other.join();
  EXPECT_EQ(seen, std::string(FileLock::kRecordSize, 'n'));
}

TEST_F(StateFile, WholeFileReads) {
  char buffer[8];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  EXPECT_EQ(platform::ReadWholeFile(Path("none").c_str(), buffer, sizeof buffer, size, error),
            platform::ReadResult::Missing);
  Write(Path("small"), "abc");
  EXPECT_EQ(platform::ReadWholeFile(Path("small").c_str(), buffer, sizeof buffer, size, error),
            platform::ReadResult::Read);
  EXPECT_EQ(std::string(buffer, size), "abc");
  // Ten bytes against a buffer of eight: the result is TooLarge, not a successful read of the
  // first eight.
  Write(Path("large"), "0123456789");
  EXPECT_EQ(platform::ReadWholeFile(Path("large").c_str(), buffer, sizeof buffer, size, error),
            platform::ReadResult::TooLarge);
  fs::create_directory(Path("folder"));
  EXPECT_NE(platform::ReadWholeFile(Path("folder").c_str(), buffer, sizeof buffer, size, error),
            platform::ReadResult::Read);
}

TEST_F(StateFile, FilesAreReadAtOffsetsNeverThroughALink) {
  Write(Path("series"), "0123456789");
  fs::create_directory(Path("folder"));
  platform::ReadOnlyFile file;
  EXPECT_EQ(file.Open(Path("none").c_str()), platform::ReadResult::Missing);
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.Open(Path("folder").c_str()), platform::ReadResult::NotRegular);
  ASSERT_EQ(file.Open(Path("series").c_str()), platform::ReadResult::Read) << file.error();
  EXPECT_EQ(file.size(), 10u);
  struct Case {
    unsigned long long offset;
    std::size_t size;
    const char* read;  // nullptr: refused
  };
  // The file has 10 bytes. Offset 7 with size 3 ends exactly at 10 and is read; offset 8 with size
  // 3 would end at 11 and is refused whole, with no partial read. The offset 2^40 has 32 zero low
  // bits, so code that cut it to 32 bits would wrongly read from the start.
  for (const Case& row :
       {Case{0, 3, "012"}, Case{7, 3, "789"}, Case{9, 1, "9"}, Case{8, 3, nullptr},
        Case{10, 1, nullptr}, Case{1ULL << 40, 1, nullptr}}) {
    SCOPED_TRACE(row.offset);
    char bytes[4] = {};
    ASSERT_EQ(file.ReadAt(row.offset, bytes, row.size), row.read != nullptr);
    if (row.read != nullptr) {
      EXPECT_EQ(std::string(bytes, row.size), row.read);
    }
  }
  // Removed while open, it is still read: a host reads the series it began with.
  ASSERT_EQ(platform::RemoveFile(Path("series").c_str()), platform::kNoError);
  // Removing a name that is already gone counts as success.
  EXPECT_EQ(platform::RemoveFile(Path("series").c_str()), platform::kNoError);
  char first = 0;
  EXPECT_TRUE(file.ReadAt(0, &first, 1));
  EXPECT_EQ(first, '0');
  file.Close();
  EXPECT_FALSE(file.ReadAt(0, &first, 1));
  Write(Path("victim"), "secret");
  // The link checks come last because a skip leaves the test at once; everything above has already
  // run.
  if (!MakeLink(Path("victim"), Path("link"))) {
    GTEST_SKIP() << "this system does not let the test make a symbolic link";
  }
  EXPECT_EQ(file.Open(Path("link").c_str()), platform::ReadResult::NotRegular);
  // Removing a link takes away the link itself and leaves its target, as the next line confirms.
  EXPECT_EQ(platform::RemoveFile(Path("link").c_str()), platform::kNoError);
  EXPECT_EQ(Contents(Path("victim")), "secret");
}

TEST_F(StateFile, ReplacementIsWholeAndForTheUser) {
  const std::string path = Path("state");
  Write(path, "old");
  ASSERT_EQ(platform::ReplaceFileAtomically(path.c_str(), "new", 3), platform::kNoError);
  EXPECT_EQ(Contents(path), "new");
  // The new content is prepared under this second name, which must be gone once the replacement is
  // done.
  EXPECT_FALSE(fs::exists(path + ".new"));
  // The old file was made with the process's default permissions, so the replacement must not
  // simply take them over.
  EXPECT_TRUE(ForTheUserOnly(path));
}

TEST_F(StateFile, AKilledWritersLeftoverIsRemoved) {
  const std::string path = Path("state");
  // The leftover is longer than the new content on purpose: writing over it without emptying it
  // would give "onef".
  Write(path + ".new", "half");
  ASSERT_EQ(platform::ReplaceFileAtomically(path.c_str(), "one", 3), platform::kNoError);
  EXPECT_EQ(Contents(path), "one");
  EXPECT_FALSE(fs::exists(path + ".new"));
}

// A link planted at any of the names: never followed, and what it points at never touched.
TEST_F(StateFile, LinksAreNeverFollowed) {
  Write(Path("victim"), "not yours\n");
  if (!MakeLink(Path("victim"), Path("link"))) {
    GTEST_SKIP() << "this system does not let the test make symbolic links (Wine)";
  }
  FileLock lock(Path("link").c_str(), kShortWait);
  EXPECT_FALSE(lock.held());
  char buffer[64];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  EXPECT_EQ(platform::ReadWholeFile(Path("link").c_str(), buffer, sizeof buffer, size, error),
            platform::ReadResult::NotRegular);
  EXPECT_EQ(platform::InspectEntry(Path("link").c_str()).kind, platform::EntryKind::Link);
  std::size_t after = 0;
  // The head passed here is the victim's own text, so a check of the head alone would accept the
  // file. The refusal has to come from the link.
  EXPECT_NE(platform::AppendToOwnFile(Path("link").c_str(), "not yours\n", "x\n", 2, after, error),
            platform::AppendResult::Appended);
  const std::string state = Path("state");
  // Here the link sits at the name used for preparing the new content; writing through it would
  // overwrite the victim.
  ASSERT_TRUE(MakeLink(Path("victim"), state + ".new"));
  ASSERT_EQ(platform::ReplaceFileAtomically(state.c_str(), "two", 3), platform::kNoError);
  EXPECT_EQ(Contents(state), "two");
  EXPECT_FALSE(fs::is_symlink(state));
  // One check for all the calls above: none of them changed the target.
  EXPECT_EQ(Contents(Path("victim")), "not yours\n");
}

TEST_F(StateFile, AppendsOnlyToAFileOfOurs) {
  const std::string path = Path("log");
  std::size_t after = 0;
  platform::SystemError error = platform::kNoError;
  ASSERT_EQ(platform::AppendToOwnFile(path.c_str(), "head\n", "one\n", 4, after, error),
            platform::AppendResult::Appended);
  ASSERT_EQ(platform::AppendToOwnFile(path.c_str(), "head\n", "two\n", 4, after, error),
            platform::AppendResult::Appended);
  // The head is written once, when the file is created. The size afterwards is 5 + 4 + 4 = 13
  // bytes.
  EXPECT_EQ(Contents(path), "head\none\ntwo\n");
  EXPECT_EQ(after, 13u);

  // This file does not begin with the head, so it is taken for someone else's and left unchanged.
  Write(Path("notes"), "my notes\n");
  EXPECT_EQ(platform::AppendToOwnFile(Path("notes").c_str(), "head\n", "x\n", 2, after, error),
            platform::AppendResult::Foreign);
  EXPECT_EQ(Contents(Path("notes")), "my notes\n");
  fs::create_directory(Path("folder"));
  EXPECT_NE(platform::AppendToOwnFile(Path("folder").c_str(), "head\n", "x\n", 2, after, error),
            platform::AppendResult::Appended);
}

TEST_F(StateFile, RenameReplacesTheOtherName) {
  Write(Path("a"), "a");
  Write(Path("b"), "b");
  ASSERT_EQ(platform::RenameFile(Path("a").c_str(), Path("b").c_str()), platform::kNoError);
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_EQ(Contents(Path("b")), "a");
  // The source is gone after the first rename, so a repeat is an error, unlike a repeated removal.
  EXPECT_NE(platform::RenameFile(Path("a").c_str(), Path("b").c_str()), platform::kNoError);
}

TEST_F(StateFile, EntriesAreToldApart) {
  Write(Path("file"), "12345");
  fs::create_directory(Path("folder"));
  const platform::Entry missing = platform::InspectEntry(Path("none").c_str());
  const platform::Entry file = platform::InspectEntry(Path("file").c_str());
  const platform::Entry folder = platform::InspectEntry(Path("folder").c_str());
  EXPECT_EQ(missing.kind, platform::EntryKind::Missing);
  EXPECT_EQ(file.kind, platform::EntryKind::Regular);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.ownedByUser);
  EXPECT_EQ(folder.kind, platform::EntryKind::Directory);
  // A replacement changes the stamp even within one clock tick.
  ASSERT_EQ(platform::ReplaceFileAtomically(Path("file").c_str(), "12345", 5), platform::kNoError);
  const platform::Entry replaced = platform::InspectEntry(Path("file").c_str());
  // The content and size are the same as before, so only these two can show the change; a
  // difference in either is enough.
  EXPECT_TRUE(replaced.identity != file.identity || replaced.modified != file.modified);
}

TEST_F(StateFile, FoldersAreMadeWithTheirParents) {
  const std::string deep = (folder_ / "a" / "b" / "c").string();
  ASSERT_EQ(platform::MakeDirectories(deep.c_str()), platform::kNoError);
  EXPECT_TRUE(fs::is_directory(deep));
  // Folders that already exist are a success, but a regular file at the path, tried below, is an
  // error.
  EXPECT_EQ(platform::MakeDirectories(deep.c_str()), platform::kNoError);
  Write(Path("file"), "x");
  EXPECT_NE(platform::MakeDirectories(Path("file").c_str()), platform::kNoError);
}

TEST_F(StateFile, AReadOnlyFileIsNotReplaceable) {
  const std::string path = Path("state");
  Write(path, "x");
  EXPECT_EQ(platform::CheckReplaceable(path.c_str()), platform::kNoError);
  // A missing file counts as replaceable, since the first write creates it.
  EXPECT_EQ(platform::CheckReplaceable(Path("none").c_str()), platform::kNoError);
  fs::permissions(path, fs::perms::owner_read);
  // The probe opens for appending, so it leaves the content alone. If it succeeds, the permissions
  // do not bind this user and the last check would mean nothing.
  if (kPosixPermissions && std::ofstream(path, std::ios::app)) {
    GTEST_SKIP() << "this user (the superuser) may write any file";
  }
  EXPECT_NE(platform::CheckReplaceable(path.c_str()), platform::kNoError);
}

}  // namespace
