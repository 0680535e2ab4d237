// What a tool's --version prints: the commit it was built from and the date
// of the build.
#pragma once

#include <string>
#include <string_view>

namespace build_version {

// "boardsim built from commit 9ac1e65f0d2b on 2027-01-02"; the commit
// carries "+changes" when the checkout differed from it.
std::string VersionText(std::string_view tool);

}  // namespace build_version
