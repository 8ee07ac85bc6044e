// Placeholders until personalization lands; this file goes away with it.
#include "app/mainwindow.h"

void MainWindow::on_m_format_clicked() {}
void MainWindow::OnFormat() {}
