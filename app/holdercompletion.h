// The main window's holder field: the card inventory's holders offered as the person
// types an id, each shown with its name. The holders are read off the GUI thread, when
// the window starts and whenever the field gets the focus again, so that a store that is
// slow to answer never holds the window up.
#pragma once
#include <QObject>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "inventory/inventory.h"

class CGuiThreadQueue;
class CInventoryRecorder;
class QCompleter;
class QLineEdit;
class QStandardItemModel;

class CHolderCompletion : public QObject {
public:
    // field and inventory outlive this object.
    CHolderCompletion(QLineEdit* field, CInventoryRecorder& inventory);
    // Waits for a read in progress.
    ~CHolderCompletion() override;

    // Reads the holders again, unless a read is under way.
    void refresh();
    // The ids offered now (for the tests).
    QStringList offered() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const std::vector<CHolder>& holders);

    QLineEdit* mField;
    CInventoryRecorder& mInventory;
    QStandardItemModel* mModel;
    QCompleter* mCompleter;
    std::unique_ptr<CGuiThreadQueue> mQueue;  // hands the holders read to the GUI thread
    std::thread mReader;
    std::atomic<bool> mReading{false};
};
