// Placeholders until the reader list lands; this file goes away with it.
#include "app/mainwindow.h"

void MainWindow::startReaderRegistry() {}
void MainWindow::fillReaderList() {}
std::shared_ptr<CCard> MainWindow::currentCard() { return nullptr; }
void MainWindow::ListenToCardAndReaderEvents() {}
void MainWindow::on_listView_clicked(QModelIndex) {}
void MainWindow::SetCardBasicInfo(const CCard&, CReaderItem*) {}
void MainWindow::AddNewReaders() {}
void MainWindow::HandleCardEvents() {}
void MainWindow::RemoveRemovedReaders() {}
void MainWindow::SetNoCardBasicInfo() {}
