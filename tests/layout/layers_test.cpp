// The source folders depend on each other one way only; no two modules (a header with its
// source file) include each other, windows included, and inside the folders that every
// engine builds on not even around a longer loop; inside restore/ a request's flow reads one
// way. A new include that points the wrong way fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace stow::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = STOW_SOURCE_DIR;

// Each folder with the folders its code may include (itself included).
const std::map<std::string, std::set<std::string>>& Allowed() {
  static const std::map<std::string, std::set<std::string>> allowed = [] {
    std::map<std::string, std::set<std::string>> a;
    a["platform"] = {"platform"};
    a["core"] = {"platform", "core"};
    a["faces"] = {"platform", "core", "faces"};
    a["network"] = {"platform", "core", "faces", "network"};
    a["transfer"] = {"platform", "core", "faces", "network", "transfer"};
    a["backup"] = {"platform", "core", "faces", "network", "transfer", "backup"};
    a["storage"] = {"platform", "core", "faces", "network", "transfer", "storage"};
    a["restore"] = {"platform", "core", "faces", "network", "transfer", "backup", "storage", "restore"};
    a["server"] = {"platform", "core", "faces", "network", "transfer", "backup", "storage", "restore", "server"};
    return a;
  }();
  return allowed;
}

// Folders of the Qt windows and the programs: no layer may include them.
const std::set<std::string> kTopFolders = {"apps", "bench", "tests"};
const char* const kGuiFolders[] = {"ui/widgets/", "server/widgets/"};
constexpr char kGui[] = "(windows and programs)";

// The layer a project path belongs to ("restore/preview/x.h" -> "restore"); kGui for the
// windows and programs; empty for anything else (a library's own header).
std::string FolderOf(const std::string& rel) {
  for (const char* gui : kGuiFolders)
    if (rel.rfind(gui, 0) == 0) return kGui;
  std::string top = rel.substr(0, rel.find('/'));
  if (top.size() == rel.size()) return {};
  if (Allowed().count(top)) return top;
  if (kTopFolders.count(top)) return kGui;
  return {};
}

std::vector<std::string> ProjectIncludes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, include)) out.push_back(m[1]);
  return out;
}

// Every source and header of the layered folders and their sub-folders, relative to the
// source root.
std::vector<std::string> LayeredFiles() {
  std::vector<std::string> files;
  for (const auto& [folder, _] : Allowed()) {
    fs::path dir = kRoot / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::string rel = fs::relative(e.path(), kRoot).string();
      if (FolderOf(rel) == folder) files.push_back(rel);
    }
  }
  return files;
}

// Every source and header of the window folders.
std::vector<std::string> WindowFiles() {
  std::vector<std::string> files;
  for (const char* gui : kGuiFolders) {
    fs::path dir = kRoot / gui;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(fs::relative(e.path(), kRoot).string());
    }
  }
  return files;
}

std::string ConcernOf(const std::string& rel) { return fs::path(rel).replace_extension().string(); }

TEST(Layers, NoIncludePointsAgainstTheDependencyOrder) {
  std::vector<std::string> files = LayeredFiles();
  ASSERT_FALSE(files.empty()) << "no sources under " << kRoot;
  for (const std::string& rel : files) {
    const auto& allowed = Allowed().at(FolderOf(rel));
    for (const std::string& inc : ProjectIncludes(kRoot / rel)) {
      std::string target = FolderOf(inc);
      if (target.empty()) continue;  // a system or library header
      EXPECT_TRUE(allowed.count(target)) << rel << " includes " << inc;
    }
  }
}

// The shared layers below the engines stay free of longer loops as well.
const std::set<std::string> kLoopFreeFolders = {"transfer", "storage"};

TEST(Layers, NoTwoConcernsOfTheSharedLayersIncludeEachOther) {
  std::map<std::string, std::set<std::string>> edges;
  for (const std::string& rel : LayeredFiles())
    if (kLoopFreeFolders.count(FolderOf(rel)))
      for (const std::string& inc : ProjectIncludes(kRoot / rel))
        if (!FolderOf(inc).empty() && ConcernOf(inc) != ConcernOf(rel)) edges[ConcernOf(rel)].insert(ConcernOf(inc));

  // Depth-first search; a node met again while still on the path closes a loop.
  std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    for (const std::string& next : edges[node]) {
      if (state[next] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
        ADD_FAILURE() << "include loop: " << loop << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[node] = 2;
  };
  for (const auto& [node, _] : edges)
    if (state[node] == 0) visit(node);
}

// Inside restore/ a request runs one way: the start-up wiring (restore/ itself), the
// operations, the workers that run requests, the local and network engines with the
// connection cache, the reports of running work, the queue mechanism the work runs on, the
// model and state file, and the preview builders. A file may include its own sub-folder and
// those after it, never one before it.
const std::vector<std::string> kRestoreFlow = {"", "ops", "workers", "engines", "reports", "queue", "state", "preview"};

// The place in kRestoreFlow of a path under restore/, or -1 when its sub-folder has none.
int RestoreFlowRank(const std::string& rel) {
  const std::string rest = rel.substr(std::string("restore/").size());
  const size_t slash = rest.find('/');
  const std::string sub = slash == std::string::npos ? "" : rest.substr(0, slash);
  auto it = std::find(kRestoreFlow.begin(), kRestoreFlow.end(), sub);
  return it == kRestoreFlow.end() ? -1 : static_cast<int>(it - kRestoreFlow.begin());
}

TEST(Layers, NoIncludeInsideRestorePointsBackUpTheFlow) {
  for (const std::string& rel : LayeredFiles()) {
    if (FolderOf(rel) != "restore") continue;
    const int from = RestoreFlowRank(rel);
    EXPECT_GE(from, 0) << rel << " lies in a sub-folder of restore/ that has no place in the flow";
    for (const std::string& inc : ProjectIncludes(kRoot / rel)) {
      if (FolderOf(inc) != "restore") continue;
      const int to = RestoreFlowRank(inc);
      EXPECT_GE(to, from) << rel << " includes " << inc << ", which lies before it in the restore flow";
    }
  }
}

// A module (a header with its source) that includes another which includes it back is one
// module in two files, or a call that should be a hook owned by the lower one.
TEST(Layers, NoTwoModulesIncludeEachOther) {
  std::vector<std::string> files = LayeredFiles();
  std::vector<std::string> windows = WindowFiles();
  ASSERT_FALSE(windows.empty()) << "no windows under " << kRoot;
  files.insert(files.end(), windows.begin(), windows.end());
  std::map<std::string, std::set<std::string>> edges;
  for (const std::string& rel : files)
    for (const std::string& inc : ProjectIncludes(kRoot / rel))
      if (!FolderOf(inc).empty() && ConcernOf(inc) != ConcernOf(rel)) edges[ConcernOf(rel)].insert(ConcernOf(inc));

  std::set<std::pair<std::string, std::string>> found;
  for (const auto& [from, targets] : edges)
    for (const std::string& to : targets)
      if (from < to && edges.count(to) && edges.at(to).count(from)) found.insert({from, to});
  for (const auto& pair : found) ADD_FAILURE() << pair.first << " and " << pair.second << " include each other";
}

}  // namespace
}  // namespace stow::test
