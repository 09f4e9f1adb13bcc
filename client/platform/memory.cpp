#include "client/platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orben {

void limit_allocator_arenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace orben
