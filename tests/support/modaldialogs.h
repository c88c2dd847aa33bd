#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the next modal dialog from a test: runs `answer` once one is shown (within ten seconds).
// With an object name, waits for a dialog of that name on top, so a message box over another modal
// window (the preview) can be answered.
inline void whenModalShown(std::function<void(QDialog *)> answer, const QString &objectName = {})
{
    auto *poll = new QTimer;
    auto *deadline = new QElapsedTimer;
    deadline->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, answer, objectName] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog && ((!objectName.isEmpty() && dialog->objectName() != objectName) || !dialog->isVisible()))
            dialog = nullptr;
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

// Holds the answers still waiting.
inline QObject *pendingAnswers()
{
    static QPointer<QObject> holder;
    if (!holder)
        holder = new QObject(qApp);
    return holder;
}

// Answers a modal dialog by name: once the dialog with objectName is the active modal widget,
// answer runs with it. Register the answer before the code that opens the dialog; several answers may
// wait at once, for dialogs that open one over another. When no such dialog shows up within 5 s, the
// test fails and the modal dialog open instead is cancelled, so the test ends instead of waiting for
// a user.
inline void whenDialogShown(const QString &objectName, std::function<void(QDialog *)> answer)
{
    auto *poll = new QTimer(pendingAnswers());
    poll->setInterval(5);
    const QDeadlineTimer deadline(5000);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, objectName, answer] {
        QWidget *active = QApplication::activeModalWidget();
        if (active && active->objectName() == objectName) {
            poll->stop();
            answer(qobject_cast<QDialog *>(active));
            poll->deleteLater();
        } else if (deadline.hasExpired()) {
            poll->stop();
            QTest::qFail(qPrintable(QStringLiteral("no modal dialog %1").arg(objectName)), __FILE__, __LINE__);
            if (auto *other = qobject_cast<QDialog *>(active))
                other->reject();
            poll->deleteLater();
        }
    });
    poll->start();
}

// Drops the answers still waiting, so that a failed test leaves none behind for the next one.
inline void cancelPendingAnswers()
{
    qDeleteAll(pendingAnswers()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
}

// Answers the next message box with result and hands back its caption and text.
inline void answerMessage(int result, QString *caption = nullptr, QString *text = nullptr)
{
    whenDialogShown(QStringLiteral("MessageDialog"), [result, caption, text](QDialog *box) {
        if (caption)
            *caption = box->windowTitle();
        if (text)
            *text = messageText(box);
        box->done(result);
    });
}

// Records the object names of the dialogs shown while it exists. A dialog not named in expected is
// cancelled as soon as it shows, so an unexpected dialog fails the test instead of blocking it.
class ShownDialogs : public QObject
{
public:
    explicit ShownDialogs(QStringList expected) : m_expected(std::move(expected)) { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }

    QStringList names;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (dialog && event->type() == QEvent::Show && dialog->isWindow()) {
            names << dialog->objectName();
            if (!m_expected.contains(dialog->objectName()))
                QTimer::singleShot(0, dialog, &QDialog::reject);
        }
        return false;
    }

private:
    QStringList m_expected;
};
