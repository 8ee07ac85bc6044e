// The card settings dialog: label, PIN validity and expiry, must-change flags.
#pragma once
#include <QDialog>
#include <memory>

#include "operations/korcardinf.h"

namespace Ui {
class modifyAdmin;
}

class modifyAdmin : public QDialog {
    Q_OBJECT

public:
    modifyAdmin(QWidget* parent, KOR_CARD_INF record);
    // Defined in the .cpp, where Ui::modifyAdmin is complete, as unique_ptr needs for deleting it.
    ~modifyAdmin() override;

    void getInfo(KOR_CARD_INF& record);

private slots:
    void on_m_ok_clicked();
    void on_m_close_clicked();
    void on_m_valid_stateChanged(int state);
    void on_m_exp_stateChanged(int state);

private:
    std::unique_ptr<Ui::modifyAdmin> ui;
    // Working copy: the caller's own record changes only through getInfo.
    KOR_CARD_INF mInfo;
};
