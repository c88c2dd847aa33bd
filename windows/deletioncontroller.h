#pragma once

#include <QStringList>

class QObject;
class TMainFormPop3;
struct MailboxState;

// Deleting messages from the main window: after the user confirmed, one worker deletes the selected
// rows' messages on the main connection; the end of the run counts the session's deletions and
// tells which rows were skipped. GUI thread only; the worker touches only the message list. Owns
// the confirmation's choice and the rows the running deletion run skipped.
class DeletionController
{
public:
    DeletionController(TMainFormPop3 &window, MailboxState &state);

    // Set from the delete confirmation's check box; then only the short question is asked. Never stored.
    bool DontAskDelete = false;

    // Deletes the selected messages on the server through one worker on the main connection, after
    // the user confirmed. Sender is ActDelete or the preview window, which closes once the run starts.
    void ActDeleteExecute(QObject *Sender);
    // Adds the rows the last deletion run removed to the session's deletions, once per run.
    void countDeletionRun();
    // After a deletion run: tells which rows were not deleted because the main session does not hold
    // their messages.
    void reportSkippedDeletions();

private:
    TMainFormPop3 &m_window;
    MailboxState &m_state;
    QStringList m_skippedDeletions;
};
