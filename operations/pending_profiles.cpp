// Placeholder until the profiles list dialog lands; this file goes away with it.
#include "app/mainwindow.h"

void MainWindow::OnMenuProf() {}
