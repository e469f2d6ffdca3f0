// The backup part of the state file read at start-up into the backup model (destinations,
// items, filters, resume lists, file types, speed limit), the faces it queues, the model's
// readers and the backup logs of every item.
#include <cstdint>
#include <string>

#include "backup/backup_log.h"
#include "backup/backup_model.h"
#include "backup/backup_xml.h"
#include "backup/backup_xml_read.h"
#include "core/xml_state.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/held_queues.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "faces/backup_tree.h"

using namespace stow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetDir(fuzz::ScratchDir() + "/data");
  // No state file: an empty document, which then takes the input as its text.
  core::MyXmlUtil::LoadXml();
  core::MyXmlDoc->load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
  core::MyXmlUtil::IniXml();
  {
    fuzz::HeldQueues queues;
    network::CreatePcInfo();
    backup::CreateMyBackupInfo();
    ui::BackupPage().Reset();

    backup::TBackupReadXmlHandle().Update();
    queues.RunAll();
    for (const auto& des : backup::DesItemInfoReadUtil::ReadLocaDesList()) backup::DesItemInfoReadUtil::ReadBackupList(des);
    std::vector<std::string> all = backup::DesItemInfoReadUtil::ReadLocaDesList();
    for (const auto& des : backup::DesItemInfoReadUtil::ReadNetworkDesList()) all.push_back(des);
    for (const auto& des : all) {
      backup::DesItemInfoReadUtil::ReadOnTimeBackupList(des);
      for (const auto& item : backup::DesItemInfoReadUtil::ReadBackupList(des)) {
        backup::BackupItemInfoReadUtil::ReadConfigInfo(des, item);
        backup::BackupItemInfoReadUtil::ReadRestoreSourceInfo(des, item);
        backup::BackupItemInfoReadUtil::ReadContinuesList(des, item);
        backup::BackupItemInfoReadUtil::ReadIncludeFilter(des, item);
        backup::BackupItemInfoReadUtil::ReadExcludeFilter(des, item);
        backup::TRefreshBackupLogHandle(des, item).Update();
      }
    }
    queues.RunAll();

    ui::BackupPage().Reset();
    backup::FreeMyBackupInfo();
    network::FreePcInfo();
  }
  core::MyXmlUtil::FreeXml();
  return 0;
}
