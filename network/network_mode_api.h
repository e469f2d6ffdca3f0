#pragma once
// The handles behind NetworkModeApi (network/my_pc_info_api.h): the remembered groups, the
// connect-to list and the selected mode. Each changes the model, queues its faces, then its
// XML change; the read handles (used by the reload of saved state) stop before the XML.
// Faces never carry a group password.
#include <string>

namespace stow::network {

class TNetworkGroupWriteHandle {
 public:
  explicit TNetworkGroupWriteHandle(std::string group_name) : GroupName(std::move(group_name)) {}
  virtual ~TNetworkGroupWriteHandle() = default;

 protected:
  std::string GroupName;
};

class TNetworkGroupReadHandle : public TNetworkGroupWriteHandle {
 public:
  using TNetworkGroupWriteHandle::TNetworkGroupWriteHandle;
  void SetPassword(const std::string& password) { Password = password; }
  virtual void Update();

 protected:
  std::string Password;
};

class TNetworkGroupAddHandle : public TNetworkGroupReadHandle {
 public:
  using TNetworkGroupReadHandle::TNetworkGroupReadHandle;
  void Update() override;
};

class TNetworkGroupSetPasswordHandle : public TNetworkGroupWriteHandle {
 public:
  using TNetworkGroupWriteHandle::TNetworkGroupWriteHandle;
  void SetPassword(const std::string& password) { Password = password; }
  void Update();

 private:
  std::string Password;
};

class TNetworkGroupRemoveHandle : public TNetworkGroupWriteHandle {
 public:
  using TNetworkGroupWriteHandle::TNetworkGroupWriteHandle;
  void Update();
};

class TNetworkPcConnWriteHandle {
 public:
  TNetworkPcConnWriteHandle(std::string domain, std::string port) : Domain(std::move(domain)), Port(std::move(port)) {}
  virtual ~TNetworkPcConnWriteHandle() = default;

 protected:
  std::string Domain, Port;
};

class TNetworkPcConnReadHandle : public TNetworkPcConnWriteHandle {
 public:
  using TNetworkPcConnWriteHandle::TNetworkPcConnWriteHandle;
  virtual void Update();
};

class TNetworkPcConnAddHandle : public TNetworkPcConnReadHandle {
 public:
  using TNetworkPcConnReadHandle::TNetworkPcConnReadHandle;
  void Update() override;
};

class TNetworkPcConnRemoveHandle : public TNetworkPcConnWriteHandle {
 public:
  using TNetworkPcConnWriteHandle::TNetworkPcConnWriteHandle;
  void Update();
};

// The mode fields are assigned directly (no lock; each field is replaced whole).
class TNetworkModeReadHandle {
 public:
  explicit TNetworkModeReadHandle(std::string select_type) : SelectType(std::move(select_type)) {}
  virtual ~TNetworkModeReadHandle() = default;
  void SetValue(const std::string& value1, const std::string& value2) {
    SelectValue1 = value1;
    SelectValue2 = value2;
  }
  virtual void Update();

 protected:
  std::string SelectType, SelectValue1, SelectValue2;
};

class TNetworkModeSetHandle : public TNetworkModeReadHandle {
 public:
  using TNetworkModeReadHandle::TNetworkModeReadHandle;
  void Update() override;
};

// Remembers the group (and a new password), selects it and restarts the network, unless
// it is the selected group already with the same password.
class TJoinAGroupHandle {
 public:
  TJoinAGroupHandle(std::string group_name, std::string password)
      : GroupName(std::move(group_name)), Password(std::move(password)) {}
  void Update();

 private:
  std::string GroupName, Password;
};

// Remembers the entry, selects it and restarts the network, unless it is selected already.
class TConnToPcHandle {
 public:
  TConnToPcHandle(std::string domain, std::string port) : Domain(std::move(domain)), Port(std::move(port)) {}
  void Update();

 private:
  std::string Domain, Port;
};

}  // namespace stow::network
