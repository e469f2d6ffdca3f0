#pragma once
// The login window's rules without a display: its input checks, how a server address splits
// into host and port, the typed-in address list, and its section of the settings file.
#include <string>
#include <vector>

namespace stow::core {
class TIniFile;
}

namespace stow::ui {

struct THostPort {
  std::string Host;
  std::string Port;
};

// "host:port" when the text splits at ":" into exactly two parts; otherwise the whole text
// with |DefaultPort| (so an address with two ":" is used whole).
THostPort SplitServerAddress(const std::string& Address, const std::string& DefaultPort);

// The first failed check's warning, empty when the input may be sent.
std::string LoginInputWarning(const std::string& Account, const std::string& Password);
std::string SignupInputWarning(const std::string& Account, const std::string& Password,
                               const std::string& RetypePassword);

// The addresses the user typed in, in the order entered, without duplicates.
class TLoginIpList {
 public:
  // False (and nothing kept) for an empty or already listed address.
  bool Add(const std::string& Ip);
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// Section "frmLogin": the selected server and the typed-in addresses. Passwords never go
// here.
struct TLoginSection {
  std::string CloudName;
  std::string Ip;
  std::vector<std::string> IpList;
  bool operator==(const TLoginSection&) const = default;
};
inline constexpr char kLoginSection[] = "frmLogin";
// Missing keys give the defaults (the button's current text and hint); empty stored
// addresses are skipped.
TLoginSection ReadLoginSection(const core::TIniFile& Ini, const std::string& DefaultCloudName,
                               const std::string& DefaultIp);
void WriteLoginSection(core::TIniFile& Ini, const TLoginSection& Section);

}  // namespace stow::ui
