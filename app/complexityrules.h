// The length, retry-counter and character-class rules of one PIN of a profile record,
// edited in place: "Set" writes straight into the caller's record.
#pragma once
#include <QDialog>
#include <QString>

#include "profiles/korpasswdinfo.h"

class QComboBox;

namespace Ui {
class complexityRules;
}

class complexityRules : public QDialog {
    Q_OBJECT

public:
    // pinKind 1 = user PIN, 2 = unblock PIN. pinText is only checked after "Set".
    complexityRules(QWidget* parent, KORPASSWDINFO& record, QString pinText, int pinKind,
                    bool readOnly);
    ~complexityRules() override;

    bool checkValidPin(QString pin, bool isAdmin);

private slots:
    void on_SetB_clicked();
    void on_Canc_clicked();

private:
    // The record field behind each list but the two counters, for this dialog's pinKind.
    struct Binding {
        QComboBox* list;
        int16_t* field;
    };
    Binding ruleLists(int index);
    static void preselect(QComboBox* list, const QString& text);

    Ui::complexityRules* ui;
    KORPASSWDINFO& record;
    QString pinText;
    bool readOnly;
    int pinKind;
};
