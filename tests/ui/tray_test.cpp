// The tray icon on its own: its tip, its properties, and what its clicks do.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "qt/main_window.h"
#include "qt/tray_icon.h"
#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;

TEST(TrayTipTest, SixtyThreeBytesFitLongerTextsAreCut) {
  struct Case {
    std::string text, tip;
  };
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {"", ""},
      {"Portlark (/dev/ttyUSB0)", "Portlark (/dev/ttyUSB0)"},
      {std::string(63, 'b'), std::string(63, 'b')},
      {sixty + "cdef", sixty + "..."},
      {sixty + std::string(140, 'x'), sixty + "..."},
      // A two-byte character across the cut is dropped whole, never halved.
      {std::string(59, 'a') + "\xC3\xA9" + "tail", std::string(59, 'a') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrayIcon::FitTip(c.text), c.tip) << c.text.size() << " bytes";
  }
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    tray = std::make_unique<TrayIcon>(PortlarkIcon(), QString(), nullptr);
    menu = std::make_unique<QMenu>();
    first = menu->addAction(QStringLiteral("First"));
    chosen = menu->addAction(QStringLiteral("Default"));
    QObject::connect(first, &QAction::triggered, [this] { ++first_runs; });
    QObject::connect(chosen, &QAction::triggered, [this] {
      ++default_runs;
      order += "item ";
    });
    tray->SetActivationHandler([this] {
      ++activations;
      order += "event ";
    });
  }

  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<QMenu> menu;
  QAction* first = nullptr;
  QAction* chosen = nullptr;
  int first_runs = 0, default_runs = 0, activations = 0;
  std::string order;
};

TEST_F(TrayTest, FirstTipIsTheTitleAndOnlySetTrayTipChangesIt) {
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Portlark"));

  tray->SetTrayTip(std::string(64, 'z'));
  EXPECT_EQ(tray->toolTip(), QString(60, QLatin1Char('z')) + QStringLiteral("..."));
  tray->SetTrayTip("");
  EXPECT_EQ(tray->toolTip(), QString());

  TrayIcon given(PortlarkIcon(), QStringLiteral("Given tip"), nullptr);
  EXPECT_EQ(given.toolTip(), QStringLiteral("Given tip"));
}

TEST_F(TrayTest, DoubleClickRunsTheDefaultItemThenTheEvent) {
  tray->SetPopupMenu(menu.get());
  EXPECT_EQ(tray->contextMenu(), menu.get());
  menu->setDefaultAction(chosen);
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(order, "item event ");
  EXPECT_EQ(first_runs, 0);
}

TEST_F(TrayTest, DoubleClickWithoutUsableDefaultItemStillRunsTheEvent) {
  // No menu, a menu without a default item, a disabled default item, and a
  // default item that is not one of the menu's own.
  tray->Activate();
  tray->SetPopupMenu(menu.get());
  tray->Activate();
  menu->setDefaultAction(chosen);
  chosen->setEnabled(false);
  tray->Activate();
  QAction stranger(QStringLiteral("Elsewhere"));
  int stranger_runs = 0;
  QObject::connect(&stranger, &QAction::triggered, [&] { ++stranger_runs; });
  menu->setDefaultAction(&stranger);
  tray->Activate();

  EXPECT_EQ(activations, 4);
  EXPECT_EQ(default_runs, 0);
  EXPECT_EQ(first_runs, 0);
  EXPECT_EQ(stranger_runs, 0);
}

TEST_F(TrayTest, SingleClickActsOnlyWhereTheHostReportsNoDoubleClick) {
  tray->SetPopupMenu(menu.get());
  menu->setDefaultAction(chosen);

  tray->SetSingleClickHost(false);  // XEmbed: the first click of a double-click
  emit tray->activated(QSystemTrayIcon::Trigger);
  emit tray->activated(QSystemTrayIcon::MiddleClick);
  emit tray->activated(QSystemTrayIcon::Context);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(default_runs, 0);

  tray->SetSingleClickHost(true);  // StatusNotifierItem: a click is all there is
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(order, "item event ");
}

TEST_F(TrayTest, NoStatusNotifierHostWithoutASessionBus) {
  // The test environment has no desktop session: the XEmbed behaviour.
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "a session bus is present; its tray host is unknown";
  }
  EXPECT_FALSE(TrayIcon::StatusNotifierHostPresent());
  // So a single click, the first half of a double-click there, does nothing.
  tray->SetPopupMenu(menu.get());
  menu->setDefaultAction(chosen);
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(default_runs, 0);
}

}  // namespace
}  // namespace portlark
