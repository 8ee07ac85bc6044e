// The response dialog of the challenge-response admin authentication: shows the
// card's 8-byte challenge and takes the 8-byte response the admin's key gives.
#pragma once
#include <QDialog>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>

namespace Ui {
class resp;
}

// Hexadecimal text to bytes, two characters a byte, the first the high half.
// '0'-'9', 'A'-'F' and 'a'-'f' count their values; any other character counts 0.
// An odd length makes the last character the high half of a last byte whose low
// half is 0. Writes at most capacity bytes and returns how many it wrote, i.e.
// min((length - 1) / 2 + 1, capacity), and 0 for an empty text or a null out.
int korHexToBytes(const std::string& text, unsigned char* out, size_t capacity);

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
