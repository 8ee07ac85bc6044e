#include "tests/support/dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

DialogDriver::DialogDriver()
{
    mTimer.setInterval(10);
    connect(&mTimer, &QTimer::timeout, this, &DialogDriver::poll);
    mTimer.start();
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::onMessageBox(QMessageBox::StandardButton button)
{
    mSteps.push_back({true, button, QString(), nullptr, nullptr});
}

void DialogDriver::onMessageBox(std::function<void(QMessageBox*)> handler)
{
    mSteps.push_back({true, QMessageBox::NoButton, QString(), nullptr, std::move(handler)});
}

void DialogDriver::onDialog(const QString& className, std::function<void(QDialog*)> handler)
{
    mSteps.push_back({false, QMessageBox::NoButton, className, std::move(handler), nullptr});
}

void DialogDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == mLastHandled || !modal->isVisible())
        return;
    mLastHandled = modal;

    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        mMessages << box->text();
        if (!mSteps.empty() && mSteps.front().messageBox) {
            const Step step = mSteps.front();
            mSteps.pop_front();
            if (step.boxHandler) {
                step.boxHandler(box);
                return;
            }
            QAbstractButton* button = box->button(step.button);
            if (!button)
                button = box->escapeButton() ? box->escapeButton() : box->defaultButton();
            if (button)
                button->click();
            else
                box->done(step.button);
            return;
        }
        mUnexpected << box->text();
        if (QAbstractButton* escape = box->escapeButton())
            escape->click();
        else
            box->reject();
        return;
    }

    auto* dialog = qobject_cast<QDialog*>(modal);
    const QString name = modal->metaObject()->className();
    mDialogs << name;
    if (dialog && !mSteps.empty() && !mSteps.front().messageBox &&
        (mSteps.front().dialogName == name || mSteps.front().dialogName == modal->objectName())) {
        const Step step = mSteps.front();
        mSteps.pop_front();
        step.handler(dialog);
        return;
    }
    mUnexpected << QStringLiteral("<dialog %1>").arg(name);
    if (dialog)
        dialog->reject();
}

void DialogDriver::click(QWidget* parent, const char* objectName)
{
    if (auto* button = parent->findChild<QAbstractButton*>(objectName))
        button->click();
    else
        qWarning("DialogDriver: no button %s", objectName);
}

void DialogDriver::setText(QWidget* parent, const char* objectName, const QString& text)
{
    if (auto* edit = parent->findChild<QLineEdit*>(objectName))
        edit->setText(text);
    else if (auto* textEdit = parent->findChild<QTextEdit*>(objectName))
        textEdit->setPlainText(text);
    else
        qWarning("DialogDriver: no edit %s", objectName);
}

QString DialogDriver::text(QWidget* parent, const char* objectName)
{
    if (auto* edit = parent->findChild<QLineEdit*>(objectName))
        return edit->text();
    if (auto* textEdit = parent->findChild<QTextEdit*>(objectName))
        return textEdit->toPlainText();
    return QString();
}
