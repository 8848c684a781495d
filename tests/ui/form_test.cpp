// The window as built: its controls, its menu, its texts and message boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qt/status_texts.h"
#include "ui_support.h"

namespace portlark {
namespace {

// Builds a report with only the port name and state set. Every other field keeps its default, so
// the status line carries no extra parts.
StatusReport Report(std::string port_name, PortState state) {
  StatusReport r;
  r.port_name = std::move(port_name);
  r.port_state = state;
  return r;
}

using testing::App;
using testing::BoxWatcher;

class FormTest : public ::testing::Test {
 protected:
  // EXPECT_NE, rather than ASSERT, lets the helper return nullptr while the test records the
  // missing name. Callers that dereference the result assert on it first.
  template <class T>
  T* Find(const char* name) {
    T* found = form.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // app is declared before form, so the QApplication exists before any widget is constructed.
  QApplication& app = App();
  MainWindow form{true};
};

// Pins every measure at the default 8-point font; MeasuresScaleWithTheFont checks how the same
// layout scales.
TEST_F(FormTest, ControlTable) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Portlark"));
  EXPECT_EQ(form.size(), QSize(173, 63));
  // Equal minimum and maximum sizes fix the window at 173 by 63.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // not resizable
  EXPECT_EQ(form.windowType(), Qt::Tool);
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  auto* button = Find<QPushButton>("menu_button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->geometry(), QRect(144, 0, 27, 26));
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_FALSE(button->icon().isNull());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);

  // The newest line: the whole width, to the button's right edge.
  auto* latest_line = Find<QLabel>("latest_line_label");
  // The button's right() is 144 + 27 - 1 = 170, so the line spans x 0 to 170: a width of 171 at y
  // 48, 13 pixels high.
  EXPECT_EQ(latest_line->geometry(), QRect(0, 48, button->geometry().right() + 1, 13));
  EXPECT_EQ(latest_line->text(), QString());
  // The count: at 50, unless the font is too wide for "RX bytes:" to end
  // before it; room for any count up to the button.
  auto* byte_count = Find<QLabel>("byte_count_label");
  EXPECT_EQ(byte_count->text(), QStringLiteral("0"));
  const QRect label2 = Find<QLabel>("byte_caption_label")->geometry();
  // For example, with the caption's right edge at 40 the count starts at max(50, 45) = 50 and is
  // 144 - 4 - 50 = 90 wide, ending 4 pixels before the button. A caption ending at 48 would push
  // the start to 53.
  EXPECT_EQ(byte_count->geometry(), QRect(std::max(50, label2.right() + 5), 16,
                                          button->x() - 4 - std::max(50, label2.right() + 5), 13));
  // These labels are expected at the rows 0, 16 and 32, sized exactly to their size hints rather
  // than given a fixed width.
  struct AutoSized {
    const char* name;
    QPoint pos;
    const char* text;
  };
  for (const AutoSized& c : {AutoSized{"status_label", QPoint(0, 0), "Not connected"},
                             AutoSized{"byte_caption_label", QPoint(0, 16), "RX bytes:"},
                             AutoSized{"line_caption_label", QPoint(0, 32), "Actual line:"}}) {
    auto* label = Find<QLabel>(c.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), c.pos) << c.name;
    EXPECT_EQ(label->text(), QString::fromLatin1(c.text)) << c.name;
    EXPECT_EQ(label->size(), label->sizeHint()) << c.name << " sizes itself to its text";
  }
}

TEST_F(FormTest, WithoutATrayTheWindowKeepsATaskBarEntry) {
  // Without a tray the window is a normal window with a minimise button, so the task bar can bring
  // it back; with a tray it is a Tool window.
  MainWindow plain(false);
  EXPECT_FALSE(plain.CanHideWindow());
  EXPECT_EQ(plain.windowType(), Qt::Window);
  EXPECT_TRUE(plain.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.CanHideWindow());

  // A tool window minimised (the tray vanished) would be out of reach.
  form.show();
  // Minimising the tray form also turns it from a Tool into a normal window, so it gets a task bar
  // entry while minimised.
  form.MinimizeWindow();
  EXPECT_TRUE(form.isMinimized());
  EXPECT_EQ(form.windowType(), Qt::Window);
  form.ShowWindow();
  EXPECT_TRUE(form.WindowVisible());
}

TEST_F(FormTest, MenuItemsInOrder) {
  auto* menu = Find<QMenu>("menu");
  ASSERT_NE(menu, nullptr);
  // Entries are matched by object name, which also names the two separators. picture records
  // whether the entry must carry an icon.
  struct Item {
    const char* name;
    const char* caption;  // nullptr: a separator
    bool picture;
  };
  const std::vector<Item> expected = {
      {"show_hide_action", "Show/Hide", false},
      {"pause_action", "Pause", true},
      {"readings_action", "Readings...", false},  // the window of its own
      {"separator2", nullptr, false},
      {"settings_action", "Settings...", true},
      {"help_action", "Help...", true},
      {"about_action", "About...", true},
      {"separator1", nullptr, false},
      {"cancel_action", "Cancel", false},
      {"exit_action", "Exit", true},
  };
  const QList<QAction*> actions = menu->actions();
  // The size check comes first, so the indexing below stays within actions.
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
  // The tray's context menu is the same QMenu object as the window's, so both show the same
  // entries and states.
  EXPECT_EQ(menu->defaultAction(), Find<QAction>("show_hide_action"));
  EXPECT_TRUE(Find<QAction>("pause_action")->isCheckable());
  EXPECT_EQ(Find<TrayIcon>("tray")->contextMenu(), menu);
}

TEST_F(FormTest, LabelsShowTextsAndReceivedBytes) {
  // The status text is the port name followed by " connected", and the label resizes to its new
  // size hint.
  form.ShowStatus(Report("/dev/ttyUSB0", PortState::kConnected));
  form.ShowByteCount("123456");
  auto* status = Find<QLabel>("status_label");
  EXPECT_EQ(status->text(), QStringLiteral("/dev/ttyUSB0 connected"));
  EXPECT_EQ(status->size(), status->sizeHint());
  EXPECT_EQ(Find<QLabel>("byte_count_label")->text(), QStringLiteral("123456"));

  struct Case {
    std::string bytes;
    QString shown;
  };
  // Each byte that is not valid UTF-8 becomes the Latin-1 character of the same value. Markup is
  // shown literally, because the label is plain text. Newline, carriage return and tab each become
  // one space, so "\n12.5\r\t7" reads " 12.5  7".
  const Case cases[] = {
      // Every byte one character: 0xE9 is e acute, 0xFF y diaeresis.
      {"T=21.5\xB0"
       "C \xE9\xFF",
       QString::fromUtf8("T=21.5\u00B0C \u00E9\u00FF")},
      // Never markup, and one line.
      {"<b>bold</b>", QStringLiteral("<b>bold</b>")},
      {"\n12.5\r\t7", QStringLiteral(" 12.5  7")},
  };
  auto* latest_line = Find<QLabel>("latest_line_label");
  // Shown first, because a hidden window does not put new lines into the label (see the next
  // test).
  form.show();
  for (const Case& c : cases) {
    form.ShowLatestLine(c.bytes);
    EXPECT_EQ(latest_line->text(), c.shown);
    EXPECT_EQ(latest_line->textFormat(), Qt::PlainText);
  }
  // None of these texts is wide enough to make the window grow.
  EXPECT_EQ(form.size(), QSize(173, 63));  // short texts leave the window as it was
}

// A hidden window, as it mostly is, words only the newest line, and only
// once it shows: a fast instrument's thousand lines a second cost it nothing.
TEST_F(FormTest, AHiddenWindowShowsTheNewestLineWhenItShows) {
  auto* latest_line = Find<QLabel>("latest_line_label");
  form.ShowLatestLine("12.5 kg");
  form.ShowLatestLine("12.6 kg");
  EXPECT_EQ(latest_line->text(), QString());
  form.ShowWindow();
  EXPECT_EQ(latest_line->text(), QStringLiteral("12.6 kg"));
  form.ShowLatestLine("12.7 kg");
  EXPECT_EQ(latest_line->text(), QStringLiteral("12.7 kg"));
  form.HideWindow();
  form.ShowLatestLine("12.8 kg");
  form.ShowWindow();
  EXPECT_EQ(latest_line->text(), QStringLiteral("12.8 kg"));
}

// No text is cut without a way to read it: the window widens for its status
// line up to a third of the screen; a longer text shows its two ends, with
// the whole text in its tooltip. The window keeps its right edge and height.
TEST_F(FormTest, ALongStatusWidensTheWindowThenIsElidedWithTheWholeTextInItsTooltip) {
  auto* status = Find<QLabel>("status_label");
  auto* button = Find<QPushButton>("menu_button");
  const std::string by_id = "/dev/serial/by-id/usb-Example_USB_Serial_A12345-if00-port0";
  // Hidden, as the window is most of the time: the text fits all the same.
  form.ShowStatus(Report(by_id, PortState::kConnected));
  EXPECT_EQ(status->toolTip(), QString::fromStdString(by_id + " connected"));
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("connected")));
  EXPECT_LT(status->text().size(), status->toolTip().size());

  // The window is placed and shown, so that its right edge can be recorded and checked after every
  // change of width.
  form.move(400, 300);
  form.show();
  const int right = form.geometry().right();
  // A third of the screen's available width is the most the window may widen to.
  const int third = form.screen()->availableGeometry().width() / 3;
  // Short and long reports alternate: logs failing, waiting, silent since a time, and a listener
  // error. The list ends with a short one, so the last check sees the window back at 173.
  const StatusReport reports[] = {
      Report("/dev/ttyUSB0", PortState::kConnected),
      {.port_name = "COM1",
       .port_state = PortState::kConnected,
       .logs_failing = true,
       .listener = ""},
      Report(by_id, PortState::kConnected),
      Report(by_id, PortState::kWaiting),
      {.port_name = by_id,
       .port_state = PortState::kConnected,
       .silent_since = TimeOfDay{14, 5},
       .listener = ""},
      {.port_name = by_id,
       .port_state = PortState::kConnected,
       .logs_failing = true,
       .listener = "MQTT 127.0.0.1:1883: Connection refused"},
      Report("/dev/ttyUSB0", PortState::kConnected),
  };
  bool some_elided = false, some_widened = false;
  for (const StatusReport& r : reports) {
    const QString full = StatusTexts::StatusLine(r);
    form.ShowStatus(r);
    // The status, a gap, the button and the edge.
    const int wanted = QFontMetrics(status->font()).horizontalAdvance(full) + 4 + 27 + 2;
    EXPECT_EQ(form.geometry().right(), right) << full.toStdString();
    EXPECT_EQ(form.height(), 63);
    EXPECT_LT(status->geometry().right(), button->x())
        << "under the button: " << full.toStdString();
    // When it fits, the window is at least its default 173 wide, the text is whole and there is no
    // tooltip.
    if (wanted <= third) {
      EXPECT_EQ(form.width(), std::max(173, status->width() + 4 + 27 + 2)) << full.toStdString();
      EXPECT_EQ(status->text(), full);
      EXPECT_EQ(status->toolTip(), QString());
      some_widened |= form.width() > 173;
    } else {
      // Too long: the window stops at a third of the screen and the text is elided with U+2026
      // somewhere in its middle.
      EXPECT_EQ(form.width(), third) << full.toStdString();
      const QString shown = status->text();
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      // Both ends show: the device name's start, the text's end.
      EXPECT_TRUE(shown.startsWith(full.left(4))) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(full.right(8))) << shown.toStdString();
      // The device's name gives way first: the state and what follows stay
      // whole while there is room for them.
      const QString after_port = full.mid(static_cast<qsizetype>(r.port_name.size()));
      const QFontMetrics metrics(status->font());
      if (metrics.horizontalAdvance(full.left(4) + QChar(0x2026) + after_port) < status->width()) {
        EXPECT_TRUE(shown.endsWith(after_port)) << shown.toStdString();
      }
      EXPECT_EQ(status->toolTip(), full);
      some_elided = true;
    }
  }
  // Whether each branch is reached depends on the screen's width, so the test requires both to
  // have been exercised.
  EXPECT_TRUE(some_widened && some_elided) << "the screen is too narrow or too wide for this test";
  EXPECT_EQ(form.width(), 173);
}

TEST_F(FormTest, TheWindowGrowsToTheLongestLineAndElidesALongerOne) {
  form.move(400, 300);
  form.show();
  const int right = form.geometry().right();
  const int third = form.screen()->availableGeometry().width() / 3;
  auto* line = Find<QLabel>("latest_line_label");
  form.ShowLatestLine("12.5 kg");
  EXPECT_EQ(form.width(), 173);
  // Wider than the default 173 but, as asserted below, still within a third of the screen, so the
  // text is shown whole.
  const std::string longer = "Sensor 7: T=21.5 C RH=45 % P=1013.2 hPa";
  form.ShowLatestLine(longer);
  const int width = form.width();
  EXPECT_GT(width, 173);
  EXPECT_LE(width, third);
  EXPECT_EQ(line->text(), QString::fromStdString(longer));
  EXPECT_EQ(line->toolTip(), QString());
  // A shorter line: the window stays as wide, so that it does not jump.
  form.ShowLatestLine("12.5 kg");
  EXPECT_EQ(form.width(), width);
  // 150 characters and a tail: too wide for a third of the screen, so the text is elided at the
  // front end and keeps "the end".
  const std::string longest = std::string(150, 'x') + " the end";
  form.ShowLatestLine(longest);
  EXPECT_EQ(form.width(), third);
  EXPECT_TRUE(line->text().endsWith(QStringLiteral("the end")));
  EXPECT_TRUE(line->text().contains(QChar(0x2026)));
  EXPECT_EQ(line->toolTip(), QString::fromStdString(longest));
  EXPECT_EQ(form.geometry().right(), right);
  EXPECT_EQ(form.height(), 63);

  // Years of data: every digit of the largest count is shown.
  auto* count = Find<QLabel>("byte_count_label");
  // The largest 64-bit count has 19 digits. The label must be at least as wide as its size hint,
  // so no digit is cut off, and the window keeps its right edge.
  form.ShowByteCount("9223372036854775807");
  EXPECT_GE(count->width(), count->sizeHint().width());
  EXPECT_EQ(form.geometry().right(), right);
}

// High-DPI screens and larger fonts: the window keeps its proportions.
TEST_F(FormTest, MeasuresScaleWithTheFont) {
  QFont big = form.font();
  big.setPointSize(16);
  form.setFont(big);
  const int text_height = QFontMetrics(big).height();
  // Above 20 pixels the scale is clearly different from 1, so an unscaled layout cannot pass.
  ASSERT_GT(text_height, 20);
  // Measures are designed for a 13-pixel text height. Worked example: a height of 26 gives a scale
  // of 2, a 54 by 52 button, a width of 346 and a height of 4*26 + 3*6 + 4 = 126. At a height of
  // 13 the same formula gives 52 + 9 + 2 = 63, the default height.
  const double scale = text_height / 13.0;
  auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
  auto* button = Find<QPushButton>("menu_button");
  EXPECT_EQ(button->size(), QSize(scaled(27), scaled(26)));
  EXPECT_EQ(button->geometry().right() + 1 + scaled(2), form.width());
  EXPECT_EQ(form.width(), scaled(173));
  EXPECT_EQ(form.height(), 4 * text_height + 3 * scaled(3) + scaled(2));
  int row_top = 0;
  for (const char* name :
       {"status_label", "byte_caption_label", "line_caption_label", "latest_line_label"}) {
    auto* label = Find<QLabel>(name);
    EXPECT_EQ(label->geometry().topLeft(), QPoint(0, row_top)) << name;
    EXPECT_EQ(label->height(), text_height) << name;
    // Each row starts one text height plus a scaled 3-pixel gap below the last: 0, 16, 32, 48 at
    // scale 1.
    row_top += text_height + scaled(3);
  }
  const QRect caption = Find<QLabel>("byte_caption_label")->geometry();
  // At scale 1 this is max(46, caption width) + 4, which is the 50 of ControlTable unless the
  // caption is wider.
  EXPECT_EQ(Find<QLabel>("byte_count_label")->x(),
            std::max(scaled(46), caption.width()) + scaled(4));
}

// Bytes that form a complete, shortest-form UTF-8 sequence for a scalar value up to U+10FFFF are
// decoded as one character. Every other byte stands alone as its Latin-1 character. Overlong
// forms, surrogates and values past U+10FFFF therefore come out byte by byte. After a bad byte,
// decoding starts again at the next byte, so B0 C2 B0 gives two degree signs.
TEST(LineForDisplayTest, ValidUtf8AsItsCharactersEveryOtherByteAsLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      {"plain ASCII", "12.5 kg", QStringLiteral("12.5 kg")},
      {"UTF-8 degree sign",
       "25.1 \xC2\xB0"
       "C",
       QString::fromUtf8("25.1 \u00B0C")},
      {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x8C\xA1",
       QString::fromUtf8("\u20AC \U0001F321")},
      {"a lone 0xB0",
       "25.1 \xB0"
       "C",
       QString::fromUtf8("25.1 \u00B0C")},
      {"a lead byte at the end", "25.1 \xC2", QString::fromUtf8("25.1 \u00C2")},
      // E2 82 is the start of the euro sign, cut short by 'x'.
      {"a truncated sequence", "\xE2\x82x", QString::fromUtf8("\u00E2\u0082x")},
      {"an overlong NUL", std::string("\xC0\x80", 2), QString::fromUtf8("\u00C0\u0080")},
      {"an overlong slash", "\xE0\x80\xAF", QString::fromUtf8("\u00E0\u0080\u00AF")},
      {"a surrogate", "\xED\xA0\x80", QString::fromUtf8("\u00ED\u00A0\u0080")},
      {"past U+10FFFF", "\xF4\x90\x80\x80", QString::fromUtf8("\u00F4\u0090\u0080\u0080")},
      {"0xFF", "\xFF\xFE", QString::fromUtf8("\u00FF\u00FE")},
      // After a bad byte, a valid sequence is read as one.
      {"bad then good", "\xB0\xC2\xB0", QString::fromUtf8("\u00B0\u00B0")},
      {"one line", "\n12.5\r\t7", QStringLiteral(" 12.5  7")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineForDisplay(c.bytes), c.shown) << c.name;
  }
}

TEST_F(FormTest, TrayUpdateCutsTheTip) {
  auto* tray = Find<TrayIcon>("tray");
  // At first the tip is only the program's name. After a status it gets the state in brackets, and
  // a 200-character name cuts the tip to 63 characters.
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Portlark"));
  form.ShowStatus(Report("/dev/ttyUSB0", PortState::kWaiting));
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Portlark [waiting for /dev/ttyUSB0]"));
  form.ShowStatus(Report(std::string(200, 'q'), PortState::kWaiting));
  EXPECT_EQ(tray->toolTip().size(), 63);
}

TEST_F(FormTest, PauseMarkIsWhatTheLogicSetLast) {
  auto* pause = Find<QAction>("pause_action");
  // A checkable action would toggle itself on trigger. Here the mark stays at what the last
  // ShowStatus set: unchecked before, checked after the paused report, even across a trigger.
  pause->trigger();  // no logic yet: the mark must not flip by itself
  EXPECT_FALSE(pause->isChecked());
  form.ShowStatus(Report("/dev/ttyUSB0", PortState::kPaused));
  EXPECT_TRUE(pause->isChecked());
  pause->trigger();
  EXPECT_TRUE(pause->isChecked());
}

TEST_F(FormTest, ErrorBoxIsModalWithOneOkButton) {
  // The watcher records each box's icon, caption, text and buttons, and closes it, so ShowErrorBox
  // returns.
  BoxWatcher watcher;
  form.ShowErrorBox({BoxMessage::Kind::kFailure, "Cannot open the serial port (/dev/ttyUSB0)."});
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
  // ToggleWindow and RequestClose throw; every other command does nothing, and exiting() stays
  // false, so no exit path is taken.
  void ToggleWindow() override { throw std::runtime_error("Out of memory"); }
  void TogglePause() override {}
  void TrayActivated() override {}
  void OpenMenu() override {}
  bool RequestClose() override { throw std::runtime_error("broken"); }
  void Exit() override {}
  bool exiting() const override { return false; }
  std::string AppDir() const override { return {}; }
  void WriteSettingsTemplate() override {}
};

TEST_F(FormTest, AFailureInAHandlerIsShownAndTheProgramRunsOn) {
  ThrowingCommands commands;
  form.SetCommands(&commands);
  form.show();
  BoxWatcher watcher;
  Find<QAction>("show_hide_action")->trigger();
  // RequestClose throws, the close is refused and the window stays visible. Each exception yields
  // one box, in order, with a full stop added to its message: "Out of memory" becomes "Out of
  // memory.".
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
  auto* menu = Find<QMenu>("menu");
  for (const char* name : {"byte_count_label", "menu_button"}) {
    auto* child = Find<QWidget>(name);
    const QPoint local(3, 4);
    // The event is sent straight to the child, with the local point and its global mapping. The
    // menu must open with its top-left at that global point, on a label and on the button alike.
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, child->mapToGlobal(local));
    QApplication::sendEvent(child, &click);
    ASSERT_TRUE(menu->isVisible()) << name;
    EXPECT_EQ(menu->geometry().topLeft(), child->mapToGlobal(local)) << name;
    menu->hide();
  }
  // A keyboard request ignores the position the event carries and opens the menu at the window's
  // own top-left.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(50, 30), QPoint(0, 0));
  QApplication::sendEvent(&form, &key);
  EXPECT_EQ(menu->geometry().topLeft(), form.mapToGlobal(QPoint(0, 0)));
  menu->hide();
}

TEST_F(FormTest, PlacedAtTheBottomRightOfTheWorkArea) {
  form.PlaceBottomRight();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // frameGeometry includes the window frame, and availableGeometry leaves out the desktop's
  // panels, so the whole framed window ends exactly at the work area's bottom-right corner.
  EXPECT_EQ(form.frameGeometry().bottomRight(), area.bottomRight());
}

}  // namespace
}  // namespace portlark
