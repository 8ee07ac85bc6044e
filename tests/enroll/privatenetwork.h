// The test servers (scepserver, OpenSSL's mock CMP server) listen on every interface and
// cannot be told otherwise. Run inside a network namespace of its own whose only interface
// is loopback, the test process and the servers it starts reach 127.0.0.1 alone, and no
// other machine can reach them.
#pragma once
#include <QString>

// Moves the calling process (call it first in main, before any thread starts) into a new
// network namespace, in a new user namespace when it is not root, and brings loopback up.
// False with *why when the system does not allow it.
bool enterPrivateNetwork(QString* why);

// The names of the network interfaces the process sees.
QStringList networkInterfaces();
