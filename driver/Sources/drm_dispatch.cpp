// The entry points of drm.h: each calls the installed table's entry (see
// drm_entries.h), the server data module's unless a test installed another.
#include "driver/Sources/drm_entries.h"

namespace {

#define QX_DRM_ENTRY_FILL(name, params, args) &drmqx::Drm##name,
constexpr DrmEntryTable kServerEntries = {QX_DRM_ENTRIES(QX_DRM_ENTRY_FILL)};
#undef QX_DRM_ENTRY_FILL

// Constant-initialised: calls made by static initialisers find it set.
const DrmEntryTable *gEntries = &kServerEntries;

} // namespace

const DrmEntryTable &DrmServerEntries() { return kServerEntries; }

void DrmInstallEntries(const DrmEntryTable *table)
{
    gEntries = table != nullptr ? table : &kServerEntries;
}

const DrmEntryTable &DrmEntries() { return *gEntries; }

#define QX_DRM_ENTRY_DISPATCH(name, params, args)                                                  \
    int32_t Drm##name params { return gEntries->name args; }
QX_DRM_ENTRIES(QX_DRM_ENTRY_DISPATCH)
#undef QX_DRM_ENTRY_DISPATCH
