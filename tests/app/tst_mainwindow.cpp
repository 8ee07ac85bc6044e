// The window frame: form, menus, card table, About box and leaving the program.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

#include "app/formatparams.h"
#include "app/mainwindow.h"
#include "app/modulemenu.h"
#include "tests/support/dialogdriver.h"

namespace {

QStringList entries(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return out;
}

// WCAG's relative luminance of an sRGB colour.
double luminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// WCAG's contrast ratio, 1 to 21.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The combo box's list opened and its current item drawn as the screen shows it: its
// background and its text, with their contrast. Empty when the list did not open.
QString currentItemColours(QComboBox* combo, double* ratio)
{
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    if (!QTest::qWaitForWindowExposed(view->window()))
        return QString();
    // Inside the item's frame, which is no text.
    const QRect item = view->visualRect(view->currentIndex()).adjusted(3, 3, -3, -3);
    const QImage image =
        view->viewport()->grab(item).toImage().convertToFormat(QImage::Format_RGB32);
    combo->hidePopup();
    // The background beside the text, on its line (a style may shade the item from top to
    // bottom); the text, of all pixels the one that stands out most from it.
    const QRgb background = image.pixel(1, image.height() / 2);
    QRgb text = background;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrast(image.pixel(x, y), background) > contrast(text, background))
                text = image.pixel(x, y);
    *ratio = contrast(text, background);
    return QStringLiteral("%1 on %2: %3:1")
        .arg(QColor(text).name(), QColor(background).name())
        .arg(*ratio, 0, 'f', 1);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void frame();
    void menus();
    void cardTable();
    void aboutBox();
    void moduleMissing();
    void openListsReadable_data();
    void openListsReadable();
    void leaving_data();
    void leaving();
    void readOnlyProfiles();

private:
    QTemporaryDir mRoot;
    MainWindow* mWindow = nullptr;
};

void TestMainWindow::initTestCase()
{
    // An empty root (no module, no profiles) and a home of its own.
    qputenv("NORDKEY_ROOT", mRoot.path().toLocal8Bit());
    qputenv("HOME", mRoot.path().toLocal8Bit());
    qunsetenv("KOR_DATABASE_PATH");
    QElapsedTimer timer;
    timer.start();
    mWindow = new MainWindow;
    // Construction waits for the listener to register the readers present.
    QVERIFY(timer.elapsed() >= 4000);
    mWindow->show();
}

void TestMainWindow::cleanupTestCase() { delete mWindow; }

void TestMainWindow::frame()
{
    QCOMPARE(mWindow->windowTitle(), QStringLiteral("Nordkey Format"));
    QCOMPARE(mWindow->size(), QSize(509, 365));
    QCOMPARE(mWindow->minimumSize(), QSize(509, 365));
    QCOMPARE(mWindow->maximumSize(), QSize(509, 365));

    struct Expected {
        const char* name;
        QRect geometry;
        QString text;
    };
    const Expected widgets[] = {
        {"listView", {0, 0, 101, 291}, {}},
        {"line", {100, 0, 20, 291}, {}},
        {"groupBox", {120, 20, 371, 211}, "Card Info"},
        {"tableWidget", {130, 60, 351, 151}, {}},
        {"label", {120, 250, 61, 16}, "Profiles:"},
        {"m_comboBox", {190, 250, 181, 22}, {}},
        {"m_format", {420, 250, 75, 23}, "Format"},
        {"pushButton", {420, 280, 75, 23}, "Close"},
        {"progressBar", {120, 280, 291, 23}, {}},
        {"listWidget", {270, 0, 41, 21}, {}},
    };
    for (const Expected& e : widgets) {
        auto* w = mWindow->findChild<QWidget*>(e.name);
        QVERIFY2(w, e.name);
        QCOMPARE(w->geometry(), e.geometry);
        if (auto* b = qobject_cast<QPushButton*>(w))
            QCOMPARE(b->text(), e.text);
        if (auto* l = qobject_cast<QLabel*>(w))
            QCOMPARE(l->text(), e.text);
        if (auto* g = qobject_cast<QGroupBox*>(w))
            QCOMPARE(g->title(), e.text);
    }
    auto* list = mWindow->findChild<QListView*>("listView");
    QCOMPARE(list->viewMode(), QListView::IconMode);
    QCOMPARE(list->iconSize(), QSize(64, 64));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(mWindow->findChild<QListWidget*>("listWidget")->isHidden());
    auto* progress = mWindow->findChild<QProgressBar*>("progressBar");
    QVERIFY(progress->isHidden());
    QVERIFY(!progress->isEnabled());
    QCOMPARE(QApplication::font().family(), QStringLiteral("Helvetica"));
    QCOMPARE(QApplication::font().pointSize(), 9);
}

void TestMainWindow::menus()
{
    auto* file = mWindow->findChild<QMenu*>("menu_File");
    auto* card = mWindow->findChild<QMenu*>("menu_Card");
    auto* pin = mWindow->findChild<QMenu*>("menu_PIN");
    auto* help = mWindow->findChild<QMenu*>("menu_Help");
    QVERIFY(file && card && pin && help);
    // The separators at position 0 come from the form; entries are addressed by position.
    QCOMPARE(entries(file), (QStringList{"|", "Modify Admin settings...", "Manage Profiles...",
                                         "Card Module...", "Inventory...", "|", "Exit"}));
    QCOMPARE(entries(card), (QStringList{"|", "Change Label", "Format", "Wipe card",
                                         "Keys and Certificates...", "Card Record..."}));
    QCOMPARE(entries(pin), (QStringList{"Manage...", "Unblock User PIN..."}));
    QCOMPARE(entries(help), QStringList{"About..."});
    for (QMenu* menu : {file, card, pin, help}) {
        QVERIFY(menu->styleSheet().contains("QMenu::item:selected { background-color: #4d6984; }"));
        for (QAction* action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(mWindow->menuBar()->actions().size(), 4);
    QCOMPARE(file->title(), QStringLiteral("&File"));
}

void TestMainWindow::cardTable()
{
    auto* table = mWindow->findChild<QTableWidget*>("tableWidget");
    QCOMPARE(table->rowCount(), 8);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->columnWidth(0), 155);
    QCOMPARE(table->columnWidth(1), 192);
    const QStringList labels{"Card name",         "Card label",        "Card state",
                             "OS version",        "Serial number",     "Total memory",
                             "Total Free memory", "Biometrics enabled"};
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(table->rowHeight(row), 18);
        QCOMPARE(table->item(row, 0)->text(), labels[row]);
        QCOMPARE(table->item(row, 0)->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        // No reader: nothing in column 1.
        QVERIFY(!table->item(row, 1) || table->item(row, 1)->text().isEmpty());
    }
}

void TestMainWindow::aboutBox()
{
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    auto* help = mWindow->findChild<QMenu*>("menu_Help");
    help->actions().at(0)->trigger();
    QCOMPARE(driver.messages(), QStringList{"Format Version 6.30\n\nVelmora Card Systems\n"
                                            "Released under the MIT licence."});
    QCOMPARE(driver.unexpected(), QStringList());
}

void TestMainWindow::moduleMissing()
{
    // The root holds no module: the empty reader list says so, and the frame stays as it is
    // (frame() and menus() check size, layout and menus in this same state).
    auto* view = mWindow->findChild<QListView*>("listView");
    QCOMPARE(view->model()->rowCount(), 0);
    auto* hint = view->viewport()->findChild<QLabel*>("moduleMissingHint");
    QVERIFY(hint);
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("Card maker's module not found"));
    QCOMPARE(hint->toolTip(), mRoot.path() + "/usr/lib/x64-velmora/libKORP11.so");
    QCOMPARE(hint->geometry(), view->viewport()->rect());
}

// The current item of every combo box's open list, in the window and in the dialogs it
// opens, reads as well as the minimum for body text (WCAG AA: 4.5:1).
void TestMainWindow::openListsReadable_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("profile chooser") << "window";
    QTest::newRow("card module") << "cardModule";
    QTest::newRow("profile editor") << "formatParams";
}

void TestMainWindow::openListsReadable()
{
    QFETCH(QString, where);
    QComboBox* combo = nullptr;
    std::unique_ptr<QDialog> dialog;
    if (where == "window") {
        combo = mWindow->findChild<QComboBox*>("m_comboBox");
        combo->clear();
        combo->addItems({"KorDefault.ppf", "Office.ppf", "Stored.ppf"});
        combo->setCurrentIndex(1);
    } else {
        if (where == "cardModule") {
            QStringList values;
            dialog = cardModuleDialog(mWindow, &values);
        } else {
            dialog = std::make_unique<formatParams>(mWindow, std::string());
        }
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        combo = dialog->findChild<QComboBox*>();
    }
    QVERIFY(combo && combo->count() > 1);
    double ratio = 0;
    const QString colours = currentItemColours(combo, &ratio);
    QVERIFY2(!colours.isEmpty(), "the list did not open");
    QVERIFY2(ratio >= 4.5, qPrintable(colours));
    qInfo("%s: %s", qPrintable(where), qPrintable(colours));
    if (where == "window")
        combo->clear();
}

void TestMainWindow::leaving_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "close";
    QTest::newRow("File, Exit") << "exit";
}

void TestMainWindow::leaving()
{
    QFETCH(QString, how);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--leave", how});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The destructor never runs: the child prints a line from it if it does.
    QVERIFY(!child.readAllStandardOutput().contains("destroyed"));
}

// Each case in its own process and home: the configuration store decides once per process.
void TestMainWindow::readOnlyProfiles()
{
    struct Case {
        const char* name;
        const char* userFile;     // content of HOME/.kor/NordkeyClientDB.xml, or null
        const char* machineFile;  // content of <root>/etc/Velmora/NordkeyClientDB.xml, or null
        bool homeUsable;
        bool offered;
    };
    const char* decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
    const QString one = QString(decl) + "<Nordkey><readOnlyProfiles>1</readOnlyProfiles></Nordkey>";
    const QString zero =
        QString(decl) + "<Nordkey><readOnlyProfiles>0</readOnlyProfiles></Nordkey>";
    const QString empty = QString(decl) + "<Nordkey></Nordkey>";
    const std::vector<std::pair<Case, QString>> cases = {
        {{"stored nowhere", nullptr, nullptr, true, true}, {}},
        {{"user value 1", "1", nullptr, true, false}, one},
        {{"user value 0", "0", nullptr, true, true}, zero},
        {{"machine-wide 1 behind an empty user file", "machine", nullptr, true, false}, empty},
        {{"user file cannot be created", nullptr, nullptr, false, false}, {}},
    };
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const auto& c : cases) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        const QString base = dirs.back()->path();
        QDir().mkpath(base + "/root/etc/Velmora");
        QDir().mkpath(base + "/home/.kor");
        if (c.first.userFile) {
            QFile f(base + "/home/.kor/NordkeyClientDB.xml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(c.second.toUtf8());
        }
        if (c.first.userFile && QByteArray(c.first.userFile) == "machine") {
            QFile f(base + "/root/etc/Velmora/NordkeyClientDB.xml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(one.toUtf8());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KOR_DATABASE_PATH");
        env.insert("NORDKEY_ROOT", base + "/root");
        if (c.first.homeUsable) {
            env.insert("HOME", base + "/home");
        } else {
            // A plain file where the home should be: nothing can be created under it.
            QFile f(base + "/notadir");
            QVERIFY(f.open(QIODevice::WriteOnly));
            env.insert("HOME", base + "/notadir");
        }
        children.push_back(std::make_unique<QProcess>());
        children.back()->setProcessEnvironment(env);
        children.back()->start(QCoreApplication::applicationFilePath(), {"--file-menu"});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        QProcess& child = *children[i];
        QVERIFY(child.waitForFinished(60000));
        const QString menu = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        const QString expected = cases[i].first.offered
                                     ? "|,Modify Admin settings...,Manage Profiles...,Card "
                                       "Module...,Inventory...,|,Exit"
                                     : "|,Modify Admin settings...,Card Module...,Inventory...,|,"
                                       "Exit";
        QVERIFY2(menu == expected, qPrintable(QString(cases[i].first.name) + ": " + menu));
    }
}

// Child side of `readOnlyProfiles`: print the File menu.
static int fileMenuChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    MainWindow window;
    printf("%s\n", qPrintable(entries(window.findChild<QMenu*>("menu_File")).join(',')));
    fflush(stdout);
    _exit(0);
}

// Child side of `leaving`: start the window, leave it one way or the other.
static int leaveChild(int argc, char** argv, const QString& how)
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    qputenv("HOME", root.path().toLocal8Bit());
    MainWindow window;
    QObject::connect(&window, &QObject::destroyed, [] { printf("destroyed\n"); });
    window.show();
    QTimer::singleShot(0, &window, [&window, how] {
        if (how == "close")
            window.findChild<QPushButton*>("pushButton")->click();
        else
            window.findChild<QMenu*>("menu_File")->actions().last()->trigger();
    });
    app.exec();
    return 3;  // reached only when leaving did not end the process
}

int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArray(argv[1]) == "--file-menu")
        return fileMenuChild(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--leave")
        return leaveChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
