// A sample inventory for the window's tests and pictures: five holders and nine cards, one
// or more in every state, with certificates that expire soon, later or have expired, a
// temporary card, and events of several kinds. Times are relative to now, so that the
// "expiring within N days" filter keeps giving the same cards:
//
//   serial             state       holder  earliest notAfter   temporary until
//   NKDEMO0000000001   active      h1001   now + 20 days
//   NKDEMO0000000002   active      h1002   now + 200 days
//   NKDEMO0000000003   lost        h1003   now + 90 days
//   NKDEMO0000000004   active      h1003   now + 365 days
//   NKDEMO0000000005   active      h1004                       now + 7 days
//   NKDEMO0000000006   suspended   h1004   now + 300 days
//   NKDEMO0000000007   blank
//   NKDEMO0000000008   retired     h1002   now - 10 days
//   NKDEMO0000000009   incomplete
//
// h1005 holds no card.
#pragma once
#include <QDateTime>
#include <QString>

#include "inventory/inventory.h"

namespace SampleInventory {

// The SQLite store at path, as sqlite:///PATH names it.
CInventoryLocation locationOf(const QString& path);
// Fills an empty store; false with *error.
bool fill(CInventory& store, const QDateTime& now, QString* error);
// A SQLite store at path (a new file) with the sample; false with *error.
bool make(const QString& path, QString* error);
// The sample in a folder of the process's own, made on first use and kept until it ends;
// an invalid location (with its problem) when it could not be made.
CInventoryLocation shared();

}  // namespace SampleInventory
