// The longest time the GUI thread goes without running its event loop (a 5 ms
// heartbeat on it) while the window personalizes a card, changes its label and its
// settings and wipes it, with the lab's latency at 20 ms per call. Prints each.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include "app/mainwindow.h"
#include "bench/support/heartbeat.h"
#include "tests/support/storedpinprofile.h"
#include "bench/support/waitfor.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "ui_mainwindow.h"

// Calls the window's slots directly, so a timed run starts in the operation itself and not in a
// simulated click.
struct MainWindowProbe {
    static Ui::MainWindow* ui(MainWindow* w) { return w->ui; }
    static void format(MainWindow* w) { w->on_m_format_clicked(); }
    static void wipe(MainWindow* w) { w->OnWipeCard(); }
    static void changeLabel(MainWindow* w) { w->OnChangeL(); }
    static void modifySettings(MainWindow* w) { w->OnMenuModAdmin(); }
    static std::shared_ptr<CCard> card(MainWindow* w) { return w->currentCard(); }
};

namespace {

const char* const kReader = "Bench Reader";

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is picked when QApplication is constructed, so this must come before it;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    if (!lab.plug(kReader) || lab.insert(kReader).isEmpty()) {
        std::fprintf(stderr, "the card lab could not be set up\n");
        return 1;
    }
    passwdDB().writeProfile("bench.ppf", storedPinProfile("Bench"));

    MainWindow window;
    Ui::MainWindow* ui = MainWindowProbe::ui(&window);
    // The first item added to an empty combo box becomes the current one, so bench.ppf is selected
    // without a further call.
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("bench.ppf");
    window.show();
    if (!waitFor(
            [&] {
                // item() returns null for a cell that was never set, so the pointer is tested
                // before its text.
                QTableWidgetItem* serial = ui->tableWidget->item(4, 1);
                return MainWindowProbe::card(&window) && serial && !serial->text().isEmpty();
            },
            10000)) {
        std::fprintf(stderr, "the window did not see the card\n");
        return 1;
    }

    // One measured step: answers registers the expected dialogs with a fresh driver, run then
    // starts the step, and worst keeps the largest stall over the runs.
    struct Operation {
        const char* name;
        std::function<void(DialogDriver&)> answers;
        std::function<void()> run;
        double worst = 0;
    };
    // The order matters: one card serves the whole bench, so the wipe comes last and the next
    // run's personalization starts from a wiped card.
    Operation operations[] = {
        {"personalization", [](DialogDriver& d) { d.onMessageBox(); },
         [&] { MainWindowProbe::format(&window); }},
        {"label change",
         [&](DialogDriver& d) {
             lab.askpassAnswer("Abcd1234");
             d.onDialog("setLabel", [](QDialog* dlg) {
                 DialogDriver::setText(dlg, "lineEdit", "Relabelled");
                 DialogDriver::click(dlg, "m_ok");
             });
         },
         [&] { MainWindowProbe::changeLabel(&window); }},
        {"card settings",
         [&](DialogDriver& d) {
             lab.askpassAnswer("Wxyz9876");
             d.onDialog("modifyAdmin", [](QDialog* dlg) {
                 dlg->findChild<QCheckBox*>("m_exp")->setChecked(true);
                 DialogDriver::setText(dlg, "DaysEdit", "45");
                 DialogDriver::click(dlg, "m_ok");
             });
         },
         [&] { MainWindowProbe::modifySettings(&window); }},
        {"wipe", [](DialogDriver& d) { d.onMessageBox(QMessageBox::Yes); },
         [&] { MainWindowProbe::wipe(&window); }},
    };

    // atoi gives 0 for text that is no number, and max lifts it to 1; no argument means 3 runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("longest GUI-thread stall, lab latency 20 ms per call, %d runs\n", runs);
    lab.latency(kReader, 20);
    for (int run = 0; run < runs; ++run) {
        for (Operation& op : operations) {
            DialogDriver driver;
            // The handlers must be in place before run, since the operation may open a dialog
            // before it returns.
            op.answers(driver);
            CHeartbeat heartbeat;
            heartbeat.start();
            op.run();
            heartbeat.stop();
            const double stall = heartbeat.longestStallMs();
            op.worst = std::max(op.worst, stall);
            // A handler left over or a dialog nobody expected marks the line, but the stall still
            // counts toward worst.
            const bool ok = driver.unexpected().isEmpty() && driver.pending() == 0;
            std::printf("run %d: %-16s %6.1f ms%s\n", run + 1, op.name, stall,
                        ok ? "" : " (dialogs not as expected)");
        }
    }
    // One 20 ms card call on the GUI thread would fit the goal; two in a row (40 ms) would not.
    for (const Operation& op : operations)
        std::printf("worst %-16s %6.1f ms (goal: at most 30 ms)\n", op.name, op.worst);
    // _exit skips the stdio flush that exit does, so buffered figures would be lost without this,
    // for instance when the output goes to a pipe.
    std::fflush(stdout);
    // The listener thread is still running: leave as the tool does.
    ::_exit(0);
}
