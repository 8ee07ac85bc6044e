// One row of the window's reader list, kept per reader by its full name.
#pragma once
#include <string>

class QStandardItem;

class CReaderItem {
public:
    CReaderItem(const std::string& name, QStandardItem* item) : mName(name), mItem(item) {}

    std::string mName;
    QStandardItem* mItem;  // owned by the window's reader model
    // The reader's card events the window has worked through; one more per tick at most.
    long mEventsSeen = 0;
};
