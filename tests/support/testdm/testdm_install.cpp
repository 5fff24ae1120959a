// Installs the test data module when the library it is linked into loads.
#include "tests/support/testdm/testdm.h"

namespace {

struct InstallAtLoad {
    InstallAtLoad() { QxTestDmInstall(); }
};
const InstallAtLoad kInstall;

} // namespace
