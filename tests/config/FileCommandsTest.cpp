/*
 * Runs the file commands (import, append, new template, export and save) against real files and a
 * real store in the test's private folder. A command is judged by four traces: the global settings
 * and hosts, the calls recorded by the view, the bytes in the store and the files on disk. Failure
 * cases check that these stay as they were, and the order of calls matters where an earlier save
 * or export supplies the bytes compared later.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "ImageFixture.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"

namespace hw {
namespace {

using test::Fixture;

// Logs calls in order as text, so one comparison shows which calls came, how often and in what
// sequence. The row count is taken at the moment of the call: reload(2) means the new hosts were
// already in the table.
class RecordingView : public ConfigView {
 public:
  void RemoveAllRows() override { calls += "remove;"; }
  void ReloadRows() override { calls += "reload(" + std::to_string(RowCount) + ");"; }
  std::string calls;
};

class FileCommands : public test::ConfigTest {
 protected:
  // Opens a store object of its own, so the bytes come from what was saved and not from something
  // held by the command's object. A failed load gives an empty vector.
  std::vector<uint8_t> Stored() {
    ImageStore store(storePath, machineId);
    std::vector<uint8_t> buf(kConfigImageSize);
    int64_t n = store.LoadImageFromRegistry(buf.data(), static_cast<uint32_t>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  static std::vector<uint8_t> FileImage() {
    Fixture f;
    f.str("KALVENV26");
    test::NotifySettings(f, {}, "file-pw");
    test::V21Settings(f);
    test::RecipientTable(f, {{"a@x", 10}, {"b@x", 20}});
    f.u16(0xFFFF).u16(2);
    test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
    test::HostFull(f, {10, 0, 0, 2}, "n2", 2);
    return f.bytes;
  }
  RecordingView view;
};

TEST_F(FileCommands, ImportReplacesEverythingAndStoresTheNewImage) {
  AddNamedHost("old", 1);
  currentSettings->smtpServer = "old";
  std::string path = dir + "/in.cfg";
  std::vector<uint8_t> file = FileImage();
  WriteFile(path, file);
  ImageStore store(storePath, machineId);
  // Set beforehand so that the check below can tell whether the import touches the flag.
  hostsChanged = true;
  ASSERT_EQ(ImportConfigFile(path, store, &view), kConfigOk) << store.error();
  EXPECT_EQ(view.calls, "reload(2);");
  EXPECT_EQ(currentSettings->smtpServer, "mail.example");
  EXPECT_EQ(currentSettings->password, "file-pw");
  EXPECT_EQ(Host(0)->name, "n1");
  EXPECT_TRUE(hostsChanged);  // left as it was
  // The store holds what the writer makes of it, with the password in the clear again.
  EXPECT_EQ(Stored(), Snapshot());
  // Snapshot() restores configImageLength after its own write, so calling it here does not disturb
  // the value being compared.
  EXPECT_EQ(configImageLength, Snapshot().size());
}

TEST_F(FileCommands, FailedImportsChangeNothing) {
  AddNamedHost("keep", 1);
  currentSettings->smtpServer = "keep";
  std::vector<uint8_t> before = Snapshot();
  ImageStore store(storePath, machineId);

  std::string missing = dir + "/missing.cfg";
  std::string detail;
  EXPECT_EQ(ImportConfigFile(missing, store, &view, &detail), kConfigCannotOpen);
  EXPECT_EQ(detail, "No such file or directory");
  // A folder exists but is no configuration file, and gets the same result as a missing one.
  EXPECT_EQ(AppendConfigFile(dir, store, &view), kConfigCannotOpen);  // a folder

  std::string huge = dir + "/huge.cfg";
  {
    std::vector<uint8_t> image = FileImage();
    WriteFile(huge, image);
    // The file starts with a sound image and is one byte over the limit, so its size alone must
    // cause the refusal.
    std::filesystem::resize_file(huge, kConfigImageSize + 1);
  }
  EXPECT_EQ(ImportConfigFile(huge, store, &view), kConfigTooLong);

  std::string cut = dir + "/cut.cfg";
  std::vector<uint8_t> image = FileImage();
  image.resize(image.size() - 1);
  WriteFile(cut, image);
  EXPECT_EQ(ImportConfigFile(cut, store, &view), kConfigDamaged);
  EXPECT_EQ(AppendConfigFile(cut, store, &view), kConfigDamaged);

  EXPECT_EQ(view.calls, "");
  EXPECT_EQ(Snapshot(), before);
  // Creating the ImageStore object does not create the file, so its absence shows that no command
  // reached the save.
  EXPECT_FALSE(std::filesystem::exists(storePath));  // nothing was saved
  EXPECT_EQ(ConfigResultText(kConfigDamaged, cut),
            "the configuration file \"" + cut + "\" is damaged and was not read");
}

TEST_F(FileCommands, AppendKeepsSettingsAndTakesTheRecipients) {
  AddNamedHost("existing", 1);
  currentSettings->smtpServer = "mine";
  std::string path = dir + "/add.cfg";
  WriteFile(path, FileImage());
  ImageStore store(storePath, machineId);
  ASSERT_EQ(AppendConfigFile(path, store, &view), kConfigOk);
  // One host was there and two were added. The view is told once, after both are in the table.
  EXPECT_EQ(view.calls, "reload(3);");
  EXPECT_EQ(currentSettings->smtpServer, "mine");
  EXPECT_EQ(currentSettings->mailAddressCount, 2u);
  EXPECT_EQ(currentSettings->mailGroupIds[1], 20);
  EXPECT_EQ(Host(0)->name, "existing");
  EXPECT_EQ(Host(2)->name, "n2");
  EXPECT_EQ(Stored(), Snapshot());
}

TEST_F(FileCommands, NewTemplateStoresTheDefaultImage) {
  AddNamedHost("gone", 1);
  currentSettings->smtpServer = "gone";
  ImageStore store(storePath, machineId);
  ASSERT_EQ(NewTemplate(store, &view), kConfigOk);
  // The view is asked to drop its rows and not to reload, as the table is empty afterwards.
  EXPECT_EQ(view.calls, "remove;");
  EXPECT_EQ(RowCount, 0u);
  EXPECT_EQ(hostGroups[0]->count.load(), 0);
  EXPECT_TRUE(currentSettings->smtpServer.empty());
  EXPECT_EQ(Stored().size(), 515u);
}

TEST_F(FileCommands, ExportWritesAPrivateFileWithTheClearPassword) {
  currentSettings->password = "clear-for-export";
  AddNamedHost("h", 1);
  std::string path = dir + "/out.cfg";
  WriteFile(path, std::string("an earlier export"));
  // The earlier file is readable by others. The export must end with mode 0600 and not take over
  // the old mode, since the password is in the clear.
  chmod(path.c_str(), 0644);
  ImageStore store(storePath, machineId);

  ASSERT_EQ(ExportConfigFile(path, store), kConfigOk);
  std::vector<uint8_t> file = ReadFile(path);
  EXPECT_EQ(file, Snapshot());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(storePath));  // nothing changed: not stored

  // With the flag set the export also saves to the store and then clears the flag. The state has
  // not changed since the first export, so the earlier bytes can still be compared.
  hostsChanged = true;
  ASSERT_EQ(ExportConfigFile(path, store), kConfigOk);
  EXPECT_FALSE(hostsChanged);
  EXPECT_EQ(Stored(), file);  // the store gives back the exported bytes

  // The exported file imports into the same state.
  ASSERT_EQ(ImportConfigFile(path, store, &view), kConfigOk);
  EXPECT_EQ(Snapshot(), file);

  std::string detail;
  EXPECT_EQ(ExportConfigFile(dir + "/no/such/dir/out.cfg", store, &detail), kConfigCannotWrite);
  EXPECT_NE(detail.find("No such file or directory"), std::string::npos) << detail;
}

TEST_F(FileCommands, AFailedExportKeepsTheEarlierFile) {
  currentSettings->downMailBody = std::string(4000, 'b');
  std::string path = dir + "/out.cfg";
  WriteFile(path, std::string("the earlier export"));
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // cannot affect later tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may grow to 100 bytes: the write fails half-way with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // Without the ignored SIGXFSZ its default action would kill the child before the export could
    // report the failed write.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    ImageStore store(storePath, machineId);
    // Leaves at once, because returning would run TearDown in the child and delete the folder the
    // parent still examines. The exit code carries the result, as a failed check in the child
    // would not reach the parent.
    _exit(ExportConfigFile(path, store) == kConfigCannotWrite ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<uint8_t> file = ReadFile(path);
  EXPECT_EQ(std::string(file.begin(), file.end()), "the earlier export");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // machine-id and out.cfg: no temporary file left behind
}

// A host takes 63 bytes plus its text, here 193, and 65535 of them make 12,648,255 bytes against a
// limit of 8,388,608. Without the texts they would need about 4.1 million and fit.
TEST_F(FileCommands, AnImageOverEightMebibytesIsNotSaved) {
  ImageStore store(storePath, machineId);
  ASSERT_EQ(SaveConfigImage(store), kConfigOk);
  std::vector<uint8_t> earlier = Stored();
  // 65535 hosts with 130-byte texts pass 8 MiB.
  for (uint32_t i = 0; i < kHostCapacity; ++i) AddHost(0)->description = std::string(130, 'd');
  hostsChanged = true;
  EXPECT_EQ(SaveConfigImageIfChanged(store), kConfigTooLarge);
  // The flag must survive the failed save, or the change would no longer count as unsaved.
  EXPECT_TRUE(hostsChanged);
  std::string path = dir + "/big.cfg";
  EXPECT_EQ(ExportConfigFile(path, store), kConfigTooLarge);
  // The export fails before a file appears under the target name, and the store keeps the image
  // saved at the start.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Stored(), earlier);
}

}  // namespace
}  // namespace hw
