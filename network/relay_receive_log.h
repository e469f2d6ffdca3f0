#pragma once
// The masking that keeps secrets out of the debug window's receive log.
#include <string>

namespace stow::network {

// |text| with the values of password, security-id and password-digest members replaced by
// "***", also inside JSON texts carried as string values (a relayed envelope holds its
// notice that way). Text that does not parse, but names such a member (escaped or not), is
// masked from its first brace or quote on, or from the name when that comes first; a part
// nested too deep to walk that names one is masked whole.
std::string MaskSecrets(const std::string& text);
// Whether a member of that name holds a secret.
bool IsSecretMemberName(const std::string& name);

}  // namespace stow::network
