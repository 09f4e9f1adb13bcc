#pragma once
// The texts the service answers with.
#include "store.h"

#include <string>
#include <vector>

namespace smservice {

struct Account {
    std::string name;
    std::string full_name;
    std::string uid;
};

// A string in single quotes with backslash escapes for the quote, the backslash, line
// breaks, tabs and other control characters.
std::string quote(const std::string& s);

// [('name', 'Full Name', 'uid'), ...]
std::string user_list_literal(const std::vector<Account>& accounts);
// [('owner', 'display', 'geometry', 'created', 'host', port, 'uid', 'letter', ...), ...]
std::string display_list_literal(const std::vector<Desktop>& desktops);

// The site's accounts: every passwd entry with uid >= 1000, except nobody, by uid.
std::vector<Account> site_accounts();

struct OneTimePassword {
    std::string nonce;
    std::string encrypted; // letters A..P
    std::string password;  // decimal digits
};
// A fresh password of `digits` digits and nonce, encrypted under the key MAC(nonce).
OneTimePassword make_one_time_password(const std::string& secret, int digits = 8);

} // namespace smservice
