#pragma once
// Keeping removed destination files as numbered deleted editions: edition n of a file is
// <recycled path>.d_n, 1 the newest. Editions are counted from 1 upwards and the count
// ends at the first number without a file.
//
// No rename ever overwrites: every move uses platform::Env::RenameNoReplace. A file on
// another file system than its deleted area (a disk mounted inside the destination) is
// copied there, flushed, and only then removed; so is a file whose move fails because the
// deleted area is another mount (a bind mount of the same file system). When a shift or the
// final move cannot be made, the handle stops, writes an "Error" entry with the reason to
// the daily log and answers false; the destination file is then left where it was, so
// nothing is lost: the caller must not replace it, and a later run tries again.
#include <cstdint>
#include <optional>
#include <string>

namespace stow::transfer {

// The storage side's reply to a recycle request: "1" once the stored file is kept as an
// edition (or was already gone), "0" when it could not be kept and stays stored as it was.
inline constexpr char kEditionKeptLine[] = "1";
inline constexpr char kEditionNotKeptLine[] = "0";

// Keeps one destination file. Create, SetPathInfo, SetSaveDeletedEdition, Update.
class TFileRecycleHandle {
 public:
  // DesFilePath: the file to be removed; RecycledFilePath: its path in the deleted area
  // without edition suffix. The caller trusts both (they are built from its own paths).
  void SetPathInfo(const std::string& DesFilePath, const std::string& RecycledFilePath);
  // Editions to keep; 0 and 1 both keep one.
  void SetSaveDeletedEdition(int32_t SaveDeletedEdition);
  // The file becomes the edition after the last one kept, and no edition moves or goes
  // (the file may itself be one of them): for a file kept beside editions numbered elsewhere.
  void SetIsLast(bool IsLast) { this->IsLast = IsLast; }
  // True when the file became edition 1 or its content was already kept (then the
  // destination file is deleted). False when a step failed (logged).
  bool Update();
  // After a failed Update: why, in words ("its file system has no space left").
  const std::string& getReason() const { return Reason; }
  // After Update: the edition the file became; empty when it became none (nothing was
  // there, its content was kept already, or a step failed).
  const std::string& getKeptPath() const { return KeptPath; }

 private:
  // Logs the step that failed and answers false.
  bool Failed(const std::string& What, const std::string& From, const std::string& To, const std::string& Why);
  // Moves editions 2 .. Count + 1 back to 1 .. Count after the move of the file failed.
  void ShiftBack(int32_t Count);

  std::string Reason;
  std::string DesFilePath;
  std::string RecycledFilePath;
  std::string KeptPath;
  int32_t SaveDeletedEdition = 0;
  bool IsLast = false;
};

// Keeps a whole destination folder: every file of its tree goes to the matching tree
// under RecycleFolderPath as edition 1 (older editions shifted), then the folder is
// removed. Symbolic links are moved as entries, never followed.
class TFolderRecycleHandle {
 public:
  void SetPathInfo(const std::string& DesFolderPath, const std::string& RecycleFolderPath);
  void SetKeepEditionCount(int32_t KeepEditionCount);
  // True when every entry was kept and the folder removed. When an entry could not be
  // kept the folder is left in place with what remains in it, and the answer is false.
  bool Update();
  // After a failed Update: why the first entry that failed was not kept, in words.
  const std::string& getReason() const { return Reason; }

 private:
  bool Failed(const std::string& What, const std::string& Why);

  std::string Reason;
  std::string DesFolderPath;
  std::string RecycleFolderPath;
  int32_t KeepEditionCount = 0;
};

namespace DeletedEditionUtil {
// Whether two regular files hold the same bytes under the same size and second.
bool IsSameContent(const std::string& A, const std::string& B);
// The number of consecutive existing editions 1, 2, ... of RecycledFilePath.
int32_t getEditionCount(const std::string& RecycledFilePath);
// The recycled path a file's editions are kept under when its name is too long for an
// edition's mark with the largest count an item keeps (TFileRecycleHandle cuts it so).
std::string getShortBase(const std::string& RecycledFilePath);
// Whether an entry of any kind stands at |Path|.
bool getIsKept(const std::string& Path);
// The edition "<recycled>.d_N" named by |Path| under its cut name; nothing when |Path| names
// no edition or its name was never too long.
std::optional<std::string> getShortEditionPath(const std::string& Path);
// Where the edition named by |Path| is kept: under the cut name where the name is cut and
// that edition is there, else |Path| itself (an earlier build's, kept under the full name).
std::string getKeptPath(const std::string& Path);
// |Join| (a confining join of a relative path) of the edition named by |Relative|, as
// getKeptPath chooses: a name too long to be kept is also too long for the join, so the cut
// is made before it.
template <class TJoin>
std::optional<std::string> JoinKept(const std::string& Relative, TJoin Join) {
  if (const std::optional<std::string> cut = getShortEditionPath(Relative)) {
    std::optional<std::string> kept = Join(*cut);
    if (kept && getIsKept(*kept)) return kept;
  }
  return Join(Relative);
}
// The full stored edition name ("<Name><mark><suffix>.d_N") of |Listed|, an entry of a
// recycled folder, when it is an edition of a file named |Name| kept under the cut name.
std::optional<std::string> getFullEditionName(const std::string& Listed, const std::string& Name);
}  // namespace DeletedEditionUtil

}  // namespace stow::transfer
