#pragma once
// What the browse, search and preview workers report to the explorer and preview windows:
// each report queues one face.
#include <cstdint>
#include <string>

#include "core/date_time.h"

namespace stow::restore {

struct TExplorerResultParams {
  std::string FilePath;
  bool IsFile = false;
  bool IsPlainName = false;  // stored by an earlier build: the name stands as it is
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
  int32_t EditionNum = 0;
};
using TShowExplorerParams = TExplorerResultParams;

struct TSearchResultParams {
  std::string FilePath;
  bool IsFile = false;
  bool IsPlainName = false;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
  int64_t FileSize = 0;
  core::TDateTime FileTime = 0;
};

namespace RestoreExplorerAppApi {
void ShowResult(const TExplorerResultParams& Params);
void StartExplorer();
void StopExplorer();
void CloudPcBusy();
void CloudPcNotConn();
}  // namespace RestoreExplorerAppApi

namespace RestoreDeleteExplorerAppApi {
void ShowResult(const TExplorerResultParams& Params);
void StartExplorer();
void StopExplorer();
void CloudPcBusy();
void CloudPcNotConn();
}  // namespace RestoreDeleteExplorerAppApi

namespace RestoreSearchAppApi {
void ShowExplorer(const TExplorerResultParams& Params);
void ShowExplorerDeleted(const TExplorerResultParams& Params);
void ShowResult(const TSearchResultParams& Params);
void StartExplorer();
void StopExplorer();
void CloudPcBusy();
void CloudPcNotConn();
}  // namespace RestoreSearchAppApi

namespace RestorePreviewAppApi {
void StartPreview();
void StopPreview();
void CloudPcBusy();
void CloudPcNotConn();
void NotPreviewEncrypted();
void NotPreviewFile();
}  // namespace RestorePreviewAppApi

}  // namespace stow::restore
