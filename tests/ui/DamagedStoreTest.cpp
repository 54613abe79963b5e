// A saved configuration that cannot be read, at the desktop program's start: a box
// says so and offers to set the file aside and start empty, or to quit. Set aside, the
// file stays whole under its new name; quit, nothing is written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "core/HostList.h"
#include "tests/ui/DesktopFixture.h"

namespace hw {
namespace {

using test::WaitUntil;

class DamagedStoreTest : public test::DesktopFixture {
 protected:
  void SetUp() override {
    QFile file(dir_.filePath("registry.db"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    damaged_ = QByteArray("this is no database of ours\n").repeated(200);
    file.write(damaged_);
  }

  // Answers the box with the button named `choice` once it shows, after a picture.
  void Answer(const QString& choice) {
    test::WhenModalShows([this, choice](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      text_ = box->text();
      test::SaveShot(box, "damaged-store-box");
      for (QAbstractButton* b : box->buttons()) {
        buttons_ << b->text();
        if (b->text() == choice) b->click();
      }
    });
  }

  QStringList Entries() const { return QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
  QByteArray Bytes(const QString& name) const {
    QFile f(dir_.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QByteArray damaged_;
  QString text_;
  QStringList buttons_;
};

TEST_F(DamagedStoreTest, SetAsideKeepsTheFileRenamedAndStartsEmpty) {
  Answer(QStringLiteral("Set Aside and Start Empty"));
  Start();
  EXPECT_EQ(buttons_, (QStringList{QStringLiteral("Set Aside and Start Empty"), QStringLiteral("Quit")}));
  EXPECT_TRUE(text_.startsWith("The saved configuration cannot be read:\n\n" + dir_.filePath("registry.db") +
                               "\nPRAGMA synchronous=FULL: file is not a database.\n"))
      << text_.toStdString();
  EXPECT_TRUE(text_.contains("It is renamed to registry.db.damaged-")) << text_.toStdString();

  QStringList aside = QDir(dir_.path()).entryList({QStringLiteral("registry.db.damaged-*")});
  ASSERT_EQ(aside.size(), 1) << Entries().join(' ').toStdString();
  EXPECT_TRUE(text_.contains(aside[0] + ", not deleted")) << text_.toStdString();
  EXPECT_EQ(Bytes(aside[0]), damaged_);
  EXPECT_EQ(ListedHostCount(), 0u);
  EXPECT_FALSE(QFile::exists(dir_.filePath("registry.db")));

  // The new configuration is saved as usual; the damaged one stays as it was.
  AddHosts(1);
  program_->RequestExit();
  ASSERT_TRUE(WaitUntil([this] { return program_->closed(); }));
  EXPECT_TRUE(ImageHolds(StoredImage(), "name1"));
  EXPECT_EQ(Bytes(aside[0]), damaged_);
}

TEST_F(DamagedStoreTest, QuitWritesNothing) {
  const QStringList before = Entries();
  Answer(QStringLiteral("Quit"));
  program_ = std::make_unique<DesktopProgram>(Options());
  EXPECT_EQ(program_->Start(), Engine::kStoreDamaged);
  EXPECT_FALSE(text_.isEmpty());
  EXPECT_EQ(program_->window(), nullptr);
  program_.reset();
  EXPECT_EQ(Bytes("registry.db"), damaged_);
  // Only the single-instance lock (beside the store) and the socket's folder, which
  // the start takes before the store.
  QStringList after = Entries();
  after.removeAll(QStringLiteral("run"));
  after.removeAll(QStringLiteral("Velmora"));
  EXPECT_EQ(after, before);
}

// SIGTERM or the session's end while the box asks: Quit, with nothing written.
TEST_F(DamagedStoreTest, AnExitWhileTheBoxAsksQuits) {
  program_ = std::make_unique<DesktopProgram>(Options());
  test::WhenModalShows([this](QWidget*) { program_->RequestExit(); });
  EXPECT_EQ(program_->Start(), Engine::kStoreDamaged);
  program_.reset();
  EXPECT_EQ(Bytes("registry.db"), damaged_);
  EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral("registry.db.damaged-*")}).isEmpty());
}

}  // namespace
}  // namespace hw
