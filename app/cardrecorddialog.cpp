/*
 * Builds a dialog that starts as one status sentence and turns into a full record once the store
 * has been read. The constructor lays out the widgets with the record hidden, then starts the read
 * on mReader; its callback either copies the result into mDetail and calls fill, or puts the
 * failure into the status label. fill writes the labels and tables from mDetail, then showRecord
 * swaps the sentence for the record and fitColumns sizes the tables. mDetail must therefore be set
 * before fill runs, and known() and detail() mean nothing until the read has ended.
 */
#include "app/cardrecorddialog.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

#include "app/inventoryreader.h"
#include "app/inventoryview.h"

namespace {

// Plain text keeps a value from the store from being read as markup; the user can select it with
// the mouse to copy it.
QLabel* valueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The buddy makes the shortcut marked by & in the text move the focus to the table, as K does for
// the key pairs.
QLabel* tableLabel(QWidget* parent, const QString& text, const char* name, QWidget* buddy)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

// A certificate's end, and whether it has passed.
QString expiryText(const QString& notAfter)
{
    // A text that does not parse gives an invalid end and is shown without the expired mark. A
    // time with a zone is compared as an instant, so the local zone of the machine does not
    // matter.
    const QDateTime end = QDateTime::fromString(notAfter, Qt::ISODateWithMs);
    const QString shown = CInventoryView::timeText(notAfter);
    return end.isValid() && end < QDateTime::currentDateTimeUtc()
               ? CCardRecordDialog::tr("%1 (expired)").arg(shown)
               : shown;
}

// An event's move from one state to another, empty when it made none.
QString moveText(const CInventoryEvent& e)
{
    // With from A and to B the cell reads A to B by their state texts; from A to A, or with no
    // target, it stays empty.
    if (e.stateTo.isEmpty() || e.stateTo == e.stateFrom)
        return QString();
    // A card new to the inventory comes from no state.
    if (e.stateFrom.isEmpty())
        return CInventoryView::stateText(e.stateTo);
    return CCardRecordDialog::tr("%1 to %2")
        .arg(CInventoryView::stateText(e.stateFrom), CInventoryView::stateText(e.stateTo));
}

}  // namespace

CCardRecordDialog::CCardRecordDialog(const CInventoryLocation& location, const QString& serial,
                                     QWidget* parent)
    : QDialog(parent), mReader(new CInventoryReader(location, this)), mSerial(serial)
{
    setObjectName(QStringLiteral("cardRecordDialog"));
    setWindowTitle(tr("Card Record: %1").arg(serial));
    m_status = new QLabel(CInventoryView::readingText(), this);
    m_status->setObjectName(QStringLiteral("m_status"));
    // One sentence on one line: the dialog is as wide as it needs.
    m_status->setTextFormat(Qt::PlainText);

    m_card = new QGroupBox(tr("Card"), this);
    m_card->setObjectName(QStringLiteral("m_card"));
    m_serial = valueLabel(m_card, "m_serial");
    m_state = valueLabel(m_card, "m_state");
    m_holder = valueLabel(m_card, "m_holder");
    m_issued = valueLabel(m_card, "m_issued");
    m_model = valueLabel(m_card, "m_model");
    auto* form = new QFormLayout(m_card);
    form->addRow(tr("Serial number:"), m_serial);
    form->addRow(tr("State:"), m_state);
    form->addRow(tr("Holder:"), m_holder);
    form->addRow(tr("Issued:"), m_issued);
    form->addRow(tr("Model:"), m_model);

    // Created in reading order, which is the Tab order.
    m_certificates =
        CInventoryView::table(this, "m_certificates", tr("Certificates of the card"),
                              {tr("Serial"), tr("Subject"), tr("Issuer"), tr("Valid from"),
                               tr("Valid until"), tr("Key ID"), tr("Removed")});
    m_certificatesLabel =
        tableLabel(this, tr("Cer&tificates:"), "m_certificatesLabel", m_certificates);
    m_keyPairs = CInventoryView::table(this, "m_keyPairs", tr("Key pairs of the card"),
                                       {tr("Key ID"), tr("Type"), tr("Created"), tr("Removed")});
    m_keyPairsLabel = tableLabel(this, tr("&Key pairs:"), "m_keyPairsLabel", m_keyPairs);
    m_events =
        CInventoryView::table(this, "m_events", tr("Events of the card, oldest first"),
                              {tr("Time"), tr("Operation"), tr("Outcome"), tr("State"),
                               tr("Reason"), tr("Message"), tr("User"), tr("Host"), tr("Station")});
    m_eventsLabel = tableLabel(this, tr("&Events:"), "m_eventsLabel", m_events);
    m_close = new QPushButton(tr("&Close"), this);
    m_close->setObjectName(QStringLiteral("m_close"));
    m_close->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CInventoryView::storeLabel(this, mReader->shown()));
    layout->addWidget(m_status);
    layout->addWidget(m_card);
    layout->addWidget(m_certificatesLabel);
    layout->addWidget(m_certificates, 1);
    layout->addWidget(m_keyPairsLabel);
    layout->addWidget(m_keyPairs, 1);
    layout->addWidget(m_eventsLabel);
    layout->addWidget(m_events, 2);
    layout->addLayout(buttons);
    resize(820, 620);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    // Hides the parts of the record and leaves the status sentence, until the read answers.
    showRecord(false);
    m_close->setFocus();

    // Both lambdas hold the same detail: the first fills it, the second reads it. Shared ownership
    // keeps it alive for whichever is destroyed last, and mDetail is not touched by the read
    // itself.
    auto detail = std::make_shared<CCardDetail>();
    mReader->run(
        [serial, detail](CInventory& store, CInventoryError* error) {
            return store.show(serial, detail.get(), error);
        },
        [this, detail](bool ok, const CInventoryError& error) {
            mKnown = ok;
            if (ok) {
                // Copied before fill, which takes its values from mDetail.
                mDetail = *detail;
                fill();
                return;
            }
            // Nothing to show but the sentence: the dialog as low as it lets itself be.
            resize(width(), 0);
            if (error.kind == CInventoryError::Kind::NotFound)
                m_status->setText(error.message);  // names the store and the card
            else
                CInventoryView::tellFailure(m_status, error, &mToldFailure);
        });
}

CCardRecordDialog::~CCardRecordDialog() = default;

bool CCardRecordDialog::reading() const { return mReader->pending() > 0; }

void CCardRecordDialog::showRecord(bool shown)
{
    m_status->setVisible(!shown);
    // The casts give the list one element type, without which the loop could not deduce it.
    for (QWidget* w : {static_cast<QWidget*>(m_card), static_cast<QWidget*>(m_certificatesLabel),
                       static_cast<QWidget*>(m_certificates),
                       static_cast<QWidget*>(m_keyPairsLabel), static_cast<QWidget*>(m_keyPairs),
                       static_cast<QWidget*>(m_eventsLabel), static_cast<QWidget*>(m_events)})
        w->setVisible(shown);
}

void CCardRecordDialog::fill()
{
    const CCardSummary& c = mDetail.card;
    m_serial->setText(c.serial);
    m_state->setText(c.temporary ? tr("%1, temporary until %2")
                                       .arg(CInventoryView::stateText(c.state),
                                            CInventoryView::timeText(c.expires))
                                 : CInventoryView::stateText(c.state));
    // A holder on record is shown by the fields that are filled: an id and an email with no name
    // or upn give the two with one comma between. Without the record the card's own holder ID
    // stands in, and "none" when that is empty too.
    if (mDetail.hasHolder) {
        QStringList parts;
        for (const QString& part :
             {mDetail.holder.id, mDetail.holder.name, mDetail.holder.email, mDetail.holder.upn})
            if (!part.isEmpty())
                parts << part;
        m_holder->setText(parts.join(QStringLiteral(", ")));
    } else {
        m_holder->setText(c.holderId.isEmpty() ? tr("none") : c.holderId);
    }
    // Three cases: no issue time, issued with no station, issued at a station. The arguments go to
    // arg in one call, so a user or host text that holds a %1 is not replaced in turn.
    if (c.issuedAt.isEmpty())
        m_issued->setText(tr("not issued"));
    else if (c.issuedStation.isEmpty())
        m_issued->setText(
            tr("%1 by %2 on %3")
                .arg(CInventoryView::timeText(c.issuedAt), c.issuedUser, c.issuedHost));
    else
        m_issued->setText(tr("%1 by %2 on %3, station %4")
                              .arg(CInventoryView::timeText(c.issuedAt), c.issuedUser, c.issuedHost,
                                   c.issuedStation));
    m_model->setText(c.model);

    // The rows are made first, since setRow is given an index into them; row counts from 0 and is
    // reset for the next table.
    m_certificates->setRowCount(int(mDetail.certificates.size()));
    int row = 0;
    for (const CCertificateRecord& x : mDetail.certificates)
        CInventoryView::setRow(m_certificates, row++,
                               {x.serial, x.subject, x.issuer,
                                CInventoryView::timeText(x.notBefore), expiryText(x.notAfter),
                                x.keyId, CInventoryView::timeText(x.removed)});
    m_keyPairs->setRowCount(int(mDetail.keyPairs.size()));
    row = 0;
    for (const CKeyPairRecord& k : mDetail.keyPairs)
        CInventoryView::setRow(m_keyPairs, row++,
                               {k.keyId, k.keyType, CInventoryView::timeText(k.created),
                                CInventoryView::timeText(k.removed)});
    m_events->setRowCount(int(mDetail.events.size()));
    row = 0;
    // An invalid time leaves the cell empty. Line breaks in a message become spaces, so that the
    // event stays on one line.
    for (const CInventoryEvent& e : mDetail.events)
        CInventoryView::setRow(m_events, row++,
                               {e.time.isValid() ? e.time.toUTC().toString(Qt::ISODate) : QString(),
                                e.operation, e.outcome, moveText(e), e.reason,
                                QString(e.message).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                e.user, e.host, e.station});
    // The tables are made visible before their columns are fitted.
    showRecord(true);
    fitColumns();
}

void CCardRecordDialog::fitColumns()
{
    for (QTableWidget* table : {m_certificates, m_keyPairs, m_events})
        CInventoryView::fitColumns(this, table);
}

void CCardRecordDialog::showEvent(QShowEvent* event)
{
    // The record may arrive before the dialog is shown or after it, so the columns are fitted here
    // as well as in fill.
    QDialog::showEvent(event);
    fitColumns();
}
