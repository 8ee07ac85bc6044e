// One row of the window's reader list, kept per reader by its full name.
#pragma once
#include <memory>
#include <string>

class CCard;
class QStandardItem;

class CReaderItem {
public:
    CReaderItem(const std::string& name, QStandardItem* item) : mName(name), mItem(item) {}

    std::string mName;
    QStandardItem* mItem;  // owned by the window's reader model
    // The reader's card events the window has worked through; one more per tick at most.
    long mEventsSeen = 0;
    // The registration of the reader those events belong to (CReader::mRegistration).
    unsigned long long mRegistration = 0;
    // The card the window last showed for this reader (null: none), for the card commands
    // while the registry cannot be read.
    std::shared_ptr<CCard> mCard;
};
