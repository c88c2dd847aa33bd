/*
 * Drives the modal message and input dialogs by scheduling an answer before each blocking call.
 * answerNextModal queues a zero-delay timer whose callback waits for the active modal dialog,
 * inspects it and then closes it, so the dialog function returns with the chosen result. Each test
 * must call answerNextModal before the dialog function, because only the dialog's own event loop
 * runs the queued callback. Captured locals are filled inside the callback and checked only after
 * the dialog returns.
 */
#include "desktop/fmwait.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QtTest>

#include <functional>

namespace {
// Runs `answer` on the next modal dialog once it is shown.
void answerNextModal(std::function<void(QDialog *)> answer)
{
    // The zero-delay timer fires only once an event loop runs, which here is the one the modal
    // dialog starts; QTRY_VERIFY then keeps processing events until a modal widget is actually
    // active.
    QTimer::singleShot(0, [answer] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        // The answer callbacks dereference this pointer, so the active modal widget must be a
        // QDialog.
        answer(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
    });
}

// Matches the caption exactly, including any '&' mnemonic marker, and returns the first match or
// null when no button has that text.
QPushButton *buttonCaptioned(QDialog *dialog, const QString &caption)
{
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}
} // namespace

class TestFmWait : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a dialog kind and button set with the expected title and the button captions
    // in creation order; Yes and No carry no mnemonic while OK and Cancel do.
    void messageDialogCaptionsAndNoDefault_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("buttonTexts");
        QTest::newRow("confirmation yes/no") << int(TMsgDlgType::mtConfirmation) << (mbYes | mbNo)
                                             << QStringLiteral("Confirm") << QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        QTest::newRow("warning ok") << int(TMsgDlgType::mtWarning) << int(mbOK) << QStringLiteral("Warning")
                                    << QStringList{QStringLiteral("&OK")};
        QTest::newRow("error ok cancel") << int(TMsgDlgType::mtError) << (mbOK | mbCancel) << QStringLiteral("Error")
                                         << QStringList{QStringLiteral("&OK"), QStringLiteral("&Cancel")};
        QTest::newRow("information") << int(TMsgDlgType::mtInformation) << int(mbOK)
                                     << QStringLiteral("Information") << QStringList{QStringLiteral("&OK")};
    }

    void messageDialogCaptionsAndNoDefault()
    {
        QFETCH(int, kind);
        QFETCH(int, buttons);
        QFETCH(QString, caption);
        QFETCH(QStringList, buttonTexts);
        QString seenCaption;
        QStringList seenButtons;
        bool anyDefault = false;
        answerNextModal([&](QDialog *d) {
            seenCaption = d->windowTitle();
            for (auto *b : d->findChildren<QPushButton *>()) {
                seenButtons << b->text();
                anyDefault = anyDefault || b->isDefault();
            }
            // Closing with mrNo whatever the buttons are shows that MessageDialog returns the
            // result the dialog was done with.
            d->done(mrNo);
        });
        QCOMPARE(MessageDialog(QStringLiteral("Line one\rLine two"), TMsgDlgType(kind), buttons), int(mrNo));
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenButtons, buttonTexts);
        QVERIFY(!anyDefault);
    }

    void standardDialogEnterAnswersTheFirstButton_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << int(mbOK) << int(mrOk);
        QTest::newRow("OK and Cancel") << (mbOK | mbCancel) << int(mrOk);
        QTest::newRow("Yes and No") << (mbYes | mbNo) << int(mrYes);
    }

    void standardDialogEnterAnswersTheFirstButton()
    {
        QFETCH(int, buttons);
        QFETCH(int, result);
        QString caption;
        answerNextModal([&](QDialog *d) {
            caption = d->windowTitle();
            // Return answers with the first button of the set, as the data rows expect: mrOk for
            // OK and for OK/Cancel, mrYes for Yes/No.
            QTest::keyClick(d, Qt::Key_Return);
        });
        QCOMPARE(StandardMessageDialog(QStringLiteral("Sure?"), TMsgDlgType::mtWarning, buttons), result);
        QCOMPARE(caption, QStringLiteral("Warning"));
    }

    void messageTextIsPlainAndBreaksAtCarriageReturn()
    {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        answerNextModal([&](QDialog *d) {
            // The label is found by its object name "Message"; if it is missing the callback
            // dereferences null instead of failing a check.
            auto *label = d->findChild<QLabel *>(QStringLiteral("Message"));
            shown = label->text();
            format = label->textFormat();
            buttonCaptioned(d, QStringLiteral("&OK"))->click();
        });
        QCOMPARE(MessageDialog(QStringLiteral("<b>x</b>\ry"), TMsgDlgType::mtError, mbOK), int(mrOk));
        // The HTML tags come through unchanged and the carriage return becomes a line feed, so the
        // markup is never rendered.
        QCOMPARE(shown, QStringLiteral("<b>x</b>\ny"));
        QCOMPARE(format, Qt::PlainText);
    }

    void checkBoxReportedWhicheverButton()
    {
        bool okIsDefault = false;
        answerNextModal([&](QDialog *d) {
            // OK is the default here because mrOk is passed as the default result, unlike the
            // no-default dialogs above.
            okIsDefault = buttonCaptioned(d, QStringLiteral("&OK"))->isDefault();
            d->findChild<QCheckBox *>()->setChecked(true);
            buttonCaptioned(d, QStringLiteral("&Cancel"))->click();
        });
        bool checked = false;
        // checked is an in-out reference: it starts false and must come back true even though
        // Cancel, not OK, closed the dialog.
        const int result = MessageDialogWithCheck(QStringLiteral("Warning"), QStringLiteral("Sure?"),
                                                  QStringLiteral("Don't show this message again"), checked,
                                                  TMsgDlgType::mtWarning, mbOK | mbCancel, mrOk);
        QCOMPARE(result, int(mrCancel));
        QVERIFY(checked);
        QVERIFY(okIsDefault);
    }

    void inputFormLayout()
    {
        TGenericInputForm shortPrompt(nullptr, QStringLiteral("C"), QStringLiteral("x"), QString());
        // left is where the edit would start, 20 pixels after the prompt label; when left plus 88
        // stays below 196 the form keeps its minimum width of 196 and OK starts at the 8-pixel
        // margin.
        const int left = shortPrompt.PromptLabel->x() + shortPrompt.PromptLabel->width() + 20;
        if (left + 80 + 8 < 196) {
            QCOMPARE(shortPrompt.width(), 196);
            QCOMPARE(shortPrompt.OKButton->x(), 8);
        }
        // OK and Cancel touch each other, and Cancel ends 8 pixels from the right edge, whatever
        // width the form chose.
        QCOMPARE(shortPrompt.OKButton->geometry().right() + 1, shortPrompt.CancelButton->x());
        QCOMPARE(shortPrompt.width() - (shortPrompt.CancelButton->geometry().right() + 1), 8);

        TGenericInputForm wide(nullptr, QStringLiteral("C"), QStringLiteral("Password:"), QString());
        wide.SetEditWidth(400);
        // Width is margin, label, gap, edit, margin: a 60-pixel label would give 8 + 60 + 20 + 400
        // + 8 = 496.
        QCOMPARE(wide.width(), 8 + wide.PromptLabel->width() + 20 + 400 + 8);
    }

    void inputPasswordStartsWithFourBlanksMasked()
    {
        QLineEdit::EchoMode mode = QLineEdit::Normal;
        QString initial;
        int maskCharacter = 0;
        QPoint offCentre;
        answerNextModal([&](QDialog *d) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("ValueEdit"));
            mode = edit->echoMode();
            initial = edit->text();
            // The style's password character is read so the check covers the mask actually drawn,
            // which must be '*'.
            maskCharacter = edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit);
            offCentre = d->geometry().center() - d->screen()->availableGeometry().center();
            QTest::keyClicks(edit, QStringLiteral("secret"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QString value = QStringLiteral("old");
        QVERIFY(InputPassword(QStringLiteral("Password required"), QStringLiteral("Password:"), value));
        // The edit opens with four blanks rather than the old value, yet after typing the result
        // is "secret" without them.
        QCOMPARE(initial, QStringLiteral("    "));
        QCOMPARE(mode, QLineEdit::Password);
        QCOMPARE(QChar(maskCharacter), QLatin1Char('*'));
        // Allows up to 4 pixels of rounding between the dialog's centre and the centre of the
        // screen's available area; on failure the x,y offset is printed.
        QVERIFY2(offCentre.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        QCOMPARE(value, QStringLiteral("secret"));
    }

    void inputFormEnterAcceptsEscapeCancels_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Enter gives OK") << int(Qt::Key_Return) << int(mrOk);
        QTest::newRow("Escape gives Cancel") << int(Qt::Key_Escape) << int(mrCancel);
    }

    void inputFormEnterAcceptsEscapeCancels()
    {
        QFETCH(int, key);
        QFETCH(int, result);
        TGenericInputForm form(nullptr, QStringLiteral("C"), QStringLiteral("Name:"), QStringLiteral("v"));
        answerNextModal([key](QDialog *d) {
            // The key goes to the line edit rather than the dialog, so Return and Escape must work
            // while the edit has focus.
            QTest::keyClick(d->findChild<QLineEdit *>(QStringLiteral("ValueEdit")), Qt::Key(key));
        });
        QCOMPARE(form.exec(), result);
    }

    void inputPasswordEscapeKeepsValue()
    {
        answerNextModal([](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
        QString value = QStringLiteral("old");
        // Escape makes InputPassword return false and leaves value as it was, not replaced by the
        // four blanks.
        QVERIFY(!InputPassword(QStringLiteral("Password required"), QStringLiteral("Password:"), value));
        QCOMPARE(value, QStringLiteral("old"));
    }
};

QTEST_MAIN(TestFmWait)
#include "tst_fmwait.moc"
