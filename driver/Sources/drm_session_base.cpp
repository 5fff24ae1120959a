// The part of a session its databases and cursors read (see drm_session_base.h).
#include "driver/Sources/drm_session_base.h"

#include <algorithm>

const DrmParam *VDRMSessionBase::oFindParam(uint32_t id) const
{
    auto at = std::lower_bound(params.begin(), params.end(), id,
                               [](const DrmParam &p, uint32_t key) { return p.id < key; });
    return at != params.end() && at->id == id ? &*at : nullptr;
}
