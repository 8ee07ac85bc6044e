// The user's language: the tool's own translation and Qt's for the standard buttons,
// chosen from the environment as gettext does. English is the source and the default.
#pragma once
#include <QString>
#include <QStringList>

class QCoreApplication;

// The languages asked for, most wanted first: the colon-separated LANGUAGE, then the
// first of LC_ALL, LC_MESSAGES and LANG that is set; codeset and modifier dropped
// ("de_DE.UTF-8@euro" gives "de_DE"), values of another form ("../x") skipped.
QStringList requestedLanguages();

// Installs, before any window is made, the translations of the first requested language
// that the tool has; a language without one ("en", "C", "fr") that comes first keeps
// English. Returns the installed language ("de"), empty for English.
QString installTranslations(QCoreApplication& app);

// While it lives the tool speaks English, its source language: for output that programs
// read (JSON), which must not change with the user's language.
class CSourceLanguage {
public:
    CSourceLanguage();   // takes the installed translations out
    ~CSourceLanguage();  // and puts them back, in their order
    CSourceLanguage(const CSourceLanguage&) = delete;
    CSourceLanguage& operator=(const CSourceLanguage&) = delete;
};
