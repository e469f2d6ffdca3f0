/*
 * Stateless string functions around joining and signing up: input warnings, the fields to post, a
 * test of the target address and the reading of the reply. None of them calls the next step, so
 * the caller must run the warning checks and IsSafeSignupUrl before posting what GroupSignupFields
 * returns, because those fields carry the password as given.
 */
#include "faces/group_input.h"

#include <algorithm>

#include "core/shared_helpers.h"

namespace stow::ui {

std::string JoinGroupInputWarning(const std::string& GroupName, const std::string& Password) {
  if (GroupName.empty()) return "Please input Group Name";
  if (Password.empty()) return "Please input Password";
  return "";
}

std::string SignupGroupInputWarning(const std::string& GroupName, const std::string& Email,
                                    const std::string& Password, const std::string& RetypePassword,
                                    bool EmailWarningsEndWithPeriod) {
  // The flag affects only the two email warnings; the other texts stay the same either way.
  const std::string period = EmailWarningsEndWithPeriod ? "." : "";
  if (GroupName.empty()) return "Please input Group Name";
  // Emptiness is tested before the form, so a blank address asks for input instead of being called
  // invalid.
  if (Email.empty()) return "Please input email adress" + period;
  if (!IsGroupEmail(Email)) return "Email address is invalid" + period;
  if (Password.empty()) return "Please input Password";
  if (Password != RetypePassword) return "Password and Retype Password are not matched";
  return "";
}

// The count is checked first: a bare domain has no "@" and "a@b@c" has two, so both fail before
// the core check runs.
bool IsGroupEmail(const std::string& Email) {
  // The core's check also takes a bare domain; an address to write to needs its "@".
  return std::count(Email.begin(), Email.end(), '@') == 1 && core::MyEmail::IsVaildEmailAddr(Email);
}

TGroupSignupReply ReadGroupSignupReply(const std::string& Body) {
  // Even a trailing line break in the body leads to kNone.
  if (Body == "exist") return TGroupSignupReply::kExist;
  if (Body == "completed") return TGroupSignupReply::kCompleted;
  return TGroupSignupReply::kNone;
}

std::string GroupExistText(const std::string& GroupName) { return "Group name \"" + GroupName + "\" is exist."; }

std::string GroupCompletedText(const std::string& GroupName) {
  return "You have successfully signed up a remote network group account.\r\n"
         "Please also run Stowhaven program on other computers and join the network group \"" +
         GroupName + "\".";
}

std::vector<std::pair<std::string, std::string>> GroupSignupFields(const std::string& GroupName,
                                                                   const std::string& Email,
                                                                   const std::string& Password) {
  // A vector of pairs keeps the posting order, which a map would not. The values are not
  // form-encoded here.
  return {{"groupname", GroupName}, {"email", Email}, {"password", Password}};
}

bool IsSafeSignupUrl(const std::string& Url) {
  if (Url.rfind("https://", 0) == 0) return Url.size() > 8;
  constexpr char kHttp[] = "http://";
  if (Url.rfind(kHttp, 0) != 0) return false;
  // sizeof counts the terminating null, so one is taken off to skip exactly the 7 prefix
  // characters.
  const std::string rest = Url.substr(sizeof kHttp - 1);
  const std::string host = rest.substr(0, rest.find_first_of(":/"));
  if (host == "localhost") return true;
  // A dotted 127.x.y.z address.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace stow::ui
