// Sort and refresh of a large mailbox in the main window's list view, and the cost of painting
// pages of rows while scrolling. Prints figures; run it on an idle machine (offscreen platform).
// With "--show" it instead opens the window on the current display with the generated mailbox,
// sorted by date, for a look at it.
#include "randommessages.h"
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    const bool show = argc > 2 && qstrcmp(argv[2], "--show") == 0;
    if (!show)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome; // the window stores its column widths: keep them away from the user's
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker Benchmark"));
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    TMainFormPop3 form;
    form.resize(1000, 700);
    form.show();
    addRandomMessages(*form.Messages, count);
    if (show) {
        form.ListView->SortBy(4, false);
        form.StatusPanel0->setText(QStringLiteral("Demo"));
        form.StatusPanel1->setText(QStringLiteral("Completed, %1 messages.").arg(count));
        return app.exec();
    }
    std::printf("messages: %d\n", count);
    const char *names[] = {"Idx", "From", "Size", "Subject", "Date", "To"};
    for (int column = 0; column < 6; ++column) {
        for (bool ascending : {true, false}) {
            QElapsedTimer timer;
            timer.start();
            form.ListView->SortBy(column, ascending);
            app.processEvents();
            std::printf("sort + refresh by %-7s %-10s %7.1f ms\n", names[column],
                        ascending ? "ascending" : "descending", timer.nsecsElapsed() / 1e6);
        }
    }
    form.ListView->selectAll();
    {
        QElapsedTimer timer;
        timer.start();
        form.ListView->SortBy(4, false);
        app.processEvents();
        std::printf("sort + refresh with every row selected: %7.1f ms\n", timer.nsecsElapsed() / 1e6);
    }
    form.ListView->clearSelection();
    QScrollBar *bar = form.ListView->verticalScrollBar();
    QElapsedTimer timer;
    timer.start();
    const int pages = 200;
    for (int i = 0; i < pages; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / pages));
        form.ListView->viewport()->repaint();
    }
    std::printf("scroll and paint one page: %.2f ms on average over %d pages\n",
                timer.nsecsElapsed() / 1e6 / pages, pages);
    return 0;
}
