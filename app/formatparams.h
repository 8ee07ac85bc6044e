// The profile editor: creates a PIN-policy profile or changes an existing one, and
// writes it on "Save" once every entry is consistent.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>

#include "profiles/korpasswdinfo.h"
#include "profiles/passwddb.h"

class complexityRules;

namespace Ui {
class formatParams;
}

class formatParams : public QDialog {
    Q_OBJECT

public:
    // An empty profileName opens a new profile; otherwise that file is read.
    formatParams(QWidget* parent, std::string profileName);
    ~formatParams() override;

    bool checkValidPin(QString pin, bool isAdmin);

    // A profile that could not be read ends as cancelled without being shown.
    int exec() override;

private slots:
    void on_pushButton_clicked();
    void on_UseAdmin_clicked();
    // The lists report a choice by its text (textActivated, the successor of Qt 4's
    // activated(QString)).
    void on_PinType_textActivated(QString text);
    void on_PinVal_textActivated(QString text);
    void on_PinVal_2_textActivated(QString text);
    void on_checkBox_5_clicked();
    void on_checkBox_4_clicked();
    void on_checkBox_3_clicked();
    void on_pushButton_2_clicked();
    void on_CompRule_2_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_CompRule_clicked();

private:
    void fillFromRecord();
    void prepareNewProfile();
    // The "*.ppf" entries of the profile directory, by name ignoring case.
    QStringList profileEntries() const;

    Ui::formatParams* ui;
    std::string profileName;
    passwdDB store;
    KORPASSWDINFO record{};
    complexityRules* rulesDlg = nullptr;
    bool mReadFailed = false;
};
