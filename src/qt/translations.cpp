#include "qt/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string_view>

// The .qm files are compiled into the static library; a static library's
// resources register only when something names them.
static void InitTranslationResources() {
  Q_INIT_RESOURCE(portlark_translations);
}

namespace portlark {

namespace {

const QString kResourceFolder = QStringLiteral(":/i18n");

std::string Variable(const Environment& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr ? value : "";
}

// "de_AT.UTF-8@euro" -> "de_AT": the codeset and the modifier say nothing
// about the language.
std::string LanguageOf(std::string_view locale) {
  return std::string(locale.substr(0, locale.find_first_of(".@")));
}

bool IsCLocale(const std::string& locale) {
  const std::string name = LanguageOf(locale);
  return name.empty() || name == "C" || name == "POSIX";
}

}  // namespace

std::string ChooseLanguage(const Environment& environment,
                           const std::vector<std::string>& available) {
  std::string messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = Variable(environment, name);
    if (!messages.empty()) break;
  }
  if (IsCLocale(messages)) return {};
  std::string preferences = Variable(environment, "LANGUAGE");
  if (preferences.empty()) preferences = messages;

  std::string_view rest = preferences;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string language = LanguageOf(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (language.empty()) continue;
    // "de_AT", then "de".
    for (const std::string& name : {language, language.substr(0, language.find('_'))}) {
      if (name == "en") return {};
      if (std::find(available.begin(), available.end(), name) != available.end()) return name;
    }
  }
  return {};
}

std::vector<std::string> AvailableLanguages() {
  InitTranslationResources();
  std::vector<std::string> languages;
  const QStringList files =
      QDir(kResourceFolder).entryList({QStringLiteral("portlark_*.qm")}, QDir::Files);
  for (const QString& file : files) {
    languages.push_back(file.mid(9, file.size() - 9 - 3).toStdString());  // portlark_LANG.qm
  }
  return languages;
}

std::string InstallTranslations(QCoreApplication& app) {
  // Qt has set every category of the C locale from the environment. The
  // system's reasons (strerror) would then come in the user's language, and
  // they go to standard error, which stays English for whoever reads it.
  // Portlark's own translators choose by the environment, not by this.
  std::setlocale(LC_MESSAGES, "C");
  const std::string language = ChooseLanguage(std::getenv, AvailableLanguages());
  if (language.empty()) return {};
  const QString name = QString::fromStdString(language);
  auto* own = new QTranslator(&app);
  // Listed by AvailableLanguages, so only a broken build fails here.
  if (!own->load(QStringLiteral("portlark_") + name, kResourceFolder)) return {};
  QCoreApplication::installTranslator(own);
  // Qt's own texts come from the system's Qt translations (Debian's
  // qt6-translations-l10n). Without them only Qt's few texts in Portlark's
  // boxes (the buttons) stay English: nothing to report.
  auto* qt = new QTranslator(&app);
  if (qt->load(QStringLiteral("qtbase_") + name,
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt);
  }
  return language;
}

}  // namespace portlark
