// The windows this build opens after a login: the cluster windows for Pallix and Zorvin,
// the cloud window for Tessik.
#include "client/widgets/system_windows.h"

#include "client/widgets/cluster/pallix.h"
#include "client/widgets/cloud/tessik.h"
#include "client/widgets/cluster/zorvin.h"

namespace orben {

SystemWindowFactories default_system_window_factories() {
    SystemWindowFactories f;
    f.pallix = &make_pallix;
    f.zorvin = &make_zorvin;
    f.tessik = &make_tessik;
    return f;
}

} // namespace orben
