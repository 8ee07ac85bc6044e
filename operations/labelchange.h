// "Change Label": a new label, written after the user's PIN in the module's prompt.
#pragma once
#include "operations/operation.h"

class CLabelChange : public COperation {
public:
    using COperation::COperation;
    COperationResult run() override;
    QString auditName() const override { return QStringLiteral("label"); }
};
