// Placeholders until the card administration commands land; this file goes away with them.
#include "app/mainwindow.h"

void MainWindow::OnWipeCard() {}
void MainWindow::OnChangeL() {}
void MainWindow::OnMenuModAdmin() {}
void MainWindow::OnManagePIN() {}
void MainWindow::OnSetDefCert() {}
