#pragma once
// Start-up's reading of the "mpi" part of the state file (network/my_pc_info_xml.h) into
// this computer's record.
namespace stow::network {

// Reads "mpi" at start: a saved record is loaded; one without a computer id takes the
// first-set defaults (LAN port "9393") and is written back at once. A clear "ap" is
// written back enciphered.
class TMyPcXmlReadHandle {
 public:
  void Update();
};

}  // namespace stow::network
