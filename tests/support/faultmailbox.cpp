/*
 * Turns a FaultMailbox into a FaultPop3Server script. Each connection takes the next session index
 * from a counter shared by every copy of the script, looks up its message ids and sends the
 * greeting. It then reads commands until the client closes, stays silent for 10 seconds, sends
 * QUIT, or the rule ends the session. Each line goes to the rule first; lines it leaves are
 * matched against a small set of POP3 commands, and anything else gets "-ERR no".
 */
#include "support/faultmailbox.h"

#include <atomic>
#include <memory>

FaultPop3Server::Script serveMailbox(FaultMailbox mailbox)
{
    // The counter sits behind a shared_ptr, so each session thread's copy of the lambda draws from
    // one atomic, and sessions that start at once still get distinct indexes.
    auto sessions = std::make_shared<std::atomic<int>>(0);
    return [mailbox, sessions](FaultSession &s) {
        const int session = (*sessions)++;
        const QList<int> ids = mailbox.idsOf(session);
        mailbox.greeting(s, session);
        while (const std::optional<QByteArray> line = s.readCommand(10000)) {
            if (mailbox.rule) {
                const FaultMailbox::Handled handled = mailbox.rule(s, *line, session);
                if (handled == FaultMailbox::Handled::EndSession)
                    return;
                if (handled == FaultMailbox::Handled::Yes)
                    continue;
            }
            const QList<QByteArray> words = line->split(' ');
            // A missing or non-numeric argument gives 0, which exists rejects. With ids {1, 2, 3},
            // "TOP 3 0" gives n = 3 and answers with the subject "Message 3", while "TOP 4 0"
            // falls through to "-ERR no".
            const int n = words.size() > 1 ? words[1].toInt() : 0;
            const bool exists = n >= 1 && n <= ids.size();
            if (words[0] == "USER" || words[0] == "PASS") {
                s.send("+OK\r\n");
            } else if (*line == "STAT") {
                s.send("+OK " + QByteArray::number(ids.size()) + " 600\r\n");
            } else if (*line == "UIDL" && mailbox.uniqueIds) {
                QByteArray listing = "+OK\r\n";
                for (int k = 1; k <= ids.size(); ++k)
                    listing += QByteArray::number(k) + " id-" + QByteArray::number(ids[k - 1]) + "\r\n";
                s.send(listing + ".\r\n");
            } else if (words[0] == "UIDL" && mailbox.uniqueIds && exists) {
                s.send("+OK " + QByteArray::number(n) + " id-" + QByteArray::number(ids[n - 1]) + "\r\n");
            } else if (words[0] == "TOP" && exists) {
                s.send("+OK\r\nFrom: sender@example.org\r\nSubject: Message " + QByteArray::number(ids[n - 1])
                       + "\r\n\r\n.\r\n");
            } else if (*line == "LIST") {
                QByteArray listing = "+OK\r\n";
                for (int k = 1; k <= ids.size(); ++k)
                    listing += QByteArray::number(k) + " 100\r\n";
                s.send(listing + ".\r\n");
            } else if (words[0] == "LIST" && exists) {
                s.send("+OK " + QByteArray::number(n) + " 100\r\n");
            } else if (words[0] == "DELE" && exists) {
                s.send("+OK deleted\r\n");
            } else if (*line == "QUIT") {
                s.send("+OK bye\r\n");
                return;
            } else {
                s.send("-ERR no\r\n");
            }
        }
    };
}
