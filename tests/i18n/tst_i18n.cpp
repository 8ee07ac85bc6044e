// Translations, accessibility and high-DPI screens, over the window and every dialog:
// every catalogue covers every source text; in English and in German no text is
// wider than its widget; Tab reaches every focusable widget in reading order and each
// has a name for screen readers. Registered twice: as is, and at QT_SCALE_FACTOR=2,
// where the window and the card images must also be drawn at twice the pixels.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "i18n/translations.h"
#include "tests/i18n/uiwalk.h"
#include "tests/profiledialogs/profiletestroot.h"
#include "tests/support/dialogfactory.h"

namespace {

// Every "context: source" pair of a catalogue.
QSet<QString> catalogueEntries(const QString& path)
{
    QSet<QString> entries;
    QFile file(path);
    // An unreadable file gives an empty set. For the updated copy, that makes every entry of the
    // original catalogue count as dropped.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
    QString context;
    // In a catalogue the name element of a context comes before its messages, so the last name
    // read belongs to each source that follows. A text that occurs twice in one context ends up as
    // one entry.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            entries.insert(context + ": \"" + xml.readElementText() + "\"");
    }
    return entries;
}

// English, or the German catalogue with Qt's own texts.
void useLanguage(const QString& language)
{
    // Qt asks the translator installed last first and falls back on older ones. A German one left
    // in place would still answer after a switch to English, so the old ones go before the new
    // language is set up.
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    // Cleared so that neither the caller's shell nor a row of languageFromEnvironment has a say:
    // LANGUAGE alone then picks the language, LANG being a C locale.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C.UTF-8");
    qputenv("LANGUAGE", language.toLatin1());
    // The expected result is the language installed, empty for English. A failed QCOMPARE here
    // marks the test as failed but leaves only this helper, and the caller carries on.
    QCOMPARE(installTranslations(*qApp), language == "en" ? QString() : language);
}

// The numbers come out in ascending order and once each, so a translation may reorder its
// arguments: "%1 of %2" and "%2: %1" both give %1, %2. The pattern "%%1" turns into "%3" when i is
// 3.
QStringList placeholders(const QString& text)
{
    QStringList found;
    for (int i = 1; i <= 9; ++i)
        if (text.contains(QStringLiteral("%%1").arg(i)))
            found << QStringLiteral("%%1").arg(i);
    return found;
}

// A doubled "&&" is a literal ampersand, so it is taken out before counting: "Save && &Close" has
// one mnemonic. Only the number is compared, which leaves a translation free to use another
// letter.
int mnemonics(QString text) { return text.remove(QStringLiteral("&&")).count(QLatin1Char('&')); }

// Every check of one shown window: texts that clip, and the Tab walk over each tab page.
QStringList windowProblems(QWidget* window)
{
    window->show();
    window->activateWindow();
    // The Tab walk starts from the application's focus widget, and there is none without an active
    // window. Further checks would only add follow-on errors, so this one is returned alone.
    if (!QTest::qWaitForWindowActive(window))
        return {"window not active"};
    QStringList problems = UiWalk::clippedTexts(window);
    auto* tabWidget = window->findChild<QTabWidget*>();
    // A window without tabs counts as one page: the loop then runs once, as page 0, and switches
    // nothing.
    const int pages = tabWidget ? tabWidget->count() : 1;
    for (int page = 0; page < pages; ++page) {
        if (tabWidget) {
            // Widgets on a page that is not current are hidden and skipped by the checks, so each
            // page has to be brought to the front before it is measured and walked.
            tabWidget->setCurrentIndex(page);
            problems << UiWalk::clippedTexts(window);
            // Gives every page's walk the same known start, whatever had the focus on the page
            // before.
            tabWidget->tabBar()->setFocus(Qt::TabFocusReason);
        }
        const QList<QWidget*> walk = UiWalk::tabWalk(window);
        if (walk.isEmpty())
            problems << QStringLiteral("page %1: no widget has the focus").arg(page);
        for (const QString& p : UiWalk::unreached(window, walk))
            problems << QStringLiteral("page %1: Tab never reaches %2").arg(page).arg(p);
        for (const QString& p : UiWalk::orderProblems(window, walk))
            problems << QStringLiteral("page %1: out of reading order: %2").arg(page).arg(p);
        // Names are compared within one page's walk only, so two fields on different pages may
        // share a name.
        for (const QString& p : UiWalk::nameProblems(walk))
            problems << QStringLiteral("page %1: %2").arg(page).arg(p);
    }
    // The whole window is measured once at the start and again for each page. With three pages, a
    // clipped label outside the tabs is found four times and reported once.
    problems.removeDuplicates();
    return problems;
}

}  // namespace

// The tests share the process environment and the application's translators, so each one sets its
// language before it builds a window. QtTest runs initTestCase once before the tests, and cleanup
// after each data row.
class TestI18n : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void catalogueCoversEverySource_data();
    void catalogueCoversEverySource();
    void languageFromEnvironment_data();
    void languageFromEnvironment();
    void mainWindow_data();
    void mainWindow();
    void dialogs_data();
    void dialogs();
    void crispAtTwiceThePixels();

private:
    // Lives as long as the test object, because HOME points to its configuration folder during all
    // the tests.
    ProfileTestRoot mRoot;
};

void TestI18n::initTestCase()
{
    // Done before any window exists, so that the code under test does not see the HOME or
    // KOR_DATABASE_PATH of whoever runs it.
    qputenv("HOME", mRoot.configDir().toLocal8Bit());
    qunsetenv("KOR_DATABASE_PATH");
    mRoot.touch("KORDefault.ppf");
    mRoot.touch("Office.ppf");
}

// Runs after a failed row too, so no German translator or odd LC_ALL reaches the next test.
void TestI18n::cleanup() { useLanguage("en"); }

void TestI18n::catalogueCoversEverySource_data()
{
    QTest::addColumn<QString>("catalogue");
    const QDir dir(NK_SOURCE_DIR "/translations", "*.ts");
    for (const QString& name : dir.entryList())
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    // The rows come from whatever the folder holds, so a missing German catalogue would otherwise
    // merely mean one row fewer.
    QVERIFY(dir.entryList().contains("nordkey-format_de.ts"));
}

void TestI18n::catalogueCoversEverySource()
{
    QFETCH(QString, catalogue);
    // lupdate on a copy: texts added to the sources since the catalogue was last updated
    // show up as unfinished entries.
    QTemporaryDir dir;
    const QString copy = dir.filePath("catalogue.ts");
    QVERIFY(QFile::copy(catalogue, copy));
    // QFile::copy takes over the permissions as well: from a read-only source tree the copy would
    // be read-only, and lupdate has to write to it.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.setWorkingDirectory(NK_SOURCE_DIR);
    // The arguments arrive as one string joined by '|', so a single argument can contain spaces.
    // Relative paths among them resolve against the working directory set above.
    lupdate.start(NK_LUPDATE, QString(NK_LUPDATE_ARGS).split('|') + QStringList{"-ts", copy});
    // False when lupdate cannot be started as well as when it takes over a minute. The exit code
    // means something only after this has passed.
    QVERIFY(lupdate.waitForFinished(60000));
    QCOMPARE(lupdate.exitCode(), 0);

    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString context, source;
    QStringList problems;
    int messages = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // Read before the text: readElementText moves the reader on to the end tag, where the
            // attributes are gone.
            const QString type = xml.attributes().value("type").toString();
            const QString german = xml.readElementText();
            ++messages;
            const QString where = context + ": \"" + source + "\"";
            // The first test that applies wins, so a message gives at most one problem, and an
            // unfinished one is not compared any further.
            if (type == "unfinished" || german.isEmpty())
                problems << where + " has no translation";
            else if (placeholders(german) != placeholders(source))
                problems << where + " loses or adds a %n argument";
            else if (mnemonics(german) != mnemonics(source))
                problems << where + " loses or adds a mnemonic";
        }
    }
    // A parse error also ends the loop, since atEnd() is then true, and the rest of the catalogue
    // would go unchecked. Child elements inside a text, such as plural forms, raise one too.
    QVERIFY(!xml.hasError());
    // A floor, so that a run that finds hardly any messages does not pass for having found no
    // problems.
    QVERIFY(messages > 150);
    // lupdate drops (-no-obsolete) what it cannot see, such as a tr() without a context:
    // such a text would lose its translation at the next update.
    const QSet<QString> kept = catalogueEntries(copy);
    for (const QString& entry : catalogueEntries(catalogue))
        if (!kept.contains(entry))
            problems << entry + " is no longer found in the sources by lupdate";
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestI18n::languageFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("installed");
    // A default QByteArray() is null and means that the variable is unset. An empty last column
    // means that no catalogue is installed and the texts stay English.
    QTest::newRow("LANGUAGE") << QByteArray("de") << QByteArray() << QByteArray("C") << "de";
    QTest::newRow("LANG with codeset")
        << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << "de";
    QTest::newRow("LC_ALL before LANG")
        << QByteArray() << QByteArray("de_AT.UTF-8@euro") << QByteArray("en_GB.UTF-8") << "de";
    // LANGUAGE is a list separated by colons: nothing is installed for "fr", so the next entry,
    // "de", is used.
    QTest::newRow("first language that has one")
        << QByteArray("fr:de") << QByteArray() << QByteArray() << "de";
    // English needs no catalogue but still counts as found: the search ends there and does not go
    // on to "de".
    QTest::newRow("English first") << QByteArray("en_US:de") << QByteArray() << QByteArray() << "";
    QTest::newRow("C locale") << QByteArray() << QByteArray("C") << QByteArray("de_DE") << "";
    QTest::newRow("no catalogue") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8")
                                  << "";
    // Both entries contain a slash and are passed over instead of becoming part of a file name, so
    // LANG decides: "de_CH.UTF-8" gives "de".
    QTest::newRow("not a language name")
        << QByteArray("../../de:x/de") << QByteArray() << QByteArray("de_CH.UTF-8") << "de";
    QTest::newRow("only odd names")
        << QByteArray("../de") << QByteArray() << QByteArray("/de") << "";
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "";
}

void TestI18n::languageFromEnvironment()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lang);
    QFETCH(QString, installed);
    // Has to come before the row's variables are set, because it writes LANG and LANGUAGE itself.
    // It also removes the translators of the row before.
    useLanguage("en");
    auto set = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("LANGUAGE", language);
    set("LC_ALL", lcAll);
    set("LANG", lang);
    QCOMPARE(installTranslations(*qApp), installed);
    const bool german = installed == "de";
    QCOMPARE(QCoreApplication::translate("MainWindow", "Wipe card"),
             QString(german ? "Karte löschen" : "Wipe card"));
    // Qt's own buttons come with it.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"),
             QString(german ? "&Ja" : "&Yes"));
}

void TestI18n::dialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("language");
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")})
        for (const QString& name : DialogFactory::names())
            QTest::newRow(qPrintable(name + " " + language)) << name << language;
}

void TestI18n::dialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QString, language);
    // tr() looks a text up at the moment it is called, so the translator has to be in place before
    // the dialog is built.
    useLanguage(language);
    // As the main window leaves the application for its dialogs.
    DialogFactory::applyWindowLook();
    // Declared ahead of the dialog and therefore destroyed after it, so the record outlasts any
    // use the dialog makes of it.
    KORPASSWDINFO record = newProfileRecord();
    std::unique_ptr<QDialog> window = DialogFactory::make(dialog, record);
    QVERIFY(window);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (qobject_cast<QMessageBox*>(window.get()))
        QSKIP("Qt 5's own message box lays its text out a pixel short of the text's height");
#endif
    const QStringList problems = windowProblems(window.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // On a 2x screen the whole dialog is drawn with twice the pixels.
    QCOMPARE(window->grab().size(), window->size() * qApp->devicePixelRatio());
}

void TestI18n::mainWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("de") << "de";
}

void TestI18n::mainWindow()
{
    QFETCH(QString, language);
    useLanguage(language);
    // No module under the test root: the window opens with an empty reader list. It sets
    // the style and the font itself, as in the program.
    MainWindow window;
    // family() returns the name that was asked for, not the font found for it, so this also holds
    // on a machine without Helvetica.
    QCOMPARE(window.findChild<QWidget*>("m_format")->font().family(), QStringLiteral("Helvetica"));
    if (language == "de")
        QCOMPARE(window.windowTitle(), QStringLiteral("Nordkey Format"));
    const QStringList problems = windowProblems(&window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestI18n::crispAtTwiceThePixels()
{
    if (qApp->devicePixelRatio() != 2)
        QSKIP("runs in the QT_SCALE_FACTOR=2 registration of this test");
    KORPASSWDINFO record = newProfileRecord();
    std::unique_ptr<QDialog> dialog = DialogFactory::make("setPin", record);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QCOMPARE(dialog->grab().size(), dialog->size() * 2);
    for (const char* image :
         {":/new/prefix1/resources//card.png", ":/new/prefix1/resources//cardunknown.png",
          ":/new/prefix1/resources//cardno.png", ":/new/prefix1/resources//NordkeyFormat.png"}) {
        // The size is in logical pixels. QIcon scales an image down but not up, so 64 at a ratio
        // of 2 gives 128 only if the resource has that many pixels.
        const QPixmap pixmap = QIcon(QString::fromLatin1(image)).pixmap(QSize(64, 64));
        QVERIFY2(pixmap.devicePixelRatio() == 2, image);
        QCOMPARE(pixmap.size(), QSize(128, 128));
    }
}

int main(int argc, char** argv)
{
    // Qt takes high-DPI settings into account only if they are made before the application object
    // exists, hence a main() of its own in place of QTEST_MAIN.
    enableHighDpiScaling();
    QApplication app(argc, argv);
    TestI18n test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_i18n.moc"
