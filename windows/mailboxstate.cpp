/*
 * Builds the shared state's list, main POP3 client, unique-id check and progress timer, and
 * decides from that state whether acting on chosen rows by message number must first be confirmed
 * by the user.
 */
#include "windows/mailboxstate.h"

#include "mailcheck/pop3messagelist.h"
#include "mailcheck/timeleft.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "store/headercache.h"

#include <algorithm>

MailboxState::MailboxState()
    : Messages(std::make_unique<TPOP3MessageList>()),
      IdPOP3(std::make_unique<Pop3Client>(socketChannelFactory())),
      UniqueIds(std::make_unique<UniqueIdCheck>(HeaderCacheFolder())),
      TimeLeft(std::make_unique<TTimeLeft>())
{
}

MailboxState::~MailboxState() = default;

bool MailboxState::isConnected() const
{
    return IdPOP3 && IdPOP3->isConnected();
}

bool MailboxState::numbersNeedConfirmation(const std::vector<int> &positions) const
{
    // No asking once accepted, or for a one-session account whose rows all come from the current
    // session.
    if (unverifiedNumbersAccepted || (CurrentAccount.OneSession && !numbersFromLostSession))
        return false;
    // Without the main session's unique ids no row can be checked, so any selection needs asking.
    if (!Messages->HasMainUniqueIds())
        return true;
    // A row without an id carries the number of the session that listed it.
    ReadLocker lock(Messages->ListLock);
    return std::any_of(positions.begin(), positions.end(), [this](int position) {
        // A position with no row does not count toward asking.
        const TPOP3Message *message = Messages->Get(position);
        return message && message->UniqueId.isEmpty();
    });
}
