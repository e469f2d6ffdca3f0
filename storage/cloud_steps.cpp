#include "storage/cloud_steps.h"

#include "core/change_queue.h"
#include "network/tcp_conn.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"

namespace stow::storage {

void FillCloudSteps(core::TStowhavenSteps& steps) {
  steps.CreateCloudInfo = [] {
    CreateMyCloudInfo();
    if (!MyCloudFileHandler) MyCloudFileHandler = new TMyCloudFileHandler;
    // The listener stops before the service is freed, so the service outlives every call.
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest,
                                        [](std::unique_ptr<platform::TcpSocket> socket) {
                                          if (MyCloudFileHandler) MyCloudFileHandler->ReceiveConn(std::move(socket));
                                        });
  };
  steps.ReadCloudInfo = [] {
    // The writer thread may already run: the document is read under its lock.
    if (core::MyXmlChange) core::MyXmlChange->EnterXml();
    TMyCloudInfoReadXml().Update();
    if (core::MyXmlChange) core::MyXmlChange->LeaveXml();
  };
  steps.StopCloudThreads = [] {
    if (MyCloudFileHandler) MyCloudFileHandler->StopRun();
  };
  steps.FreeCloudInfo = [] {
    delete MyCloudFileHandler;
    MyCloudFileHandler = nullptr;
    FreeMyCloudInfo();
  };
}

}  // namespace stow::storage
