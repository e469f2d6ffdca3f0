#pragma once
// The XML state document: all state of the program except form settings, kept in memory
// for the whole run and saved to "MyInfo.dat" in the data folder (every 600 s and at exit).
//
// Conventions every owner of a subtree follows: the root element is "qx"; a list is an
// element whose children are its items; a keyed item is an element "cn" whose attribute
// "k" holds the key, an unkeyed item is an element "lc"; values are child elements whose
// text is the value. Integers are decimal, booleans "-1"/"0", floating-point values
// (date-times included) use "." as decimal separator whatever the locale.
//
// Locking: after start-up, the document is touched only under the XML lock
// (MyXmlChange->EnterXml/LeaveXml, or from a TXmlChangeInfo run by the XML writer queue).
// Nodes are handles into MyXmlDoc; a null node stands for "nothing" and every operation
// here accepts one (navigation then gives null nodes, reads give their defaults).
#include <concepts>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "core/date_time.h"

namespace stow::core {

// The program-wide state document; set by MyXmlUtil::LoadXml, null before it and after
// MyXmlUtil::FreeXml.
extern pugi::xml_document* MyXmlDoc;

namespace MyXmlUtil {

inline constexpr char kRootName[] = "qx";
inline constexpr char kKeyedItem[] = "cn";
inline constexpr char kKeyAttr[] = "k";
inline constexpr char kListItem[] = "lc";
inline constexpr char kFileName[] = "MyInfo.dat";

// Navigation. Find-or-create: the first child element named ChildName, appended at the end
// of Parent's children when there is none.
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName);
// Find-or-create, then set the child's text to Value in the encoding above. Returns the child.
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, const std::string& Value);
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, const char* Value);
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, bool Value);
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, double Value);
pugi::xml_node AddChildInt64(pugi::xml_node Parent, const std::string& ChildName, int64_t Value);
// 32-bit and 64-bit integers (any integer type but bool) are written in decimal.
template <std::integral T>
  requires(!std::same_as<T, bool>)
pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, T Value) {
  return AddChildInt64(Parent, ChildName, static_cast<int64_t>(Value));
}

// Appends a new unkeyed item "lc".
pugi::xml_node AddListChild(pugi::xml_node Parent);
// The child whose attribute "k" equals Key; when none, appends a new "cn" with that key.
pugi::xml_node AddListChild(pugi::xml_node Parent, const std::string& Key);
// The first child (any name) whose attribute "k" equals Key, or a null node.
pugi::xml_node FindListChild(pugi::xml_node Parent, const std::string& Key);
// Removes the first child whose attribute "k" equals Key; nothing when none.
void DeleteListChild(pugi::xml_node Parent, const std::string& Key);
// Removes the child element at NodeIndex (0-based); nothing when out of range.
void DeleteListChild(pugi::xml_node Parent, int32_t NodeIndex);
// Removes the first child element named ChildName.
void DeleteChild(pugi::xml_node Parent, const std::string& ChildName);

// Typed reads of the child element named ChildName. None of them ever throws.
// The child's text; empty when missing (a null Parent is logged to the daily log).
std::string GetChildValue(pugi::xml_node Parent, const std::string& ChildName);
// Decimal; 0 when missing, not a number or out of range.
int32_t GetChildIntValue(pugi::xml_node Parent, const std::string& ChildName);
int64_t GetChildInt64Value(pugi::xml_node Parent, const std::string& ChildName);
// Any number (0 is false, others true) or "True"/"False" in any letter case; false otherwise.
bool GetChildBoolValue(pugi::xml_node Parent, const std::string& ChildName);
// "." or "," as decimal separator; the current date and time when missing or not a number.
double GetChildFloatValue(pugi::xml_node Parent, const std::string& ChildName);

// Value encodings shared with the readers above.
std::string BoolToXml(bool Value);
std::string FloatToXml(double Value);
// False when Text is not a whole number (blanks around it are allowed).
bool TryXmlToInt64(const std::string& Text, int64_t* Out);
bool TryXmlToFloat(const std::string& Text, double* Out);
bool TryXmlToBool(const std::string& Text, bool* Out);

// Full path of "MyInfo.dat" in the data folder.
std::string getXmlPath();
// The root element "qx" of MyXmlDoc (created when the document has none); null when there
// is no document.
pugi::xml_node getRoot();
// Ensures the root element "qx"; errors dropped.
void IniXml();

// How LoadXml found the state file.
enum class LoadResult {
  kNew,        // no file: an empty document
  kLoaded,     // "MyInfo.dat" loaded
  kFromBackup, // "MyInfo.dat" was unreadable: moved aside, "MyInfo.dat.bak" loaded and put in its place
  kCorrupt,    // neither was usable: the bad file was moved aside, an empty document
};
// Start-up: creates MyXmlDoc (replacing one left by an earlier call) and loads the state
// file. A file that does not parse, or whose root is not "qx", is renamed to
// "MyInfo.dat.bad-<yyyymmddhhnnss>" and the ".bak" is tried instead; the daily log says
// so. The document always ends with the root "qx". Afterwards "MyInfo.dat" exists exactly
// when saved state was loaded, so the start-up reload can keep testing the file.
// Call before any thread uses the document.
LoadResult LoadXml();
// Frees MyXmlDoc (after the XML writer queue is gone).
void FreeXml();

// The exit save: never asks for the data-folder repair request, then SaveNow.
bool LastSaveXml();

}  // namespace MyXmlUtil

namespace MyXmlSaveAutoApi {
// Saves MyXmlDoc to "MyInfo.dat" under the XML lock (when the writer queue exists): a
// temporary file beside it is written and flushed, the previous file is kept as
// "MyInfo.dat.bak", then the temporary file is renamed over it. Any failure leaves the
// previous file as it was. Returns whether the file was written; never throws.
bool SaveNow();
// Asks the timer for a save at its next tick (a second or so), for state that must outlive
// a crash rather than wait for the periodic save; a burst of requests costs one save.
// Nothing without a timer.
void SaveSoon();
// Returns once every XML change the calling thread queued before the call is in
// "MyInfo.dat" (written, flushed, renamed): for an answer that says a change is kept.
// False when the save that held them failed, the writer queue is gone (the changes were
// dropped) or no save ended within kSaveWaitSeconds. Callers that arrive while a save runs
// wait for the next one, which holds all of them: one save per burst. Must not be called
// on the XML writer thread nor with the XML lock held.
bool SaveAndWait();
inline constexpr int kSaveWaitSeconds = 60;
}  // namespace MyXmlSaveAutoApi

}  // namespace stow::core
