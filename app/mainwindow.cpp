#include "app/mainwindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QLibrary>
#include <QMessageBox>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidgetItem>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "app/creaderitem.h"
#include "app/holdercompletion.h"
#include "app/profilechooser.h"
#include "app/stopsignals.h"
#include "config/ckordbmanager.h"
#include "operations/inventoryrecorder.h"
#include "operations/revocation.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

namespace {

const char* const kMenuStyle = "QMenu { background-color:rgb(239, 235, 231); color:rgb(0,0,0); "
                               "selection-color:rgb(239, 235, 231); font-size:9pt} \n"
                               "QMenu::item:selected { background-color: #4d6984; }";
// The open list of every combo box in the window and its dialogs, in the menus' colours:
// under the window's plain background rule Qt 6's style draws the current item white on
// light grey.
const char* const kListStyle = "\nQComboBox::item { selection-background-color: #4d6984; "
                               "selection-color: rgb(239, 235, 231); }";

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // Members are initialised in the class; the profile store is constructed before the form.
    // The images live in nk_app, a static library: without this reference the linker
    // would drop them from the program.
    Q_INIT_RESOURCE(resources);
    // The application font comes first: Qt 5 passes a later application font on
    // to no widget under the window's style sheet, which would keep the platform's font.
    QApplication::setFont(QFont("Helvetica", 9));
    // The form, with its by-name slots.
    ui->setupUi(this);
    // The holders the field offers are read while the listener registers the readers.
    mInventory.reset(new CInventoryRecorder(CInventoryLocation::resolve(QString())));
    // The certificates of an active card that Wipe card or Format erases are revoked through
    // the settings file's revoke command; without one they stay pending, which is said.
    const QString revokeCommand = CRevoker::configuredCommand();
    if (!revokeCommand.isEmpty())
        mInventory->setRevoker(CRevoker::command(revokeCommand));
    mHolderCompletion = new CHolderCompletion(ui->m_holder, *mInventory);

    // Style, size and texts.
    if (QStyle* style = QStyleFactory::create("cleanlooks"))
        QApplication::setStyle(style);
    setFixedSize(509, 365);
    setWindowTitle(tr("Nordkey Format"));
    // The form's rule has no selector; Qt reads such a sheet as "* { ... }", which must be
    // written out once another rule follows it.
    setStyleSheet(QStringLiteral("* { %1 }").arg(styleSheet()) + QLatin1String(kListStyle));
    ui->label->setText(tr("Profiles:"));
    ui->pushButton->setText(tr("Close"));
    ui->m_format->setText(tr("Format"));
    ui->groupBox->setTitle(tr("Card Info"));
    ui->holderLabel->setText(tr("Holder:"));
    ui->m_holder->setPlaceholderText(tr("optional"));
    // From the resources, so that the icon shows wherever the program is started.
    setWindowIcon(QIcon(QStringLiteral(":/new/prefix1/resources/NordkeyFormat.png")));

    // The reader registry and the event timer.
    startReaderRegistry();
    // Let the listener register the readers present at start-up.
    QThread::sleep(4);

    // Whether profile management is withdrawn. A refused read gives all ones, so a
    // user file that cannot be created withdraws it too.
    {
        CKorDbManager manager(KOR_REG_DEFAULT, std::wstring());
        mReadOnlyProfiles = manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, "") != 0;
    }

    buildMenus();
    // The reader list needs the menus: it enables and disables their card entries.
    fillReaderList();
    keepStandardModuleLimits();
    // The form's spare list is not used.
    ui->listWidget->hide();
    prepareCardTable();
    refreshProfileChooser(ui->m_comboBox, mProfileStore);
    // The progress bar shows only while an operation runs.
    showProgressBar(false);
}

MainWindow::~MainWindow()
{
    // Its read of the holders, if under way, ends before the inventory goes.
    delete mHolderCompletion;
    // A module that never ends its C_Initialize keeps its waiter: left to the process's end.
    if (mModuleWaiter.joinable())
        mModuleWaiter.detach();
    // The listener and the Cryptoki module end with the process.
    for (auto& entry : mReaderItems)
        delete entry.second;
    mReaderItems.clear();
    delete ui;
}

void MainWindow::buildMenus()
{
    mModifyAdminAction =
        ui->menu_File->addAction(tr("Modify Admin settings..."), this, SLOT(OnMenuModAdmin()));
    if (!mReadOnlyProfiles)
        mManageProfilesAction =
            ui->menu_File->addAction(tr("Manage Profiles..."), this, SLOT(OnMenuProf()));
    mCardModuleAction =
        ui->menu_File->addAction(tr("Card Module..."), this, [this] { OnCardModule(); });
    ui->menu_File->addAction(tr("Inventory..."), this, SLOT(OnInventory()));
    QAction* exitAction = ui->menu_File->addAction(tr("Exit"), this, SLOT(OnMenuExit()));
    ui->menu_File->insertSeparator(exitAction);

    mChangeLabelAction = ui->menu_Card->addAction(tr("Change Label"), this, SLOT(OnChangeL()));
    mFormatAction = ui->menu_Card->addAction(tr("Format"), this, SLOT(OnFormat()));
    mWipeAction = ui->menu_Card->addAction(tr("Wipe card"), this, SLOT(OnWipeCard()));
    mKeysAction =
        ui->menu_Card->addAction(tr("Keys and Certificates..."), this, SLOT(OnKeysCerts()));
    mCardRecordAction = ui->menu_Card->addAction(tr("Card Record..."), this, SLOT(OnCardRecord()));
    mCardRecordAction->setEnabled(false);
    mManagePinAction = ui->menu_PIN->addAction(tr("Manage..."), this, SLOT(OnManagePIN()));
    mUnblockAction = ui->menu_PIN->addAction(tr("Unblock User PIN..."), this, SLOT(OnUnblockPin()));
    ui->menu_Help->addAction(tr("About..."), this, SLOT(OnAbout()));

    for (QMenu* menu : {ui->menu_File, ui->menu_Card, ui->menu_PIN, ui->menu_Help})
        menu->setStyleSheet(kMenuStyle);
}

void MainWindow::keepStandardModuleLimits()
{
    const bool standard = CPkcs11::LoadedStandardOnly();
    const std::pair<QAction*, QString> limits[] = {
        {mChangeLabelAction,
         tr("Standard Cryptoki has no call that changes a card's label: this needs the card "
            "maker's module.")},
        {mModifyAdminAction,
         tr("Standard Cryptoki has no call for the card settings: they need the card maker's "
            "module.")},
        {mManagePinAction, tr("The PIN program works only with the card maker's module.")}};
    for (const auto& limit : limits) {
        if (!limit.first)
            continue;
        if (standard) {
            limit.first->setEnabled(false);
            limit.first->setToolTip(limit.second);
        } else if (limit.first->toolTip() == limit.second) {
            // Left by a standard module used before: the PIN program is offered again, the
            // other two as the card shown allows.
            limit.first->setToolTip(QString());
            if (limit.first == mManagePinAction)
                limit.first->setEnabled(true);
        }
    }
    if (standard)
        for (QMenu* menu : {ui->menu_File, ui->menu_Card, ui->menu_PIN})
            menu->setToolTipsVisible(true);
}

void MainWindow::prepareCardTable()
{
    QTableWidget* table = ui->tableWidget;
    table->setRowCount(8);
    table->setColumnCount(2);
    table->setColumnWidth(0, 155);
    table->setColumnWidth(1, 192);
    // Qt 5's styles ask for taller sections than 18 pixels; the rows keep their height.
    table->verticalHeader()->setMinimumSectionSize(18);
    for (int row = 0; row < 8; ++row)
        table->setRowHeight(row, 18);
    table->horizontalHeader()->setSectionsClickable(false);
    table->setHorizontalHeaderLabels({QString(), QString()});
    static const char* const labels[] = {
        QT_TR_NOOP("Card name"),         QT_TR_NOOP("Card label"),
        QT_TR_NOOP("Card state"),        QT_TR_NOOP("OS version"),
        QT_TR_NOOP("Serial number"),     QT_TR_NOOP("Total memory"),
        QT_TR_NOOP("Total Free memory"), QT_TR_NOOP("Biometrics enabled")};
    for (int row = 0; row < 8; ++row) {
        auto* item = new QTableWidgetItem(tr(labels[row]));
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
    }
}

void MainWindow::on_pushButton_clicked() { leave(); }

void MainWindow::OnMenuExit() { leave(); }

void MainWindow::OnStopSignal()
{
    if (!mOperationRunning && !mPinTool) {
        leave();
        return;
    }
    mStopping = true;
    if (mPinTool) {
        mPinTool->terminate();
        // A program that ignores SIGTERM is not left behind either.
        QTimer::singleShot(3000, mPinTool, &QProcess::kill);
    }
    answerOpenDialogsNo();
    if (!mStopSweep) {
        mStopSweep = new QTimer(this);
        connect(mStopSweep, &QTimer::timeout, this, [] { answerOpenDialogsNo(); });
        mStopSweep->start(50);
    }
}

void MainWindow::leave()
{
    if (mReaders) {
        mReaders->mRunning = false;
        // The only coordination with the listener before the process ends.
        QThread::sleep(2);
    }
    std::fflush(nullptr);
    // Ends at once, without the window's destructor and without static teardown
    // racing the listener thread.
    ::_exit(0);
}

void MainWindow::OnAbout()
{
    QMessageBox box;
    box.setText(tr("Format Version 6.30\n\nVelmora Card Systems") + QLatin1Char('\n') +
                tr("Released under the MIT licence."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
