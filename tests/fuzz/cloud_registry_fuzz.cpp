// The storage part of the state file read at start-up into the storage registry, then read
// back through the registry's readers.
#include <cstdint>
#include <string>

#include "core/xml_state.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "storage/cloud_registry.h"

using namespace stow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDir(fuzz::ScratchDir() + "/data");
  // No state file: an empty document, which then takes the input as its text.
  core::MyXmlUtil::LoadXml();
  core::MyXmlDoc->load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
  core::MyXmlUtil::IniXml();
  {
    fuzz::HeldQueues queues;
    storage::CreateMyCloudInfo();
    storage::TMyCloudInfoReadXml().Update();
    queues.RunAll();
    for (const auto& folder : storage::MyCloudInfoReadUtil::ReadCloudPathList()) {
      storage::MyCloudInfoReadUtil::ReadCloudPathExist(folder);
      for (const auto& owner : storage::MyCloudInfoReadUtil::ReadCloudOwnerList(folder)) {
        storage::MyCloudInfoReadUtil::ReadCloudPcPath(folder, owner);
        for (const auto& item : storage::MyCloudInfoReadUtil::ReadCloudOwnerBackupPathList(folder, owner)) {
          storage::MyCloudInfoReadUtil::ReadCloudFilePath(folder, owner, item->BackupPath);
          storage::MyCloudInfoReadUtil::ReadCloudRecyclePath(folder, owner, item->BackupPath);
        }
      }
    }
    storage::FreeMyCloudInfo();
  }
  core::MyXmlUtil::FreeXml();
  return 0;
}
