#pragma once
// "Nework Status": the known computers and how they were reached (peer tree), and this
// computer's own network state row by row with a hint for each problem. Both follow
// NetworkView(); only the network faces change them. Main thread only.
#include <QWidget>

#include "faces/network_view.h"

class QLabel;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

namespace stow::ui {

// Item data role holding a cell's picture index (-1 none) in both lists.
inline constexpr int kNetworkImageRole = Qt::UserRole + 1;

class TfrmNeworkStatus : public QWidget, public TNetworkViewObserver {
  Q_OBJECT
 public:
  explicit TfrmNeworkStatus(QWidget* parent = nullptr);
  ~TfrmNeworkStatus() override;

  void NetworkViewChanged() override;

  QTabWidget* PcMain() const { return PcMain_; }
  QTreeWidget* vstNetworkStatus() const { return vstNetworkStatus_; }
  QTreeWidget* LvMyNetworkStatus() const { return LvMyNetworkStatus_; }
  QWidget* plHint() const { return plHint_; }
  QStackedWidget* PcErrorMsg() const { return PcErrorMsg_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FillPeerTree();
  void FillMyPcList();
  void RefreshHint();

  QTabWidget* PcMain_ = nullptr;
  QTreeWidget* vstNetworkStatus_ = nullptr;
  QTreeWidget* LvMyNetworkStatus_ = nullptr;
  QWidget* plHint_ = nullptr;
  QStackedWidget* PcErrorMsg_ = nullptr;
};

}  // namespace stow::ui
