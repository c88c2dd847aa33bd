/*
 * Tests the program information dialog TfmInfo and its contact panel. initTestCase sets the
 * application name and program version that the dialog reads, and QtTest runs it before every
 * other slot. Each test builds a dialog and reads its labels and geometry directly, or shows it
 * modally through whenModalShown, whose callback inspects the dialog and then closes it so the
 * blocking show call can return. Together the tests cover title cleaning, the release, system and
 * memory texts, the pixel layout of panels and button, panel growth for a long rights notice, and
 * the ShowProgramInformation entry point.
 */
#include "desktop/fminfo.h"
#include "base/texts.h"
#include "support/modaldialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestFmInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The name set here is the caption that ShowProgramInformation is expected to show, and
        // the version appears as "V2.00" in the release label.
        QApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker"));
        SetProgramVersion(QStringLiteral("2.00"));
    }

    // Each row pairs a raw title with its cleaned caption. "  Mail [x] Checker" loses everything
    // from the '[' on and is trimmed to "Mail". An unmatched '[' leaves the title unchanged, as
    // does a ']' that comes before the '['. A title that starts with '[' becomes an empty string.
    void titleLosesItsBracketedTail_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no brackets") << QStringLiteral("Mail Checker") << QStringLiteral("Mail Checker");
        QTest::newRow("bracketed tail cut and trimmed") << QStringLiteral("Mail Checker [test]") << QStringLiteral("Mail Checker");
        QTest::newRow("text after the bracket goes too") << QStringLiteral("  Mail [x] Checker") << QStringLiteral("Mail");
        QTest::newRow("opening bracket only") << QStringLiteral("Mail Checker [test") << QStringLiteral("Mail Checker [test");
        QTest::newRow("closing bracket first") << QStringLiteral("Mail ] Checker [test") << QStringLiteral("Mail ] Checker [test");
        QTest::newRow("starts with a bracket") << QStringLiteral("[test] Mail Checker") << QString();
    }

    // The same expectation is checked twice: once for the free function CleanProgramTitle, and
    // once for the caption of the dialog's title panel after ShowWithTitle.
    void titleLosesItsBracketedTail()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QCOMPARE(CleanProgramTitle(title), shown);

        TfmInfo dialog(nullptr);
        QString caption;
        // The callback runs while ShowWithTitle blocks in its modal loop. Clicking OK accepts the
        // dialog, so the call returns Accepted instead of waiting.
        whenModalShown([&](QDialog *d) {
            caption = static_cast<TfmInfo *>(d)->PnTitle->Caption();
            static_cast<TfmInfo *>(d)->BtnOK->click();
        });
        QCOMPARE(dialog.ShowWithTitle(title), int(QDialog::Accepted));
        QCOMPARE(caption, shown);
    }

    void showsReleaseSystemAndMemory()
    {
        TfmInfo dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Program Information"));
        QCOMPARE(dialog.LbRelease->text(), QStringLiteral("Release: V2.00 (Build: 5.1014, 32 Bit)"));
        QCOMPARE(dialog.LbSystem->text(), OperatingSystemText());
        QVERIFY(!dialog.LbSystem->text().isEmpty());
        // The memory figures depend on the machine, so only the shape of the text is matched: a
        // number with digit separators, then a whole percentage in use.
        QVERIFY(QRegularExpression(QStringLiteral("^Memory Available to Linux: [\\d.,\\s]+ KB, \\d+% in use\\.$"))
                    .match(dialog.LbMemory->text())
                    .hasMatch());
        QCOMPARE(dialog.BtnOK->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.PnKorvex->LbCompany->text(), QStringLiteral("Korvex-Systeme GmbH"));
        QVERIFY(dialog.PnKorvex->LbFax->text().startsWith(QStringLiteral("Fax: ")));
        QVERIFY(dialog.PnKorvex->LbEmail->text().startsWith(QStringLiteral("e-mail: ")));
        QVERIFY(dialog.PnKorvex->LbInternet->text().startsWith(QStringLiteral("internet: ")));
        QVERIFY(!dialog.PnKorvex->ImgLogo->pixmap().isNull());
    }

    // The layout uses 8-pixel outer margins, and the contact lines are stacked with no gaps.
    void layoutFollowsTheContactPanel()
    {
        TfmInfo dialog(nullptr);
        const TPnKorvex *contact = dialog.PnKorvex;
        const QList<QLabel *> lines{contact->LbCompany, contact->LbStreet, contact->LbTown,
                                    contact->LbFax, contact->LbEmail, contact->LbRights};
        QCOMPARE(lines.first()->y(), 8);
        for (qsizetype i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i]->y(), lines[i - 1]->y() + lines[i - 1]->height());
        // QRect::bottom() is inclusive, hence the + 1. For example, a rights label at y 100 with
        // height 16 has bottom 115, so the panel is 115 + 1 + 8 = 124 high.
        QCOMPARE(contact->height(), contact->LbRights->geometry().bottom() + 1 + 8);
        // The rights label decides the panel width, with 8 pixels on each side.
        QCOMPARE(contact->width(), contact->LbRights->width() + 16);
        // The internet label shares the e-mail row, to its right. The logo sits to the right of
        // the first three lines, and both the logo and the internet label right-align with the
        // rights label.
        QCOMPARE(contact->LbInternet->y(), contact->LbEmail->y());
        QVERIFY(contact->LbEmail->geometry().right() < contact->LbInternet->x());
        for (const QLabel *line : {contact->LbCompany, contact->LbStreet, contact->LbTown})
            QVERIFY(line->geometry().right() < contact->ImgLogo->x());
        QCOMPARE(contact->LbInternet->geometry().right(), contact->LbRights->geometry().right());
        QCOMPARE(contact->ImgLogo->geometry().right(), contact->LbRights->geometry().right());
        QCOMPARE(contact->ImgLogo->y(), 8);

        // The title and info panels share the contact panel's left margin and width.
        for (QWidget *panel : {static_cast<QWidget *>(dialog.PnTitle), static_cast<QWidget *>(dialog.PnInfo)}) {
            QCOMPARE(panel->x(), 8);
            QCOMPARE(panel->width(), contact->width());
        }
        QCOMPARE(dialog.PnTitle->y(), contact->geometry().bottom() + 1 + 8);
        QCOMPARE(dialog.PnTitle->height(), 26 + 16);
        QCOMPARE(dialog.PnInfo->y(), dialog.PnTitle->geometry().bottom() + 1 + 8);
        QCOMPARE(dialog.LbRelease->y(), 4);
        QCOMPARE(dialog.LbSystem->y(), dialog.LbRelease->geometry().bottom() + 1);
        QCOMPARE(dialog.LbMemory->y(), dialog.LbSystem->geometry().bottom() + 1);
        QCOMPARE(dialog.PnInfo->height(), dialog.LbMemory->geometry().bottom() + 1 + 4);
        // The release line is centred in the info panel. Integer division rounds down, so an odd
        // leftover puts the extra pixel on the right.
        QCOMPARE(dialog.LbRelease->x(), (dialog.PnInfo->width() - dialog.LbRelease->width()) / 2);

        QRect button;
        QSize size;
        // Button geometry and dialog size are read inside the callback, while the dialog is shown
        // modally, and accept() then ends ShowWithTitle.
        whenModalShown([&](QDialog *d) {
            button = dialog.BtnOK->geometry();
            size = d->size();
            d->accept();
        });
        dialog.ShowWithTitle(QStringLiteral("Korvex POP3 Mail Checker"));
        QCOMPARE(size.width(), contact->width() + 16);
        QCOMPARE(button.size(), QSize(90, 25));
        // The 90×25 button is centred in the dialog: a dialog 400 wide gives x = (400 - 90) / 2 =
        // 155.
        QCOMPARE(button.x(), (size.width() - 90) / 2);
        QCOMPARE(button.y(), dialog.PnInfo->geometry().bottom() + 1 + 8);
        QCOMPARE(size.height(), button.bottom() + 1 + 8);
    }

    // Lengthening the rights text and re-running ArrangeContactPanel must widen the panel by more
    // than 100 pixels. The logo and the internet label move right by exactly that growth, so they
    // stay right-aligned with the rights label.
    void longRightsNoticeWidensThePanel()
    {
        TPnKorvex panel(nullptr);
        const int width = panel.width();
        const int logoRight = panel.ImgLogo->geometry().right();
        panel.LbRights->setText(panel.LbRights->text() + QStringLiteral(" Some more words of law, and some more."));
        panel.ArrangeContactPanel();
        const int grown = panel.width() - width;
        QVERIFY(grown > 100);
        QCOMPARE(panel.width(), panel.LbRights->width() + 16);
        QCOMPARE(panel.ImgLogo->geometry().right(), logoRight + grown);
        QCOMPARE(panel.LbInternet->geometry().right(), panel.LbRights->geometry().right());
    }

    // Goes through the application-level entry point. The caption must equal the application name,
    // the dialog must be modal, and no modal widget may remain once the call returns.
    void programInformationShowsTheApplicationTitle()
    {
        QString caption;
        bool modal = false;
        whenModalShown([&](QDialog *d) {
            auto *info = qobject_cast<TfmInfo *>(d);
            QVERIFY(info);
            caption = info->PnTitle->Caption();
            modal = info->isModal();
            info->BtnOK->click();
        });
        ShowProgramInformation();
        QCOMPARE(caption, QStringLiteral("Korvex POP3 Mail Checker"));
        QVERIFY(modal);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

// QTEST_MAIN creates the QApplication that the widgets need and runs the private slots in
// declaration order.
QTEST_MAIN(TestFmInfo)
#include "tst_fminfo.moc"
