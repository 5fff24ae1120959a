// Fixture: the table-access layer, the lowest stage, reaching up to the planner.
#include "driver/engine/plan/tree.h"
