#pragma once

#include "pop3/pop3client.h"
#include "pop3/pop3linechannel.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// An in-process stand-in for a POP3 server: everything the server says is given up front, and
// everything the client writes is recorded. The client reads only after it wrote a command, so
// a script of replies in order behaves like a server answering each command in turn.
struct ServerScript
{
    QByteArray replies;                   // bytes the server sends, in order
    QByteArray repliesOnReopen;           // when not empty: sent instead of replies on every open() after the first
    bool closeAfterReplies = false;       // after the replies: end of stream instead of a time-out
    std::optional<Pop3Error> openError;   // open() fails with this
    std::function<void()> beforeOpen;     // called first in each open(), before it clears an earlier interrupt
    std::optional<Pop3Error> startTlsError; // startTls() fails with this
    // For a reply that depends on what the client sent (a SCRAM nonce): called with each line the
    // client writes, without its line end; what it returns is sent after the replies so far.
    std::function<QByteArray(const QByteArray &line)> answer;
    // Bytes not read yet count as having arrived before the client's next command (the channel's
    // hasUnreadBytes). Only for a script that holds nothing but the greeting up front and answers
    // each command with answer: preloaded replies stand for replies that come after their commands.
    bool unreadBytesArrivedEarly = false;
    qsizetype sendBufferSize = 64 * 1024; // what the channel reports as its send buffer

    // What the client did, for the test to compare.
    QByteArray written;    // every byte written, in order
    // The writes between two reads, each stretch as one burst, with how many bytes of the
    // replies the client had read before it: what a pipelining client sends ahead of the replies.
    struct Burst
    {
        QByteArray written;
        qsizetype repliesRead = 0;
    };
    QList<Burst> bursts;
    QStringList events;    // "open host:port", "open host:port tls", "starttls", "close", "interrupt"
    Pop3Endpoint lastEndpoint;
};

// Makes channels that play the given script. The script outlives the client, so a test can read
// what was written after the client closed.
Pop3ChannelFactory scriptedChannelFactory(std::shared_ptr<ServerScript> script);

// Settings for a client of a scripted server "mail.example": user "ann", password "open sesame"
// unless given, and the usual port of the security.
Pop3ConnectionSettings scriptedSettings(Pop3Security security = Pop3Security::None,
                                        const QString &user = QStringLiteral("ann"),
                                        const QString &password = QStringLiteral("open sesame"));
