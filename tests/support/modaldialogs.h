#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the next modal dialog from a test: runs `answer` once one is shown (within ten seconds).
inline void whenModalShown(std::function<void(QDialog *)> answer)
{
    auto *poll = new QTimer;
    auto *deadline = new QElapsedTimer;
    deadline->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, answer] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog && deadline->elapsed() < 10000)
            return;
        poll->stop();
        poll->deleteLater();
        delete deadline;
        if (dialog)
            answer(dialog);
    });
    poll->start();
}

// The text of a message box shown by MessageDialog, with line breaks as "\n".
inline QString messageText(QDialog *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("Message"));
    return label ? label->text() : QString();
}

// Clicks the dialog's button with this caption; closes the dialog when there is none.
inline void clickButton(QDialog *dialog, const QString &caption)
{
    for (auto *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == caption) {
            button->click();
            return;
        }
    }
    dialog->reject();
}
