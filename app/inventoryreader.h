// Reads of one inventory for the window's dialogs, off the GUI thread: a site's PostgreSQL
// may be far away or not answer, and the window must keep painting meanwhile. The reads run
// one at a time, in the order asked, on a thread of their own; each result comes back on the
// GUI thread, unless the reader is gone by then. The first read opens the store, the later
// ones use it.
#pragma once
#include <QObject>
#include <functional>
#include <memory>

#include "inventory/inventory.h"

class CGuiThreadQueue;

class CInventoryReader : public QObject {
public:
    // Runs on the reading thread with the open store; false with *error.
    using Read = std::function<bool(CInventory& store, CInventoryError* error)>;
    // Runs on the GUI thread with the read's outcome (or the open's, when that failed).
    using Done = std::function<void(bool ok, const CInventoryError& error)>;

    explicit CInventoryReader(const CInventoryLocation& location, QObject* parent = nullptr);
    // Does not wait: a read under way ends on its own, and its result is dropped.
    ~CInventoryReader() override;

    // The store as messages name it, without any password.
    QString shown() const { return mShown; }
    void run(Read read, Done done);
    // Reads asked for whose results have not come back yet.
    int pending() const { return mPending; }

private:
    struct CShared;
    static void drain(const std::shared_ptr<CShared>& shared);

    QString mShown;
    std::shared_ptr<CShared> mShared;
    std::unique_ptr<CGuiThreadQueue> mQueue;  // the results, to the GUI thread
    int mPending = 0;
};
