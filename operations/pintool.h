// The maker's PIN program, handed the reader whose card it is to manage.
#pragma once
#include <string>

class QObject;
class QProcess;

// The program is installed (its fixed path can be opened for reading).
bool pinToolInstalled();
// Starts it by its absolute path with the reader name as its only argument, in its
// own directory and with the program's environment; the caller waits for it to finish
// and deletes it.
QProcess* startPinTool(const std::string& readerName, QObject* parent);
