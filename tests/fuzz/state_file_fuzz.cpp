// The state file "MyInfo.dat" as found at start-up: loaded (set aside when it does not
// parse), read by the readers of this computer's record, the network mode and the file-type
// figures, with the typed reads of every element. What is saved then must load again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/file_type_stats.h"
#include "core/xml_state.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "network/my_pc_info_xml.h"
#include "network/my_pc_info_xml_read.h"
#include "network/network_mode_xml.h"
#include "network/network_mode_xml_read.h"
#include "network/pc_info.h"
#include "network/peer_model.h"

using namespace stow;
namespace X = core::MyXmlUtil;

namespace {

// Typed reads of every element below |node|, to a bounded depth.
void ReadAll(pugi::xml_node node, int depth) {
  if (depth > 8) return;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    const std::string name = c.name();
    X::GetChildValue(node, name);
    X::GetChildIntValue(node, name);
    X::GetChildInt64Value(node, name);
    X::GetChildBoolValue(node, name);
    X::GetChildFloatValue(node, name);
    X::FindListChild(node, c.attribute(X::kKeyAttr).value());
    ReadAll(c, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string data_dir = fuzz::ScratchDir() + "/data";
  fuzz::ResetDir(data_dir);
  const std::string path = X::getXmlPath();
  fuzz::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));

  X::LoadXml();
  {
    fuzz::HeldQueues queues;
    network::CreatePcInfo();
    network::TMyPcXmlReadHandle().Update();
    network::TNetworkModeXmlRead().Update();
    backup::TBackupMaxAnalyzeReadXml().get();
    ReadAll(X::getRoot(), 0);
    queues.RunAll();
    network::FreePcInfo();
  }

  // The document as it stands now is what the exit save writes; it must load as saved.
  if (!X::LastSaveXml()) std::abort();
  X::FreeXml();
  if (X::LoadXml() != X::LoadResult::kLoaded) {
    std::fprintf(stderr, "a saved state file did not load again\n");
    std::abort();
  }
  X::FreeXml();
  return 0;
}
