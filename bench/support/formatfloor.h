// The floor of a station's card calls: what `format` makes of one blank card, the read of
// its insertion included, counted by the card-call timer the caller installed (it counts
// while counting is set and its own rules let it). The card is taken out again after.
#pragma once
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <string>

#include "app/cli/cliregistry.h"
#include "app/cli/subcommands.h"
#include "bench/support/cardcalltimer.h"
#include "lab/callcount/callcounts.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"

// The count, with the calls by name in *text; -1 (the reason on standard error) when the
// card was not seen, not personalized, or not seen to go within 10 s.
inline int formatCallsFloor(CLabFixture& lab, const QString& reader, const QString& profile,
                            std::atomic<bool>& counting, std::string* text = nullptr)
{
    CCliRegistry& registry = cliRegistry();
    const std::string name = reader.toStdString();
    auto waitFor = [](const auto& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 10000)
                return false;
            QThread::msleep(1);
        }
        return true;
    };
    CCardCallTimer::reset();
    counting = true;
    const bool inserted = !lab.insert(reader).isEmpty() && waitFor([&] {
        const auto card = registry.card(name);
        return card && card->InfoRead();
    });
    const int status =
        inserted ? runFormat({"format", "--reader", reader, "--profile", profile}) : -1;
    counting = false;
    const int calls = CCardCallTimer::calls();
    if (text)
        *text = NkCallCounts::cardCallText(CCardCallTimer::byName());
    const bool removed = lab.remove(reader) && waitFor([&] { return !registry.card(name); });
    if (!inserted || status != 0 || !removed) {
        std::fprintf(stderr, "format of a blank card in %s failed\n", qPrintable(reader));
        return -1;
    }
    return calls;
}
