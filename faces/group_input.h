#pragma once
// The group window's rules without a display: its input checks, the sign-up post's fields
// and address, and what the web service's reply means.
#include <string>
#include <utility>
#include <vector>

namespace stow::ui {

// The first failed check's warning, empty when the input may be used.
std::string JoinGroupInputWarning(const std::string& GroupName, const std::string& Password);
std::string SignupGroupInputWarning(const std::string& GroupName, const std::string& Email,
                                    const std::string& Password, const std::string& RetypePassword,
                                    bool EmailWarningsEndWithPeriod = true);

// Exactly one "@", and the core's address form around it.
bool IsGroupEmail(const std::string& Email);

enum class TGroupSignupReply { kNone, kExist, kCompleted };
// Compared exactly: any other text (a capital letter included) is no answer.
TGroupSignupReply ReadGroupSignupReply(const std::string& Body);
std::string GroupExistText(const std::string& GroupName);
std::string GroupCompletedText(const std::string& GroupName);

// The form fields in their posting order.
std::vector<std::pair<std::string, std::string>> GroupSignupFields(const std::string& GroupName,
                                                                   const std::string& Email,
                                                                   const std::string& Password);
// Whether a group password may be posted to |Url|: https only, or http to a loopback host
// (test roots). An empty address never.
bool IsSafeSignupUrl(const std::string& Url);

}  // namespace stow::ui
