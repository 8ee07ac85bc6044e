// The profiles list dialog: the profile files of the profile directory, with
// "New...", "Modify..." (or a double click) and "Remove".
#pragma once
#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
class formatParams;

namespace Ui {
class profiles;
}

class profiles : public QDialog {
    Q_OBJECT

public:
    explicit profiles(QWidget* parent);
    ~profiles() override;

    // A profile was created, modified or removed while the dialog ran.
    bool changed = false;

    void editProfile(bool isNew);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_listView_clicked(QModelIndex index);
    void on_m_close_clicked();
    void on_listView_doubleClicked(QModelIndex index);
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

private:
    void fillList();

    Ui::profiles* ui;
    QStandardItemModel* model;
    formatParams* editor = nullptr;
    bool itemClicked = false;
    // A key press is being handled by the list.
    bool mKeyPressed = false;
};
