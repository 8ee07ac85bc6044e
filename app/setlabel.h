// The small dialog in which the user types a card's new label.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class setLabel;
}

class setLabel : public QDialog {
    Q_OBJECT

public:
    setLabel(QWidget* parent, QString label);
    ~setLabel() override;

    // After an accepted run: the typed text, blank-padded to at least 32 characters.
    QString newLabel;
    bool labelSet = false;

private slots:
    void on_m_ok_clicked();
    void on_m_can_clicked();

private:
    std::unique_ptr<Ui::setLabel> ui;
};
