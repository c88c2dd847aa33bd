#include "windows/mailboxstate.h"

#include "mailcheck/pop3messagelist.h"
#include "mailcheck/timeleft.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "store/headercache.h"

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
