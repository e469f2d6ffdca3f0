// Placeholder until the network bring-up cycle lands.
#include "network/search_server_run.h"

namespace stow::network {
void SetSearchServerRunFactory(const std::string&, TSearchServerRunFactory) {}
}  // namespace stow::network
