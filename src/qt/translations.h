// The language of what a person reads: the window, the menus, the tray tip
// and the message boxes.
//
// The language is chosen as gettext chooses it, since that is what the
// desktop's settings and a user's shell set: the messages locale is the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. In the
// "C" or "POSIX" locale (or none) Portlark speaks its own English and
// LANGUAGE is not looked at. Otherwise LANGUAGE, when set, lists the
// preferred languages in order ("fr:de"), else the locale's language is the
// one preference. The first preference Portlark has a translation for wins
// ("de_AT" takes "de"); English among them, or none that Portlark has, keeps
// the English texts. QLocale::system() reads no LANGUAGE, hence this.
//
// What other programs read is never translated, since it is not built with
// tr(): file contents, standard error, MQTT payloads, the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QCoreApplication;

namespace portlark {

// Looks up an environment variable; nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;

// The language to use among `available` ("de", "fr"), or "" for English.
std::string ChooseLanguage(const Environment& environment,
                           const std::vector<std::string>& available);

// The languages whose translations are compiled into the program.
std::vector<std::string> AvailableLanguages();

// Installs, owned by `app`, the translators for the language chosen from
// the process's environment: Portlark's own texts and Qt's (the buttons of
// a message box, from the system's Qt translations when they are
// installed). Sets the C library's LC_MESSAGES back to "C", so that the
// system's reasons for failures (strerror) stay English on standard error.
// Call it once the QApplication exists and before any window is built.
// Returns the language, or "" for English.
std::string InstallTranslations(QCoreApplication& app);

}  // namespace portlark
