/*
 * Connects the password dialog to PcInfo, the server link and the account messages; ChangePassword
 * here only passes on the answer, and StorePassword is a separate call.
 */
#include "network/password_change_engine.h"

#include "network/account_api.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/relay_client.h"

namespace stow::network {

std::string TPasswordChangeEngine::ReadAccount() { return PcInfo ? PcInfo->Account.get() : std::string(); }

std::string TPasswordChangeEngine::ReadPassword() { return PcInfo ? PcInfo->Password.get() : std::string(); }

// Without a client there is no link, and a live link whose server is not proven does not count
// either.
bool TPasswordChangeEngine::IsServerLinked() {
  return MyClient && MyClient->getIsLinkAlive() && MyClient->getIsProvenServerLink();
}

ui::TPasswordChangeAnswer TPasswordChangeEngine::ChangePassword(const std::string& Account,
                                                                const std::string& Password) {
  switch (NetworkAccountMsgApi::ChangePassword(Account, Password)) {
    case PasswordChangeWait::TAnswer::kCompleted: return ui::TPasswordChangeAnswer::kCompleted;
    case PasswordChangeWait::TAnswer::kFailed: return ui::TPasswordChangeAnswer::kFailed;
    // Kept apart from a failure, since the master may have made the change even though no answer
    // came.
    case PasswordChangeWait::TAnswer::kNoAnswer: break;
  }
  return ui::TPasswordChangeAnswer::kNoAnswer;
}

void TPasswordChangeEngine::StorePassword(const std::string& Password) { MyPcInfoApi::SetPassword(Password); }

}  // namespace stow::network
