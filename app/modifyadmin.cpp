/*
 * Edits a copy of a card's settings record in a dialog. The constructor turns the record into
 * check boxes and fields, the OK handler checks the input and writes it into the copy, and getInfo
 * hands that copy out. An unchecked option is stored as 0, so a checked validity of 0 minutes is
 * kept as -1 to stay distinct.
 */
#include "app/modifyadmin.h"

#include <climits>
#include <cstring>

#include "app/messagebox.h"
#include "ui_modifyadmin.h"

modifyAdmin::modifyAdmin(QWidget* parent, KOR_CARD_INF record)
    : QDialog(parent), ui(new Ui::modifyAdmin), mInfo(record)
{
    ui->setupUi(this);
    setWindowTitle(tr("Card Settings"));
    // Clears any mark the caller's record came with; only the OK handler sets it.
    mInfo.modified = 0;

    if (mInfo.expireDays > 0) {
        ui->m_exp->setChecked(true);
        ui->DaysEdit->setText(QString::number(mInfo.expireDays));
    }
    if (mInfo.validSeconds >= 1) {
        ui->m_valid->setChecked(true);
        // Whole minutes only: 150 seconds show as 2.
        ui->MinEdit->setText(QString::number(mInfo.validSeconds / 60));
    } else if (mInfo.validSeconds == -1) {
        ui->m_valid->setChecked(true);
        ui->MinEdit->setText(QStringLiteral("0"));
    }
    if (mInfo.mustChangeFirst) {
        // Once set on the card, the flag cannot be cleared from here.
        ui->m_change->setChecked(true);
        // Disabled but still checked, so OK writes 1 again.
        ui->m_change->setEnabled(false);
    }
    if (mInfo.mustChangeUnlock)
        ui->m_changeA->setChecked(true);

    // The field may come without its terminator; never read past it.
    const QByteArray label(mInfo.label, int(strnlen(mInfo.label, 32)));
    QString shown = QString::fromLatin1(label);
    while (shown.endsWith(QLatin1Char(' ')))
        shown.chop(1);
    ui->labelE->setText(shown);
}

modifyAdmin::~modifyAdmin() = default;

void modifyAdmin::getInfo(KOR_CARD_INF& record) { record = mInfo; }

void modifyAdmin::on_m_ok_clicked()
{
    const QString label = ui->labelE->text();
    // Within this range toLatin1 gives one byte per character, so the 32 characters kept below are
    // at most 32 bytes.
    for (const QChar c : label) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            showMessage(tr("You cannot use non ASCII characters"));
            return;
        }
    }
    mInfo.modified = 1;
    // Zeroed first, so that a shorter label leaves no tail of the old one.
    std::memset(mInfo.label, 0, sizeof mInfo.label);
    const QByteArray bytes = label.left(32).toLatin1();
    std::memcpy(mInfo.label, bytes.constData(), size_t(bytes.size()));

    if (ui->m_exp->isChecked()) {
        if (ui->DaysEdit->text().isEmpty()) {
            showMessage(tr("Enter a value in the \"Expired after\" field or uncheck this option"));
            return;
        }
        mInfo.expireDays = ui->DaysEdit->text().toInt();
    } else {
        mInfo.expireDays = 0;
    }

    if (ui->m_valid->isChecked()) {
        if (ui->MinEdit->text().isEmpty()) {
            showMessage(tr("Enter a value in the \"Valid for\" field or uncheck this option"));
            return;
        }
        // In 64 bits: a large number of minutes must not overflow into a wrong time.
        qint64 seconds = qint64(ui->MinEdit->text().toInt()) * 60;
        // 40000000 minutes make 2400000000 seconds, capped here to 2147483640, the last whole
        // minute an int holds.
        if (seconds > INT_MAX)
            seconds = INT_MAX / 60 * 60;
        else if (seconds < INT_MIN)
            seconds = INT_MIN / 60 * 60;
        mInfo.validSeconds = seconds == 0 ? -1 : int32_t(seconds);
    } else {
        mInfo.validSeconds = 0;
    }

    mInfo.mustChangeFirst = ui->m_change->isChecked() ? 1 : 0;
    mInfo.mustChangeUnlock = ui->m_changeA->isChecked() ? 1 : 0;
    accept();
}

void modifyAdmin::on_m_close_clicked() { reject(); }

// setupUi connects this slot by name before the constructor sets the boxes, so a box newly checked
// there enables its field too.
void modifyAdmin::on_m_valid_stateChanged(int state)
{
    ui->MinEdit->setEnabled(state == Qt::Checked);
}

void modifyAdmin::on_m_exp_stateChanged(int state)
{
    ui->DaysEdit->setEnabled(state == Qt::Checked);
}
