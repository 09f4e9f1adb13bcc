#include "client/app/system_window_factories.h"

#include "client/app/file_transfer_opener.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"

namespace orben {

namespace {
// A new login of a user whose transfer window waits after a lost connection hands the new
// connection to that window.
template <typename Make>
auto reattaching(Make make) {
    return [make](auto... args) -> SystemWindow* {
        SystemWindow* window = make(args...);
        reattach_waiting_transfer(window);
        return window;
    };
}
} // namespace

SystemWindowFactories default_system_window_factories() {
    set_default_file_transfer_opener(&open_transfer_window);
    SystemWindowFactories f;
    f.pallix = reattaching(&make_pallix);
    f.zorvin = reattaching(&make_zorvin);
    f.tessik = reattaching(&make_tessik);
    return f;
}

LoginEnvironment standard_login_environment() {
    LoginEnvironment env = LoginEnvironment::standard();
    env.factories = default_system_window_factories();
    return env;
}

} // namespace orben
