#include "pop3/pop3linechannel.h"

void LineBuffer::append(QByteArrayView bytes)
{
    // Drop what was taken before growing, so the buffer stays as small as the pending bytes.
    if (m_start > 0 && m_start >= m_data.size() / 2) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(bytes);
}

LineBuffer::Status LineBuffer::takeLine(qsizetype maxLength, QByteArray *line)
{
    if (!dropRestOfCutLine())
        return Status::NeedMore;
    const qsizetype newline = m_data.indexOf('\n', m_start + m_scanned);
    if (newline < 0) {
        m_scanned = m_data.size() - m_start;
        // One more byte may be the "\r" of a line end that is still to come.
        return m_scanned > maxLength + 1 ? Status::TooLong : Status::NeedMore;
    }
    qsizetype end = newline;
    if (end > m_start && m_data.at(end - 1) == '\r')
        --end;
    if (end - m_start > maxLength)
        return Status::TooLong;
    *line = m_data.sliced(m_start, end - m_start);
    m_start = newline + 1;
    m_scanned = 0;
    return Status::Line;
}

LineBuffer::Status LineBuffer::takeLineCutting(qsizetype maxLength, QByteArray *line, bool *cut)
{
    *cut = false;
    const Status status = takeLine(maxLength, line);
    if (status != Status::TooLong)
        return status;
    *line = m_data.sliced(m_start, maxLength);
    m_start += maxLength;
    m_scanned = 0;
    m_droppingCutLine = true;
    *cut = true;
    return Status::Line;
}

bool LineBuffer::dropRestOfCutLine()
{
    if (!m_droppingCutLine)
        return true;
    const qsizetype newline = m_data.indexOf('\n', m_start);
    if (newline < 0) {
        m_start = m_data.size(); // append() frees it
        return false;
    }
    m_start = newline + 1;
    m_droppingCutLine = false;
    return true;
}

void LineBuffer::clear()
{
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
    m_droppingCutLine = false;
}
