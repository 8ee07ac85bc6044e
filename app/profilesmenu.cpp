// File > "Manage Profiles...".
#include "app/mainwindow.h"
#include "app/profilechooser.h"
#include "app/profiles.h"
#include "ui_mainwindow.h"

void MainWindow::OnMenuProf()
{
    mProfilesDlg = new profiles(this);
    mProfilesDlg->exec();
    // After a change the default profile is selected again, whatever was chosen before; without
    // one the chooser keeps its selection.
    if (mProfilesDlg->changed) {
        ui->m_comboBox->clear();
        refreshProfileChooser(ui->m_comboBox, mProfileStore);
    }
    delete mProfilesDlg;
    mProfilesDlg = nullptr;
}
