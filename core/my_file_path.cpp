/*
 * Builds and takes apart the names and paths under which backups, recycled files and cloud copies
 * are stored, and probes or changes the file system around them. A stored name grows outwards,
 * first the encryption suffix and then the edition suffix, and is peeled in the reverse order. An
 * absolute path is nested under another folder by putting a mark before its leading slash. The
 * text functions work on the strings alone, while the others make POSIX calls and turn a failure
 * into a plain result such as false, 0 or the unchanged path. The one state kept between calls is
 * the lock around the write test.
 */
#include "core/my_file_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/system_path.h"

namespace stow::core {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Uses lstat, so a link whose target is gone still counts: its name is taken although stat would
// find nothing.
bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A trailing ".d_<digits>": where it starts and its number.
bool SplitEdition(const std::string& name, size_t* pos, int32_t* num) {
  // The last mark counts, so "a.d_1.d_2" splits into "a.d_1" and 2, and one call takes off one
  // edition. The outputs are written only on success.
  size_t p = name.rfind(MyFilePath::kEditionMark);
  if (p == std::string::npos) return false;
  size_t start = p + 3;
  if (start == name.size()) return false;
  int64_t n = 0;
  for (size_t i = start; i < name.size(); ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Checked after each digit, so n cannot overflow however long the run of digits is: 2147483647
    // is accepted and 2147483648 refused.
    if (n > INT32_MAX) return false;
  }
  *pos = p;
  *num = static_cast<int32_t>(n);
  return true;
}

// A trailing ".e_" + three upper-case hex digits (the encryption suffix form).
bool StripEncryptSuffix(std::string* name) {
  // The suffix is 6 bytes, a mark of three and three digits: "a.e_1F0" becomes "a", while
  // "a.e_1f0" is refused for its lower-case digit. |name| is cut only on a match.
  if (name->size() < 6) return false;
  size_t p = name->size() - 6;
  if (name->compare(p, 3, MyFilePath::kEncryptMark) != 0) return false;
  for (size_t i = p + 3; i < name->size(); ++i) {
    char c = (*name)[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  name->resize(p);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes off one slash at most and leaves the root whole, since "/" without its slash would be an
// empty path.
std::string StripTrailingSlash(std::string s) {
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

namespace MyFilePath {

// An empty path stays empty instead of becoming "/", so joining a name to an empty base gives a
// relative path and not one at the root.
std::string getPath(const std::string& s) {
  if (s.empty() || s.back() == '/') return s;
  return s + "/";
}

std::string getDownloadPath(const std::string& Path) {
  // The root "/" plays the drive: "/x" is kept as "_Driver/x", like "C:\x" as "C_Driver\x".
  if (StartsWith(Path, "/")) return kDriverMark + Path;
  return Path;
}

// Undoes getDownloadPath. The mark counts only as a whole first folder name: "_Driver/x" gives
// "/x" and the mark alone gives "/", but "_DriverX/x" is returned unchanged.
std::string getUploadPath(const std::string& Path) {
  const std::string mark = kDriverMark;
  if (Path == mark) return "/";
  if (StartsWith(Path, mark + "/")) return Path.substr(mark.size());
  return Path;
}

// With DesPath "/mnt/b" and SourcePath "/home/u/a" the result is "/mnt/b/_Driver/home/u/a".
// Keeping the full source path lets files of the same name from different folders lie side by
// side.
std::string getLocalBackupPath(const std::string& DesPath, const std::string& SourcePath) {
  return getPath(DesPath) + getDownloadPath(SourcePath);
}

std::string getDesRecyclePath(const std::string& DesPath) {
  return getPath(DesPath) + kRecycledFolder;
}

std::string getLocalRecyclePath(const std::string& DesPath, const std::string& SourcePath) {
  return getPath(getDesRecyclePath(DesPath)) + getDownloadPath(SourcePath);
}

std::string getCloudPcPath(const std::string& CloudPath, const std::string& PcID) {
  return getPath(CloudPath) + PcID;
}

std::string getCloudFilePath(const std::string& CloudPath, const std::string& PcID,
                             const std::string& FilePath) {
  return getPath(getCloudPcPath(CloudPath, PcID)) + getDownloadPath(FilePath);
}

// The recycle folder lies inside the PcID folder, not beside it, so equal source paths under two
// PcIDs do not meet.
std::string getCloudRecyclePath(const std::string& CloudPath, const std::string& PcID,
                                const std::string& FilePath) {
  return getPath(getCloudPcPath(CloudPath, PcID)) + kRecycledFolder + "/" +
         getDownloadPath(FilePath);
}

// Measures the last path part in bytes, not characters: for "/a/bcd" the last slash is at 2, which
// leaves 6 - 3 = 3 bytes. A path that ends in a slash has an empty last part and fits.
bool getIsNameFit(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return Path.size() - (slash == std::string::npos ? 0 : slash + 1) <= kMaxNameBytes;
}

std::string getNameTooLongReason() {
  return "its stored name (its name with the encryption suffix or a link's mark) is longer than " +
         std::to_string(kMaxNameBytes) + " bytes";
}

std::string getEncryptName(const std::string& FileName, const std::string& ExtPassword) {
  return FileName + ExtPassword;
}

std::string getDecryptName(const std::string& FileName, const std::string& ExtPassword) {
  if (ExtPassword.empty()) return FileName;
  if (EndsWith(FileName, ExtPassword))
    return FileName.substr(0, FileName.size() - ExtPassword.size());
  // The suffix may still carry an edition suffix behind it; both go.
  size_t pos = 0;
  int32_t num = 0;
  if (SplitEdition(FileName, &pos, &num)) {
    // With ExtPassword ".e_1F0", "a.txt.e_1F0.d_3" is first cut to "a.txt.e_1F0" and then to
    // "a.txt". When the encryption suffix is not found there, the name goes back whole, edition
    // suffix included.
    std::string base = FileName.substr(0, pos);
    if (EndsWith(base, ExtPassword)) return base.substr(0, base.size() - ExtPassword.size());
  }
  return FileName;
}

std::string getDeleteName(const std::string& FileName, int32_t EditionNum) {
  return FileName + kEditionMark + std::to_string(EditionNum);
}

std::string getUndeleteName(const std::string& FileName) {
  size_t pos = 0;
  int32_t num = 0;
  return SplitEdition(FileName, &pos, &num) ? FileName.substr(0, pos) : FileName;
}

// 0 stands for no edition suffix, and a name that ends in ".d_0" gives 0 as well.
int32_t getDeletedEdition(const std::string& FileName) {
  size_t pos = 0;
  int32_t num = 0;
  return SplitEdition(FileName, &pos, &num) ? num : 0;
}

// The edition suffix goes outside the encryption suffix: "a.txt" with ".e_1F0" and edition 3
// becomes "a.txt.e_1F0.d_3". getOrinalName depends on this order, as does every other function
// here that peels both.
std::string getAdvanceName(bool IsEncrypt, bool IsDeleted, const std::string& FileName,
                           const std::string& ExtPassword, int32_t EditionNum) {
  std::string name = FileName;
  if (IsEncrypt) name = getEncryptName(name, ExtPassword);
  if (IsDeleted) name = getDeleteName(name, EditionNum);
  return name;
}

// The flags must be those the name was built with. If IsDeleted is set for a live file that is
// really called "a.d_3", the result is "a".
std::string getOrinalName(bool IsEncrypt, bool IsDeleted, const std::string& FileName,
                          const std::string& ExtPassword) {
  std::string name = FileName;
  if (IsDeleted) name = getUndeleteName(name);
  if (IsEncrypt) name = getDecryptName(name, ExtPassword);
  return name;
}

// Gives 6 or 0. The suffix must stand at the very end, so "a.e_1F0.d_2" gives 0 until its edition
// is removed.
size_t getEncryptSuffixSize(const std::string& FileName) {
  std::string base = FileName;
  return StripEncryptSuffix(&base) ? FileName.size() - base.size() : 0;
}

// True when SelectName is FileName itself or a stored form of it: for "a" these are "a.e_1F0",
// "a.d_2" and "a.e_1F0.d_2". Any encryption suffix of the right form is accepted, as no password
// is at hand to compare with. The test between the two cuts is needed for a FileName that itself
// carries an encryption suffix.
bool getIsEquals(const std::string& FileName, const std::string& SelectName) {
  if (SelectName == FileName) return true;
  std::string base = SelectName;
  size_t pos = 0;
  int32_t num = 0;
  if (SplitEdition(base, &pos, &num)) {
    base.resize(pos);
    if (base == FileName) return true;
  }
  return StripEncryptSuffix(&base) && base == FileName;
}

namespace {
// Unlike EndsWith, this wants at least one byte before the suffix. A name that is nothing but a
// mark therefore counts as unmarked, and taking a mark off never leaves an empty name.
bool HasSuffix(const std::string& s, std::string_view suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// A plain file whose own name ends in one of the marks gets kFileMark behind it. Without that, a
// file named "x" + kLinkMark would be read back as a link named "x".
std::string getEntryName(const std::string& Name, bool IsLink) {
  if (IsLink) return Name + kLinkMark;
  if (HasSuffix(Name, kLinkMark) || HasSuffix(Name, kFileMark)) return Name + kFileMark;
  return Name;
}

std::string getEntryRealName(const std::string& EntryName, bool* IsLink) {
  // kFileMark is asked about first because it overrules a link mark standing before it. Only the
  // outermost mark is removed below, so a mark that belongs to the real name survives.
  const bool is_link = !HasSuffix(EntryName, kFileMark) && HasSuffix(EntryName, kLinkMark);
  if (IsLink) *IsLink = is_link;
  if (is_link) return EntryName.substr(0, EntryName.size() - std::strlen(kLinkMark));
  if (HasSuffix(EntryName, kFileMark)) return EntryName.substr(0, EntryName.size() - std::strlen(kFileMark));
  return EntryName;
}

bool getIsLinkEntry(const std::string& EntryName) {
  bool is_link = false;
  getEntryRealName(EntryName, &is_link);
  return is_link;
}

std::string getEntryShowName(const std::string& EntryName) {
  bool is_link = false;
  std::string name = getEntryRealName(EntryName, &is_link);
  return is_link ? name + " (link)" : name;
}

namespace {
// Positions of ".(" and the ")" after it when the text between is a number above 0.
bool FindRecycleMark(const std::string& name, size_t* open, size_t* close) {
  size_t o = name.find(".(");
  if (o == std::string::npos) return false;
  size_t c = name.find(')', o + 2);
  if (c == std::string::npos || c == o + 2) return false;
  int64_t n = 0;
  for (size_t i = o + 2; i < c; ++i) {
    char ch = name[i];
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
    if (n > INT32_MAX) return false;
  }
  if (n <= 0) return false;
  *open = o;
  *close = c;
  return true;
}
}  // namespace

bool getIsRecycleFile(const std::string& FileName) {
  size_t o = 0, c = 0;
  return FindRecycleMark(FileName, &o, &c);
}

// Cuts from the dot to the closing bracket and joins what is left: "report.(2).txt" gives
// "report.txt". A name without a valid mark, such as "a.(0).txt" or "a.(x).txt", comes back
// unchanged.
std::string getRecycleShowName(const std::string& FileName) {
  size_t o = 0, c = 0;
  if (!FindRecycleMark(FileName, &o, &c)) return FileName;
  return FileName.substr(0, o) + FileName.substr(c + 1);
}

// The result is in lower case and without the dot: "/a/B.TXT" gives "txt". The last dot counts
// even at the start of the name, so ".profile" gives "profile".
std::string getExtName(const std::string& FilePath) {
  std::string name = MyFileInfo::getFileName(FilePath);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return Lower(name.substr(dot + 1));
}

// Looks anywhere in the path and not just at its end, so a stored name with suffixes behind the
// extension, such as "a.zip.e_1F0", counts too.
bool getIsZip(const std::string& FilePath) {
  std::string lower = Lower(FilePath);
  return lower.find(".zip") != std::string::npos || lower.find(".7z") != std::string::npos ||
         lower.find(".rar") != std::string::npos;
}

// Follows links, so a link whose target is gone does not exist here, although EntryExists would
// report it.
bool getIsExist(const std::string& FullPath) {
  if (FullPath.empty()) return false;
  struct stat st;
  return ::stat(FullPath.c_str(), &st) == 0;
}

bool getIsModify(const std::string& FullPath) {
  // The test file has one name: a storage computer's workers, opening many owners' items at
  // once, would delete each other's and take a writable folder for one that is not.
  static std::mutex test_mu;
  std::lock_guard<std::mutex> lock(test_mu);
  std::string test = getPath(FullPath) + kTestModifyFile;
  // A test file left behind by an earlier run answers the question too, because removing an entry
  // needs write access to the folder just as creating one does.
  if (EntryExists(test)) return ::unlink(test.c_str()) == 0;
  // O_EXCL makes the call create a new entry or fail, so a file that another process puts there
  // after the check above is neither opened nor then deleted as ours.
  int fd = ::open(test.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(test.c_str()) == 0;
}

// False for a file and for a folder that cannot be opened as well, so a false result does not
// prove that a folder is empty.
bool getHasChild(const std::string& FullPath) {
  if (IsFile(FullPath)) return false;
  DIR* d = ::opendir(FullPath.c_str());
  if (!d) return false;
  bool found = false;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::vector<std::string> getChildFolderList(const std::string& FolderPath) {
  std::vector<std::string> out;
  DIR* d = ::opendir(FolderPath.c_str());
  if (!d) return out;
  std::string base = getPath(FolderPath);
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool dir = e->d_type == DT_DIR;
    // Some file systems do not fill in d_type, and only then is an extra lstat made for the entry.
    // It is lstat and not stat so that a link to a folder is left out in both cases.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::lstat((base + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (dir) out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// Follows one link and only joins text, without looking whether the target exists: "/a/l" pointing
// to "../b" gives "/a/../b". A path that is no link, or cannot be read as one, is returned as
// given.
std::string getLinkPath(const std::string& LinkFile) {
  struct stat st;
  if (::lstat(LinkFile.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return LinkFile;
  char buf[PATH_MAX];
  ssize_t n = ::readlink(LinkFile.c_str(), buf, sizeof buf);
  // readlink does not report a cut target. A count that fills the whole buffer may be one, so it
  // is refused.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return LinkFile;
  std::string target(buf, static_cast<size_t>(n));
  if (target[0] == '/') return target;
  size_t slash = LinkFile.rfind('/');
  if (slash == std::string::npos) return target;
  return LinkFile.substr(0, slash + 1) + target;
}

std::string getNowExistPath(const std::string& FilePath, bool IsFile) {
  // Any entry of the name blocks it: a file cannot be made where a folder is, and back.
  if (!EntryExists(FilePath)) return FilePath;
  std::string stem = StripTrailingSlash(FilePath);
  std::string ext;
  if (IsFile) {
    size_t slash = stem.rfind('/');
    size_t dot = stem.rfind('.');
    // The counter goes before the extension, so "/d/a.txt" becomes "/d/a(1).txt". Asking for dot >
    // slash + 1 ignores dots in folder names and keeps "/d/.rc" whole, which becomes "/d/.rc(1)".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
      ext = stem.substr(dot);
      stem.resize(dot);
    }
  }
  for (int i = 1; i < INT32_MAX; ++i) {
    std::string candidate = stem + "(" + std::to_string(i) + ")" + ext;
    // Nothing is created here, so the name is free only at the time of the check and is not
    // reserved for the caller.
    if (!EntryExists(candidate)) return candidate;
  }
  return FilePath;
}

// SendPath must lie under SendRoot, because the root is cut off by its length without being
// compared. With roots "/a" and "/r", "/a/b/c" loses its first 3 bytes and becomes "/r/b/c".
std::string getReceivePath(const std::string& SendRoot, const std::string& SendPath,
                           const std::string& ReceiveRoot) {
  if (SendPath == SendRoot) return ReceiveRoot;
  size_t cut = getPath(SendRoot).size();
  return getPath(ReceiveRoot) + (cut < SendPath.size() ? SendPath.substr(cut) : std::string());
}

// Whatever is not a folder that stat can reach counts as "File", a missing path included.
std::string getPathType(const std::string& FullPath) {
  return IsDir(FullPath) ? "Folder" : "File";
}

// Asks only whether the path is absolute; the disk is not touched.
bool getDriverExist(const std::string& FullPath) { return StartsWith(FullPath, "/"); }

std::string getDesklopPath() { return MySystemPath::getDesktop(); }

std::string getNetworkPcPath() { return MySystemPath::getNetworkFolder(); }

}  // namespace MyFilePath

namespace MyMatchMask {
namespace {

// One step of a parsed mask. |ch| belongs to kLiteral, |negate| and |ranges| to kSet. Letters are
// stored already folded, so that MatchOne has to fold only the character of the name.
struct Token {
  enum Kind { kLiteral, kOne, kAny, kSet };
  explicit Token(Kind k) : kind(k) {}
  Kind kind;
  char ch = 0;
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;
};

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Turns a mask into tokens, or returns false for a set that is empty or has no closing bracket.
// |out| may then hold the tokens read so far, and Check drops them.
bool Parse(const std::string& mask, std::vector<Token>* out) {
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    if (c == '*') {
      out->push_back(Token(Token::kAny));
    } else if (c == '?') {
      out->push_back(Token(Token::kOne));
    } else if (c == '[') {
      Token t(Token::kSet);
      size_t j = i + 1;
      if (j < mask.size() && mask[j] == '!') {
        t.negate = true;
        ++j;
      }
      while (j < mask.size() && mask[j] != ']') {
        char lo = mask[j];
        // A range needs a character on both sides of the '-': "[a-c]" is one range, while in
        // "[a-]" the '-' is an ordinary member of the set. Both bounds are folded, so "[A-C]"
        // matches 'b'.
        if (j + 2 < mask.size() && mask[j + 1] == '-' && mask[j + 2] != ']') {
          t.ranges.emplace_back(Fold(lo), Fold(mask[j + 2]));
          j += 3;
        } else {
          t.ranges.emplace_back(Fold(lo), Fold(lo));
          ++j;
        }
      }
      if (j >= mask.size() || t.ranges.empty()) return false;  // unclosed or empty set
      out->push_back(std::move(t));
      // i now stands on the closing bracket, and the loop's ++i steps over it.
      i = j;
    } else {
      Token t(Token::kLiteral);
      t.ch = Fold(c);
      out->push_back(std::move(t));
    }
  }
  return true;
}

bool MatchOne(const Token& t, char c) {
  c = Fold(c);
  switch (t.kind) {
    case Token::kLiteral: return t.ch == c;
    case Token::kOne: return true;
    case Token::kSet: {
      bool in = false;
      for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      // A negated set turns the answer round: for "[!a]" and 'b', in is false and negate true,
      // which is a match.
      return in != t.negate;
    }
    case Token::kAny: return false;
  }
  return false;
}

}  // namespace

// The mask must cover the whole name, ignoring case. Matching goes byte by byte, so a UTF-8
// character of two bytes needs two '?'. A malformed mask matches nothing, and an empty one matches
// only an empty name.
bool Check(const std::string& FileName, const std::string& MaskStr) {
  std::vector<Token> tokens;
  if (!Parse(MaskStr, &tokens)) return false;
  // Greedy match with one backtrack point per "*": linear in practice, never exponential.
  size_t i = 0, j = 0, star_j = SIZE_MAX, star_i = 0;
  while (i < FileName.size()) {
    if (j < tokens.size() && tokens[j].kind == Token::kAny) {
      // The '*' first takes no bytes at all. star_j and star_i remember where to come back to if
      // the rest of the mask then fails.
      star_j = j++;
      star_i = i;
    } else if (j < tokens.size() && MatchOne(tokens[j], FileName[i])) {
      ++i;
      ++j;
    } else if (star_j != SIZE_MAX) {
      // Lets the last '*' take one byte more and tries again. For "*ab" on "aab", 'a' matches at
      // 0, 'b' fails at 1, so the match restarts with 'a' at 1 and succeeds. Earlier stars need no
      // retry, since the last one can take up any extra bytes.
      j = star_j + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (j < tokens.size() && tokens[j].kind == Token::kAny) ++j;
  return j == tokens.size();
}

// The slash that getPath adds keeps "/ab" from counting as a child of "/a". An empty parent is
// refused because its prefix would be empty and fit every path.
bool CheckChild(const std::string& ChildPath, const std::string& ParentPath) {
  if (ParentPath.empty()) return false;
  return StartsWith(ChildPath, MyFilePath::getPath(ParentPath));
}

bool CheckEqualsOrChild(const std::string& ChildPath, const std::string& ParentPath) {
  return ChildPath == ParentPath || CheckChild(ChildPath, ParentPath);
}

}  // namespace MyMatchMask

namespace MyString {

// Cuts by the length of CutStr and does not compare the text, so the caller must know that
// SourceStr starts with it. If CutStr is the longer one, the result is empty. CutStopStr does the
// same at the end.
std::string CutStartStr(const std::string& CutStr, const std::string& SourceStr) {
  return SourceStr.substr(std::min(CutStr.size(), SourceStr.size()));
}

std::string CutStopStr(const std::string& CutStr, const std::string& SourceStr) {
  return SourceStr.substr(0, SourceStr.size() - std::min(CutStr.size(), SourceStr.size()));
}

// Cuts at the first separator, whereas GetAfterStr searches from the end: with "/" on "a/b/c" they
// give "a" and "c". Without a separator the result is empty, not the whole text.
std::string GetBeforeStr(const std::string& SplitStr, const std::string& SourceStr) {
  size_t pos = SourceStr.find(SplitStr);
  return pos == std::string::npos ? std::string() : SourceStr.substr(0, pos);
}

std::string GetAfterStr(const std::string& SplitStr, const std::string& SourceStr) {
  if (SplitStr.empty()) return {};
  size_t pos = SourceStr.rfind(SplitStr[0]);
  return pos == std::string::npos ? std::string() : SourceStr.substr(pos + 1);
}

// Positions count from 1 so that 0 can mean not found: "/" in "a/b" gives 2.
int32_t GetLastPos(const std::string& SubStr, const std::string& SourceStr) {
  if (SubStr.empty()) return 0;
  size_t pos = SourceStr.rfind(SubStr[0]);
  return pos == std::string::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string GetLastFolder(const std::string& FilePath) {
  std::string p = FilePath;
  if (!p.empty() && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives an empty text. The root is
// its own parent, so a loop that climbs with this must stop at "/".
std::string CutLastFolder(const std::string& FilePath) {
  std::string p = StripTrailingSlash(FilePath);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string GetRootFolder(const std::string& FilePath) {
  if (StartsWith(FilePath, "/")) return FilePath.size() >= 2 ? "/" : "";
  size_t slash = FilePath.find('/');
  return slash == std::string::npos ? std::string() : FilePath.substr(0, slash);
}

// Removes the root together with its slash: "/a/b" gives "a/b" and "a/b" gives "b". A single name
// such as "a" has no root folder and stays whole.
std::string CutRootFolder(const std::string& FilePath) {
  size_t cut = MyFilePath::getPath(GetRootFolder(FilePath)).size();
  return cut < FilePath.size() ? FilePath.substr(cut) : std::string();
}

}  // namespace MyString

namespace MySplitStr {

std::vector<std::string> getList(const std::string& s, const std::string& SplitStr) {
  std::vector<std::string> out;
  // An empty separator would be found at |start| each time without moving it on, and the loop
  // below would not end.
  if (SplitStr.empty()) {
    if (!s.empty()) out.push_back(s);
    return out;
  }
  size_t start = 0;
  while (start <= s.size()) {
    size_t pos = s.find(SplitStr, start);
    if (pos == std::string::npos) pos = s.size();
    // Empty pieces are dropped, so "a,,b," split at "," gives "a" and "b". An index in the result
    // is therefore not the number of a field.
    if (pos > start) out.push_back(s.substr(start, pos - start));
    start = pos + SplitStr.size();
  }
  return out;
}

// The input is a run of texts, each ended by a NUL, with an empty text closing the run. Index
// counts from 0; one that is negative or past the last text gives an empty result.
std::string GetDriveString(const std::string& DriveString, int32_t Index) {
  size_t start = 0;
  for (int32_t i = 0; start < DriveString.size(); ++i) {
    size_t end = DriveString.find('\0', start);
    if (end == std::string::npos) end = DriveString.size();
    if (end == start) return {};  // the empty text ends the run
    if (i == Index) return DriveString.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

}  // namespace MySplitStr

namespace MyNetworkFolderUtil {

bool IsNetworkFolder(const std::string& Path) { return false; }

// Opens the folder instead of asking stat, so the answer is true only when it can really be read.
bool NetworkFolderExist(const std::string& Path) {
  DIR* d = ::opendir(Path.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

}  // namespace MyNetworkFolderUtil

namespace MyFileInfo {

// 0 means an empty file or one that could not be examined.
int64_t getFileSize(const std::string& FilePath) {
  struct stat st;
  if (FilePath.empty() || ::stat(FilePath.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// A file that cannot be examined gets the current time, so the result does not show whether it
// exists.
TDateTime getFileLastWriteTime(const std::string& FilePath) {
  struct stat st;
  if (FilePath.empty() || ::stat(FilePath.c_str(), &st) != 0) return DateTimeNow();
  return UnixToDateTime(st.st_mtim.tv_sec, true);
}

std::string getFileName(const std::string& FullPath) {
  size_t slash = FullPath.rfind('/');
  return slash == std::string::npos ? FullPath : FullPath.substr(slash + 1);
}

bool getFileIsInUse(const std::string& FilePath) {
  if (!IsFile(FilePath)) return false;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  int fd = ::open(FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A file that cannot be opened is reported as in use, whatever the cause.
  if (fd < 0) return true;
  struct flock fl {};
  // Asks whether a read lock over the whole file could be placed, without placing one. Only
  // another holder's write lock stands in the way, so a program that merely has the file open is
  // not noticed. The zeroed |fl| matters too, as this command requires l_pid to be 0.
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

}  // namespace MyFileInfo

namespace MyFilePath {
namespace {
// Limits the recursion of SetFolderNotReadOnlyAt; folders nested deeper are left as they are.
constexpr int kMaxDepth = 256;

// Only adds bits: 0444 with S_IWUSR becomes 0644, and the mask 07777 keeps the set-id and sticky
// bits. Links are skipped because chmod would change their target instead.
void AddOwnerBits(const std::string& path, mode_t bits) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if ((st.st_mode & bits) != bits) ::chmod(path.c_str(), (st.st_mode & 07777) | bits);
}

void SetFolderNotReadOnlyAt(const std::string& folder, int depth) {
  if (depth > kMaxDepth) return;
  // Folders first get owner rwx so that they can be listed.
  AddOwnerBits(folder, S_IRWXU);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = folder + "/" + name;
    struct stat st;
    // Passing over links keeps the walk inside the folder and out of endless circles.
    if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode))
      SetFolderNotReadOnlyAt(child, depth + 1);
    else
      AddOwnerBits(child, S_IWUSR);
  }
  ::closedir(d);
}
}  // namespace

bool ReadIsReadOnly(const std::string& FilePath) {
  struct stat st;
  if (::stat(FilePath.c_str(), &st) != 0) return true;
  // The mode bit is tested on its own because root may write even without it. access then finds
  // the other obstacles, such as a file system mounted read-only.
  if ((st.st_mode & S_IWUSR) == 0) return true;
  return ::access(FilePath.c_str(), W_OK) != 0;
}

// The answer comes from looking at the file again, so a chmod that failed shows up as false. Links
// are refused, and a folder gets all three owner bits so that it can also be entered and listed.
bool SetNotReadOnly(const std::string& FilePath) {
  struct stat st;
  if (::lstat(FilePath.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  AddOwnerBits(FilePath, S_ISDIR(st.st_mode) ? S_IRWXU : S_IWUSR);
  return !ReadIsReadOnly(FilePath);
}

void SetFolderNotReadOnly(const std::string& FolderPath) { SetFolderNotReadOnlyAt(FolderPath, 0); }

}  // namespace MyFilePath

namespace MyFileSetTime {

bool SetTime(const std::string& FileName, TDateTime DateTime) {
  if (!IsFile(FileName)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it was; only the modification time is set, in whole
  // seconds.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DateTimeToUnix(DateTime, true);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, FileName.c_str(), times, 0) == 0;
}

}  // namespace MyFileSetTime

}  // namespace stow::core
