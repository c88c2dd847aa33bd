#pragma once

#include "watch/accountwatch.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;

// The tray icon of background checking. Its picture tells whether new mail waits in any account, its
// tool tip lists each watched account with its new messages (junk, as the rules mark it, counted
// apart: "Demo: 3 new, 12 junk"), its menu opens the window, checks all accounts, opens one account,
// shows the log of deletions by rules or ends the program. The icon itself only asks: the signals say what the user chose.
// GUI thread. Account names and errors are untrusted: shown as text, bounded.
class MailTray : public QObject
{
    Q_OBJECT

public:
    explicit MailTray(QObject *parent = nullptr);
    ~MailTray() override;

    // Shows the icon. Where the desktop has no tray, trayUnavailable() tells so, once for the tray's
    // life; the icon appears should a tray start later, and everything else keeps working.
    void show();
    void setStates(const QList<AccountWatchState> &states);
    // A line the tool tip shows below the accounts (something the user should know, such as missing
    // desktop notifications); empty: none.
    void setNotice(const QString &text);

    bool showsNewMail() const { return m_showsNewMail; }
    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu.get(); }

signals:
    void openRequested();
    void checkAllRequested();
    void accountRequested(const QString &account);
    void deletionLogRequested();
    void quitRequested();
    void trayUnavailable(const QString &text);

private:
    std::unique_ptr<QMenu> m_menu; // a menu has no parent object: the tray owns it
    QSystemTrayIcon *m_icon;
    QAction *m_accountsEnd;
    QList<QAction *> m_accountActions;
    QList<AccountWatchState> m_states;
    QString m_notice;
    QIcon m_noMailPicture;
    QIcon m_newMailPicture;
    bool m_showsNewMail = false;
    bool m_toldUnavailable = false;
};
