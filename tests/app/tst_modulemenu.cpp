// File > "Card Module...": the default, p11-kit's modules and any file offered, the choice
// kept in the user's configuration and used by the window from its next start.
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/mainwindow.h"
#include "app/modulemenu.h"
#include "tests/support/dialogdriver.h"

namespace {

const QString kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

QAction* cardModuleEntry(MainWindow* window)
{
    for (QAction* action : window->findChild<QMenu*>("menu_File")->actions())
        if (action->text() == "Card Module...")
            return action;
    return nullptr;
}

// The window's stderr line about its module, started with these arguments.
QString startLine(const QString& home, const QStringList& arguments)
{
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("NORDKEY_ROOT", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("NORDKEY_MODULE");
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(NK_CLI_BINARY), arguments);
    if (!window.waitForStarted())
        return QString();
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains("Card ") && clock.elapsed() < 30000 &&
           window.state() == QProcess::Running) {
        window.waitForReadyRead(100);
        err += window.readAllStandardError();
    }
    window.terminate();
    window.waitForFinished(30000);
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith("Card "))
            return QString::fromLocal8Bit(line);
    return QString();
}

}  // namespace

class TestModuleMenu : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { delete mWindow; }
    void offersAndKeeps_data();
    void offersAndKeeps();
    void otherFile();
    void cancelKeepsTheChoice();
    void usedFromNextStart();

private:
    // Opens the entry; picks the item that starts with pick. What the dialog offered and
    // had selected at first come back.
    void choose(const QString& pick, QStringList* offered = nullptr, QString* selected = nullptr,
                const QString& file = QString());

    QTemporaryDir mRoot;
    MainWindow* mWindow = nullptr;
};

void TestModuleMenu::initTestCase()
{
    QVERIFY(mRoot.isValid());
    qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
    qputenv("HOME", QFile::encodeName(mRoot.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("KOR_DATABASE_PATH");
    mWindow = new MainWindow;
    mWindow->show();
    QVERIFY(cardModuleEntry(mWindow));
    QVERIFY(cardModuleEntry(mWindow)->isEnabled());
}

void TestModuleMenu::choose(const QString& pick, QStringList* offered, QString* selected,
                            const QString& file)
{
    DialogDriver driver;
    driver.onDialog("cardModule", [&](QDialog* d) {
        auto* dialog = qobject_cast<QInputDialog*>(d);
        if (offered)
            *offered = dialog->comboBoxItems();
        if (selected)
            *selected = dialog->textValue();
        if (pick.isEmpty()) {
            dialog->reject();
            return;
        }
        for (const QString& item : dialog->comboBoxItems())
            if (item.startsWith(pick)) {
                dialog->setTextValue(item);
                break;
            }
        dialog->accept();
    });
    if (!file.isEmpty())
        driver.onDialog("cardModuleFile", [&](QDialog* d) {
            // The path typed into the file name, as a user does: selectFile() leaves that
            // field empty once it has the focus, and Open would then find no file.
            DialogDriver::setText(d, "fileNameEdit", file);
            // As the user's Open button does.
            QMetaObject::invokeMethod(d, "accept");
        });
    if (!pick.isEmpty())
        driver.onMessageBox(QMessageBox::Ok);
    cardModuleEntry(mWindow)->trigger();
    QVERIFY2(driver.failures().isEmpty(), qPrintable(driver.failures().join('\n')));
    QCOMPARE(driver.pending(), 0);
    if (!pick.isEmpty())
        QCOMPARE(driver.messages(), QStringList{"The card module is used from the next start."});
}

void TestModuleMenu::offersAndKeeps_data()
{
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("kept");
    QTest::newRow("a p11-kit module, by its name") << "softhsm2 ("
                                                   << "softhsm2";
    QTest::newRow("the default") << "Card maker's module (default)" << QString();
}

void TestModuleMenu::offersAndKeeps()
{
    QFETCH(QString, pick);
    QFETCH(QString, kept);
    QStringList offered;
    choose(pick, &offered);
    QCOMPARE(offered.first(), QString("Card maker's module (default)"));
    QCOMPARE(offered.last(), QString("Other file..."));
    QVERIFY(offered.contains("softhsm2 (/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so)"));
    QCOMPARE(configuredModule(), kept);
    // Kept in the user's configuration file, read afresh.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "nordkey-format",
                       "nordkey-format");
    QVERIFY2(settings.fileName().startsWith(mRoot.path()), qPrintable(settings.fileName()));
    QCOMPARE(settings.value("cardModule").toString(), kept);
    // Offered selected the next time.
    QString selected;
    choose(QString(), nullptr, &selected);
    QVERIFY2(selected.startsWith(pick), qPrintable(selected));
}

void TestModuleMenu::otherFile()
{
    choose("Other file...", nullptr, nullptr, kSoftHsm);
    QCOMPARE(configuredModule(), kSoftHsm);
    // The file is offered (and selected) the next time.
    QStringList offered;
    QString selected;
    choose(QString(), &offered, &selected);
    QCOMPARE(selected, kSoftHsm);
    QCOMPARE(offered.at(offered.size() - 2), kSoftHsm);
}

void TestModuleMenu::cancelKeepsTheChoice()
{
    QVERIFY(setConfiguredModule("softhsm2"));
    choose(QString());
    QCOMPARE(configuredModule(), QString("softhsm2"));
}

void TestModuleMenu::usedFromNextStart()
{
    QVERIFY(setConfiguredModule("/nowhere/libconfigured.so"));
    QVERIFY2(startLine(mRoot.path(), {})
                 .startsWith("Card module /nowhere/libconfigured.so cannot be used: "),
             "the configured module was not tried");
    // The option still wins.
    QVERIFY(startLine(mRoot.path(), {"--module", "/nowhere/libgiven.so"})
                .startsWith("Card module /nowhere/libgiven.so cannot be used: "));
    // Back to the default: the maker's module at its fixed path, as before.
    QVERIFY(setConfiguredModule(QString()));
    QCOMPARE(startLine(mRoot.path(), {}), "Card maker's module not found: " + mRoot.path() +
                                              "/usr/lib/x64-velmora/libKORP11.so");
}

QTEST_MAIN(TestModuleMenu)
#include "tst_modulemenu.moc"
