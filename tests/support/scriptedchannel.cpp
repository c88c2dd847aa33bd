/*
 * Stands in for a POP3 connection by replaying a shared ServerScript. open() loads the scripted
 * replies into a line buffer and readLine() hands them out. write() records what the client sent
 * and can feed each complete line to the script's answer callback to queue more replies. Every
 * channel the factory makes shares the one script, so events, written bytes and bursts collect
 * across reconnects. interrupt() makes later reads and writes fail until the next open().
 */
#include "support/scriptedchannel.h"

#include <atomic>

namespace {
class ScriptedChannel : public Pop3LineChannel
{
public:
    explicit ScriptedChannel(std::shared_ptr<ServerScript> script) : m_script(std::move(script)) {}

    Pop3Result<void> open(const Pop3Endpoint &endpoint, int, int) override
    {
        // The hook runs even when openError then fails the open.
        if (m_script->beforeOpen)
            m_script->beforeOpen();
        m_interrupted = false;
        m_script->lastEndpoint = endpoint;
        m_script->events << QStringLiteral("open %1:%2%3")
                                .arg(endpoint.host)
                                .arg(endpoint.port)
                                .arg(endpoint.implicitTls ? QStringLiteral(" tls") : QString());
        if (m_script->openError)
            return *m_script->openError;
        m_open = true;
        m_buffer.clear();
        // m_opened is set only after a successful open and belongs to this channel object:
        // repliesOnReopen is used when the same channel opens again, not by a fresh channel from
        // the factory.
        m_buffer.append(m_opened && !m_script->repliesOnReopen.isEmpty() ? m_script->repliesOnReopen
                                                                         : m_script->replies);
        m_opened = true;
        // The counters and pending input restart together with the new buffer.
        m_repliesRead = 0;
        m_wroteSinceRead = false;
        m_unanswered.clear();
        return {};
    }

    Pop3Result<void> startTls(int) override
    {
        m_script->events << QStringLiteral("starttls");
        if (m_script->startTlsError)
            return *m_script->startTlsError;
        return {};
    }

    void close() override
    {
        if (m_open)
            m_script->events << QStringLiteral("close");
        m_open = false;
    }

    bool isOpen() const override { return m_open; }
    qsizetype sendBufferSize() const override { return m_script->sendBufferSize; }

    Pop3Result<void> write(QByteArrayView bytes, int) override
    {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        m_script->written += bytes.toByteArray();
        // A burst is the run of writes between two reads; it records how many reply bytes had been
        // read when it began.
        if (!m_wroteSinceRead)
            m_script->bursts.append({{}, m_repliesRead});
        m_script->bursts.last().written += bytes.toByteArray();
        m_wroteSinceRead = true;
        if (m_script->answer) {
            m_unanswered += bytes.toByteArray();
            // Each complete CRLF-terminated line goes to answer without its line end, and the
            // reply is queued for later reads; a partial line waits in m_unanswered.
            for (qsizetype end; (end = m_unanswered.indexOf("\r\n")) >= 0; m_unanswered.remove(0, end + 2))
                m_buffer.append(m_script->answer(m_unanswered.first(end)));
        }
        return {};
    }

    Pop3Result<QByteArray> readLine(int, qsizetype maxLength, bool *cut = nullptr) override
    {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        // Reading ends the current burst, so the next write starts a new one.
        m_wroteSinceRead = false;
        QByteArray line;
        const LineBuffer::Status status =
            cut ? m_buffer.takeLineCutting(maxLength, &line, cut) : m_buffer.takeLine(maxLength, &line);
        switch (status) {
        case LineBuffer::Status::Line:
            m_repliesRead += line.size() + 2; // scripts end their lines with CRLF
            return line;
        case LineBuffer::Status::TooLong:
            return Pop3Error{Pop3ErrorCode::LimitExceeded, QStringLiteral("line too long")};
        case LineBuffer::Status::NeedMore:
            break;
        }
        // Once the buffer holds no whole line the script is used up: closeAfterReplies reports the
        // server hanging up, otherwise the read times out.
        if (m_script->closeAfterReplies)
            return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
        return Pop3Error{Pop3ErrorCode::Timeout, {}};
    }

    // Reports buffered data only when the script asks for it.
    bool hasUnreadBytes() override { return m_open && m_script->unreadBytesArrivedEarly && !m_buffer.isEmpty(); }

    void interrupt() override
    {
        m_interrupted = true;
        m_script->events << QStringLiteral("interrupt");
    }

private:
    std::shared_ptr<ServerScript> m_script;
    LineBuffer m_buffer;
    QByteArray m_unanswered; // written, not yet a whole line for the script's answer
    bool m_open = false;
    bool m_opened = false; // open() succeeded before
    bool m_wroteSinceRead = false;
    qsizetype m_repliesRead = 0;
    // Atomic, so a call to interrupt() from another thread is seen by write and readLine.
    std::atomic<bool> m_interrupted{false};
};
} // namespace

Pop3ChannelFactory scriptedChannelFactory(std::shared_ptr<ServerScript> script)
{
    return [script] { return std::make_unique<ScriptedChannel>(script); };
}

Pop3ConnectionSettings scriptedSettings(Pop3Security security, const QString &user, const QString &password)
{
    Pop3ConnectionSettings settings;
    settings.host = QStringLiteral("mail.example");
    // The standard POP3 ports: 995 for implicit TLS, 110 for any other security setting.
    settings.port = security == Pop3Security::ImplicitTls ? 995 : 110;
    settings.user = user;
    settings.password = password;
    settings.security = security;
    return settings;
}
