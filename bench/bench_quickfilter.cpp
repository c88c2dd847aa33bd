// The quick filter of the main window over a large mailbox (offscreen): the time of a keystroke in the
// filter box, from the text's change until the list has repainted, typing "sender 42" character by
// character, then deleting it again. The reference in the same run is a refresh and repaint of the
// whole list without a filter, which every sort during a retrieval costs. The matching alone
// (ShownRows, under the read lock) is timed apart. Prints medians; run it on an idle machine.
#include "medianof.h"
#include "randommessages.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/shownrows.h"
#include "windows/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
double timedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome; // the window stores its column widths: keep them away from the user's
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker Benchmark"));
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 11;

    TMainFormPop3 form;
    form.resize(1000, 700);
    form.show();
    addRandomMessages(*form.Messages, count);
    form.ListView->SortBy(4, false);
    app.processEvents();

    const QString typed = QStringLiteral("sender 42");
    std::vector<double> reference, first, narrowing, widening, clearing, matchAll, matchNarrow;
    int shownFirst = 0, shownLast = 0;
    for (int round = 0; round < rounds; ++round) {
        reference.push_back(timedMs([&] {
            form.RefreshListView();
            app.processEvents();
        }));
        for (int length = 1; length <= typed.size(); ++length) {
            const double ms = timedMs([&] {
                form.QuickFilter->setText(typed.left(length));
                app.processEvents();
            });
            (length == 1 ? first : narrowing).push_back(ms);
            if (length == 1)
                shownFirst = form.ShownRowCount();
        }
        shownLast = form.ShownRowCount();
        for (int length = int(typed.size()) - 1; length >= 1; --length) {
            widening.push_back(timedMs([&] {
                form.QuickFilter->setText(typed.left(length));
                app.processEvents();
            }));
        }
        clearing.push_back(timedMs([&] {
            form.QuickFilter->clear();
            app.processEvents();
        }));

        ShownRows rows;
        ReadLocker lock(form.Messages->ListLock);
        matchAll.push_back(timedMs([&] { rows.setText(QStringLiteral("sender 4"), *form.Messages); }));
        matchNarrow.push_back(timedMs([&] { rows.setText(typed, *form.Messages); }));
    }

    std::printf("messages: %d, rounds: %d, typing \"%s\" (the first character shows %d rows, the last %d)\n", count,
                rounds, qPrintable(typed), shownFirst, shownLast);
    std::printf("median, keystroke until repainted:\n");
    std::printf("  reference: refresh without a filter         %7.2f ms\n", medianOf(reference));
    std::printf("  first character (every row tested)          %7.2f ms\n", medianOf(first));
    std::printf("  one more character (shown rows tested)      %7.2f ms\n", medianOf(narrowing));
    std::printf("  one character deleted (every row tested)    %7.2f ms\n", medianOf(widening));
    std::printf("  filter cleared                              %7.2f ms\n", medianOf(clearing));
    std::printf("median, matching alone:\n");
    std::printf("  every row                                   %7.2f ms\n", medianOf(matchAll));
    std::printf("  narrowing the rows shown                    %7.2f ms\n", medianOf(matchNarrow));
    return 0;
}
