#pragma once
// DES of FIPS 46-3 on single 8-byte blocks (the block cipher under the string cipher and the
// data cipher of stored files). Table-driven: the data cipher runs it over whole files.
#include <cstdint>

namespace stow::core {

// The 16 round keys, each as eight 6-bit groups.
struct DesSubkeys {
  uint8_t k[16][8];
};

// Round keys from 8 key bytes (parity bits ignored).
DesSubkeys DesMakeSubkeys(const uint8_t key[8]);
// One block, enciphered when |encipher|, else deciphered; |in| may be |out|.
void DesCryptBlock(bool encipher, const DesSubkeys& subkeys, const uint8_t in[8], uint8_t out[8]);

}  // namespace stow::core
