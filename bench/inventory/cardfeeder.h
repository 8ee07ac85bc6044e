// Keeps one lab reader busy for a station: a card put in, taken out once its line is
// written (done counts the lines), the next put in when the station has seen it go.
#pragma once
#include <QString>
#include <QThread>
#include <atomic>

#include "app/cli/cliregistry.h"
#include "tests/support/labfixture.h"

inline void feedCards(CLabFixture& lab, CCliRegistry& registry, const QString& reader, int cards,
                      const std::atomic<int>& done)
{
    for (int card = 0; card < cards; ++card) {
        lab.insert(reader);
        while (done <= card)
            QThread::msleep(1);
        lab.remove(reader);
        while (registry.card(reader.toStdString()))
            QThread::msleep(1);
    }
}
