#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the next modal dialog once it is shown; the answer runs with the dialog. It looks from a
// timer without waiting inside it, so the dialog may also open from an event that the test's own
// waiting delivers.
inline void whenModalShown(std::function<void(QDialog *)> answer)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start(20);
}

// The text of a message box of the program (its label "Message"), empty when there is none.
inline QString messageText(QDialog *dialog)
{
    const auto *label = dialog ? dialog->findChild<QLabel *>(QStringLiteral("Message")) : nullptr;
    return label ? label->text() : QString();
}

// Closes a message box of the program as if the button with that modal result had been pressed.
inline void pressButton(QDialog *dialog, int modalResult)
{
    for (auto *button : dialog->findChildren<QPushButton *>()) {
        if (button->property("tmodalresult").toInt() == modalResult) {
            button->click();
            return;
        }
    }
    QFAIL("no button with that result");
}
