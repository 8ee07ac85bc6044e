// The keyboard chooses a reader as a click does: a key press that moves the reader
// list's current row (arrows, Home, End, page keys, a typed letter) is passed on as a
// click on the new row. Changes the window makes itself (rows added or removed) are not.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractItemView;
class QModelIndex;

class CReaderKeys : public QObject {
public:
    CReaderKeys(QAbstractItemView* view, std::function<void(const QModelIndex&)> chosen);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAbstractItemView> mView;
    std::function<void(const QModelIndex&)> mChosen;
};
