#include "app/modulehint.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QResizeEvent>
#include <cstdio>

#include "os/paths.h"
#include "token/cpkcs11.h"

namespace {

// Keeps the label over the whole viewport and shows it only while the list is empty.
class CHintFollower : public QObject {
public:
    CHintFollower(QLabel* label, QListView* view) : QObject(label), mLabel(label), mView(view)
    {
        view->viewport()->installEventFilter(this);
        update();
    }

    void update()
    {
        mLabel->setGeometry(mView->viewport()->rect());
        QAbstractItemModel* model = mView->model();
        mLabel->setVisible(!model || model->rowCount() == 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == mView->viewport() && event->type() == QEvent::Resize)
            update();
        return false;
    }

private:
    QLabel* mLabel;
    QListView* mView;
};

// A line over the view's empty area, with file as its tool tip; the same line, with the file,
// goes to stderr.
QLabel* showHint(QListView* view, const QString& text, const QString& line, const QString& file,
                 const QString& name)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);

    auto* label = new QLabel(text, view->viewport());
    label->setObjectName(name);
    label->setToolTip(file);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: rgb(110, 110, 110);"));
    auto* follower = new CHintFollower(label, view);
    if (QAbstractItemModel* model = view->model()) {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, follower,
                         [follower] { follower->update(); });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, follower,
                         [follower] { follower->update(); });
    }
    return label;
}

}  // namespace

void showModuleMissingHint(QListView* view)
{
    if (CPkcs11::GetInstance())
        return;
    QString text;
    const QString line = moduleProblemLine(&text);
    showHint(view, text, line, triedModuleFile(), QStringLiteral("moduleMissingHint"));
}

QWidget* showModuleWaitHint(QListView* view)
{
    // Not the loader's own path: the loader is at work on another thread.
    const QString file =
        CPkcs11::ChosenModule().empty()
            ? QString::fromLocal8Bit(NkPaths::pkcs11Module().c_str()) + QStringLiteral(".so")
            : QString::fromLocal8Bit(CPkcs11::ChosenModule().c_str());
    const QString text =
        QCoreApplication::translate("MainWindow", "Waiting for the card module to start");
    return showHint(view, text, text + QStringLiteral(": ") + file, file,
                    QStringLiteral("moduleWaitHint"));
}
