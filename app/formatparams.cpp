#include "app/formatparams.h"

#include <QDir>
#include <QFile>
#include <QIntValidator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <cstring>

#include "profiles/complexity.h"
#include "app/complexityrules.h"
#include "profiles/editorsettings.h"
#include "app/messagebox.h"
#include "ui_formatparams.h"

namespace {

// Index of each "PIN Value" entry is its position; the record codes differ.
enum { kDefault = 0, kManual = 1, kRandom = 2 };
const int16_t kSourceCode[] = {KorPinSource::Stored, KorPinSource::Manual, KorPinSource::Random};

enum { kTypePin = 0, kType3Des = 1 };

// What the record's fields can hold: the user PIN fills its 16 bytes, an unblock PIN
// is stored with at most 16 characters, a key with at most 48 (then a zero byte).
const int kUserPinMax = int(sizeof(KORPASSWDINFO::userPin));
const int kUnblockPinMax = 16;
const int kKeyMax = int(sizeof(KORPASSWDINFO::unPin)) - 1;
const int kLabelLen = int(sizeof(KORPASSWDINFO::cardLabel)) - 1;

// The value of a stored text: ends at its first zero byte, after len bytes, or at the
// end of the field, whichever comes first.
QString storedText(const char* field, size_t fieldSize, int16_t len)
{
    size_t n = len > 0 ? std::min(size_t(len), fieldSize) : 0;
    const void* zero = std::memchr(field, 0, n);
    if (zero)
        n = size_t(static_cast<const char*>(zero) - field);
    return QString::fromLatin1(field, int(n));
}

// Stores at most maxLen bytes of text; the rest of the field is zero. Returns the length.
int16_t storeText(char* field, size_t fieldSize, const QString& text, int maxLen)
{
    const QByteArray bytes = text.toLatin1();
    const int n = std::min({int(bytes.size()), maxLen, int(fieldSize)});
    std::memset(field, 0, fieldSize);
    std::memcpy(field, bytes.constData(), size_t(n));
    return int16_t(n);
}

}  // namespace

formatParams::formatParams(QWidget* parent, std::string profileName)
    : QDialog(parent), ui(new Ui::formatParams), profileName(std::move(profileName))
{
    ui->setupUi(this);
    setWindowTitle(tr("Manage Profiles"));
    ui->tabWidget->setCurrentIndex(0);
    ui->prfEdit->setText(QFile::decodeName(this->profileName.c_str()));
    record.loaded = 0;

    ui->MinEdit->setValidator(new QIntValidator(0, 9999, this));
    ui->DaysEdit->setValidator(new QIntValidator(0, 9999, this));
    ui->PinsEdit->setValidator(new QIntValidator(0, 10, this));
    ui->DesEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[A-Fa-f0-9]+"), this));
    // Longer texts than the record holds are not accepted in the first place.
    ui->PinEdit->setMaxLength(kUserPinMax);
    ui->PinEdit_2->setMaxLength(kUnblockPinMax);
    ui->DesEdit->setMaxLength(kKeyMax);

    for (QComboBox* list : {ui->PinVal, ui->PinVal_2}) {
        list->addItem(tr("Default"));
        list->addItem(tr("Manual"));
        list->addItem(tr("Random"));
        list->setCurrentIndex(0);
    }
    ui->PinType->addItem(tr("PIN"));
    ui->PinType->addItem(tr("3Des Key"));
    ui->PinType->setCurrentIndex(0);

    ui->MinEdit->setEnabled(false);
    ui->DaysEdit->setEnabled(false);
    ui->UseAdmin->setEnabled(false);
    ui->DivData->setEnabled(false);
    ui->DesEdit->setEnabled(false);

    if (!this->profileName.empty()) {
        if (store.readProfile(this->profileName, record)) {
            record.loaded = 1;
            fillFromRecord();
        } else {
            mReadFailed = true;
        }
    } else {
        prepareNewProfile();
    }

    // The admin-card options are not offered.
    ui->UseAdmin->setEnabled(false);
    ui->UseAdmin->hide();
    ui->DivData->setEnabled(false);
    ui->DivData->hide();
}

formatParams::~formatParams() { delete ui; }

int formatParams::exec()
{
    if (mReadFailed) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void formatParams::fillFromRecord()
{
    if (record.history > 0) {
        ui->checkBox_5->setChecked(true);
        ui->PinsEdit->setText(QString::number(record.history));
    }
    if (record.expires > 0) {
        ui->checkBox_4->setChecked(true);
        ui->DaysEdit->setEnabled(true);
        ui->DaysEdit->setText(QString::number(record.expires));
    }
    if (record.validFor != 0) {
        ui->checkBox_3->setChecked(true);
        ui->MinEdit->setEnabled(true);
        ui->MinEdit->setText(record.validFor == -1 ? QStringLiteral("0")
                                                   : QString::number(record.validFor / 60));
    }
    if (record.mustChange)
        ui->checkBox->setChecked(true);
    if (record.mustChangeUn)
        ui->checkBox_2->setChecked(true);
    ui->LabelEdit->setText(
        QString::fromLatin1(record.cardLabel, int(strnlen(record.cardLabel, kLabelLen))));

    if (record.useUserPin == KorPinSource::Stored) {
        ui->PinVal->setCurrentIndex(kDefault);
        ui->PinEdit->setText(storedText(record.userPin, sizeof record.userPin, record.userPinLen));
    } else {
        ui->PinVal->setCurrentIndex(record.useUserPin == KorPinSource::Manual ? kManual : kRandom);
        ui->PinEdit->setEnabled(false);
    }

    const QString unPinText = storedText(record.unPin, sizeof record.unPin, record.unPinLen);
    if (record.useUnPin == KorPinSource::Stored) {
        ui->PinVal_2->setCurrentIndex(kDefault);
        ui->PinEdit_2->setText(unPinText);
    } else if (record.useUnPin == KorPinSource::Manual) {
        ui->PinVal_2->setCurrentIndex(kManual);
        ui->PinEdit_2->setEnabled(false);
    } else if (adminByPin(record)) {
        ui->PinVal_2->setCurrentIndex(kRandom);
        ui->PinEdit_2->setEnabled(false);
        ui->PinType->setCurrentIndex(kTypePin);
    } else {
        ui->PinType->setEnabled(true);
    }

    ui->PinType->setCurrentIndex(
        adminByDesKey(record) && record.useUnPin != KorPinSource::Stored ? kType3Des : kTypePin);
    if (adminByDesKey(record)) {
        ui->UseAdmin->setEnabled(true);
        ui->DesEdit->setEnabled(true);
        ui->DesEdit->setText(unPinText);
    } else if (adminByCard(record)) {
        ui->UseAdmin->setEnabled(true);
        ui->UseAdmin->setChecked(true);
        ui->DesEdit->setEnabled(false);
        ui->DivData->setEnabled(true);
    }
    if (adminByCard(record) || adminByDesKey(record)) {
        ui->PinType->setEnabled(true);
        ui->PinLabel_2->setEnabled(false);
        ui->PinEdit_2->setEnabled(false);
    }
}

void formatParams::prepareNewProfile()
{
    ui->PinVal->setCurrentIndex(kDefault);
    ui->PinVal_2->setCurrentIndex(kDefault);
    ui->PinEdit->setText(CEditorSettings::defaultUserPin());
    ui->PinEdit_2->setText(CEditorSettings::defaultAdminPin());
    ui->checkBox_5->setChecked(true);
    ui->PinsEdit->setText(QStringLiteral("1"));
    ui->MinEdit->setText(QStringLiteral("60"));
    ui->DaysEdit->setText(QStringLiteral("30"));

    const QStringList entries = profileEntries();
    for (int k = 1;; ++k) {
        const QString name = QStringLiteral("NewProfile%1.ppf").arg(k);
        if (!entries.contains(name, Qt::CaseSensitive)) {
            ui->prfEdit->setText(name);
            break;
        }
    }
    record = newProfileRecord();
}

QStringList formatParams::profileEntries() const
{
    return QDir(QFile::decodeName(store.directory().c_str()), QStringLiteral("*.ppf")).entryList();
}

bool formatParams::checkValidPin(QString pin, bool isAdmin)
{
    QString message;
    if (checkPinComplexity(record, pin, isAdmin ? KOR_PIN_UNBLOCK : KOR_PIN_USER, &message))
        return true;
    showMessage(message);
    return false;
}

void formatParams::on_pushButton_clicked()
{
    QString name = ui->prfEdit->text();
    if (name.isEmpty()) {
        showMessage(tr("Enter a profile name"));
        return;
    }
    // The name is a file in the profile directory, never a path leading elsewhere.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        showMessage(tr("Enter a profile name without \"/\""));
        return;
    }
    if (!(name.length() >= 4 && name.endsWith(QLatin1String(".ppf"), Qt::CaseSensitive)))
        name += QLatin1String(".ppf");
    if (name == QLatin1String(KOR_PROTECTED_PROFILE)) {
        showMessage(tr("cannot modify the default profile"));
        return;
    }
    if (profileEntries().contains(name, Qt::CaseSensitive) &&
        !askYesNo(tr("Replace existing profile?")))
        return;

    record.validFor = 0;
    record.expires = 0;
    record.history = 0;
    if (ui->checkBox_5->isChecked()) {
        if (ui->PinsEdit->text().isEmpty()) {
            showMessage(tr("Enter a PIN history value"));
            return;
        }
        record.history = int16_t(ui->PinsEdit->text().toInt());
    }
    if (ui->checkBox_3->isChecked()) {
        if (ui->MinEdit->text().isEmpty()) {
            showMessage(tr("Enter a valid for time"));
            return;
        }
        const int seconds = ui->MinEdit->text().toInt() * 60;
        record.validFor = seconds == 0 ? -1 : seconds;  // -1: on, with zero minutes
    }
    if (ui->checkBox_4->isChecked()) {
        if (ui->DaysEdit->text().isEmpty()) {
            showMessage(tr("Enter a expired after time"));
            return;
        }
        const int days = ui->DaysEdit->text().toInt();
        if (days == 0) {
            showMessage(tr("Enter a expired after time greater than 0"));
            return;
        }
        record.expires = int16_t(days);
    }

    const KORPASSWDINFO& r = record;
    const struct {
        bool broken;
        const char* text;
    } ruleChecks[] = {
        {r.maxChars < r.minNon,
         QT_TR_NOOP("The AlphaNumeric and Non AlphaNumeric values exceed the User PIN length")},
        {r.maxChars < r.minChars,
         QT_TR_NOOP("The User PIN minimal length should be less or equal to the maximal length")},
        {r.maxChars < r.minNon + r.minUpper + r.minNum,
         QT_TR_NOOP("The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the User PIN "
                    "length")},
        {r.maxCharsU < r.minNonU,
         QT_TR_NOOP("The AlphaNumeric and Non AlphaNumeric valuse exceeds the Admin PIN length")},
        {r.maxCharsU < r.minCharsU,
         QT_TR_NOOP("The Unblock PIN minimal length should be less or equal to the maximal "
                    "length")},
        {r.maxCharsU < r.minNonU + r.minUpperU + r.minNumU,
         QT_TR_NOOP("The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the Admin PIN "
                    "length")},
    };
    for (const auto& check : ruleChecks) {
        if (check.broken) {
            showMessage(tr(check.text));
            return;
        }
    }

    QByteArray label = ui->LabelEdit->text().toLatin1().left(kLabelLen);
    label.append(kLabelLen - label.size(), ' ');
    std::memcpy(record.cardLabel, label.constData(), size_t(kLabelLen));
    record.cardLabel[kLabelLen] = 0;

    record.useUserPin = KorPinSource::Manual;
    record.userPinLen = 0;
    record.unPinLen = 0;
    record.limitDf = 0;
    record.dfSize = 0;
    record.mustChangeUn = ui->checkBox_2->isChecked() ? 1 : 0;
    record.mustChange = ui->checkBox->isChecked() ? 1 : 0;

    const int userSource = ui->PinVal->currentIndex();
    record.useUserPin = kSourceCode[userSource < 0 ? kDefault : userSource];
    if (userSource == kDefault && !checkValidPin(ui->PinEdit->text(), false))
        return;
    record.userPinLen =
        storeText(record.userPin, sizeof record.userPin, ui->PinEdit->text(), kUserPinMax);

    if (ui->PinType->currentIndex() == kType3Des) {
        if (ui->UseAdmin->isChecked()) {
            record.useDiv = ui->DivData->isChecked() ? 1 : 0;
            record.useUnPin = KorPinSource::AdminCard;
            record.desAdmin = KorAdminKind::AdminCard;
        } else {
            const QString key = ui->DesEdit->text();
            if (key.isEmpty() || key.length() % 8 != 0 || key.length() > kKeyMax) {
                showMessage(tr("Enter a multiple of 8 Des key value"));
                return;
            }
            record.unPinLen = storeText(record.unPin, sizeof record.unPin, key, kKeyMax);
            record.useUnPin = KorPinSource::DesKey;
            record.desAdmin = KorAdminKind::DesKey;
        }
    } else {
        // The admin credential is a PIN now, whatever the profile held before.
        const int unSource = ui->PinVal_2->currentIndex();
        if (unSource == kManual || unSource == kRandom) {
            record.useUnPin = kSourceCode[unSource];
        } else {
            if (!checkValidPin(ui->PinEdit_2->text(), true))
                return;
            record.unPinLen =
                storeText(record.unPin, sizeof record.unPin, ui->PinEdit_2->text(), kUnblockPinMax);
            record.useUnPin = KorPinSource::Stored;
        }
        record.desAdmin = KorAdminKind::Pin;
    }

    if (store.writeProfile(name.toLocal8Bit().toStdString(), record))
        accept();
}

void formatParams::on_UseAdmin_clicked()
{
    if (ui->UseAdmin->isChecked()) {
        ui->DivData->setEnabled(true);
        ui->DesEdit->clear();
        ui->DesEdit->setEnabled(false);
    } else {
        ui->DivData->setEnabled(false);
        ui->DesEdit->setEnabled(true);
    }
}

void formatParams::on_PinType_textActivated(QString text)
{
    if (text == tr("3Des Key")) {
        ui->PinVal_2->setEnabled(false);
        ui->PinLabel_2->setEnabled(false);
        ui->PinEdit_2->setEnabled(false);
        ui->DesEdit->setEnabled(true);
    } else if (text == tr("PIN")) {
        ui->UseAdmin->setEnabled(false);
        ui->DivData->setEnabled(false);
        ui->PinVal_2->setEnabled(true);
        ui->PinVal_2->setCurrentIndex(kDefault);
        ui->PinLabel_2->setEnabled(true);
        ui->PinEdit_2->setEnabled(true);
        ui->DesEdit->setEnabled(false);
    }
}

void formatParams::on_PinVal_textActivated(QString text)
{
    ui->PinEdit->setText(CEditorSettings::defaultUserPin());
    ui->PinEdit->setEnabled(text == tr("Default"));
}

void formatParams::on_PinVal_2_textActivated(QString text)
{
    ui->PinEdit_2->setText(CEditorSettings::defaultAdminPin());
    ui->PinEdit_2->setEnabled(text == tr("Default"));
}

void formatParams::on_checkBox_5_clicked()
{
    ui->PinsEdit->setEnabled(ui->checkBox_5->isChecked());
}

void formatParams::on_checkBox_4_clicked()
{
    ui->DaysEdit->setEnabled(ui->checkBox_4->isChecked());
}

void formatParams::on_checkBox_3_clicked() { ui->MinEdit->setEnabled(ui->checkBox_3->isChecked()); }

void formatParams::on_pushButton_2_clicked() { reject(); }

void formatParams::on_CompRule_2_clicked()
{
    rulesDlg = new complexityRules(this, record, ui->PinEdit_2->text(), 2,
                                   ui->PinType->currentIndex() == kType3Des);
    rulesDlg->exec();
    delete rulesDlg;
    rulesDlg = nullptr;
}

void formatParams::on_tabWidget_currentChanged(int) {}

void formatParams::on_CompRule_clicked()
{
    rulesDlg = new complexityRules(this, record, ui->PinEdit->text(), 1, false);
    rulesDlg->exec();
    delete rulesDlg;
    rulesDlg = nullptr;
}
