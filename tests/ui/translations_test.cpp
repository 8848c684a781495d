// The user's language: how it is chosen from the environment, and the window
// in German and French. (scripts/translations.sh check, a test of its own,
// sees that every tr() text has both translations.)
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <clocale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qt/status_texts.h"
#include "qt/translations.h"
#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;
using testing::BoxWatcher;

TEST(ChooseLanguageTest, AsGettextChoosesAmongTheLanguagesWeHave) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* chosen;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "fr_CA.UTF-8"}}, "fr"},
      {{{"LANG", "de_AT.ISO-8859-15@euro"}}, "de"},
      {{{"LANG", "es_ES.UTF-8"}}, ""},
      {{{"LANG", "en_US.UTF-8"}}, ""},
      // The order of the variables: LC_ALL, then LC_MESSAGES, then LANG.
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
      {{{"LC_MESSAGES", "de_CH.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "de"},
      {{{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr"},
      // LANGUAGE lists preferences and wins over the locale's language...
      {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
      {{{"LANGUAGE", "es:it:de_CH:fr"}, {"LANG", "fr_FR.UTF-8"}}, "de"},
      {{{"LANGUAGE", ":fr"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
      {{{"LANGUAGE", "en_GB:de"}, {"LANG", "de_DE.UTF-8"}}, ""},
      {{{"LANGUAGE", "es"}, {"LANG", "de_DE.UTF-8"}}, ""},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de"},
      // ...but not in the C locale, where the program speaks its own English.
      {{{"LANGUAGE", "de"}}, ""},
      {{{"LANGUAGE", "de"}, {"LANG", "C"}}, ""},
      {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, ""},
      {{{"LANGUAGE", "de"}, {"LC_ALL", "POSIX"}, {"LANG", "fr_FR.UTF-8"}}, ""},
  };
  for (const Case& c : cases) {
    const Environment env = [&c](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    std::string what;
    for (const auto& [k, v] : c.env) what += k + "=" + v + " ";
    EXPECT_EQ(ChooseLanguage(env, {"de", "fr"}), c.chosen) << what;
  }
}

TEST(ChooseLanguageTest, BothTranslationsAreCompiledIn) {
  App();
  EXPECT_EQ(AvailableLanguages(), (std::vector<std::string>{"de", "fr"}));
}

// Whatever the language, the system's reasons on standard error are English.
TEST(ChooseLanguageTest, TheCLibrarysMessagesStayEnglish) {
  QApplication& app = App();
  std::setlocale(LC_MESSAGES, "");
  // English, so that no translator stays installed for the other tests.
  const bool had_lc_all = qEnvironmentVariableIsSet("LC_ALL");
  const QByteArray lc_all = qgetenv("LC_ALL");
  qputenv("LC_ALL", "C");
  EXPECT_EQ(InstallTranslations(app), "");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
  if (had_lc_all) {
    qputenv("LC_ALL", lc_all);
  } else {
    qunsetenv("LC_ALL");
  }
}

// The window built while a language's translation is installed, as the
// program builds it after InstallTranslations.
class TranslatedFormTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(translator.load(QStringLiteral("portlark_") + QLatin1String(GetParam()),
                                QStringLiteral(":/i18n")));
    QCoreApplication::installTranslator(&translator);
    form = std::make_unique<MainWindow>(true);
  }
  void TearDown() override {
    form.reset();
    QCoreApplication::removeTranslator(&translator);
  }

  template <class T>
  T* Find(const char* name) {
    return form->findChild<T*>(QLatin1String(name));
  }

  QTranslator translator;
  std::unique_ptr<MainWindow> form;
};

struct Wording {
  const char *not_connected, *connected, *byte_caption, *show_hide, *exit, *tip_waiting,
      *open_failure, *error;
};

const std::map<std::string, Wording> kWordings = {
    {"de",
     {"Nicht verbunden", "/dev/ttyUSB0 verbunden - Protokoll wird nicht geschrieben",
      "Empfangen:", "Anzeigen/Ausblenden", "Beenden", "Portlark [wartet auf /dev/ttyUSB0]",
      "Die serielle Schnittstelle kann nicht geöffnet werden (/dev/ttyUSB0)", "Fehler"}},
    {"fr",
     {"Non connecté", "/dev/ttyUSB0 connecté - journal non écrit", "Reçus :", "Afficher/Masquer",
      "Quitter", "Portlark [attend /dev/ttyUSB0]",
      "Impossible d'ouvrir le port série (/dev/ttyUSB0)", "Erreur"}},
};

TEST_P(TranslatedFormTest, WindowMenuTipAndBoxesInTheLanguage) {
  const Wording& w = kWordings.at(GetParam());
  auto* status = Find<QLabel>("status_label");
  EXPECT_EQ(status->text(), QString::fromUtf8(w.not_connected));
  EXPECT_EQ(Find<QLabel>("byte_caption_label")->text(), QString::fromUtf8(w.byte_caption));
  EXPECT_EQ(Find<QAction>("show_hide_action")->text(), QString::fromUtf8(w.show_hide));
  EXPECT_EQ(Find<QAction>("exit_action")->text(), QString::fromUtf8(w.exit));

  form->ShowStatus({.port_name = "/dev/ttyUSB0",
                    .port_state = PortState::kConnected,
                    .logs_failing = true,
                    .listener = ""});
  EXPECT_EQ(status->toolTip().isEmpty() ? status->text() : status->toolTip(),
            QString::fromUtf8(w.connected));
  form->ShowStatus(
      {.port_name = "/dev/ttyUSB0", .port_state = PortState::kWaiting, .listener = ""});
  EXPECT_EQ(Find<TrayIcon>("tray")->toolTip(), QString::fromUtf8(w.tip_waiting));

  BoxWatcher watcher;
  form->ShowErrorBox({BoxMessage::Kind::kPortCannotOpen, "/dev/ttyUSB0"});
  // A system's reason is shown as the system gave it.
  form->ShowErrorBox({BoxMessage::Kind::kFailure, "Input/output error."});
  ASSERT_EQ(watcher.boxes.size(), 2u);
  EXPECT_EQ(watcher.boxes[0].caption, w.error);
  EXPECT_EQ(watcher.boxes[0].text, w.open_failure);
  EXPECT_EQ(watcher.boxes[1].caption, "Portlark");
  EXPECT_EQ(watcher.boxes[1].text, "Input/output error.");
}

// Longer words must not break the default look: the window keeps its size
// for a short device name, and every caption is whole.
TEST_P(TranslatedFormTest, ShortTextsKeepTheDefaultSize) {
  form->ShowStatus(
      {.port_name = "/dev/ttyS1", .port_state = PortState::kConnected, .listener = ""});
  form->ShowByteCount("123456789");
  EXPECT_EQ(form->size(), QSize(173, 63));
  for (const char* name :
       {"status_label", "byte_caption_label", "byte_count_label", "line_caption_label"}) {
    auto* label = Find<QLabel>(name);
    EXPECT_GE(label->width(), label->sizeHint().width()) << name;
    EXPECT_TRUE(label->toolTip().isEmpty()) << name;
  }
  EXPECT_LT(Find<QLabel>("status_label")->geometry().right(),
            Find<QPushButton>("menu_button")->x());
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedFormTest, ::testing::Values("de", "fr"));

}  // namespace
}  // namespace portlark
