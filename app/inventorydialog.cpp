/*
 * Shows the inventory's cards in a table below the filter fields and saves the shown list as CSV.
 * A change to a field leads to refresh(), at once or after a pause in typing; it hands mReader a
 * read for its own thread and a callback for the GUI thread. The callback stores the result in
 * mCards and fill() puts that in the table; the export writes mCards too, without reading the
 * store again. mAsked numbers the reads so that an overtaken list is dropped, and mListed tells
 * whether mCards came from a read that succeeded.
 */
#include "app/inventorydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/dialogbutton.h"
#include "app/inventoryreader.h"
#include "app/inventoryview.h"
#include "inventory/holdercsv.h"
#include "os/safesave.h"

namespace {

// The holder's field and the days are read once the user pauses typing.
constexpr int kTypingPauseMs = 300;

// The & in text gives a shortcut key that moves the focus to buddy.
QLabel* buddyLabel(QWidget* parent, const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The fields get their starting values before their signals are connected, so opening the dialog
// causes one read, the refresh() at the end.
CInventoryDialog::CInventoryDialog(const CInventoryLocation& location, QWidget* parent)
    : QDialog(parent), mReader(new CInventoryReader(location, this)), mTyping(new QTimer(this))
{
    setObjectName(QStringLiteral("inventoryDialog"));
    setWindowTitle(tr("Inventory"));
    mTyping->setSingleShot(true);
    mTyping->setInterval(kTypingPauseMs);

    m_state = new QComboBox(this);
    m_state->setObjectName(QStringLiteral("m_state"));
    m_state->addItem(tr("any"), QString());
    for (ECardState state : {ECardState::Blank, ECardState::Active, ECardState::Suspended,
                             ECardState::Lost, ECardState::Retired, ECardState::Incomplete}) {
        const QString name = cardStateName(state);
        // The item shows the translated text but carries the state's own name, which filter()
        // passes on whatever the window's language.
        m_state->addItem(CInventoryView::stateText(name), name);
    }
    m_holder = new QLineEdit(this);
    m_holder->setObjectName(QStringLiteral("m_holder"));
    m_holder->setPlaceholderText(tr("any"));
    m_holder->setClearButtonEnabled(true);
    // The model stays empty until the first successful read in refresh() fills it with the
    // holders' ids.
    auto* completer = new QCompleter(new QStringListModel(this), m_holder);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_holder->setCompleter(completer);
    m_expiring = new QCheckBox(tr("E&xpiring within"), this);
    m_expiring->setObjectName(QStringLiteral("m_expiring"));
    m_days = new QSpinBox(this);
    m_days->setObjectName(QStringLiteral("m_days"));
    m_days->setAccessibleName(tr("Days until a certificate or temporary card expires"));
    m_days->setRange(0, 3650);
    m_days->setValue(30);
    m_days->setSuffix(tr(" days"));
    m_days->setEnabled(false);

    m_cards = CInventoryView::table(this, "m_cards", tr("Cards of the inventory"),
                                    {tr("Serial number"), tr("State"), tr("Holder"), tr("Name"),
                                     tr("Certificate expires"), tr("Temporary until")});
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("m_status"));
    m_status->setWordWrap(true);
    m_export = dialogButton(this, tr("&Export CSV..."), "m_export");
    m_export->setEnabled(false);
    m_close = dialogButton(this, tr("&Close"), "m_close");

    auto* filters = new QHBoxLayout;
    filters->addWidget(buddyLabel(this, tr("&State:"), m_state));
    filters->addWidget(m_state);
    filters->addSpacing(12);
    filters->addWidget(buddyLabel(this, tr("&Holder:"), m_holder));
    filters->addWidget(m_holder, 1);
    filters->addSpacing(12);
    filters->addWidget(m_expiring);
    filters->addWidget(m_days);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_export);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CInventoryView::storeLabel(this, mReader->shown()));
    layout->addLayout(filters);
    layout->addWidget(m_cards, 1);
    layout->addLayout(buttons);
    resize(760, 420);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_state, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CInventoryDialog::refresh);
    // start() on a running timer begins the 300 ms afresh, so typing 0042 without a pause leads to
    // one read, not four.
    connect(m_holder, &QLineEdit::textChanged, mTyping, QOverload<>::of(&QTimer::start));
    connect(m_holder, &QLineEdit::returnPressed, this, &CInventoryDialog::refresh);
    connect(m_expiring, &QCheckBox::toggled, this, [this](bool on) {
        m_days->setEnabled(on);
        refresh();
    });
    connect(m_days, QOverload<int>::of(&QSpinBox::valueChanged), mTyping,
            QOverload<>::of(&QTimer::start));
    connect(mTyping, &QTimer::timeout, this, &CInventoryDialog::refresh);
    // Connects on_m_export_clicked by the object name m_export, so the button must exist by now
    // and keep that name.
    QMetaObject::connectSlotsByName(this);
    m_cards->setFocus();
    refresh();
}

// mReader is a child and goes with the dialog; it drops outstanding results, so callbacks that
// hold this do not run afterwards.
CInventoryDialog::~CInventoryDialog() = default;

CListFilter CInventoryDialog::filter() const
{
    CListFilter filter;
    filter.state = m_state->currentData().toString();
    filter.holderId = m_holder->text().trimmed();
    // -1 stands for the unticked box, since 0 is a number of days the field can give.
    filter.expiringDays = m_expiring->isChecked() ? m_days->value() : -1;
    return filter;
}

bool CInventoryDialog::reading() const { return mTyping->isActive() || mReader->pending() > 0; }

// Returns before the list is read; the table keeps its old cards until the callback runs. The
// filter is copied here because the reading thread must not touch widgets.
void CInventoryDialog::refresh()
{
    mTyping->stop();
    const CListFilter wanted = filter();
    // If reads 1 and 2 are both under way, result 1 finds mAsked at 2 and leaves the table alone;
    // result 2 is shown.
    const int asked = ++mAsked;
    // Shared by both lambdas: the read fills it on its thread, the callback takes it over later,
    // and it stays alive if the dialog closes in between.
    auto cards = std::make_shared<std::vector<CCardSummary>>();
    // The holders for the field's completion, with the first list.
    auto holders = mHoldersRead ? nullptr : std::make_shared<std::vector<CHolder>>();
    m_status->setText(CInventoryView::readingText());
    m_export->setEnabled(false);
    mReader->run(
        [wanted, cards, holders](CInventory& store, CInventoryError* error) {
            // A failure to read the holders skips the list, and error then tells of the holders.
            return (!holders || store.holders(holders.get(), error)) &&
                   store.list(wanted, cards.get(), error);
        },
        [this, asked, cards, holders](bool ok, const CInventoryError& error) {
            // Done before the check of mAsked, as the holders do not depend on the filter. If the
            // list failed, mHoldersRead stays false and the next refresh() asks for them again.
            if (ok && holders) {
                QStringList ids;
                for (const CHolder& h : *holders)
                    ids << h.id;
                static_cast<QStringListModel*>(m_holder->completer()->model())->setStringList(ids);
                mHoldersRead = true;
            }
            if (asked != mAsked)
                return;  // the fields changed meanwhile: a newer read is on its way
            // A failed read empties the table too, so that old cards do not stand beside an error.
            mCards.clear();
            mListed = ok;
            if (ok)
                mCards = *cards;
            fill();
            m_export->setEnabled(ok);
            if (!ok) {
                CInventoryView::tellFailure(m_status, error, &mToldFailure);
                return;
            }
            mToldFailure = false;
            m_status->setText(tr("Cards: %1").arg(mCards.size()));
        });
}

// The row count comes first because setRow() needs the row to exist; an empty mCards leaves just
// the titles.
void CInventoryDialog::fill()
{
    m_cards->setRowCount(int(mCards.size()));
    int row = 0;
    for (const CCardSummary& c : mCards)
        CInventoryView::setRow(m_cards, row++,
                               {c.serial, CInventoryView::stateText(c.state), c.holderId,
                                c.holderName, CInventoryView::timeText(c.notAfter),
                                c.temporary ? CInventoryView::timeText(c.expires) : QString()});
    CInventoryView::fitColumns(this, m_cards);
}

// Fits a list that was filled in before the dialog appeared; later ones are fitted by fill().
void CInventoryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CInventoryView::fitColumns(this, m_cards);
}

QString CInventoryDialog::chooseExportFile()
{
    // Qt's own dialog, as for the card module: the same keys on every desktop.
    QFileDialog files(this, tr("Export CSV"), QDir::homePath(), tr("CSV files (*.csv)"));
    files.setObjectName(QStringLiteral("exportFile"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setFileMode(QFileDialog::AnyFile);
    // Typing "cards" gives cards.csv, and the checks below look at that completed name.
    files.setDefaultSuffix(QStringLiteral("csv"));
    // Asked below, in the tool's words and with No the default.
    files.setOption(QFileDialog::DontConfirmOverwrite);
    files.selectFile(QStringLiteral("inventory.csv"));
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty())
        return QString();
    const QString path = files.selectedFiles().constFirst();
    const QFileInfo info(path);
    // Turns away a directory or a device, which could not be replaced by a CSV file.
    if (info.exists() && !info.isFile()) {
        QMessageBox::warning(this, windowTitle(), tr("%1 is not a file.").arg(path));
        return QString();
    }
    if (info.exists()) {
        QMessageBox question(QMessageBox::Question, windowTitle(),
                             tr("%1 exists already. Replace it?").arg(path),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setObjectName(QStringLiteral("replaceQuestion"));
        question.setDefaultButton(QMessageBox::No);
        // Escape or closing the box counts as No, so the existing file stays.
        question.setEscapeButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes)
            return QString();
    }
    return path;
}

void CInventoryDialog::on_m_export_clicked()
{
    // The button can still be enabled during the pause after typing, when the fields no longer
    // match the cards shown; reading() catches that.
    if (!mListed || reading())
        return;
    const QString path = chooseExportFile();
    if (path.isEmpty())
        return;
    const QByteArray bytes = NkCsv::cards(mCards).toUtf8();
    // saveFile() can fail without an error number. Clearing errno first keeps an older one from
    // being reported as the reason.
    errno = 0;
    if (!NkFiles::saveFile(QFile::encodeName(path).toStdString(), bytes.toStdString(),
                           NkFiles::NewFile::Plain)) {
        // Copied at once, since the calls that build the message may change errno.
        const int saved = errno;
        const QString why = saved ? QString::fromLocal8Bit(std::strerror(saved))
                                  : tr("it is no regular file, nor a link to one");
        QMessageBox::warning(this, windowTitle(), tr("%1 cannot be written: %2").arg(path, why));
        return;
    }
    // The path is filled in last, so a %1 in a file name is not taken for a placeholder.
    m_status->setText(tr("%1 cards written to %2.").arg(mCards.size()).arg(path));
}
