/*
 * Runs DesktopProgram inside the test's own process. Options points the engine at paths under a
 * temporary folder and supplies a factory that makes the tray icon and leaves a pointer to it in
 * tray_. Start has to come first, since AddHosts, window and action go through program_.
 * StoredImage opens the database file by itself, so it sees what was saved and not what is in
 * memory.
 */
#pragma once
// The desktop program in a test: its engine on private folders (store, lock, autostart
// entry), and a tray icon the test controls, since no tray exists offscreen.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QMenu>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/ImageStore.h"
#include "core/HostEntry.h"
#include "core/HostList.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DesktopProgram.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"
#include "ui/lists/HostListModel.h"

namespace hw::test {

class FakeTray : public TrayIcon {
 public:
  FakeTray(bool available, QObject* parent) : TrayIcon(parent), available_(available) {}
  void Place(const QIcon& icon, const QString& toolTip, QMenu* menu) override {
    icon_ = icon;
    toolTip_ = toolTip;
    menu_ = menu;
    // An unavailable tray still keeps the icon, tip and menu, but IsShown stays false.
    shown_ = available_;
  }
  void Remove() override { shown_ = false; }
  bool IsShown() const override { return shown_; }

  const QString& toolTip() const { return toolTip_; }
  const QIcon& icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  void Activate() { emit openRequested(); }

 private:
  bool available_;
  bool shown_ = false;
  QString toolTip_;
  QIcon icon_;
  QMenu* menu_ = nullptr;
};

class DesktopFixture : public ::testing::Test {
 protected:
  DesktopOptions Options(bool trayAvailable = true) {
    DesktopOptions options;
    options.engine.storePath = dir_.filePath("registry.db").toStdString();
    options.engine.lockDir = dir_.filePath("run").toStdString();
    options.engine.autostartDir = dir_.filePath("autostart").toStdString();
    options.engine.silentSound = true;
    options.layoutPath = dir_.filePath("window-layout.ini");
    // The lambda captures the fixture, so the options must not outlive it; each call overwrites
    // tray_.
    options.makeTray = [this, trayAvailable](QObject* parent) {
      auto* tray = new FakeTray(trayAvailable, parent);
      tray_ = tray;
      return tray;
    };
    return options;
  }

  // Starts the program; the window is shown and active.
  void Start(bool trayAvailable = true) {
    program_ = std::make_unique<DesktopProgram>(Options(trayAvailable));
    ASSERT_EQ(program_->Start(), Engine::kStarted);
    window()->activateWindow();
    // A failed ASSERT leaves only this helper, so the calling test goes on.
    ASSERT_TRUE(WaitUntil([this] { return window()->isVisible() && window()->isActiveWindow(); }));
  }

  // Adds hosts 127.0.0.1, 127.0.0.2, ... as the Add IP dialog does, named name1, ...
  void AddHosts(int count) {
    for (int i = 1; i <= count; ++i) {
      HostEntry entry;
      entry.name = "name" + std::to_string(i);
      entry.ipAddress = htonl(0x7f000000u + static_cast<uint32_t>(i));
      // Read before the host is added: with 3 rows present the new host gets row 3, which the
      // model is then told of.
      uint32_t row = RowCount;
      ASSERT_EQ(ApplyHostEntry(0, entry, {}, nullptr), kEntryOk);
      program_->hosts().AppendHostRows(row, 1);
    }
  }

  // The stored image, empty when nothing is stored.
  std::vector<uint8_t> StoredImage() {
    ImageStore store(dir_.filePath("registry.db").toStdString());
    std::vector<uint8_t> image(kImageCapacity);
    int64_t length = store.LoadImageFromRegistry(image.data(), static_cast<uint32_t>(image.size()));
    // A length of zero or less gives an empty vector.
    image.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return image;
  }

  // Plain byte search, so "name1" is also found inside "name10".
  static bool ImageHolds(const std::vector<uint8_t>& image, const std::string& text) {
    return std::search(image.begin(), image.end(), text.begin(), text.end()) != image.end();
  }

  MainWindow* window() const { return program_->window(); }
  QAction* action(int id) const { return window()->action(id); }

  static constexpr size_t kImageCapacity = 1 << 20;
  // Members are destroyed in reverse order, so program_ goes before its folder and the host table
  // scope do.
  HostTableScope table_;
  QTemporaryDir dir_;
  std::unique_ptr<DesktopProgram> program_;
  FakeTray* tray_ = nullptr;
};

}  // namespace hw::test
