// "Wipe card": erases the card, proving admin rights when the card asks for them.
#pragma once
#include "operations/operation.h"

class CWipe : public COperation {
public:
    using COperation::COperation;
    COperationResult run() override;
    QString auditName() const override { return QStringLiteral("wipe"); }

private:
    bool wipeStandard(const QString& wipeFailed);
};
