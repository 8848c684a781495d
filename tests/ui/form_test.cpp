// The window as built: its controls, its menu, its texts and message boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;
using testing::BoxWatcher;

class FormTest : public ::testing::Test {
 protected:
  template <class T>
  T* Find(const char* name) {
    T* found = form.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  QApplication& app = App();
  TForm1 form{true};
};

TEST_F(FormTest, ControlTable) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Portlark"));
  EXPECT_EQ(form.size(), QSize(173, 63));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // not resizable
  EXPECT_EQ(form.windowType(), Qt::Tool);
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  auto* label5 = Find<QLabel>("Label5");
  EXPECT_EQ(label5->geometry(), QRect(0, 48, 177, 13));  // cut by the window's edge
  EXPECT_EQ(label5->text(), QString());
  auto* label3 = Find<QLabel>("Label3");
  EXPECT_EQ(label3->text(), QStringLiteral("0"));
  EXPECT_EQ(label3->size(), QSize(87, 13));
  EXPECT_EQ(label3->y(), 16);
  // At 50, unless the font is too wide for "RX bytes:" to end before it.
  const QRect label2 = Find<QLabel>("Label2")->geometry();
  EXPECT_EQ(label3->x(), std::max(50, label2.right() + 5));
  struct AutoSized {
    const char* name;
    QPoint pos;
    const char* text;
  };
  for (const AutoSized& c : {AutoSized{"Label1", QPoint(0, 0), "Not connected"},
                             AutoSized{"Label2", QPoint(0, 16), "RX bytes:"},
                             AutoSized{"Label4", QPoint(0, 32), "Actual line:"}}) {
    auto* label = Find<QLabel>(c.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), c.pos) << c.name;
    EXPECT_EQ(label->text(), QString::fromLatin1(c.text)) << c.name;
    EXPECT_EQ(label->size(), label->sizeHint()) << c.name << " sizes itself to its text";
  }

  auto* button = Find<QPushButton>("BitBtn1");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->geometry(), QRect(144, 0, 27, 26));
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_FALSE(button->icon().isNull());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormTest, WithoutATrayTheWindowKeepsATaskBarEntry) {
  TForm1 plain(false);
  EXPECT_FALSE(plain.TrayAvailable());
  EXPECT_EQ(plain.windowType(), Qt::Window);
  EXPECT_TRUE(plain.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.TrayAvailable());

  // A tool window minimised (the tray vanished) would be out of reach.
  form.show();
  form.MinimizeForm();
  EXPECT_TRUE(form.isMinimized());
  EXPECT_EQ(form.windowType(), Qt::Window);
  form.ShowForm();
  EXPECT_TRUE(form.FormVisible());
}

TEST_F(FormTest, MenuItemsInOrder) {
  auto* menu = Find<QMenu>("PopupMenu1");
  ASSERT_NE(menu, nullptr);
  struct Item {
    const char* name;
    const char* caption;  // nullptr: a separator
    bool picture;
  };
  const std::vector<Item> expected = {
      {"ShowHide1", "Show/Hide", false},
      {"Pause1", "Pause", true},
      {"N2", nullptr, false},
      {"Settings1", "Settings...", true},
      {"Help1", "Help...", true},
      {"About1", "About...", true},
      {"N1", nullptr, false},
      {"Cancel1", "Cancel", false},
      {"Exit1", "Exit", true},
  };
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Item& want = expected[i];
    QAction* a = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(a->objectName(), QLatin1String(want.name));
    EXPECT_EQ(a->isSeparator(), want.caption == nullptr) << want.name;
    if (want.caption != nullptr) {
      EXPECT_EQ(a->text(), QLatin1String(want.caption));
    }
    EXPECT_EQ(!a->icon().isNull(), want.picture) << want.name;
  }
  EXPECT_EQ(menu->defaultAction(), Find<QAction>("ShowHide1"));
  EXPECT_TRUE(Find<QAction>("Pause1")->isCheckable());
  EXPECT_EQ(Find<TCiaTray>("CiaTray1")->PopupMenu(), menu);
}

TEST_F(FormTest, LabelsShowTextsAndReceivedBytes) {
  form.SetLabel1("/dev/ttyUSB0 connected");
  form.SetLabel3("123456");
  auto* label1 = Find<QLabel>("Label1");
  EXPECT_EQ(label1->text(), QStringLiteral("/dev/ttyUSB0 connected"));
  EXPECT_EQ(label1->size(), label1->sizeHint());
  EXPECT_EQ(Find<QLabel>("Label3")->text(), QStringLiteral("123456"));
  EXPECT_EQ(Find<QLabel>("Label3")->size(), QSize(87, 13));

  struct Case {
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      // Every byte one character: 0xE9 is e acute, 0xFF y diaeresis.
      {"T=21.5\xB0"
       "C \xE9\xFF",
       QString::fromUtf8("T=21.5\u00B0C \u00E9\u00FF")},
      // Never markup, and one line.
      {"<b>bold</b>", QStringLiteral("<b>bold</b>")},
      {"\n12.5\r\t7", QStringLiteral(" 12.5  7")},
  };
  auto* label5 = Find<QLabel>("Label5");
  for (const Case& c : cases) {
    form.SetLabel5(c.bytes);
    EXPECT_EQ(label5->text(), c.shown);
    EXPECT_EQ(label5->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(label5->size(), QSize(177, 13));
}

TEST_F(FormTest, TrayUpdateCutsTheTip) {
  auto* tray = Find<TCiaTray>("CiaTray1");
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Portlark"));
  form.TrayUpdate("Portlark [waiting for /dev/ttyUSB0]");
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Portlark [waiting for /dev/ttyUSB0]"));
  form.TrayUpdate(std::string(200, 'q'));
  EXPECT_EQ(tray->toolTip().size(), 63);
}

TEST_F(FormTest, PauseMarkIsWhatTheLogicSetLast) {
  auto* pause = Find<QAction>("Pause1");
  pause->trigger();  // no logic yet: the mark must not flip by itself
  EXPECT_FALSE(pause->isChecked());
  EXPECT_FALSE(form.Pause1Checked());
  form.SetPause1Checked(true);
  EXPECT_TRUE(pause->isChecked());
  EXPECT_TRUE(form.Pause1Checked());
  pause->trigger();
  EXPECT_TRUE(pause->isChecked());
}

TEST_F(FormTest, ErrorBoxIsModalWithOneOkButton) {
  BoxWatcher watcher;
  form.ShowErrorBox("Portlark", "Cannot open the serial port (/dev/ttyUSB0).");
  ASSERT_EQ(watcher.boxes.size(), 1u);
  const BoxWatcher::Box& box = watcher.boxes[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.caption, "Portlark");
  EXPECT_EQ(box.text, "Cannot open the serial port (/dev/ttyUSB0).");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
}

// A command whose handler fails: the failure is shown, nothing escapes.
class ThrowingCommands : public Commands {
 public:
  void ShowHide1Click() override { throw std::runtime_error("Out of memory"); }
  void Pause1Click() override {}
  void CiaTray1DblClick() override {}
  void BitBtn1Click() override {}
  bool FormClose() override { throw std::runtime_error("broken"); }
  void Exit1Click() override {}
  std::string AppDir() const override { return {}; }
};

TEST_F(FormTest, AFailureInAHandlerIsShownAndTheProgramRunsOn) {
  ThrowingCommands commands;
  form.SetCommands(&commands);
  form.show();
  BoxWatcher watcher;
  Find<QAction>("ShowHide1")->trigger();
  EXPECT_FALSE(form.close());  // a close that fails is refused
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(watcher.boxes.size(), 2u);
  EXPECT_EQ(watcher.boxes[0].caption, "Portlark");
  EXPECT_EQ(watcher.boxes[0].text, "Out of memory.");
  EXPECT_EQ(watcher.boxes[1].text, "broken.");
}

TEST_F(FormTest, RightClickAnywhereOpensTheMenuAtTheMouse) {
  form.move(100, 100);
  form.show();
  auto* menu = Find<QMenu>("PopupMenu1");
  for (const char* name : {"Label3", "BitBtn1"}) {
    auto* child = Find<QWidget>(name);
    const QPoint local(3, 4);
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, child->mapToGlobal(local));
    QApplication::sendEvent(child, &click);
    ASSERT_TRUE(menu->isVisible()) << name;
    EXPECT_EQ(menu->geometry().topLeft(), child->mapToGlobal(local)) << name;
    menu->hide();
  }
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(50, 30), QPoint(0, 0));
  QApplication::sendEvent(&form, &key);
  EXPECT_EQ(menu->geometry().topLeft(), form.mapToGlobal(QPoint(0, 0)));
  menu->hide();
}

TEST_F(FormTest, PlacedAtTheBottomRightOfTheWorkArea) {
  form.PlaceBottomRight();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form.frameGeometry().bottomRight(), area.bottomRight());
}

}  // namespace
}  // namespace portlark
