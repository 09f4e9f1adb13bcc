#pragma once
// Password checks against the site's own accounts (the namespace's private /etc/shadow),
// so that the cloud's web services accept exactly the passwords sshd accepts.
#include <string>

namespace site {

// True when password is the current password of the local account user.
bool check_account_password(const std::string& user, const std::string& password);

// 64 hexadecimal digits from the strong random source.
std::string random_hex();

} // namespace site
