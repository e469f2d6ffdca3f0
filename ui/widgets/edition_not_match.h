#pragma once
// The computers that run another protocol version (lvComputer), as the version faces left
// NetworkView().EditionRows. Main thread only.
#include <QWidget>

#include "faces/network_view.h"

class QTreeWidget;

namespace stow::ui {

class TfrmEditonNotMatch : public QWidget, public TNetworkViewObserver {
  Q_OBJECT
 public:
  explicit TfrmEditonNotMatch(QWidget* parent = nullptr);
  ~TfrmEditonNotMatch() override;

  void NetworkViewChanged() override;
  QTreeWidget* lvComputer() const { return lvComputer_; }

 private:
  QTreeWidget* lvComputer_ = nullptr;
};

}  // namespace stow::ui
