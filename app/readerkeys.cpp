#include "app/readerkeys.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPersistentModelIndex>
#include <utility>

CReaderKeys::CReaderKeys(QAbstractItemView* view, std::function<void(const QModelIndex&)> chosen)
    : QObject(view), mView(view), mChosen(std::move(chosen))
{
    view->installEventFilter(this);
}

bool CReaderKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != mView || event->type() != QEvent::KeyPress)
        return false;
    // The view handles the key here, so that the move is known to come from it. Telling
    // Qt that the filter took the event leaves a key the view ignored to go on to its
    // parents, as it would have.
    const QPersistentModelIndex before = mView->currentIndex();
    static_cast<QObject*>(mView.data())->event(event);
    const QModelIndex now = mView->currentIndex();
    if (now.isValid() && QPersistentModelIndex(now) != before)
        mChosen(now);
    return true;
}
