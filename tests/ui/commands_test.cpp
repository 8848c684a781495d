// The user's commands through the window and the tray, with the real logic
// behind them: what each does to the window, the countdown and the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/settings.h"
#include "posix/settings_file.h"
#include "ui_support.h"

namespace portlark {
namespace {

using testing::BoxWatcher;
using testing::Wired;

class CommandsTest : public ::testing::Test {
 protected:
  // Looks up an action by its object name through the Wired set's Find; the names used here are
  // the menu's, as listed in form_test's MenuItemsInOrder.
  QAction* Item(const char* name) { return w.Find<QAction>(name); }
  TrayIcon* Tray() { return w.Find<TrayIcon>("tray"); }

  QTemporaryDir temp;  // holds the folder given as the settings file's
  // temp is declared before w, and members initialise in declaration order, so temp.filePath
  // already works when w is built. The folder is not created here: SettingsCommandTest::SetUp
  // makes it. The trailing "/" lets the logic append a file name directly, as in AppDir() +
  // "portlark.ini". The name is encoded with QFile::encodeName, so the blank in "my settings"
  // reaches the logic as the file system's own bytes.
  Wired w{true,
          QFile::encodeName(temp.filePath(QStringLiteral("my settings"))).toStdString() + "/"};
};

// close() returning false means the close event was refused. The window hides, but the tray stays
// and exiting() stays false, so the program runs on. Elsewhere an untouched countdown reads 3000,
// so 0 here shows that closing cancelled it.
TEST_F(CommandsTest, CloseHidesTheWindowAndCancelsTheCountdown) {
  EXPECT_FALSE(w.form.close());
  EXPECT_FALSE(w.form.isVisible());
  EXPECT_FALSE(w.logic.exiting());
  EXPECT_TRUE(Tray()->isVisible());
  EXPECT_EQ(w.Countdown(), 0);
}

// Wired(false) has no tray, and a hidden window could then never be brought back. Close therefore
// minimises instead, and WindowVisible reports false while the window is minimised.
TEST(CommandsNoTrayTest, CloseMinimisesWhereNoTrayCouldBringTheWindowBack) {
  Wired w(false);
  EXPECT_FALSE(w.form.close());
  EXPECT_TRUE(w.form.isMinimized());
  EXPECT_FALSE(w.form.WindowVisible());
  // Without a tray the countdown hides nothing, so there is no countdown to see.
  w.form.ShowWindow();  // what the tray would have done
  EXPECT_TRUE(w.form.WindowVisible());
}

TEST_F(CommandsTest, ExitEndsTheEventLoopWithZeroAndRemovesTheIcon) {
  ASSERT_TRUE(w.port.IsOpen());
  // A zero-delay single shot queues the trigger, so Exit runs inside the loop that exec() starts.
  // exec() then returns the exit code checked below, and the port is closed by the time it
  // returns.
  QTimer::singleShot(0, Item("exit_action"), &QAction::trigger);
  const int code = QCoreApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(w.logic.exiting());
  EXPECT_FALSE(w.form.isVisible());
  EXPECT_FALSE(Tray()->isVisible());
  EXPECT_FALSE(w.port.IsOpen());
}

// The watcher's callback runs while the About box is open and calls Exit from there. exec() must
// still return 0 and leave neither the window nor the icon showing.
TEST_F(CommandsTest, ExitWhileAMessageBoxIsOpenStillEndsTheProgram) {
  // A signal's exit can arrive while the window waits on a box.
  BoxWatcher watcher([this] { w.logic.Exit(); });
  QTimer::singleShot(0, Item("about_action"), &QAction::trigger);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(w.logic.exiting());
  EXPECT_FALSE(w.form.isVisible());
  EXPECT_FALSE(Tray()->isVisible());
}

// The window starts shown, so the first trigger hides it and the second shows it again. Showing it
// also cancels the countdown.
TEST_F(CommandsTest, ShowHideTwiceRestoresTheWindowAndCancelsTheCountdown) {
  Item("show_hide_action")->trigger();
  EXPECT_FALSE(w.form.isVisible());
  Item("show_hide_action")->trigger();
  EXPECT_TRUE(w.form.isVisible());
  EXPECT_EQ(w.Countdown(), 0);
}

// A fresh Wired for each case, so the hidden case does not carry over into the shown one. A double
// click only ever shows the window; it does not toggle it.
TEST(CommandsTrayTest, TrayDoubleClickLeavesTheWindowShown) {
  for (bool hidden_before : {true, false}) {
    Wired w;
    if (hidden_before) w.form.HideWindow();
    emit w.Find<TrayIcon>("tray")->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w.form.isVisible()) << "hidden before: " << hidden_before;
    EXPECT_EQ(w.Countdown(), 0);
  }
}

TEST_F(CommandsTest, MenuButtonCancelsTheCountdownAndOpensTheMenuOverItself) {
  auto* button = w.Find<QPushButton>("menu_button");
  auto* menu = w.Find<QMenu>("menu");
  button->click();
  ASSERT_TRUE(menu->isVisible());
  // The menu's top-left is placed at the button's own top-left in global coordinates, so the menu
  // covers the button.
  EXPECT_EQ(menu->geometry().topLeft(), button->mapToGlobal(QPoint(0, 0)));
  menu->hide();  // closed without a choice: the countdown stays cancelled
  EXPECT_EQ(w.Countdown(), 0);
}

TEST_F(CommandsTest, RightClickCancelOpensTheMenuAndLeavesTheCountdown) {
  auto* label = w.Find<QLabel>("status_label");
  // The event carries both the local position and its global mapping, as a real right click on the
  // label would.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(label, &click);
  EXPECT_TRUE(w.Find<QMenu>("menu")->isVisible());
  Item("cancel_action")->trigger();
  // trigger() does not close a popup, so the test hides the menu itself. A right click, unlike the
  // menu button, leaves the countdown at its untouched 3000.
  w.Find<QMenu>("menu")->hide();
  EXPECT_TRUE(w.form.isVisible());
  EXPECT_EQ(w.Countdown(), 3000);
}

TEST_F(CommandsTest, PauseMarkFollowsTheConnection) {
  ASSERT_TRUE(w.port.IsOpen());
  // Pause closes the port and checks the mark; a second trigger reopens the port and clears the
  // mark. Neither trigger touches the countdown.
  Item("pause_action")->trigger();
  EXPECT_TRUE(Item("pause_action")->isChecked());
  EXPECT_FALSE(w.port.IsOpen());
  Item("pause_action")->trigger();
  EXPECT_FALSE(Item("pause_action")->isChecked());
  EXPECT_TRUE(w.port.IsOpen());
  EXPECT_EQ(w.Countdown(), 3000);
}

TEST_F(CommandsTest, AboutShowsThreeLinesWhileTheCountdownRuns) {
  // The callback runs while the box is open and passes 100 ms, so a countdown still running reads
  // 3000 - 100 = 2900 afterwards.
  BoxWatcher watcher([this] { w.Pass(100); });
  Item("about_action")->trigger();
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(watcher.boxes[0].caption, "Information");
  // The first line ends in a space before its line break, and the expected text keeps it.
  EXPECT_EQ(watcher.boxes[0].text, "Portlark \nv. 1.01\nRecords a serial port to files.");
  EXPECT_EQ(watcher.boxes[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(w.Countdown(), 2900);  // the timers went on under the box
}

class SettingsCommandTest : public CommandsTest {
 protected:
  // Makes the same folder that the fixture gave Wired, blank included, so that the path the editor
  // is opened with can be compared with a real file path.
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    folder = temp.filePath(QStringLiteral("my settings"));  // blanks in the path
    ASSERT_TRUE(QDir().mkpath(folder));
    path = folder + QStringLiteral("/portlark.ini");
  }

  // The settings file as the logic's file system holds it.
  std::string Content() {
    // Reads the fake file system's map under the key the logic itself uses. "<missing>" cannot be
    // mistaken for INI content, so an absent file shows as such.
    const auto it = w.fs.files.find(w.logic.AppDir() + "portlark.ini");
    return it == w.fs.files.end() ? "<missing>" : it->second;
  }

  QString folder, path;
};

// The order is checked: the notice comes first, nothing is written while it is open, then the
// template is written, then the editor is opened once on the file's path.
TEST_F(SettingsCommandTest, NoticeFirstThenTheTemplateWhenMissingThenTheEditor) {
  std::string during_box = "<not run>";
  BoxWatcher watcher([&] {
    during_box = Content();
    w.Pass(100);
  });
  Item("settings_action")->trigger();

  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(watcher.boxes[0].caption, "Information");
  EXPECT_EQ(watcher.boxes[0].text,
            "Restart of the application is required for configuration changes to take effect.");
  EXPECT_EQ(during_box, "<missing>");  // nothing written before the notice is closed
  EXPECT_EQ(Content(), SettingsTemplate());
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0].toLocalFile(), path);

  // The template changes nothing: every key reads as its default.
  std::vector<std::string> warnings;
  // The written template goes through the same parse and read as a real settings file. Any
  // warning, or any value that differs from a read of an empty IniFile, would fail this test.
  const Settings from_template =
      ReadSettings(IniFile::Parse(Content(), SettingsScope()), &warnings);
  const Settings defaults = ReadSettings(IniFile());
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(from_template, defaults);
  EXPECT_EQ(w.Countdown(), 2900);  // the time under the notice counted
}

// Exit runs from inside the notice, before the notice returns. Neither the template write nor the
// editor start may follow once the program is exiting.
TEST_F(SettingsCommandTest, ExitWhileTheNoticeIsOpenWritesNothingAndStartsNoEditor) {
  // The menu's Exit, a signal or the session's end, while the user still
  // reads the notice.
  BoxWatcher watcher([this] { w.logic.Exit(); });
  QTimer::singleShot(0, Item("settings_action"), &QAction::trigger);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(Content(), "<missing>");
  EXPECT_TRUE(w.opened.empty());
}

TEST_F(SettingsCommandTest, AnExistingFileIsNeverTouched) {
  const std::string mine = "[General]\nVisible=7\n";
  // An existing file is seeded under the logic's key. It must come back byte for byte, and the
  // editor still opens it.
  w.fs.files[w.logic.AppDir() + "portlark.ini"] = mine;
  BoxWatcher watcher;
  Item("settings_action")->trigger();
  EXPECT_EQ(Content(), mine);
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0].toLocalFile(), path);
}

TEST_F(SettingsCommandTest, HelpOpensTheGuideBesideTheSettings) {
  // With no guide in the folder, whatever the first trigger opens must lie elsewhere. Once an
  // empty portlark.pdf exists in the folder, exactly that file is opened. Help leaves the
  // countdown at 3000.
  Item("help_action")->trigger();
  for (const QUrl& url : w.opened) {
    EXPECT_FALSE(url.toLocalFile().startsWith(folder)) << "no guide in the folder yet";
  }
  w.opened.clear();
  QFile pdf(folder + QStringLiteral("/portlark.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
  pdf.close();
  Item("help_action")->trigger();
  ASSERT_EQ(w.opened.size(), 1u);
  EXPECT_EQ(w.opened[0].toLocalFile(), pdf.fileName());
  EXPECT_EQ(w.Countdown(), 3000);
}

}  // namespace
}  // namespace portlark
