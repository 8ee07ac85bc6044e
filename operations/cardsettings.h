// "Modify Admin settings...": the card's settings read back, changed, and written after
// admin authentication.
#pragma once
#include "operations/operation.h"

class CCardSettings : public COperation {
public:
    using COperation::COperation;
    COperationResult run() override;
    QString auditName() const override { return QStringLiteral("settings"); }
};
