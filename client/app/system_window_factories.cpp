#include "client/app/system_window_factories.h"

#include "client/app/file_transfer_opener.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cluster/zorvin.h"

namespace orben {

SystemWindowFactories default_system_window_factories() {
    set_default_file_transfer_opener(&open_transfer_window);
    SystemWindowFactories f;
    f.pallix = &make_pallix;
    f.zorvin = &make_zorvin;
    f.tessik = &make_tessik;
    return f;
}

LoginEnvironment standard_login_environment() {
    LoginEnvironment env = LoginEnvironment::standard();
    env.factories = default_system_window_factories();
    return env;
}

} // namespace orben
