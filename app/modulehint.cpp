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
    if (!CPkcs11::ChosenModule().empty())
        return QString::fromLocal8Bit(CPkcs11::ChosenModule().c_str());
    const std::string path = CPkcs11::mPath.empty() ? NkPaths::pkcs11Module() : CPkcs11::mPath;
    return QString::fromLocal8Bit(path.c_str()) + QStringLiteral(".so");
}

QString moduleProblemLine(QString* shownText)
{
    const QString file = triedModuleFile();
    // The maker's module found but refused is not "not found": the file and why.
    if (CPkcs11::ChosenModule().empty() && !CPkcs11::LoadRefused()) {
        const QString text =
            QCoreApplication::translate("MainWindow", "Card maker's module not found");
        if (shownText)
            *shownText = text;
        return text + QStringLiteral(": ") + file;
    }
    const QString line =
        QCoreApplication::translate("MainWindow", "Card module %1 cannot be used: %2")
            .arg(file, QString::fromLocal8Bit(CPkcs11::LoadError().c_str()));
    if (shownText)
        *shownText = line;
    return line;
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
    QString text;
    const QString line = moduleProblemLine(&text);
    const QString file = triedModuleFile();
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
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
