#include "app/modulehint.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QResizeEvent>
#include <cstdio>

#include "os/paths.h"
#include "token/cpkcs11.h"

QString triedModuleFile()
{
    const std::string path = CPkcs11::mPath.empty() ? NkPaths::pkcs11Module() : CPkcs11::mPath;
    return QString::fromLocal8Bit(path.c_str()) + QStringLiteral(".so");
}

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

}  // namespace

void showModuleMissingHint(QListView* view)
{
    if (CPkcs11::GetInstance())
        return;
    const QString text = QCoreApplication::translate("MainWindow", "Card maker's module not found");
    const QString file = triedModuleFile();
    std::fprintf(stderr, "%s: %s\n", text.toLocal8Bit().constData(),
                 file.toLocal8Bit().constData());
    std::fflush(stderr);

    auto* label = new QLabel(text, view->viewport());
    label->setObjectName(QStringLiteral("moduleMissingHint"));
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
}
