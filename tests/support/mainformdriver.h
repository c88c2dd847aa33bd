#pragma once

#include "desktop/lvsort.h"
#include "base/texts.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "support/apptitle.h"
#include "support/fakepop3server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QList>
#include <QLocale>
#include <QSettings>
#include <QTimer>

// Helpers for tests that drive the main window.

// Names and versions the program as its start does, with empty settings and a locale that writes
// numbers with "," and ".".
inline void startAsFreshProgram()
{
    QCoreApplication::setApplicationName(appTitle);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).clear();
    SetProgramVersion(QStringLiteral("2.00"));
}

inline TPOP3HostInfo testAccount(const QString &host, quint16 port, const QString &user, const QString &password,
                                 bool oneSession = true)
{
    TPOP3HostInfo account;
    account.Name = QStringLiteral("Test");
    account.HostName = host;
    account.HostPort = port;
    account.UserName = user;
    account.SessionPassword = password;
    account.OneSession = oneSession;
    return account;
}

// An account for the fake server's mailbox.
inline TPOP3HostInfo fakeAccount(const FakePop3Server &server, bool oneSession = true)
{
    return testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"), QStringLiteral("secret"),
                       oneSession);
}

// The question Delete asks while the session keeps the deletions to its end.
inline const QString fullDeleteQuestion = QStringLiteral(
    "Are you sure that you want to delete the selected e-mail message(s)?\n\nThe messages will still be available in "
    "your mailbox for other mail clients until this POP3 connection is disconnected or program is terminted.");

// Waits until the run has ended and the progress timer has completed it.
inline bool waitForRunEnd(TMainFormPop3 &form, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!form.TmrUpdate->isActive() && !form.Busy)
            return true;
    }
    return false;
}

// Sorts by the column and waits until the order is applied: a long list sorts in the background.
inline bool sortAndWait(TMainFormPop3 &form, int column, bool ascending, int timeoutMs = 60000)
{
    form.ListView->SortBy(column, ascending);
    QElapsedTimer timer;
    timer.start();
    while (form.sorting().IsSorting() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !form.sorting().IsSorting();
}

// Connects, lists the whole mailbox and sorts it by the given column.
inline bool listMailbox(TMainFormPop3 &form, const TPOP3HostInfo &account, int sortColumn = 0, bool ascending = true)
{
    form.CurrentAccount = account;
    form.StartRetrieval(true);
    if (!waitForRunEnd(form))
        return false;
    return sortAndWait(form, sortColumn, ascending) && form.ListView->ItemCount() == form.Messages->Count();
}

// Selects exactly these rows (from 0); the first becomes the current one.
inline void selectRows(TMainFormPop3 &form, const QList<int> &rows)
{
    QItemSelectionModel *selection = form.ListView->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
        const QModelIndex index = form.ListView->Items()->index(row, 0);
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (!rows.isEmpty())
        selection->setCurrentIndex(form.ListView->Items()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

// The message numbers in the list's order.
inline QList<qint32> listedNumbers(TMainFormPop3 &form)
{
    QList<qint32> numbers;
    ReadLocker lock(form.Messages->ListLock);
    for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i)
        numbers << m->Number;
    return numbers;
}
