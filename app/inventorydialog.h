// File, "Inventory...": the cards of the inventory, filtered as `inventory list` filters them
// (state, holder, expiring within N days), and the list shown exported as the same CSV. The
// store is read off the GUI thread.
#pragma once
#include <QDialog>
#include <vector>

#include "inventory/inventory.h"

class CInventoryReader;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

class CInventoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit CInventoryDialog(const CInventoryLocation& location, QWidget* parent = nullptr);
    ~CInventoryDialog() override;

    // The filter the fields give.
    CListFilter filter() const;
    // The cards shown, as last read (for the tests).
    const std::vector<CCardSummary>& cards() const { return mCards; }
    // Whether a read of the store is under way, or about to begin once the user pauses.
    bool reading() const;

public slots:
    // Reads the list again with the filter as the fields give it.
    void refresh();

private slots:
    void on_m_export_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    // A file chosen in Qt's own dialog; a file that exists only once the user agreed to
    // replace it. Empty when none.
    QString chooseExportFile();

    CInventoryReader* mReader;
    std::vector<CCardSummary> mCards;
    int mAsked = 0;        // reads asked for; a result counts only when it is the last's
    bool mListed = false;  // the list shown is the store's (the last read succeeded)
    bool mToldFailure = false;
    bool mHoldersRead = false;
    QTimer* mTyping;  // the holder's field read once the user pauses
    QComboBox* m_state;
    QLineEdit* m_holder;
    QCheckBox* m_expiring;
    QSpinBox* m_days;
    QTableWidget* m_cards;
    QLabel* m_status;
    QPushButton *m_export, *m_close;
};
