#pragma once
// How the names of items kept in a storage folder read (transfer/entry_names.h): before
// this computer serves or takes anything of an item, an earlier build's names there take
// their marks, so that every peer reads what it lists as this build writes it.
#include <string>

namespace stow::storage::StoredNamesUtil {

// Brings the stored item that holds |Path| (a source path of |OwnerID|'s) to the marked
// form: the registered item it lies in (a file item keeps its own name as it stands), else
// the folder at |Path| itself. Nothing when no folder is stored there yet. False when the
// names could not take their marks.
bool EnsureItemNames(const std::string& CloudPath, const std::string& OwnerID, const std::string& Path);

// EnsureItemNames for every registered folder item of every storage folder; at start, so
// that a server's copies never carry an earlier build's names as marked ones.
void EnsureAllItemNames();

}  // namespace stow::storage::StoredNamesUtil
