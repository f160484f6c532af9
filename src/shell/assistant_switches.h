// The assistant's switch table: every switch whose runner is part of this build, in dispatch
// order. A new runner joins with one row here.
#pragma once

#include <vector>

#include "shell/start_plan.h"

namespace lmj {

const std::vector<StartSwitch>& AssistantSwitches();

}  // namespace lmj
