// Who and where this process is, as the audit trail and the card inventory name it: the
// effective user, the host, and the user's home folder.
#pragma once
#include <string>

namespace NkIdentity {

// The effective user's name, or its uid in digits when the password database has none.
std::string userName();
// The host's name; empty when it cannot be read.
std::string hostName();
// $HOME when set and not empty, else the password database's home of the effective user;
// empty when neither is known.
std::string homeFolder();

}  // namespace NkIdentity
