// A holders file of any bytes: read without reading past its end, and what reads as CSV
// comes back the same once the tool writes it.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "inventory/holdercsv.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    std::vector<QStringList> records;
    QString error;
    if (NkCsv::parse(input, &records, &error)) {
        QString written;
        for (const QStringList& record : records)
            written += NkCsv::line(record);
        std::vector<QStringList> again;
        require(NkCsv::parse(written.toUtf8(), &again, &error));
        require(again == records);
    } else {
        require(!error.isEmpty());
    }
    std::vector<CHolder> holders;
    if (NkCsv::holders(input, &holders, &error))
        for (const CHolder& holder : holders)
            require(!holder.id.trimmed().isEmpty());
    return 0;
}
