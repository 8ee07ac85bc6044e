#include "app/complexityrules.h"

#include "profiles/complexity.h"
#include "app/messagebox.h"
#include "ui_complexityrules.h"

namespace {

void addRange(QComboBox* list, int from, int to)
{
    for (int n = from; n <= to; ++n)
        list->addItem(QString::number(n));
}

// Text of the current entry as a number; no entry or no number gives 0.
int16_t currentNumber(QComboBox* list) { return int16_t(list->currentText().toInt()); }

const int kRuleLists = 8;

}  // namespace

complexityRules::complexityRules(QWidget* parent, KORPASSWDINFO& record, QString pinText,
                                 int pinKind, bool readOnly)
    : QDialog(parent), ui(new Ui::complexityRules), record(record), pinText(pinText),
      readOnly(readOnly), pinKind(pinKind)
{
    ui->setupUi(this);
    setWindowTitle(tr("Complexity Rules"));

    // An unblock PIN has no unblock counter.
    if (pinKind != 1) {
        ui->maxUnblockC->setEnabled(false);
        ui->maxUnblock->setEnabled(false);
    }

    addRange(ui->maxAttC, 1, 15);
    ui->maxUnblockC->addItem(tr("Never"));
    ui->maxUnblockC->addItem(tr("Unlimit"));
    addRange(ui->maxUnblockC, 1, 15);
    addRange(ui->minCharsC, 4, 16);
    addRange(ui->maxCharsC, 4, 16);
    addRange(ui->upperCaseC, 0, 16);
    addRange(ui->numericC, 0, 16);
    addRange(ui->maxRepC, 1, 16);
    addRange(ui->nonANC, 0, 16);
    addRange(ui->alphaBC, 0, 16);
    addRange(ui->MaxSeqC, 1, 16);

    preselect(ui->minCharsC, "4");
    preselect(ui->maxCharsC, "16");
    preselect(ui->maxRepC, "16");
    preselect(ui->MaxSeqC, "16");
    for (QComboBox* list : {ui->upperCaseC, ui->numericC, ui->nonANC, ui->alphaBC})
        preselect(list, "0");

    if (record.loaded) {
        for (int i = 0; i < kRuleLists; ++i) {
            const Binding b = ruleLists(i);
            preselect(b.list, QString::number(*b.field));
        }
        preselect(ui->maxAttC, QString::number(pinKind == 1 ? record.maxUserAtt : record.maxSoAtt));
        if (pinKind == 1) {
            if (record.maxUserUn == 0)
                preselect(ui->maxUnblockC, tr("Unlimit"));
            else if (record.maxUserUn == 255)
                preselect(ui->maxUnblockC, tr("Never"));
            else
                preselect(ui->maxUnblockC, QString::number(record.maxUserUn));
        }
    } else {
        preselect(ui->maxAttC, pinKind == 1 ? "10" : "3");
        preselect(ui->maxUnblockC, tr("Unlimit"));
    }

    // A key-based unblock credential keeps only its retry counter editable.
    if (readOnly) {
        for (QComboBox* list : {ui->maxUnblockC, ui->minCharsC, ui->maxCharsC, ui->upperCaseC,
                                ui->numericC, ui->maxRepC, ui->nonANC, ui->alphaBC, ui->MaxSeqC})
            list->setEnabled(false);
    }
}

complexityRules::~complexityRules() { delete ui; }

complexityRules::Binding complexityRules::ruleLists(int index)
{
    const bool user = pinKind == 1;
    KORPASSWDINFO& r = record;
    switch (index) {
    case 0:
        return {ui->minCharsC, user ? &r.minChars : &r.minCharsU};
    case 1:
        return {ui->maxCharsC, user ? &r.maxChars : &r.maxCharsU};
    case 2:
        return {ui->upperCaseC, user ? &r.minUpper : &r.minUpperU};
    case 3:
        return {ui->numericC, user ? &r.minNum : &r.minNumU};
    case 4:
        return {ui->maxRepC, user ? &r.repUser : &r.repAdmin};
    case 5:
        return {ui->nonANC, user ? &r.minNon : &r.minNonU};
    case 6:
        return {ui->alphaBC, user ? &r.minAlpha : &r.minAlphaU};
    default:
        return {ui->MaxSeqC, user ? &r.seqUser : &r.seqAdmin};
    }
}

void complexityRules::preselect(QComboBox* list, const QString& text)
{
    // No entry of that exact text leaves the list without a current entry.
    list->setCurrentIndex(list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void complexityRules::on_SetB_clicked()
{
    for (int i = 0; i < kRuleLists; ++i) {
        const Binding b = ruleLists(i);
        *b.field = currentNumber(b.list);
    }
    (pinKind == 1 ? record.maxUserAtt : record.maxSoAtt) = currentNumber(ui->maxAttC);
    if (pinKind == 1) {
        const QString text = ui->maxUnblockC->currentText();
        if (text == tr("Unlimit"))
            record.maxUserUn = 0;
        else if (text == tr("Never"))
            record.maxUserUn = 255;
        else
            record.maxUserUn = currentNumber(ui->maxUnblockC);
    }

    // Tells the administrator at once when the PIN held so far breaks the new rules;
    // the verdict does not keep the rules from being set.
    if (!pinText.isEmpty())
        checkValidPin(pinText, pinKind != 1);
    accept();
}

void complexityRules::on_Canc_clicked() { reject(); }

bool complexityRules::checkValidPin(QString pin, bool isAdmin)
{
    QString message;
    if (checkPinComplexity(record, pin, isAdmin ? KOR_PIN_UNBLOCK : KOR_PIN_USER, &message))
        return true;
    showMessage(message);
    return false;
}
