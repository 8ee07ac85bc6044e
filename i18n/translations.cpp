#include "i18n/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

namespace {

const char* const kCatalogue = "nordkey-format_";

// The translators installTranslations installed, in their order; they belong to the app.
QList<QPointer<QTranslator>> sInstalled;

QString qtTranslationsDir()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

void install(QTranslator* translator)
{
    QCoreApplication::installTranslator(translator);
    sInstalled << translator;
}
const char* const kCatalogueDir = ":/translations";

// "de_DE.UTF-8@euro" gives "de_DE". Anything but a language and a region ("de",
// "de_AT", "C") gives nothing: the name becomes part of a file name.
QString cleaned(QString language)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z]{1,8}(_[A-Za-z0-9]{1,8})?$"));
    language = language.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0).trimmed();
    return form.match(language).hasMatch() ? language : QString();
}

// "de_DE" has the tool's "de" catalogue; the most specific file that exists wins.
QString catalogueFor(const QString& language)
{
    QString name = language;
    while (!name.isEmpty()) {
        if (QFileInfo::exists(QStringLiteral("%1/%2%3.qm").arg(kCatalogueDir, kCatalogue, name)))
            return name;
        const int cut = name.lastIndexOf(QLatin1Char('_'));
        name = cut > 0 ? name.left(cut) : QString();
    }
    return QString();
}

bool isSourceLanguage(const QString& language)
{
    return language == QLatin1String("C") || language == QLatin1String("POSIX") ||
           language == QLatin1String("en") || language.startsWith(QLatin1String("en_"));
}

}  // namespace

QStringList requestedLanguages()
{
    QStringList languages;
    for (const QString& entry :
         QString::fromLocal8Bit(qgetenv("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!cleaned(entry).isEmpty())
            languages << cleaned(entry);
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = cleaned(QString::fromLocal8Bit(qgetenv(variable)));
        if (!value.isEmpty()) {
            languages << value;
            break;
        }
    }
    return languages;
}

QString installTranslations(QCoreApplication& app)
{
    // The catalogues are compiled into the program's resources.
    Q_INIT_RESOURCE(translations);
    for (const QString& language : requestedLanguages()) {
        if (isSourceLanguage(language))
            return QString();
        const QString found = catalogueFor(language);
        if (found.isEmpty())
            continue;
        auto* own = new QTranslator(&app);
        if (!own->load(QString::fromLatin1(kCatalogue) + found,
                       QString::fromLatin1(kCatalogueDir))) {
            delete own;
            continue;
        }
        // Qt's own texts (Yes, No, OK, Cancel) from the system's Qt translations; a
        // machine without them keeps those buttons in English.
        auto* qt = new QTranslator(&app);
        if (qt->load(QStringLiteral("qtbase_") + language, qtTranslationsDir()))
            install(qt);
        else
            delete qt;
        install(own);
        return found;
    }
    return QString();
}

CSourceLanguage::CSourceLanguage()
{
    for (const QPointer<QTranslator>& translator : sInstalled)
        if (translator)
            QCoreApplication::removeTranslator(translator);
}

CSourceLanguage::~CSourceLanguage()
{
    for (const QPointer<QTranslator>& translator : sInstalled)
        if (translator)
            QCoreApplication::installTranslator(translator);
}
