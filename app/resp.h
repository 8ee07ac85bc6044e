// The response dialog of the challenge-response admin authentication: shows the
// card's 8-byte challenge and takes the 8-byte response the admin's key gives.
#pragma once
#include <QDialog>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>

#include "operations/korhex.h"

namespace Ui {
class resp;
}

class resp : public QDialog {
    Q_OBJECT

public:
    resp(QWidget* parent, unsigned char* challenge, std::string readerName, unsigned char* divData,
         int divLen, QString cardLabel);
    ~resp() override;

    // Bounded to the 8-byte response.
    int asciiToUnSignedChar(const std::string& text, unsigned char* out);

    std::unique_ptr<Ui::resp> ui;
    std::string readerName;
    QString cardLabel;
    unsigned char challenge[8] = {};
    unsigned char response[8] = {};
    int divLen = 0;
    unsigned char divData[128] = {};
    bool responseReady = false;

private slots:
    void on_m_ok_clicked();
    void on_m_can_clicked();
    void on_useAdmin_clicked();
};
