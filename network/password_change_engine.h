#pragma once
// The engine operations of the password change dialog: this computer's record and its link
// to the server. The client's window and the test host derive from it and add the rest of
// the account settings' operations, so that both change a password the same way.
#include <string>

#include "faces/account_settings.h"

namespace stow::network {

class TPasswordChangeEngine : public ui::TAccountSettingEngine {
 public:
  std::string ReadAccount() override;
  std::string ReadPassword() override;
  bool IsServerLinked() override;
  ui::TPasswordChangeAnswer ChangePassword(const std::string& Account, const std::string& Password) override;
  void StorePassword(const std::string& Password) override;
};

}  // namespace stow::network
