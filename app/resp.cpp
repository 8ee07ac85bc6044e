#include "app/resp.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "app/messagebox.h"
#include "app/secretedit.h"
#include "ui_resp.h"

resp::resp(QWidget* parent, unsigned char* challengeBytes, std::string reader, unsigned char* div,
           int divLength, QString label)
    : QDialog(parent), ui(new Ui::resp), readerName(std::move(reader)), cardLabel(std::move(label))
{
    ui->setupUi(this);
    if (challengeBytes)
        std::memcpy(challenge, challengeBytes, sizeof(challenge));
    // A length beyond the buffer would read past the caller's data.
    if (div && divLength > 0) {
        divLen = std::min(divLength, int(sizeof(divData)));
        std::memcpy(divData, div, size_t(divLen));
    }

    ui->label->setText(tr("Enter response data for card labeled : %1").arg(cardLabel));
    // The challenge is there to be read; the response is what the admin types.
    ui->respE->setFocus();
    QString hex;
    for (unsigned char byte : challenge)
        hex += QString("%1").arg(byte, 2, 16, QChar('0')).toUpper();
    ui->chalE->setText(hex);
    ui->useAdmin->setEnabled(false);
    ui->useAdmin->hide();
    ui->divL->setEnabled(false);
    ui->divE->setEnabled(false);
    if (divLen != 0)
        ui->divE->hide();
}

resp::~resp()
{
    // The typed response opens the card: nothing of it stays in the edit.
    wipeLineEdit(ui->respE);
    std::memset(response, 0, sizeof(response));
    std::memset(challenge, 0, sizeof(challenge));
}

int resp::asciiToUnSignedChar(const std::string& text, unsigned char* out)
{
    return korHexToBytes(text, out, sizeof(response));
}

void resp::on_m_ok_clicked()
{
    const QString text = ui->respE->text();
    if (text.length() != 16) {
        showMessage(tr("Enter a correct response data length"));
        return;
    }
    QString upperText = text.toUpper();
    QByteArray latin = upperText.toLatin1();
    std::string upper(latin.constData(), size_t(latin.size()));
    asciiToUnSignedChar(upper, response);
    explicit_bzero(&upper[0], upper.size());
    explicit_bzero(latin.data(), size_t(latin.size()));
    upperText.fill(QChar(0));
    responseReady = true;
    accept();
}

void resp::on_m_can_clicked() { reject(); }

// The button stays hidden; admin-card responses are not offered here.
void resp::on_useAdmin_clicked() {}
