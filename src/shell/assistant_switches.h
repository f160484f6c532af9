// The assistant's switch table: every switch, in dispatch order (the README lists them in the
// same order). A new runner joins with one row here and one line in the README.
#pragma once

#include <vector>

#include "shell/start_plan.h"

namespace lmj {

const std::vector<StartSwitch>& AssistantSwitches();

}  // namespace lmj
