#include "app/profiles.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include "os/paths.h"
#include "app/formatparams.h"
#include "app/messagebox.h"
#include "profiles/passwddb.h"
#include "ui_profiles.h"

namespace {

QString profileDirectory() { return QFile::decodeName(NkPaths::profileDir().c_str()); }

}  // namespace

profiles::profiles(QWidget* parent)
    : QDialog(parent), ui(new Ui::profiles), model(new QStandardItemModel(this))
{
    ui->setupUi(this);
    ui->listView->setModel(model);
    // A row chosen with the arrow keys counts as a click, so that "Remove" can be reached
    // without a mouse; a row made current by the program does not.
    ui->listView->installEventFilter(this);
    connect(ui->listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (mKeyPressed && current.isValid())
                    itemClicked = true;
            });
    fillList();
}

bool profiles::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->listView) {
        if (event->type() == QEvent::KeyPress)
            mKeyPressed = true;
        else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut)
            mKeyPressed = false;
    }
    return QDialog::eventFilter(watched, event);
}

profiles::~profiles() { delete ui; }

void profiles::fillList()
{
    // The same entries, in the same order, as the main window's profile chooser.
    const QStringList names = QDir(profileDirectory(), QStringLiteral("*.ppf")).entryList();
    for (const QString& name : names)
        model->appendRow(new QStandardItem(name));
}

void profiles::on_listView_clicked(QModelIndex) { itemClicked = true; }

void profiles::on_m_close_clicked() { close(); }

void profiles::on_listView_doubleClicked(QModelIndex) { editProfile(false); }

void profiles::on_pushButton_clicked() { editProfile(false); }

void profiles::on_pushButton_2_clicked() { editProfile(true); }

void profiles::on_pushButton_3_clicked()
{
    if (!itemClicked)
        return;
    const QModelIndex current = ui->listView->currentIndex();
    if (!current.isValid())
        return;
    const QString name = current.data(Qt::DisplayRole).toString();
    if (name == QLatin1String(KOR_PROTECTED_PROFILE)) {
        showMessage(tr("cannot delete the default profile"));
        return;
    }
    // A file that cannot be deleted still leaves the list; nothing is reported.
    QFile::remove(profileDirectory() + QLatin1Char('/') + name);
    changed = true;
    model->removeRow(current.row());
}

void profiles::editProfile(bool isNew)
{
    if (isNew) {
        editor = new formatParams(this, std::string());
    } else {
        const QModelIndex current = ui->listView->currentIndex();
        if (!current.isValid())
            return;
        editor = new formatParams(
            this, QFile::encodeName(current.data(Qt::DisplayRole).toString()).toStdString());
    }
    const int result = editor->exec();
    delete editor;
    editor = nullptr;
    // The key that opened the editor was released there, not in the list.
    mKeyPressed = false;
    if (result == QDialog::Accepted) {
        changed = true;
        model->clear();
        fillList();
    }
    itemClicked = false;
}
