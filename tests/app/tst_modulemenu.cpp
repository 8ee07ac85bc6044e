// File > "Card Module...": the default, p11-kit's modules that may hold cards and any file
// offered, the choice kept in the user's configuration and used at once: the readers of the
// new module listed, the first one shown, the menus as that module allows; kept for the
// next start too.
#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <pthread.h>

#include "app/mainwindow.h"
#include "app/modulemenu.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/listenerstop.h"
#include "tests/support/softhsmtokens.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "token/modulechoice.h"

namespace {

const QString kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
const QString kLabReader = "Module Menu Reader";
const QString kLabSerial = "NKMENU0001";

QAction* entry(MainWindow* window, const QString& text)
{
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

QString cell(MainWindow* window, int row)
{
    const QTableWidgetItem* item = window->findChild<QTableWidget*>("tableWidget")->item(row, 1);
    return item ? item->text() : QString();
}

// The reader names the list shows, in its order.
QStringList readers(MainWindow* window)
{
    QAbstractItemModel* model = window->findChild<QListView*>("listView")->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data(Qt::ToolTipRole).toString();
    return names;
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
    // The listener stops before the window goes: it may still be calling the module.
    void cleanupTestCase()
    {
        stopListener();
        delete mWindow;
    }
    void offersAndKeeps_data();
    void offersAndKeeps();
    void trustModuleLeftOut();
    void usedAtOnce();
    void otherFile();
    void unusableFile();
    void cancelKeepsTheChoice();
    void keptForTheNextStart();

private:
    // Opens the entry; picks the item that starts with pick (none: cancels). What the dialog
    // offered and had selected at first come back; the message boxes shown are answered Ok.
    QStringList choose(const QString& pick, QStringList* offered = nullptr,
                       QString* selected = nullptr, const QString& file = QString());
    // The window shows the lab's reader and card, with the maker's module's entries.
    void showsTheLab();
    // The window shows SoftHSM's free slot as the current reader.
    void showsSoftHsm();

    QTemporaryDir mHome;
    MainWindow* mWindow = nullptr;
};

void TestModuleMenu::initTestCase()
{
    CLabFixture& lab = CLabFixture::instance();
    QVERIFY(mHome.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("KOR_DATABASE_PATH");
    QVERIFY(useOwnSoftHsmTokens(mHome.path()));
    QVERIFY(lab.plug(kLabReader));
    QVERIFY(!lab.insert(kLabReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234",
                                     "--serial", kLabSerial})
                 .isEmpty());
    mWindow = new MainWindow;
    mWindow->show();
    QVERIFY(entry(mWindow, "Card Module..."));
    QVERIFY(entry(mWindow, "Card Module...")->isEnabled());
    showsTheLab();
}

QStringList TestModuleMenu::choose(const QString& pick, QStringList* offered, QString* selected,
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
            // Typed into the file name, as a user does.
            DialogDriver::setText(d, "fileNameEdit", file);
            QMetaObject::invokeMethod(d, "accept");
        });
    entry(mWindow, "Card Module...")->trigger();
    [&] { QCOMPARE(driver.pending(), 0); }();
    return driver.messages();
}

void TestModuleMenu::showsTheLab()
{
    QTRY_COMPARE_WITH_TIMEOUT(readers(mWindow), QStringList{kLabReader}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(mWindow, 4).trimmed(), kLabSerial, 20000);
    QVERIFY(!CPkcs11::LoadedStandardOnly());
    // The maker's module serves every entry; a personalized card enables them.
    QTRY_VERIFY_WITH_TIMEOUT(entry(mWindow, "Change Label")->isEnabled(), 10000);
    QCOMPARE(entry(mWindow, "Change Label")->toolTip(), QString("Change Label"));
    QVERIFY(entry(mWindow, "Manage...")->isEnabled());
    QVERIFY(mWindow->findChild<QMenu*>("menu_Card")->isEnabled());
}

void TestModuleMenu::showsSoftHsm()
{
    QTRY_VERIFY_WITH_TIMEOUT(!readers(mWindow).isEmpty() &&
                                 readers(mWindow).constFirst().startsWith("SoftHSM slot ID"),
                             20000);
    QVERIFY2(!readers(mWindow).contains(kLabReader), qPrintable(readers(mWindow).join(" | ")));
    // The first reader is shown as a click shows it.
    QTRY_COMPARE_WITH_TIMEOUT(cell(mWindow, 0), QString("SoftHSM project SoftHSM v2"), 20000);
    QVERIFY(mWindow->findChild<QMenu*>("menu_Card")->isEnabled());
    QVERIFY(CPkcs11::LoadedStandardOnly());
    QVERIFY(!entry(mWindow, "Change Label")->isEnabled());
    QVERIFY(entry(mWindow, "Change Label")->toolTip().startsWith("Standard Cryptoki"));
    QVERIFY(!entry(mWindow, "Manage...")->isEnabled());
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
    QCOMPARE(choose(pick, &offered), QStringList());
    QCOMPARE(offered.first(), QString("Card maker's module (default)"));
    QCOMPARE(offered.last(), QString("Other file..."));
    QVERIFY(offered.contains("softhsm2 (/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so)"));
    QCOMPARE(configuredModule(), kept);
    // Kept in the user's configuration file, read afresh.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "nordkey-format",
                       "nordkey-format");
    QVERIFY2(settings.fileName().startsWith(mHome.path()), qPrintable(settings.fileName()));
    QCOMPARE(settings.value("cardModule").toString(), kept);
    // Offered selected the next time.
    QString selected;
    choose(QString(), nullptr, &selected);
    QVERIFY2(selected.startsWith(pick), qPrintable(selected));
}

void TestModuleMenu::trustModuleLeftOut()
{
    bool registered = false;
    for (const NkModules::CRegistered& module : NkModules::Registered())
        registered = registered || (module.name == "p11-kit-trust" && module.trustPolicy);
    if (!registered)
        QSKIP("p11-kit's trust module is not registered here (Debian's p11-kit-modules)");
    QStringList offered;
    choose(QString(), &offered);
    QVERIFY2(offered.filter("p11-kit-trust").isEmpty(), qPrintable(offered.join(" | ")));
    QVERIFY(offered.contains("softhsm2 (/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so)"));
}

void TestModuleMenu::usedAtOnce()
{
    QCOMPARE(choose("softhsm2 ("), QStringList());
    showsSoftHsm();
    // And back: the lab's reader again, with every entry the maker's module serves.
    QCOMPARE(choose("Card maker's module (default)"), QStringList());
    showsTheLab();
}

void TestModuleMenu::otherFile()
{
    QCOMPARE(choose("Other file...", nullptr, nullptr, kSoftHsm), QStringList());
    QCOMPARE(configuredModule(), kSoftHsm);
    showsSoftHsm();
    // The file is offered (and selected) the next time.
    QStringList offered;
    QString selected;
    choose(QString(), &offered, &selected);
    QCOMPARE(selected, kSoftHsm);
    QCOMPARE(offered.at(offered.size() - 2), kSoftHsm);
    QCOMPARE(choose("Card maker's module (default)"), QStringList());
    showsTheLab();
}

void TestModuleMenu::unusableFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("libnotamodule.so");
    QFile notAModule(file);
    QVERIFY(notAModule.open(QIODevice::WriteOnly) && notAModule.write("no ELF\n") == 7);
    notAModule.close();
    const QStringList messages = choose("Other file...", nullptr, nullptr, file);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.constFirst().startsWith("Card module " + file + " cannot be used: "),
             qPrintable(messages.constFirst()));
    QTRY_COMPARE_WITH_TIMEOUT(readers(mWindow), QStringList(), 10000);
    auto* hint = mWindow->findChild<QLabel*>("moduleMissingHint");
    QVERIFY(hint);
    QVERIFY2(hint->text().startsWith("Card module " + file), qPrintable(hint->text()));
    QCOMPARE(cell(mWindow, 0), QString("No card is inserted"));
    QVERIFY(!mWindow->findChild<QMenu*>("menu_Card")->isEnabled());
    // The window goes on to a module that works.
    QCOMPARE(choose("Card maker's module (default)"), QStringList());
    showsTheLab();
    QCOMPARE(mWindow->findChildren<QLabel*>("moduleMissingHint").size(), 0);
}

void TestModuleMenu::cancelKeepsTheChoice()
{
    QVERIFY(setConfiguredModule("softhsm2"));
    choose(QString());
    QCOMPARE(configuredModule(), QString("softhsm2"));
    showsTheLab();  // nothing was chosen: nothing changes
}

void TestModuleMenu::keptForTheNextStart()
{
    QVERIFY(setConfiguredModule("/nowhere/libconfigured.so"));
    QVERIFY2(startLine(mHome.path(), {})
                 .startsWith("Card module /nowhere/libconfigured.so cannot be used: "),
             "the configured module was not tried");
    // The option still wins.
    QVERIFY(startLine(mHome.path(), {"--module", "/nowhere/libgiven.so"})
                .startsWith("Card module /nowhere/libgiven.so cannot be used: "));
    // Back to the default: the maker's module at its fixed path.
    QVERIFY(setConfiguredModule(QString()));
    QCOMPARE(startLine(mHome.path(), {}), "Card maker's module not found: " + mHome.path() +
                                              "/usr/lib/x64-velmora/libKORP11.so");
}

QTEST_MAIN(TestModuleMenu)
#include "tst_modulemenu.moc"
